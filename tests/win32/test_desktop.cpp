// Clipboard, top-level windows, synthetic input and screen capture.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "check.h"
#include "loomwright/platform/dropfiles.h"
#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/clipboard.h"
#include "loomwright/platform/win32/desktop_windows.h"
#include "loomwright/platform/win32/synthetic_input.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace lp = loomwright::platform;
namespace w = loomwright::platform::win32;
using selftest::backend;

namespace {

// Fetches the text with WM_GETTEXT into 512 wide characters, terminator included, so at most 511
// characters come back and longer text would compare as cut off. The returned count leaves out the
// terminator, which is why it can go to narrow() as the length.
std::string edit_text(HWND edit) {
    wchar_t buffer[512] = {};
    const LRESULT n = SendMessageW(edit, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
    return w::narrow(buffer, static_cast<int>(n));
}

lp::WindowHandle handle(HWND h) { return static_cast<lp::WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }

// GetWindowRect answers in screen coordinates even for a child control, so the result can go
// straight to input().click() and be compared with cursor_pos() without a conversion.
lp::Point centre_of(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return lp::Rect{r.left, r.top, r.right, r.bottom}.mid_point();
}

}  // namespace

SELFTEST_CASE("clipboard text and file drop") {
    lp::Platform& p = backend();
    // A file drop goes in first so that the text written next has something to displace; otherwise
    // the emptiness check below would prove nothing.
    p.clipboard().set_clipboard_files({"C:/old.txt"});
    p.clipboard().set_clipboard_text("你好");
    CHECK_EQ(p.clipboard().clipboard_text().value_or("<none>"), std::string("你好"));
    CHECK_MSG(p.clipboard().clipboard_files().empty(), "the earlier file drop is gone");

    // Paths go in with forward slashes and must come back with backslashes. The second one adds a
    // space and non-ASCII characters, which a narrow-character drop list could lose.
    p.clipboard().set_clipboard_files({"C:/a/x.txt", "C:/文件/报价单 2.txt"});
    CHECK(!p.clipboard().clipboard_text().has_value());
    CHECK((p.clipboard().clipboard_files() == std::vector<std::string>{"C:\\a\\x.txt", "C:\\文件\\报价单 2.txt"}));
    // The bytes on the clipboard are exactly the shared DROPFILES layout, and the shell reads them.
    std::string raw;
    std::vector<std::string> shell_paths;
    // If the clipboard cannot be opened, raw and shell_paths stay empty and the comparison with
    // the two expected paths fails, so this step cannot be skipped unnoticed.
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_HDROP)) {
            const auto* bytes = static_cast<const char*>(GlobalLock(data));
            // GlobalSize may report more than was asked for at allocation, so raw can carry extra
            // bytes at its end. That is why the check below compares only the first
            // expected.size() bytes.
            raw.assign(bytes, GlobalSize(data));
            GlobalUnlock(data);
            const HDROP drop = static_cast<HDROP>(data);
            // The index 0xFFFFFFFF asks for the number of files rather than a path. The loop then
            // reads each path by index, and the returned length again leaves out the terminator.
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                wchar_t path[MAX_PATH];
                const UINT n = DragQueryFileW(drop, i, path, MAX_PATH);
                shell_paths.push_back(w::narrow(path, static_cast<int>(n)));
            }
        }
        CloseClipboard();
    }
    const std::string expected = lp::encode_dropfiles({"C:/a/x.txt", "C:/文件/报价单 2.txt"});
    CHECK(raw.size() >= expected.size() && raw.compare(0, expected.size(), expected) == 0);
    CHECK((shell_paths == std::vector<std::string>{"C:\\a\\x.txt", "C:\\文件\\报价单 2.txt"}));
}

