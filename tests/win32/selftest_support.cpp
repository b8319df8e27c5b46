/*
 * Gives the test cases one shared platform backend, folders to work in, query building, polling
 * and a live window to act on. The window belongs to a thread of its own: the constructor starts
 * it and waits up to ten seconds on an event, and the destructor posts a close message and joins.
 * The window thread fills in the handle fields before it sets that event, which is what lets the
 * constructing thread read them afterwards.
 */
#include "selftest_support.h"

#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/win32_util.h"

namespace selftest {

using loomwright::platform::win32::narrow;
using loomwright::platform::win32::widen;

loomwright::platform::Platform& backend() {
    static std::unique_ptr<loomwright::platform::Platform> instance = loomwright::platform::make_win32_platform();
    return *instance;
}

std::string exe_folder() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    return narrow(p.substr(0, p.find_last_of(L"\\/")));
}

std::string scratch_folder(const std::string& leaf) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns the path with a trailing backslash, so the folder name is appended
    // without a separator.
    std::string root = narrow(temp) + "tallowmere-自检";
    CreateDirectoryW(widen(root).c_str(), nullptr);
    const std::string folder = root + "\\" + leaf + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(widen(folder).c_str(), nullptr);
    return folder;
}

loomwright::platform::Query query(std::optional<loomwright::platform::ControlType> type, const char* name,
                                  const char* cls, const char* aid, loomwright::platform::Scope scope, size_t limit) {
    loomwright::platform::Query q;
    q.control_type = type;
    // A null pointer leaves the query's field as it was constructed; an empty string is still
    // assigned as a criterion.
    if (name) q.name = name;
    if (cls) q.class_name = cls;
    if (aid) q.automation_id = aid;
    q.scope = scope;
    q.limit = limit;
    return q;
}

bool wait_until(const std::function<bool()>& condition, unsigned timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // Tested before the clock is read, so a time-out of 0 still checks once. With 50 ms the
        // checks fall at about 0, 20, 40 and 60 ms, and the last one decides.
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(20);
    }
}

}  // namespace selftest

namespace selftest {

TestWindow::TestWindow(const std::wstring& class_name, const std::wstring& title, COLORREF colour, bool visible)
    : colour_(colour) {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread(&TestWindow::run, this, class_name, title, visible);
    WaitForSingleObject(ready_, 10000);
}

TestWindow::~TestWindow() {
    // A window can be destroyed only by the thread that created it, hence the posted message.
    // DefWindowProcW turns WM_CLOSE into destruction, WM_DESTROY posts the quit message, the loop
    // in run ends and the join returns.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    CloseHandle(ready_);
}

LRESULT CALLBACK TestWindow::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            // Ties the window to its object through the last argument of CreateWindowExW. Messages
            // that arrive before this one find a null pointer, which is why WM_COMMAND tests self.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_COMMAND:
            // BN_CLICKED is 0, the same high word a menu command carries, so the control's handle
            // is compared as well.
            if (self && HIWORD(wparam) == BN_CLICKED && reinterpret_cast<HWND>(lparam) == self->button_) ++self->clicks_;
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void TestWindow::run(std::wstring class_name, std::wstring title, bool visible) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TestWindow::proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(colour_);
    wc.lpszClassName = class_name.c_str();
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                            100, 100, 420, 300, nullptr, nullptr, instance, this);
    edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 300, 28,
                            hwnd_, reinterpret_cast<HMENU>(1), instance, nullptr);
    button_ = CreateWindowExW(0, L"BUTTON", L"发送", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 50, 100, 30, hwnd_,
                              reinterpret_cast<HMENU>(2), instance, nullptr);
    if (visible) UpdateWindow(hwnd_);
    SetEvent(ready_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    hwnd_ = nullptr;
    DeleteObject(wc.hbrBackground);
    UnregisterClassW(class_name.c_str(), instance);
}

}  // namespace selftest
