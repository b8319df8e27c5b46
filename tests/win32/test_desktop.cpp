// Clipboard, top-level windows, synthetic input and screen capture.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "check.h"
#include "loomwright/platform/win32/clipboard.h"
#include "loomwright/platform/win32/desktop_windows.h"
#include "loomwright/platform/win32/synthetic_input.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace w = loomwright::platform::win32;

namespace {

std::string edit_text(HWND edit) {
    wchar_t buffer[512] = {};
    const LRESULT n = SendMessageW(edit, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
    return w::narrow(buffer, static_cast<int>(n));
}

POINT centre_of(HWND hwnd) {
    const RECT r = w::window_rect(hwnd);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

SELFTEST_CASE("clipboard text and file drop") {
    w::set_clipboard_files({"C:/old.txt"});
    w::set_clipboard_text("你好");
    CHECK_EQ(w::clipboard_text().value_or("<none>"), std::string("你好"));
    CHECK_MSG(!w::clipboard_files().has_value(), "the earlier file drop is gone");

    const std::vector<std::uint8_t> block = w::encode_file_drop({"C:/a/x.txt", "C:/b/y.txt"});
    const std::wstring expected_list = std::wstring(L"C:\\a\\x.txt") + L'\0' + L"C:\\b\\y.txt" + L'\0' + L'\0';
    CHECK_EQ(block.size(), 20 + expected_list.size() * 2);
    const std::uint8_t header[20] = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    CHECK(std::equal(header, header + 20, block.begin()));
    CHECK(block.size() >= 20 && std::memcmp(block.data() + 20, expected_list.data(), expected_list.size() * 2) == 0);

    w::set_clipboard_files({"C:/a/x.txt", "C:/文件/报价单 2.txt"});
    CHECK(!w::clipboard_text().has_value());
    const auto files = w::clipboard_files();
    CHECK(files.has_value() && files->size() == 2);
    if (files && files->size() == 2) {
        CHECK_EQ((*files)[0], std::string("C:\\a\\x.txt"));
        CHECK_EQ((*files)[1], std::string("C:\\文件\\报价单 2.txt"));
    }
    // The shell's own reader sees the same paths.
    std::vector<std::string> shell_paths;
    if (OpenClipboard(nullptr)) {
        if (HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                wchar_t path[MAX_PATH];
                const UINT n = DragQueryFileW(drop, i, path, MAX_PATH);
                shell_paths.push_back(w::narrow(path, static_cast<int>(n)));
            }
        }
        CloseClipboard();
    }
    CHECK(shell_paths == std::vector<std::string>({"C:\\a\\x.txt", "C:\\文件\\报价单 2.txt"}));
}

SELFTEST_CASE("window enumeration, rect, move, iconic") {
    selftest::TestWindow visible(L"TmSelfTestVisible", L"自检窗口", RGB(30, 160, 90));
    selftest::TestWindow hidden(L"TmSelfTestHidden", L"隐藏窗口", RGB(0, 0, 0), false);
    bool saw_visible = false, saw_hidden = false;
    for (const auto& win : w::top_level_windows()) {
        if (win.hwnd == visible.hwnd())
            saw_visible = win.class_name == "TmSelfTestVisible" && win.title == "自检窗口" && win.visible &&
                          win.pid == GetCurrentProcessId();
        if (win.hwnd == hidden.hwnd()) saw_hidden = win.class_name == "TmSelfTestHidden" && !win.visible;
    }
    CHECK(saw_visible);
    CHECK_MSG(saw_hidden, "hidden windows are enumerated too");

    w::move_window(visible.hwnd(), 150, 120, 500, 320, true);
    const RECT r = w::window_rect(visible.hwnd());
    CHECK_EQ(r.left, 150);
    CHECK_EQ(r.top, 120);
    CHECK_EQ(r.right - r.left, 500);
    CHECK_EQ(r.bottom - r.top, 320);

    w::set_topmost(visible.hwnd(), true);
    CHECK((GetWindowLongW(visible.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    w::set_topmost(visible.hwnd(), false);
    CHECK((GetWindowLongW(visible.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) == 0);

    w::show_window(visible.hwnd(), SW_MINIMIZE);
    CHECK(selftest::wait_until([&] { return IsIconic(visible.hwnd()) != FALSE; }, 3000));
    w::send_syscommand(visible.hwnd(), SC_RESTORE);
    CHECK(selftest::wait_until([&] { return IsIconic(visible.hwnd()) == FALSE; }, 3000));

    const SIZE screen = w::screen_size();
    CHECK(screen.cx > 0 && screen.cy > 0);
    const RECT area = w::work_area();
    CHECK(area.right > area.left && area.right <= screen.cx);

    const HWND gone = visible.hwnd();
    bool refused = false;
    w::set_cursor_position(10, 10);
    CHECK(w::cursor_position().x == 10 && w::cursor_position().y == 10);
    {
        selftest::TestWindow closing(L"TmSelfTestClosing", L"", RGB(0, 0, 0), false);
        const HWND h = closing.hwnd();
        PostMessageW(h, WM_CLOSE, 0, 0);
        selftest::wait_until([&] { return !IsWindow(h); }, 3000);
        try {
            w::window_rect(h);
        } catch (const w::Failure&) {
            refused = true;
        }
    }
    CHECK_MSG(refused, "a closed window's rect is an error");
    CHECK(IsWindow(gone));
}

SELFTEST_CASE("typing into an edit and clicking a button") {
    selftest::TestWindow window(L"TmSelfTestInput", L"输入窗口", RGB(240, 240, 240));
    w::bring_to_foreground(window.hwnd());
    const POINT edit = centre_of(window.edit());
    w::mouse_click(edit.x, edit.y, w::MouseButton::Left, 1);
    CHECK_MSG(selftest::wait_until([&] { return GetForegroundWindow() == window.hwnd(); }, 3000),
              "the click brought the window forward");
    const std::string text = "你好, Tallowmere 😀!";
    w::type_text(text, 0);
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()) == text; }, 3000), edit_text(window.edit()));

    // Shift+Home selects the line, Backspace removes it; Ctrl+V pastes the clipboard; each of
    // several presses of one key arrives.
    w::press_chord({"shift", "home"});
    w::press_key("backspace", 1, 0);
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()).empty(); }, 3000), edit_text(window.edit()));
    w::set_clipboard_text("粘贴的文字");
    w::press_chord({"ctrl", "v"});
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()) == "粘贴的文字"; }, 3000),
              edit_text(window.edit()));
    w::press_key("backspace", 2, 0);
    CHECK_MSG(selftest::wait_until([&] { return edit_text(window.edit()) == "粘贴的"; }, 3000), edit_text(window.edit()));

    const POINT button = centre_of(window.button());
    w::mouse_click(button.x, button.y, w::MouseButton::Left, 1);
    CHECK_MSG(selftest::wait_until([&] { return window.button_clicks() == 1; }, 3000),
              std::to_string(window.button_clicks()));
    const POINT cursor = w::cursor_position();
    CHECK(cursor.x == button.x && cursor.y == button.y);

    bool unknown_refused = false;
    try {
        w::press_key("no-such-key", 1, 0);
    } catch (const w::Failure&) {
        unknown_refused = true;
    }
    CHECK(unknown_refused);
}

