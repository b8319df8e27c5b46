#include "client_api/client_platform.h"

#include "common/app_paths.h"
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/platform.h"

#include <mutex>

namespace quaystone {

namespace {

std::mutex& platform_mutex() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<loomwright::platform::Platform>& platform_slot() {
    static std::shared_ptr<loomwright::platform::Platform> slot;
    return slot;
}

}  // namespace

std::shared_ptr<loomwright::platform::Platform> client_platform() {
    std::lock_guard<std::mutex> lock(platform_mutex());
    auto& slot = platform_slot();
    if (!slot) {
        try {
            const QString key_dir = tallowmere::get_app_subdir(QStringLiteral("config"));
            slot = loomwright::platform::create_platform(key_dir.toStdString());
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return slot;
}

void set_client_platform(std::shared_ptr<loomwright::platform::Platform> platform) {
    std::lock_guard<std::mutex> lock(platform_mutex());
    platform_slot() = std::move(platform);
}

}  // namespace quaystone
