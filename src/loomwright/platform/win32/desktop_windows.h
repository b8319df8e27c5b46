#pragma once
// Win32 top-level windows: enumeration, geometry, state, and screen capture of a region.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace loomwright::platform::win32 {

struct TopLevelWindow {
    HWND hwnd = nullptr;
    std::string class_name;
    std::string title;
    bool visible = false;
    std::uint32_t pid = 0;
};

// Every top-level window of the current desktop in enumeration order (z-order), hidden ones
// included (EnumDesktopWindows).
std::vector<TopLevelWindow> top_level_windows();

std::string window_class_name(HWND hwnd);
std::string window_title(HWND hwnd);

// Calls into another thread's window (WeChat's) never wait on that thread: a window that does not
// answer WM_NULL within WINDOW_CALL_TIMEOUT_MS (SendMessageTimeout, SMTO_ABORTIFHUNG) fails the
// call with a Failure of kind TimedOut (the platform's ElementTimeoutError, "busy"), a window
// that is gone with kind ElementGone; the change itself is sent asynchronously
// (SWP_ASYNCWINDOWPOS, ShowWindowAsync) and awaited for at most WINDOW_APPLY_WAIT_MS. Windows of
// the calling thread are changed directly.
inline constexpr unsigned WINDOW_CALL_TIMEOUT_MS = 2000;
inline constexpr unsigned WINDOW_APPLY_WAIT_MS = 500;
bool window_of_other_thread(HWND hwnd);
void require_responsive(HWND hwnd, const std::string& what, unsigned timeout_ms = WINDOW_CALL_TIMEOUT_MS);
// SetWindowPos as above; false when the system refuses the request.
bool set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
// ShowWindow as above; returns whether the window was visible before.
bool show_window_async(HWND hwnd, int command);

// GetWindowRect; throws Failure for a window that is gone.
RECT window_rect(HWND hwnd);
void move_window(HWND hwnd, int left, int top, int width, int height, bool repaint);
// SetWindowPos with HWND_TOPMOST / HWND_NOTOPMOST, SWP_NOMOVE | SWP_NOSIZE.
void set_topmost(HWND hwnd, bool topmost);
// ShowWindow with a SW_* command; returns whether the window was visible before.
bool show_window(HWND hwnd, int command);
void send_syscommand(HWND hwnd, WPARAM command);
// Restores and activates the top-level window; true only once the foreground window is that
// window. False for a hidden window and when the system's foreground lock refuses.
bool bring_to_foreground(HWND hwnd);

// Primary screen size (SM_CXSCREEN, SM_CYSCREEN) and its work area (SPI_GETWORKAREA).
SIZE screen_size();
RECT work_area();
POINT cursor_position();
void set_cursor_position(int x, int y);

// The name of a desktop (UOI_NAME), empty when it cannot be read.
std::string desktop_name(HDESK desktop);
// Whether the desktop that receives input is another than "Default" (the locked workstation's
// or a UAC prompt's secure desktop "Winlogon", a screen saver's "Screen-saver"). OpenInputDesktop
// is refused to a user's process while such a desktop has the input: refused counts as locked.
bool input_desktop_locked();

// Pixels of a screen region, top row first, 4 bytes per pixel in B, G, R, A order (A = 255).
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};
Capture capture_screen(int left, int top, int width, int height);

}  // namespace loomwright::platform::win32
