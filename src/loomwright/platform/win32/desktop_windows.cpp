#include "loomwright/platform/win32/desktop_windows.h"

#include "loomwright/platform/win32/facets.h"

#include <cstring>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

// Runs once per window, synchronously inside the enumeration, so param can point at a vector on
// the caller's stack. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
    auto* out = reinterpret_cast<std::vector<TopLevelWindow>*>(param);
    TopLevelWindow w;
    w.hwnd = hwnd;
    w.class_name = window_class_name(hwnd);
    w.title = window_title(hwnd);
    w.visible = IsWindowVisible(hwnd) != FALSE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    w.pid = pid;
    out->push_back(std::move(w));
    return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> top_level_windows() {
    std::vector<TopLevelWindow> out;
    // The fallback runs only while the list is empty, so no window can be listed twice. A failed
    // call that already delivered windows still counts as a result.
    if (!EnumDesktopWindows(nullptr, collect_window, reinterpret_cast<LPARAM>(&out)) && out.empty()) {
        // Some desktops refuse EnumDesktopWindows(NULL); EnumWindows lists the same windows.
        if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out))) throw_last_error("EnumWindows");
    }
    return out;
}

std::string window_class_name(HWND hwnd) {
    wchar_t name[256];
    const int n = GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return n > 0 ? narrow(name, n) : std::string();
}

// The buffer has room for the terminator: a title of 8 characters needs 9. The title can change
// between the two calls, so the count from the second one decides how much is converted.
std::string window_title(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(hwnd, text.data(), length + 1);
    return narrow(text.c_str(), n);
}

RECT window_rect(HWND hwnd) {
    RECT r{};
    if (!GetWindowRect(hwnd, &r)) throw_last_error("GetWindowRect");
    return r;
}

namespace {

[[noreturn]] void throw_window_gone(const std::string& what) {
    throw Failure(win32_error_message(what, ERROR_INVALID_WINDOW_HANDLE), ERROR_INVALID_WINDOW_HANDLE, true);
}

// Polls `applied` until it holds or `limit_ms` passes: an asynchronous request reaches the
// window when its thread next takes messages.
template <typename F>
void await_applied(F&& applied, unsigned limit_ms) {
    for (unsigned waited = 0; waited < limit_ms && !applied(); waited += 10) Sleep(10);
}

}  // namespace

bool window_of_other_thread(HWND hwnd) {
    const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    return thread != 0 && thread != GetCurrentThreadId();
}

void require_responsive(HWND hwnd, const std::string& what, unsigned timeout_ms) {
    if (!IsWindow(hwnd)) throw_window_gone(what);
    if (!window_of_other_thread(hwnd)) return;
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeout_ms, &result)) return;
    const DWORD error = GetLastError();
    if (!IsWindow(hwnd)) throw_window_gone(what);
    throw Failure(win32_error_message(what + " (窗口无响应)", error == 0 ? ERROR_TIMEOUT : error),
                  static_cast<long>(error == 0 ? ERROR_TIMEOUT : error), Failure::Kind::TimedOut);
}

bool set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    require_responsive(hwnd, "SetWindowPos");
    if (!window_of_other_thread(hwnd)) return SetWindowPos(hwnd, after, x, y, cx, cy, flags) != FALSE;
    if (!SetWindowPos(hwnd, after, x, y, cx, cy, flags | SWP_ASYNCWINDOWPOS)) return false;
    const bool moves = (flags & SWP_NOMOVE) == 0;
    const bool sizes = (flags & SWP_NOSIZE) == 0;
    const bool restacks = (flags & SWP_NOZORDER) == 0 && (after == HWND_TOPMOST || after == HWND_NOTOPMOST);
    await_applied(
        [&] {
            RECT r{};
            if (!GetWindowRect(hwnd, &r)) return true;
            if (moves && (r.left != x || r.top != y)) return false;
            if (sizes && (r.right - r.left != cx || r.bottom - r.top != cy)) return false;
            if (restacks && ((GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) != (after == HWND_TOPMOST))
                return false;
            return true;
        },
        WINDOW_APPLY_WAIT_MS);
    return true;
}

bool show_window_async(HWND hwnd, int command) {
    require_responsive(hwnd, "ShowWindow");
    const bool was_visible = IsWindowVisible(hwnd) != FALSE;
    if (!window_of_other_thread(hwnd)) return ShowWindow(hwnd, command) != FALSE;
    if (!ShowWindowAsync(hwnd, command)) return was_visible;
    const bool hides = command == SW_HIDE;
    const bool minimizes = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE ||
                           command == SW_FORCEMINIMIZE;
    const bool restores = command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_MAXIMIZE;
    await_applied(
        [&] {
            if (!IsWindow(hwnd)) return true;
            if (hides) return IsWindowVisible(hwnd) == FALSE;
            if (IsWindowVisible(hwnd) == FALSE) return false;
            if (minimizes) return IsIconic(hwnd) != FALSE;
            if (restores) return IsIconic(hwnd) == FALSE;
            return true;
        },
        WINDOW_APPLY_WAIT_MS);
    return was_visible;
}

