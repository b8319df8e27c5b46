#include "loomwright/platform/win32/win32_platform.h"

#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/win32/dpi_awareness.h"
#include "loomwright/platform/win32/facets.h"

namespace loomwright::platform {

std::unique_ptr<Platform> make_win32_platform() { return std::make_unique<win32::Win32Platform>(); }

namespace win32 {

Win32Platform::Win32Platform(UiaAutomationFactory make_automation) {
    // Before anything reads a coordinate: UI Automation's rectangles are physical pixels.
    translate([] { ensure_per_monitor_dpi_awareness(); });
    auto mta = std::make_shared<MtaThread>();
    uia_ = std::make_shared<UiaSession>(mta, std::move(make_automation));
    install(make_element_tree(counters(), uia_));
    install(make_input(counters()));
    install(make_clipboard(counters()));
    install(make_desktop_windows(counters()));
    install(make_system_services(counters(), mta));
    install(make_data_protection(counters()));
}

Win32Platform::~Win32Platform() = default;

std::string Win32Platform::uia_client_name() {
    return uia_->with_uia([](UiaClient& u) { return u.client_name(); });
}

bool Win32Platform::last_find_filtered_here() {
    return uia_->with_uia([](UiaClient& u) { return u.last_find_filtered_here(); });
}

bool Win32Platform::caches_children() {
    return uia_->with_uia([](UiaClient& u) { return u.caches_children(); });
}

bool Win32Platform::caches_subtrees() {
    return uia_->with_uia([](UiaClient& u) { return u.caches_subtrees(); });
}

}  // namespace win32
}  // namespace loomwright::platform