// Customers' text on the clipboard stays out of the clipboard history, the cloud clipboard and
// clipboard monitors: text and file drops alike carry the three registered formats.
SELFTEST_CASE("clipboard data marked private") {
    lp::Platform& p = backend();
    // Reads the marks directly from the system clipboard. When it cannot be opened the list comes
    // back empty, which never equals the three expected lines, so that failure shows up in the
    // same CHECK.
    const auto marks = [] {
        std::vector<std::string> out;
        if (!OpenClipboard(nullptr)) return out;
        for (const wchar_t* name : {w::CLIPBOARD_EXCLUDE_FROM_MONITORING, w::CLIPBOARD_CAN_INCLUDE_IN_HISTORY,
                                    w::CLIPBOARD_CAN_UPLOAD_TO_CLOUD}) {
            // Registering a name that is already registered yields the same format number, so this
            // finds the data stored under that name without sharing any number with the backend.
            const UINT format = RegisterClipboardFormatW(name);
            HANDLE data = format ? GetClipboardData(format) : nullptr;
            std::string state = "absent";
            // A format that is present but smaller than a DWORD stays "absent", so an empty marker
            // block does not pass for a value of 0.
            if (data && GlobalSize(data) >= sizeof(DWORD)) {
                const auto* value = static_cast<const DWORD*>(GlobalLock(data));
                state = value ? "value " + std::to_string(*value) : "unreadable";
                GlobalUnlock(data);
            }
            out.push_back(w::narrow(name) + ": " + state);
        }
        CloseClipboard();
        return out;
    };
    // The order must follow the list in the lambda's loop, since the vectors are compared element
    // by element.
    const std::vector<std::string> expected{"ExcludeClipboardContentFromMonitorProcessing: value 0",
                                            "CanIncludeInClipboardHistory: value 0",
                                            "CanUploadToCloudClipboard: value 0"};
    p.clipboard().set_clipboard_text("客户的留言");
    CHECK(marks() == expected);
    CHECK_EQ(p.clipboard().clipboard_text().value_or("<none>"), std::string("客户的留言"));
    p.clipboard().set_clipboard_files({"C:/a/x.txt"});
    CHECK(marks() == expected);
}