void move_window(HWND hwnd, int left, int top, int width, int height, bool repaint) {
    if (!set_window_pos(hwnd, nullptr, left, top, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW))))
        throw_last_error("MoveWindow");
}

void set_topmost(HWND hwnd, bool topmost) {
    if (!set_window_pos(hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE))
        throw_last_error("SetWindowPos");
}

bool show_window(HWND hwnd, int command) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        throw_last_error("ShowWindow");
    }
    return show_window_async(hwnd, command);
}

// Sends rather than posts, so a normal return means the window has processed the command.
// SMTO_ABORTIFHUNG gives up early on a target the system already regards as hung.
void send_syscommand(HWND hwnd, WPARAM command) {
    DWORD_PTR result = 0;
    // A hung target must not hang the robot: give it five seconds.
    if (!SendMessageTimeoutW(hwnd, WM_SYSCOMMAND, command, 0, SMTO_ABORTIFHUNG, 5000, &result))
        throw_last_error("SendMessage(WM_SYSCOMMAND)");
}

bool bring_to_foreground(HWND hwnd) {
    // A hidden window cannot become the foreground window (SetForegroundWindow may still say yes).
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) return false;
    if (IsIconic(hwnd)) show_window_async(hwnd, SW_RESTORE);
    const auto in_front = [hwnd] {
        const HWND front = GetForegroundWindow();
        return front && GetAncestor(front, GA_ROOT) == hwnd;
    };
    // Activation can reach the window a moment after the call returns.
    const auto settled = [&] {
        for (int i = 0; i < 25 && !in_front(); ++i) Sleep(20);
        return in_front();
    };
    if (SetForegroundWindow(hwnd) && settled()) return true;
    // The foreground lock refuses programs that did not get the last input; a synthetic Alt press
    // counts as input and lifts it. Alt stays down across the retry: released before it, a lone
    // Alt opens the menu bar of a classic window.
    INPUT alt[2]{};
    alt[0].type = alt[1].type = INPUT_KEYBOARD;
    alt[0].ki.wVk = alt[1].ki.wVk = VK_MENU;
    alt[1].ki.dwFlags = KEYEVENTF_KEYUP;
    const bool pressed = SendInput(1, &alt[0], sizeof(INPUT)) == 1;
    SetForegroundWindow(hwnd);
    if (pressed) SendInput(1, &alt[1], sizeof(INPUT));
    return settled();
}

SIZE screen_size() {
    return SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

RECT work_area() {
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) throw_last_error("SystemParametersInfoW(SPI_GETWORKAREA)");
    return r;
}

POINT cursor_position() {
    POINT p{};
    if (!GetCursorPos(&p)) throw_last_error("GetCursorPos");
    return p;
}

std::string desktop_name(HDESK desktop) {
    wchar_t name[256] = {};
    DWORD needed = 0;
    // The size passed is one character short of the buffer, 510 of 512 bytes, so the last element
    // stays zero and narrow always finds a terminator.
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof(name) - sizeof(wchar_t), &needed)) return {};
    return narrow(name);
}

bool input_desktop_locked() {
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!input) return true;
    const std::string name = desktop_name(input);
    CloseDesktop(input);
    // A name that could not be read is empty, differs from "Default" and therefore counts as
    // locked.
    return _stricmp(name.c_str(), "Default") != 0;
}

void set_cursor_position(int x, int y) {
    if (!SetCursorPos(x, y)) throw_last_error("SetCursorPos");
}

// Copies the region into a memory bitmap and from there into the result. Coordinates are those of
// the virtual screen, so left and top can be negative on a monitor left of or above the primary
// one. Failures after GetDC are remembered and thrown only once every GDI object has been
// released.
Capture capture_screen(int left, int top, int width, int height) {
    if (width <= 0 || height <= 0) throw Failure("截图区域为空", E_INVALIDARG);
    HDC screen = GetDC(nullptr);
    if (!screen) throw_last_error("GetDC");
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    // Saved at once because later calls can overwrite the last error. It also covers a failed
    // CreateCompatibleDC, which leaves bitmap null too.
    const DWORD create_error = GetLastError();
    HGDIOBJ previous = bitmap ? SelectObject(memory, bitmap) : nullptr;
    // CAPTUREBLT asks for layered windows to be included in the copy.
    const BOOL copied = bitmap && BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT);
    const DWORD blit_error = GetLastError();
    Capture out;
    if (copied) {
        // GDI may batch drawing calls; the bits must not be read directly before the batch is
        // flushed.
        GdiFlush();
        out.width = width;
        out.height = height;
        // Rows of 32-bit pixels need no padding, so 100 × 50 pixels take exactly 20000 bytes. The
        // cast makes the whole product size_t instead of int.
        out.bgra.resize(static_cast<size_t>(width) * height * 4);
        std::memcpy(out.bgra.data(), bits, out.bgra.size());
        // The screen copy gives no meaningful alpha, so every fourth byte, from index 3 on, is set
        // to opaque.
        for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
    }
    // A bitmap cannot be deleted while selected into a DC, so the previous object goes back first.
    if (previous) SelectObject(memory, previous);
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!bitmap) throw Failure(win32_error_message("CreateDIBSection", create_error), static_cast<long>(create_error));
    if (!copied) throw Failure(win32_error_message("BitBlt", blit_error), static_cast<long>(blit_error));
    return out;
}