SELFTEST_CASE("screen capture of a region") {
    const COLORREF colour = RGB(200, 30, 60);
    selftest::TestWindow window(L"TmSelfTestCapture", L"截图窗口", colour);
    w::move_window(window.hwnd(), 300, 200, 400, 300, true);
    w::bring_to_foreground(window.hwnd());
    w::set_topmost(window.hwnd(), true);
    RECT client{};
    GetClientRect(window.hwnd(), &client);
    POINT origin{0, 0};
    ClientToScreen(window.hwnd(), &origin);
    // A strip of the client area below the two controls.
    const int left = origin.x + 20, top = origin.y + client.bottom - 60;
    bool matched = false;
    w::Capture shot;
    selftest::wait_until(
        [&] {
            shot = w::capture_screen(left, top, 40, 20);
            const std::uint8_t* px = shot.bgra.data() + (10 * 40 + 20) * 4;
            matched = shot.width == 40 && shot.height == 20 && px[0] == GetBValue(colour) &&
                      px[1] == GetGValue(colour) && px[2] == GetRValue(colour) && px[3] == 255;
            return matched;
        },
        3000);
    CHECK_EQ(shot.bgra.size(), size_t(40 * 20 * 4));
    CHECK_MSG(matched, shot.bgra.size() >= 4 ? "first pixel " + std::to_string(shot.bgra[2]) + "," +
                                                   std::to_string(shot.bgra[1]) + "," + std::to_string(shot.bgra[0])
                                             : std::string("no pixels"));
    w::set_topmost(window.hwnd(), false);
}