SELFTEST_CASE("window enumeration, rect, move, iconic") {
    lp::Platform& p = backend();
    selftest::TestWindow visible(L"TmSelfTestVisible", L"自检窗口", RGB(30, 160, 90));
    selftest::TestWindow hidden(L"TmSelfTestHidden", L"隐藏窗口", RGB(0, 0, 0), false);
    const lp::WindowHandle h = handle(visible.hwnd());
    bool saw_visible = false, saw_hidden = false;
    // Each flag is set only when the handle and all the listed properties match, so a window
    // missing from the enumeration and one reported with a wrong title or visibility fail the same
    // check.
    for (const auto& win : p.windows().top_level_windows()) {
        if (win.handle == h)
            saw_visible = win.class_name == "TmSelfTestVisible" && win.title == "自检窗口" && win.visible &&
                          win.pid == GetCurrentProcessId();
        if (win.handle == handle(hidden.hwnd())) saw_hidden = win.class_name == "TmSelfTestHidden" && !win.visible;
    }
    CHECK(saw_visible);
    CHECK_MSG(saw_hidden, "hidden windows are enumerated too");
    CHECK_EQ(p.windows().find_window("TmSelfTestVisible"), h);
    CHECK_EQ(p.windows().find_window("TmSelfTestVisible", std::string("自检窗口")), h);
    // The class matches but the title does not: the title has to narrow the search, and a search
    // without a result gives handle 0.
    CHECK_EQ(p.windows().find_window("TmSelfTestVisible", std::string("别的标题")), lp::WindowHandle(0));

    // The rectangle holds edges, not a size: 150 to 650 and 120 to 440 make a window 500 wide and
    // 320 high.
    CHECK(p.windows().move_window(h, lp::Rect{150, 120, 650, 440}));
    CHECK((p.windows().window_rect(h) == std::optional<lp::Rect>(lp::Rect{150, 120, 650, 440})));
    CHECK(p.windows().set_window_pos(h, lp::ZOrder::Topmost, std::nullopt, std::nullopt));
    CHECK((GetWindowLongW(visible.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    // Only a position is given, so the size must survive: 200 + 500 = 700 and 150 + 320 = 470, the
    // far edges expected below. The call must also take off the topmost style set just before.
    CHECK(p.windows().set_window_pos(h, lp::ZOrder::NoTopmost, lp::Point{200, 150}, std::nullopt));
    CHECK((GetWindowLongW(visible.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) == 0);
    CHECK((p.windows().window_rect(h) == std::optional<lp::Rect>(lp::Rect{200, 150, 700, 470})));

    CHECK(p.windows().show_window(h, lp::ShowCommand::Minimize));
    CHECK(selftest::wait_until([&] { return p.windows().is_iconic(h); }, 3000));
    p.windows().send_syscommand(h, lp::SysCommand::Restore);
    CHECK(selftest::wait_until([&] { return !p.windows().is_iconic(h); }, 3000));
    // The false result is no error here. It agrees with ShowWindow, whose return value tells
    // whether the window was visible before the call, and this one was already hidden.
    CHECK(!p.windows().show_window(handle(hidden.hwnd()), lp::ShowCommand::Hide));

    const lp::Size screen = p.windows().screen_size();
    CHECK(screen.width > 0 && screen.height > 0);
    const lp::Rect area = p.windows().work_area();
    CHECK(area.right > area.left && area.right <= screen.width);
    // One monitor here: a window on it, and a handle that is no window, both give its work area.
    CHECK((p.windows().monitor_work_area(h) == area));
    p.input().move_cursor({10, 12});
    CHECK((p.windows().cursor_pos() == lp::Point{10, 12}));

    // Declared outside the block so that the handle value outlives the window. TestWindow's
    // destructor runs at the closing brace, and the checks after it use a handle that no longer
    // names a window.
    lp::WindowHandle closed = 0;
    {
        selftest::TestWindow closing(L"TmSelfTestClosing", L"", RGB(0, 0, 0), false);
        closed = handle(closing.hwnd());
        CHECK(p.windows().is_window(closed));
    }
    CHECK(!p.windows().is_window(closed));
    CHECK(!p.windows().window_rect(closed).has_value());
    CHECK((p.windows().monitor_work_area(closed) == area));
}

SELFTEST_CASE("typing into an edit and clicking a button") {
    lp::Platform& p = backend();
    selftest::TestWindow window(L"TmSelfTestInput", L"输入窗口", RGB(240, 240, 240));
    SetForegroundWindow(window.hwnd());
    // The click puts the keyboard focus into the edit. Synthetic keys go to whatever has the focus
    // in the foreground window, so typing must wait until this window is in front.
    p.input().click(centre_of(window.edit()));
    CHECK_MSG(selftest::wait_until([&] { return GetForegroundWindow() == window.hwnd(); }, 3000),
              "the click brought the window forward");
    // Mixes Chinese, ASCII and an emoji outside the basic plane. The emoji takes two UTF-16 units,
    // so typing has to deliver both halves in order for the text to compare equal.
    const std::string text = "你好, Tallowmere 😀!";
    p.input().type_text(text);
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()) == text; }, 3000), edit_text(window.edit()));

    // Shift+Home selects the line, Backspace removes it; Ctrl+V pastes the clipboard; each of
    // several presses of one key arrives.
    p.input().chord({"shift", "home"});
    p.input().press_key("backspace");
    // Injected input is handled later by the window's message loop, so the result is polled rather
    // than read once. The edit must be empty before the paste, or the pasted text would not stand
    // alone.
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()).empty(); }, 3000), edit_text(window.edit()));
    p.clipboard().set_clipboard_text("粘贴的文字");
    p.input().chord({"ctrl", "v"});
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()) == "粘贴的文字"; }, 3000),
              edit_text(window.edit()));
    // Two presses take two of the five pasted characters, leaving the first three. Fewer or more
    // deletions would never match the expected text.
    p.input().press_key("backspace", 2);
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()) == "粘贴的"; }, 3000), edit_text(window.edit()));

    const lp::Point button = centre_of(window.button());
    p.input().click(button);
    CHECK_MSG(selftest::wait_until([&] { return window.button_clicks() == 1; }, 3000),
              std::to_string(window.button_clicks()));
    CHECK((p.windows().cursor_pos() == button));

    // Only a PlatformError sets the flag, so a key name that is silently ignored leaves it false
    // and fails the check.
    bool unknown_refused = false;
    try {
        p.input().press_key("no-such-key");
    } catch (const lp::PlatformError&) {
        unknown_refused = true;
    }
    CHECK(unknown_refused);
}

