#pragma once
// What a robot asks about the desktop before and besides driving WeChat through elements: the
// operating system for its start-up lines, whether there is a WeChat desktop to work on at all,
// and whether a process still runs (the task scheduler's probe). Answered by the process's
// platform (desktop_platform.h) without handing it out.
#include <cstdint>
#include <string>

namespace loomwright {

// A one-line name and version of the operating system, for start-up log lines.
std::string operating_system_description();

// Whether this process has a WeChat desktop to work on: Windows, or the simulator selected by
// TALLOWMERE_DESKTOP. False on other systems, where robots end with their orderly message.
// Throws platform::PlatformError naming a TALLOWMERE_DESKTOP value that selects nothing.
bool wechat_desktop_reachable();

// Whether the process of a pid of this machine still runs (pid 0 never does).
bool process_running(std::uint32_t pid);

}  // namespace loomwright