// ---- the facet ----------------------------------------------------------------------

namespace {

class Win32DesktopWindows : public DesktopWindows {
public:
    using DesktopWindows::DesktopWindows;

protected:
    std::vector<WindowInfo> do_top_level_windows() override {
        return translate([] {
            std::vector<WindowInfo> out;
            // The loop keeps the returned vector alive, so the strings can be moved out of its
            // elements.
            for (auto& w : win32::top_level_windows())
                out.push_back(WindowInfo{handle_of(w.hwnd), std::move(w.class_name), std::move(w.title), w.pid, w.visible});
            return out;
        });
    }

    WindowHandle do_find_window(const std::string& class_name, const std::optional<std::string>& title) override {
        const std::wstring cls = widen(class_name);
        const std::wstring text = title ? widen(*title) : std::wstring();
        // A null title matches any window of the class, whereas a given but empty title matches
        // only an empty one.
        return handle_of(FindWindowW(cls.c_str(), title ? text.c_str() : nullptr));
    }

    std::optional<Rect> do_window_rect(WindowHandle window) override {
        RECT r{};
        // A vanished window is an ordinary answer here, unlike in window_rect, which throws.
        // GetWindowRect is still checked because the window can close right after IsWindow.
        if (!IsWindow(hwnd_of(window)) || !GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
        return rect_of(r);
    }

    bool do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                           std::optional<Size> size) override {
        UINT flags = SWP_NOACTIVATE;
        if (!position) flags |= SWP_NOMOVE;
        if (!size) flags |= SWP_NOSIZE;
        HWND after = nullptr;
        if (z == ZOrder::Keep) flags |= SWP_NOZORDER;
        if (z == ZOrder::Topmost) after = HWND_TOPMOST;
        if (z == ZOrder::NoTopmost) after = HWND_NOTOPMOST;
        return translate([&] {
            return win32::set_window_pos(hwnd_of(window), after, position ? position->x : 0,
                                         position ? position->y : 0, size ? size->width : 0, size ? size->height : 0,
                                         flags);
        });
    }

    bool do_move_window(WindowHandle window, const Rect& to, bool repaint) override {
        return translate([&] {
            return win32::set_window_pos(hwnd_of(window), nullptr, to.left, to.top, to.width(), to.height(),
                                         SWP_NOZORDER | SWP_NOACTIVATE |
                                             (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
        });
    }

    bool do_show_window(WindowHandle window, ShowCommand command) override {
        return translate([&] { return win32::show_window_async(hwnd_of(window), static_cast<int>(command)); });
    }

    bool do_is_window(WindowHandle window) override { return IsWindow(hwnd_of(window)) != FALSE; }

    bool do_is_iconic(WindowHandle window) override { return IsIconic(hwnd_of(window)) != FALSE; }

    void do_send_syscommand(WindowHandle window, SysCommand command) override {
        // SysCommand values likewise have to equal the SC_* constants.
        translate([&] { win32::send_syscommand(hwnd_of(window), static_cast<WPARAM>(command)); });
    }

    Size do_screen_size() override {
        const SIZE s = win32::screen_size();
        return Size{s.cx, s.cy};
    }

    Rect do_work_area() override {
        return translate([] { return rect_of(win32::work_area()); });
    }

    Rect do_monitor_work_area(WindowHandle window) override {
        return translate([window] {
            HWND hwnd = hwnd_of(window);
            if (!IsWindow(hwnd)) return rect_of(win32::work_area());
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
            if (!monitor || !GetMonitorInfoW(monitor, &info)) return rect_of(win32::work_area());
            return rect_of(info.rcWork);
        });
    }

    Point do_cursor_pos() override {
        return translate([] {
            const POINT p = win32::cursor_position();
            return Point{p.x, p.y};
        });
    }

    bool do_input_desktop_locked() override { return win32::input_desktop_locked(); }
    WindowHandle do_foreground_window() override {
        return handle_of(GetForegroundWindow());
    }

    Image do_capture_screen(const Rect& region) override {
        return translate([&] {
            // An empty or inverted region is rejected by capture_screen; the pixel buffer is moved
            // into the Image, not copied.
            Capture c = win32::capture_screen(region.left, region.top, region.width(), region.height());
            return Image{c.width, c.height, std::move(c.bgra)};
        });
    }
};

}  // namespace

std::unique_ptr<DesktopWindows> make_desktop_windows(CallCounters& counters) {
    return std::make_unique<Win32DesktopWindows>(counters);
}

}  // namespace loomwright::platform::win32
