/*
 * Keeps one shared platform backend behind a mutex, creating it on first request. After a
 * replacement is installed, holders of the earlier shared pointer still keep that backend alive.
 */
#include "loomwright/desktop_platform.h"

#include "common/app_paths.h"
#include "loomwright/platform/backend_kind.h"

#include <mutex>

namespace loomwright {

namespace {

std::mutex& platform_mutex() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<platform::Platform>& current() {
    static std::shared_ptr<platform::Platform> p;
    return p;
}

}  // namespace

std::shared_ptr<platform::Platform> shared_desktop_platform() {
    std::lock_guard<std::mutex> lock(platform_mutex());
    if (!current())
        current() = platform::create_platform(
            tallowmere::get_app_subdir(QStringLiteral("config")).toStdString());
    return current();
}

// The shared pointer lasts only for this statement, so the reference is valid while the slot or
// another holder keeps the backend.
platform::Platform& desktop_platform() { return *shared_desktop_platform(); }

void install_desktop_platform(std::unique_ptr<platform::Platform> platform) {
    std::lock_guard<std::mutex> lock(platform_mutex());
    current() = std::move(platform);
}

}  // namespace loomwright