SELFTEST_CASE("screen capture of a region") {
    lp::Platform& p = backend();
    const COLORREF colour = RGB(200, 30, 60);
    selftest::TestWindow window(L"TmSelfTestCapture", L"截图窗口", colour);
    const lp::WindowHandle h = handle(window.hwnd());
    p.windows().move_window(h, lp::Rect{300, 200, 700, 500});
    SetForegroundWindow(window.hwnd());
    // Topmost keeps ordinary windows from covering the strip, because the capture reads what is on
    // the screen and not what this window has drawn.
    p.windows().set_window_pos(h, lp::ZOrder::Topmost, std::nullopt, std::nullopt);
    RECT client{};
    GetClientRect(window.hwnd(), &client);
    POINT origin{0, 0};
    ClientToScreen(window.hwnd(), &origin);
    // A strip of the client area below the two controls.
    const lp::Rect region{origin.x + 20, origin.y + client.bottom - 60, origin.x + 60, origin.y + client.bottom - 40};
    bool matched = false;
    lp::Image shot;
    // The result of wait_until is not used: matched and shot keep the last attempt, so the check
    // below can report the colour actually captured. Polling gives the window time to be painted.
    selftest::wait_until(
        [&] {
            shot = p.windows().capture_screen(region);
            // Picks the pixel at row 10, column 20 of a 40 by 20 image with four bytes per pixel:
            // (10 * 40 + 20) * 4 = byte 1680. In BGRA order, RGB(200, 30, 60) must read 60, 30,
            // 200, 255.
            const std::uint8_t* px = shot.bgra.data() + (10 * 40 + 20) * 4;
            matched = shot.width == 40 && shot.height == 20 && shot.bgra.size() == 40 * 20 * 4 &&
                      px[0] == GetBValue(colour) && px[1] == GetGValue(colour) && px[2] == GetRValue(colour) &&
                      px[3] == 255;
            return matched;
        },
        3000);
    CHECK_MSG(matched, shot.bgra.size() >= 4 ? "first pixel " + std::to_string(shot.bgra[2]) + "," +
                                                   std::to_string(shot.bgra[1]) + "," + std::to_string(shot.bgra[0])
                                             : std::string("no pixels"));
    p.windows().set_window_pos(h, lp::ZOrder::NoTopmost, std::nullopt, std::nullopt);
    bool refused = false;
    try {
        // Left and right are equal, so the region has no width. It must be refused with an
        // exception instead of giving an empty image.
        p.windows().capture_screen(lp::Rect{0, 0, 0, 10});
    } catch (const lp::PlatformError&) {
        refused = true;
    }
    CHECK(refused);
}

// Read back through the system, not through the backend's own helper: the process must be
// per-monitor DPI aware once the backend exists, or screen coordinates and UI Automation's
// rectangles disagree on every scaled display.
SELFTEST_CASE("DPI awareness is per-monitor once the backend exists") {
    backend();
    const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
    CHECK_EQ(static_cast<int>(GetAwarenessFromDpiAwarenessContext(context)),
             static_cast<int>(DPI_AWARENESS_PER_MONITOR_AWARE));
    // A thread started now inherits the process default.
    int other = -1;
    // join() comes before the check, so the new thread has written its answer by the time it is
    // read.
    std::thread([&] { other = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()); }).join();
    CHECK_EQ(other, static_cast<int>(DPI_AWARENESS_PER_MONITOR_AWARE));
}

