#pragma once
// The Windows backend: UI Automation on an MTA worker thread, SendInput, the clipboard, Win32
// windows and screen capture, processes, the registry, file versions, the power request and Core
// Audio, DPAPI; one file per facet (facets.h). System failures arrive as PlatformError with the
// Win32 or HRESULT code in the message; an element that went away (UIA_E_ELEMENTNOTAVAILABLE, a
// closed window, its process gone) as ElementGoneError; a provider that did not answer in time
// (UIA_E_TIMEOUT) as ElementTimeoutError.
#include <memory>

#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/uia_client.h"

namespace loomwright::platform::win32 {

class UiaSession;

class Win32Platform : public Platform {
public:
    // `make_automation` makes the UI Automation client's IUIAutomation object (empty: the
    // system's client); the self-test passes an in-process double.
    explicit Win32Platform(UiaAutomationFactory make_automation = {});
    ~Win32Platform() override;

    std::string backend_name() const override { return "win32"; }
    // "CUIAutomation8" or "CUIAutomation": the client in use.
    std::string uia_client_name();
    // True when the last find applied its criteria here because the UIA client refused the native
    // condition (Wine's client does).
    bool last_find_filtered_here();
    // True while finds that ask for children get them in their own answer (a CacheRequest with
    // TreeScope_Children); false once the client refused that and a second find reads them.
    bool caches_children();
    // True while finds that ask for a subtree get every level of it in their own answer (a
    // CacheRequest with TreeScope_Subtree); false where only the children (or none) come with it.
    bool caches_subtrees();

private:
    std::shared_ptr<UiaSession> uia_;
};

}  // namespace loomwright::platform::win32
