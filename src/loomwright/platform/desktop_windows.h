#pragma once
// The windows facet: top-level Win32 windows and the screen they stand on. Plain Win32 calls,
// each cheap (microseconds) and in-process except where noted.
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/types.h"

namespace loomwright::platform {

class DesktopWindows : public Facet {
public:
    // Its calls count into `counters`, which must outlive it.
    explicit DesktopWindows(CallCounters& counters) : Facet(counters) {}

    // EnumDesktopWindows over the current desktop, hidden windows included, in enumeration order.
    std::vector<WindowInfo> top_level_windows() {
        return count(CallKind::TopLevelWindows), do_top_level_windows();
    }
    // FindWindow(class, title); an absent title matches any. 0 when none.
    WindowHandle find_window(const std::string& class_name,
                             const std::optional<std::string>& title = std::nullopt) {
        return count(CallKind::FindWindowByClass), do_find_window(class_name, title);
    }
    // GetWindowRect (outer rectangle); nullopt when the handle is not a window.
    std::optional<Rect> window_rect(WindowHandle window) {
        return count(CallKind::WindowRect), do_window_rect(window);
    }
    // SetWindowPos: z-order change and/or position and/or size (absent = keep). Returns success.
    bool set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                        std::optional<Size> size) {
        return count(CallKind::SetWindowPos), do_set_window_pos(window, z, position, size);
    }
    // MoveWindow to the rectangle, repainting when asked. Returns success.
    bool move_window(WindowHandle window, const Rect& to, bool repaint = true) {
        return count(CallKind::MoveWindow), do_move_window(window, to, repaint);
    }
    // ShowWindow; returns whether the window was visible before.
    bool show_window(WindowHandle window, ShowCommand command) {
        return count(CallKind::ShowWindow), do_show_window(window, command);
    }
    bool is_window(WindowHandle window) { return count(CallKind::IsWindow), do_is_window(window); }
    bool is_iconic(WindowHandle window) { return count(CallKind::IsIconic), do_is_iconic(window); }
    // SendMessage(WM_SYSCOMMAND, command). Blocks until the target's UI thread handled it.
    void send_syscommand(WindowHandle window, SysCommand command) {
        count(CallKind::SendSysCommand), do_send_syscommand(window, command);
    }
    // GetSystemMetrics(SM_CXSCREEN / SM_CYSCREEN).
    Size screen_size() { return count(CallKind::ScreenSize), do_screen_size(); }
    // The primary screen without the task bar (SPI_GETWORKAREA).
    Rect work_area() { return count(CallKind::WorkArea), do_work_area(); }
    // The work area of the monitor the window stands on most, or the nearest one
    // (MonitorFromWindow + GetMonitorInfoW); the primary one's when the handle is not a window.
    Rect monitor_work_area(WindowHandle window) {
        return count(CallKind::MonitorWorkArea), do_monitor_work_area(window);
    }
    Point cursor_pos() { return count(CallKind::CursorPos), do_cursor_pos(); }
    // Pixels of a screen region (BitBlt from the screen DC). Throws PlatformError on failure.
    Image capture_screen(const Rect& region) {
        return count(CallKind::CaptureScreen), do_capture_screen(region);
    }
    // Whether the workstation is locked or a secure desktop (UAC prompt, Ctrl+Alt+Del screen) has
    // the input: synthetic input then goes to that desktop, not to WeChat, and no window of this
    // desktop comes to the front, while UI Automation reads still work. Windows: OpenInputDesktop
    // + GetUserObjectInformation(UOI_NAME) other than "Default"; a refused OpenInputDesktop
    // counts as locked.
    bool input_desktop_locked() {
        return count(CallKind::InputDesktopLocked), do_input_desktop_locked();
    }
    // The window that has the foreground, and with it the keyboard (GetForegroundWindow); 0 when
    // none has it (the desktop, a switch under way).
    WindowHandle foreground_window() { return count(CallKind::ForegroundWindow), do_foreground_window(); }

protected:
    virtual std::vector<WindowInfo> do_top_level_windows() = 0;
    virtual WindowHandle do_find_window(const std::string& class_name,
                                        const std::optional<std::string>& title) = 0;
    virtual std::optional<Rect> do_window_rect(WindowHandle window) = 0;
    virtual bool do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                                   std::optional<Size> size) = 0;
    virtual bool do_move_window(WindowHandle window, const Rect& to, bool repaint) = 0;
    virtual bool do_show_window(WindowHandle window, ShowCommand command) = 0;
    virtual bool do_is_window(WindowHandle window) = 0;
    virtual bool do_is_iconic(WindowHandle window) = 0;
    virtual void do_send_syscommand(WindowHandle window, SysCommand command) = 0;
    virtual Size do_screen_size() = 0;
    virtual Rect do_work_area() = 0;
    virtual Rect do_monitor_work_area(WindowHandle window) = 0;
    virtual Point do_cursor_pos() = 0;
    virtual Image do_capture_screen(const Rect& region) = 0;
    virtual bool do_input_desktop_locked() = 0;
    virtual WindowHandle do_foreground_window() = 0;
};

}  // namespace loomwright::platform
