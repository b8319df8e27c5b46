#pragma once
// Mandatory integrity levels. Windows keeps a program from sending input to, or fully automating,
// a window of a program that runs at a higher integrity level (a program started "as
// administrator" while this one is not): SendInput then fails without any error and UI Automation
// sees little of the window. The backend checks before it acts instead of acting in vain.
#include <windows.h>

#include <cstdint>
#include <optional>

namespace loomwright::platform::win32 {

// The integrity RID of a process (SECURITY_MANDATORY_MEDIUM_RID, ..._HIGH_RID, ...); nullopt when
// its token cannot be read.
std::optional<DWORD> process_integrity(std::uint32_t pid);

// Throws Failure (with a Chinese message naming the program) when the top-level window holding
// `hwnd` belongs to a process of a higher integrity level than this one. Does nothing for no
// window or a level that cannot be read.
void refuse_higher_integrity_window(HWND hwnd);

}  // namespace loomwright::platform::win32
