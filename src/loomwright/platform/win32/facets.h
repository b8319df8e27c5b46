#pragma once
// The Windows backend's facets, one file each (element_tree.cpp, input.cpp, clipboard.cpp,
// desktop_windows.cpp, system_services.cpp, data_protection.cpp), and what they share: the UI
// Automation client on its MTA worker, and the translation of backend failures into the
// platform's errors. Win32Platform (win32_platform.h) puts them together.
#include <windows.h>

#include <memory>

#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/mta_thread.h"
#include "loomwright/platform/win32/uia_client.h"
#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

// Backend failures as the platform's errors.
template <typename F>
auto translate(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const Failure& f) {
        if (f.element_gone()) throw ElementGoneError(f.what());
        if (f.timed_out()) throw ElementTimeoutError(f.what());
        throw PlatformError(f.what());
    }
}

inline HWND hwnd_of(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
inline WindowHandle handle_of(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }
inline Rect rect_of(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// The UI Automation client, living on (and only used from) one MTA worker thread, shared by the
// element tree and the backend's diagnostics.
class UiaSession {
public:
    // `make_automation` makes the client's IUIAutomation object on the worker when first needed
    // (empty: the system's client).
    explicit UiaSession(std::shared_ptr<MtaThread> mta, UiaAutomationFactory make_automation = {});
    ~UiaSession();
    UiaSession(const UiaSession&) = delete;
    UiaSession& operator=(const UiaSession&) = delete;

    // Runs `work` with the UIA client on the MTA worker, turning failures into the platform's errors.
    template <typename F>
    auto with_uia(F&& work) -> decltype(work(std::declval<UiaClient&>())) {
        return translate([&] { return mta_->run([&] { return work(uia()); }); });
    }
    const std::shared_ptr<MtaThread>& mta() const { return mta_; }

private:
    UiaClient& uia();  // on the worker only; created on first use

    std::shared_ptr<MtaThread> mta_;
    UiaAutomationFactory make_automation_;
    std::unique_ptr<UiaClient> uia_;  // lives and dies on the worker
};

// How often edit boxes were set by typing and read through the clipboard because the UI Automation
// client refused the Value pattern (element_tree.cpp), in this process.
struct ValueFallbacks {
    int typed = 0;
    int copied = 0;
};
ValueFallbacks value_fallbacks();

std::unique_ptr<ElementTree> make_element_tree(CallCounters& counters, std::shared_ptr<UiaSession> session);
std::unique_ptr<Input> make_input(CallCounters& counters);
std::unique_ptr<Clipboard> make_clipboard(CallCounters& counters);
std::unique_ptr<DesktopWindows> make_desktop_windows(CallCounters& counters);
// Core Audio runs on the MTA worker.
std::unique_ptr<SystemServices> make_system_services(CallCounters& counters, std::shared_ptr<MtaThread> mta);
std::unique_ptr<DataProtection> make_data_protection(CallCounters& counters);

}  // namespace loomwright::platform::win32