SELFTEST_CASE("foreground: confirmed for a visible window, refused for a hidden one") {
    selftest::TestWindow first(L"TmSelfTestFrontA", L"前台一", RGB(10, 10, 10));
    selftest::TestWindow second(L"TmSelfTestFrontB", L"前台二", RGB(20, 20, 20));
    selftest::TestWindow hidden(L"TmSelfTestFrontHidden", L"隐藏", RGB(0, 0, 0), false);
    CHECK(w::bring_to_foreground(first.hwnd()));
    CHECK(GetForegroundWindow() == first.hwnd());
    // With the first window already in front, this call has to take the foreground away from
    // another window, which the first call may not have needed to do.
    CHECK(w::bring_to_foreground(second.hwnd()));
    CHECK(GetForegroundWindow() == second.hwnd());
    CHECK(!w::bring_to_foreground(hidden.hwnd()));
    // A refused request must leave the foreground where it was, not merely return false.
    CHECK(GetForegroundWindow() == second.hwnd());
    // The Alt of the retry never stays down.
    CHECK((GetAsyncKeyState(VK_MENU) & 0x8000) == 0);
}

namespace {

// Stands in for SendInput: records every event and refuses exactly one, the one at `fail_at`
// (counting events offered), as SendInput does when UIPI or a desktop switch blocks it.
struct FailingSender {
    // The state is static because send() is installed as a plain function pointer and has no
    // object to reach. Each row of the chord test must therefore reset all three members.
    static std::vector<INPUT> accepted;
    static size_t offered;
    static size_t fail_at;
    static UINT send(UINT count, INPUT* inputs, int) {
        UINT taken = 0;
        for (; taken < count; ++taken, ++offered) {
            // The refused event is counted too, which moves offered past fail_at. Without that
            // step the same index would be refused again on each later call, and the releases sent
            // afterwards could never get through. The short return count reports the failure as
            // SendInput does.
            if (offered == fail_at) {
                ++offered;
                SetLastError(ERROR_ACCESS_DENIED);
                return taken;
            }
            accepted.push_back(inputs[taken]);
        }
        return taken;
    }
};
std::vector<INPUT> FailingSender::accepted;
size_t FailingSender::offered = 0;
size_t FailingSender::fail_at = 0;

// Turns recorded events into text such as "+ctrl +V ", with a space after each. Letter key codes
// equal the uppercase ASCII letter, so the chord's "v" shows as V.
std::string key_events(const std::vector<INPUT>& events) {
    std::string out;
    for (const INPUT& e : events) {
        if (e.type != INPUT_KEYBOARD) continue;
        out += (e.ki.dwFlags & KEYEVENTF_KEYUP) ? "-" : "+";
        out += e.ki.wVk == VK_CONTROL ? "ctrl" : e.ki.wVk == VK_MENU ? "alt" : std::string(1, static_cast<char>(e.ki.wVk));
        out += " ";
    }
    return out;
}

}  // namespace

SELFTEST_CASE("chord: keys pressed before a failing SendInput are released") {
    struct Row {
        size_t fail_at;
        const char* expected;  // events that reached the system, releases included
    };
    // A full chord offers six events: 0 +ctrl, 1 +alt, 2 +V, 3 -V, 4 -alt, 5 -ctrl. With fail_at
    // 2, Ctrl and Alt are down when V is refused, so exactly those two are released, last pressed
    // first.
    const Row rows[] = {
        {0, ""},
        {1, "+ctrl -ctrl "},
        {2, "+ctrl +alt -alt -ctrl "},
        {4, "+ctrl +alt +V -V -alt -ctrl "},  // Alt's release was the refused one: sent again
        {5, "+ctrl +alt +V -V -alt -ctrl "},
    };
    for (const Row& r : rows) {
        FailingSender::accepted.clear();
        FailingSender::offered = 0;
        FailingSender::fail_at = r.fail_at;
        w::set_input_sender(&FailingSender::send);
        bool failed = false;
        try {
            backend().input().chord({"ctrl", "alt", "v"});
        } catch (const lp::PlatformError& e) {
            failed = std::strstr(e.what(), "SendInput") != nullptr;
        }
        // Put back before the checks, so that later input goes through the real SendInput again.
        w::set_input_sender(nullptr);
        CHECK_MSG(failed, "fail_at " + std::to_string(r.fail_at));
        CHECK_EQ(key_events(FailingSender::accepted), std::string(r.expected));
    }
    CHECK((GetAsyncKeyState(VK_CONTROL) & 0x8000) == 0);
    CHECK((GetAsyncKeyState(VK_MENU) & 0x8000) == 0);
}

