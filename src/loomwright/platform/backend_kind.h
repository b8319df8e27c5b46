#pragma once
// Which desktop the robots talk to, and the one function that builds its backend. This is the one
// place outside platform/win32 that looks at the operating system.
#include <functional>
#include <memory>
#include <string>

namespace loomwright::platform {

class Platform;

enum class BackendKind {
    Win32,  // the real WeChat desktop client through UI Automation
    Sim,    // the WeChat simulator, selected by TALLOWMERE_DESKTOP=sim:<socket>
    None,   // no WeChat desktop reachable: robots end with their orderly message
};

// TALLOWMERE_DESKTOP=sim:<path> selects the simulator on any system (socket path in `sim_socket`);
// otherwise Windows gives Win32 and every other system None (so does "sim:" without a path). Any
// other non-empty value throws PlatformError naming it.
BackendKind desktop_backend_kind(std::string* sim_socket = nullptr);

// A one-line name and version of the operating system, for start-up log lines.
std::string operating_system_description();

// Builds the simulator client for a socket path; `key_dir` is passed on for the data protection
// it keeps local (see create_local_platform). The simulator client registers itself with
// register_sim_backend at start-up (the product's entry and the tests that use it call the
// registration); until then selecting the simulator fails with PlatformError.
using SimBackendFactory = std::function<std::unique_ptr<Platform>(const std::string& sim_socket,
                                                                  const std::string& key_dir)>;
void register_sim_backend(SimBackendFactory factory);

// The Windows backend (UI Automation, SendInput, DPAPI, ...). Defined in platform/win32; only
// Windows builds link it.
std::unique_ptr<Platform> make_win32_platform();

// The backend of this machine regardless of TALLOWMERE_DESKTOP: Win32 on Windows, None elsewhere.
// The simulator client uses it for what stays on the user's machine under a simulated desktop
// (data protection of secrets, liveness of the product's own processes).
std::unique_ptr<Platform> create_local_platform(const std::string& key_dir);

// The backend of desktop_backend_kind(). `key_dir` is where the `none` backend keeps its per-user
// data-protection key (the app-data root's config folder). Throws PlatformError when the
// simulator is selected but no simulator client is registered.
std::unique_ptr<Platform> create_platform(const std::string& key_dir);

// Robot mode's process set-up, whatever the desktop. On Windows the program is a GUI program:
// with standard streams that lead nowhere (started from a terminal) it writes to the console of
// the program that started it, when there is one; and the system's end requests (a closed
// console, logging off, shutting down, a parent's terminate) call `request_stop` and wait for the
// process to end by itself. Elsewhere the streams are the terminal's and SIGTERM is the end
// request, so both do nothing.
void attach_robot_streams_to_parent_console();
void install_session_end_handlers(void (*request_stop)());
// The end of robot mode: the process's exit code is `code`, exactly. On Windows the process ends
// here (win32::end_process_now: streams flushed, no static destruction); elsewhere it returns
// `code` for main to return.
int end_robot_process(int code);

}  // namespace loomwright::platform
