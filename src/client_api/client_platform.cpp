/*
 * Keeps the process's one ClientPlatform behind a mutex; readers get a copy, so facets replaced
 * later stay alive for whoever still holds them.
 */
#include "client_api/client_platform.h"

#include "loomwright/platform/platform.h"

#include <mutex>

namespace quaystone {

namespace {

std::mutex& facets_mutex() {
    static std::mutex mu;
    return mu;
}

ClientPlatform& facets() {
    static ClientPlatform handed_over;
    return handed_over;
}

}  // namespace

ClientPlatform ClientPlatform::of(const std::shared_ptr<loomwright::platform::Platform>& platform) {
    if (!platform) return {};
    // These aliasing pointers point at a facet but share ownership of the whole platform, so a
    // facet cannot outlive the backend it belongs to.
    return {std::shared_ptr<loomwright::platform::DataProtection>(platform, &platform->data_protection()),
            std::shared_ptr<loomwright::platform::SystemServices>(platform, &platform->system())};
}

ClientPlatform client_platform() {
    std::lock_guard<std::mutex> lock(facets_mutex());
    return facets();
}

void use_client_platform(ClientPlatform handed_over) {
    std::lock_guard<std::mutex> lock(facets_mutex());
    facets() = std::move(handed_over);
}

}  // namespace quaystone
