#pragma once
// Which desktop the robots talk to. This is the one place outside platform/win32 that looks at the
// operating system.
#include <string>

namespace loomwright::platform {

enum class BackendKind {
    Win32,  // the real WeChat desktop client through UI Automation
    Sim,    // the WeChat simulator, selected by TALLOWMERE_DESKTOP=sim:<socket>
    None,   // no WeChat desktop reachable: robots end with their orderly message
};

// TALLOWMERE_DESKTOP=sim:<path> selects the simulator on any system (socket path in `sim_socket`);
// otherwise Windows gives Win32 and every other system None.
BackendKind desktop_backend_kind(std::string* sim_socket = nullptr);

// A one-line name and version of the operating system, for start-up log lines.
std::string operating_system_description();

}  // namespace loomwright::platform