SELFTEST_CASE("clipboard: owned by a window of this process, waits while another holds it") {
    lp::Platform& p = backend();
    p.clipboard().set_clipboard_text("所有者");
    const HWND owner = GetClipboardOwner();
    DWORD owner_pid = 0;
    if (owner) GetWindowThreadProcessId(owner, &owner_pid);
    CHECK_MSG(owner != nullptr, "SetClipboardData with an owner window");
    CHECK_EQ(owner_pid, GetCurrentProcessId());

    // Another holder for half a second (longer than the old 200 ms of retries).
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        const bool ok = OpenClipboard(nullptr) != FALSE;
        // Signalled even when the clipboard could not be opened, so the main thread does not sit
        // out its five-second wait.
        SetEvent(opened);
        Sleep(500);
        if (ok) CloseClipboard();
    });
    WaitForSingleObject(opened, 5000);
    bool written = false;
    try {
        p.clipboard().set_clipboard_text("等到了");
        written = true;
    } catch (const lp::PlatformError& e) {
        CHECK_MSG(false, e.what());
    }
    // The holder thread uses the event, so it must have ended before the handle is closed.
    holder.join();
    CloseHandle(opened);
    CHECK(written);
    CHECK_EQ(p.clipboard().clipboard_text().value_or("<none>"), std::string("等到了"));

    // Another program emptying the clipboard sends our owner window a message; it is answered.
    const ULONGLONG start = GetTickCount64();
    // EmptyClipboard sends WM_DESTROYCLIPBOARD to the owner window and waits for the answer. This
    // thread is blocked in join() and takes no messages, so another thread has to serve that
    // window.
    std::thread other([] {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
    });
    other.join();
    CHECK_MSG(GetTickCount64() - start < 2000, "emptying the clipboard does not wait on the owner");
    // Also proves that the other thread really opened and emptied the clipboard; had its
    // OpenClipboard failed, the text would still be there.
    CHECK(!p.clipboard().clipboard_text().has_value());
}

SELFTEST_CASE("input desktop: the user's own desktop is not locked") {
    lp::Platform& p = backend();
    // This process's desktop is the input desktop here (Wine has no secure desktop): its name
    // is the one the check compares against.
    CHECK_EQ(w::desktop_name(GetThreadDesktop(GetCurrentThreadId())), std::string("Default"));
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    CHECK_MSG(input != nullptr, "the input desktop can be opened");
    if (input) {
        CHECK_EQ(w::desktop_name(input), std::string("Default"));
        CloseDesktop(input);
    }
    // The count is compared with its earlier value because the backend is shared and other cases
    // may have raised it. One query must add exactly one.
    const auto before = p.counters().get(lp::CallKind::InputDesktopLocked);
    CHECK(!p.windows().input_desktop_locked());
    CHECK_EQ(p.counters().get(lp::CallKind::InputDesktopLocked), before + 1);

    // A desktop of another name, made here: the name read back is its own, so a secure
    // desktop with the input would not pass for "Default".
    HDESK other = CreateDesktopW(L"TmSelfTestSecure", nullptr, nullptr, 0, DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW, nullptr);
    CHECK_MSG(other != nullptr, "a second desktop can be created");
    if (other) {
        CHECK_EQ(w::desktop_name(other), std::string("TmSelfTestSecure"));
        CloseDesktop(other);
    }
}

