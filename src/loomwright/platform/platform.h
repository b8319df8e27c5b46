#pragma once
// The platform seam: everything the automation layer asks of the operating system, as a set of
// facets, each a small interface of counted calls:
//
//   element_tree.h     UI Automation elements: find, read, patterns
//   input.h            synthetic mouse and keyboard input
//   clipboard.h        text and file drops on the clipboard
//   desktop_windows.h  top-level windows and the screen
//   system_services.h  processes, programs, registry, file versions, power, volume
//   data_protection.h  per-user protection of secrets
//
// A Platform is one backend's set of all six, sharing one CallCounters: win32 (platform/win32, the
// real WeChat desktop), sim (platform/sim, the WeChat simulator) or none (platform/none, systems
// without a WeChat desktop). A consumer takes only the facets it uses; the backend selection
// (backend_kind.h) builds the one Platform of a process for its owner.
//
// Rules every backend keeps:
// - No sleeping. Calls return as soon as the operating system has taken the request; pauses
//   between keys or clicks are made by the caller through its Clock (virtual in tests).
// - Failures are thrown as PlatformError (or a subclass in types.h); "nothing there" is a normal
//   result (empty list, std::nullopt, false), never an error.
// Plain C++17 without Qt: the Windows backend is cross-compiled with MinGW and self-tested under
// Wine.
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/clipboard.h"
#include "loomwright/platform/data_protection.h"
#include "loomwright/platform/desktop_windows.h"
#include "loomwright/platform/element_tree.h"
#include "loomwright/platform/input.h"
#include "loomwright/platform/system_services.h"
#include "loomwright/platform/types.h"

#include <memory>
#include <string>

namespace loomwright::platform {

class Platform {
public:
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform();

    // A short name of the backend: "win32", "sim", "none" (tests use others).
    virtual std::string backend_name() const = 0;

    // The counts of every facet's calls.
    const CallCounters& counters() const { return counters_; }
    CallCounters& counters() { return counters_; }

    ElementTree& elements() const { return *elements_; }
    Input& input() const { return *input_; }
    Clipboard& clipboard() const { return *clipboard_; }
    DesktopWindows& windows() const { return *windows_; }
    SystemServices& system() const { return *system_; }
    DataProtection& data_protection() const { return *data_protection_; }

protected:
    Platform() = default;

    // A backend hands over each of its facets, built on counters(), in its constructor; handing
    // over one again replaces it (a test double may replace some facets of a real backend).
    void install(std::unique_ptr<ElementTree> facet) { elements_ = std::move(facet); }
    void install(std::unique_ptr<Input> facet) { input_ = std::move(facet); }
    void install(std::unique_ptr<Clipboard> facet) { clipboard_ = std::move(facet); }
    void install(std::unique_ptr<DesktopWindows> facet) { windows_ = std::move(facet); }
    void install(std::unique_ptr<SystemServices> facet) { system_ = std::move(facet); }
    void install(std::unique_ptr<DataProtection> facet) { data_protection_ = std::move(facet); }

private:
    CallCounters counters_;  // declared first: the facets count into it until they are gone
    std::unique_ptr<ElementTree> elements_;
    std::unique_ptr<Input> input_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<DesktopWindows> windows_;
    std::unique_ptr<SystemServices> system_;
    std::unique_ptr<DataProtection> data_protection_;
};

}  // namespace loomwright::platform