namespace {

// A top-level window whose thread stops taking messages for `wparam` milliseconds on WM_APP, as a
// program that is not responding.
class StallingWindow {
public:
    StallingWindow() {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The window is created on this thread because its messages are delivered to the thread
        // that made it; stalling there leaves the test thread free. The event handle is captured
        // by value, being local to the constructor.
        thread_ = std::thread([this, ready] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                if (m == WM_APP) {
                    Sleep(static_cast<DWORD>(wp));
                    return 0;
                }
                // The way out of the loop: WM_CLOSE destroys the window, WM_DESTROY posts the quit
                // message, GetMessageW returns 0 and the thread ends.
                if (m == WM_CLOSE) {
                    DestroyWindow(h);
                    return 0;
                }
                if (m == WM_DESTROY) PostQuitMessage(0);
                return DefWindowProcW(h, m, wp, lp);
            };
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"TmSelfTestStalling";
            RegisterClassW(&wc);
            hwnd_ = CreateWindowExW(0, L"TmSelfTestStalling", L"无响应窗口", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                    300, 200, nullptr, nullptr, wc.hInstance, nullptr);
            SetEvent(ready);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        // hwnd_ is written by the other thread, so the constructor returns only after the signal
        // that follows the creation; callers can then read it without a lock.
        WaitForSingleObject(ready, 5000);
        CloseHandle(ready);
    }
    ~StallingWindow() {
        // Posted, not sent, so a window still stalling does not block here. The join that follows
        // does wait until the stall is over and the close has been handled.
        if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    std::thread thread_;
    HWND hwnd_ = nullptr;
};

}  // namespace

// A window that does not answer fails every call into it with the busy error after the time-out,
// instead of holding the robot (and its stop handling) for as long as it hangs; once it answers
// again the calls work.
SELFTEST_CASE("window calls into a window that does not answer time out as busy") {
    lp::Platform& p = backend();
    StallingWindow stalling;
    const lp::WindowHandle h = handle(stalling.hwnd());
    CHECK(stalling.hwnd() != nullptr);
    // The stall must outlast the three calls below, which time out one after another. If
    // WINDOW_CALL_TIMEOUT_MS grows, this figure has to grow with it.
    PostMessageW(stalling.hwnd(), WM_APP, 9000, 0);
    // Gives the window's thread time to take the message and enter its sleep; a call made earlier
    // could still be answered.
    Sleep(200);
    struct Call {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Call> calls{
        {"move_window", [&] { p.windows().move_window(h, lp::Rect{120, 120, 420, 320}); }},
        {"set_window_pos", [&] { p.windows().set_window_pos(h, lp::ZOrder::Topmost, std::nullopt, std::nullopt); }},
        {"show_window", [&] { p.windows().show_window(h, lp::ShowCommand::Minimize); }},
    };
    for (const Call& call : calls) {
        const ULONGLONG started = GetTickCount64();
        // Stays "returned" when the call comes back without an exception, whatever its result, so
        // a plain false does not count as the busy error.
        std::string outcome = "returned";
        try {
            call.run();
        } catch (const lp::ElementTimeoutError&) {
            outcome = "busy";
        } catch (const std::exception& e) {
            outcome = std::string("other error: ") + e.what();
        }
        const ULONGLONG took = GetTickCount64() - started;
        CHECK_MSG(outcome == "busy", std::string(call.what) + ": " + outcome);
        CHECK_MSG(took < 2 * w::WINDOW_CALL_TIMEOUT_MS, std::string(call.what) + " took " + std::to_string(took) + " ms");
    }
    // Probes with a harmless message, 200 ms per try, until the window answers. The 15 seconds
    // cover what is left of the 9-second stall.
    CHECK(selftest::wait_until(
        [&] {
            DWORD_PTR r = 0;
            return SendMessageTimeoutW(stalling.hwnd(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &r) != 0;
        },
        15000));
    CHECK(p.windows().move_window(h, lp::Rect{130, 140, 430, 340}));
    CHECK((p.windows().window_rect(h) == std::optional<lp::Rect>(lp::Rect{130, 140, 430, 340})));
}
