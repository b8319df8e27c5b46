#include "loomwright/platform/win32/process_console.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace loomwright::platform::win32 {

namespace {

std::atomic<void (*)()> g_request_stop{nullptr};
std::atomic<HWND> g_window{nullptr};
UINT g_saved_output_cp = 0;

// Whether a standard stream leads nowhere: no handle (a GUI program started from a terminal or
// the shell), or one that is not a file, pipe or console.
bool goes_nowhere(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    return GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

void restore_output_code_page() {
    if (g_saved_output_cp != 0) SetConsoleOutputCP(g_saved_output_cp);
}

// The system ends the process as soon as an end handler returns. Holding it lets the robot, which
// has been asked to stop, end by itself first; the system's own limit (a few seconds for a closed
// console, the end-of-session time-out) ends the wait if the robot is slower.
void hold_until_process_ends() {
    for (int waited = 0; waited < 60000; waited += 50) Sleep(50);
}

bool request_stop() {
    void (*request)() = g_request_stop.load();
    if (!request) return false;
    request();
    return true;
}

LRESULT CALLBACK session_end_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // the robot does not hold the session up; it ends at WM_ENDSESSION
        case WM_ENDSESSION:
            if (wparam && request_stop()) hold_until_process_ends();
            return 0;
        case WM_CLOSE:
            request_stop();
            return 0;  // the window stays for a later request; the process ends with the robot
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

DWORD WINAPI session_end_thread(LPVOID ready) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = session_end_proc;
    wc.hInstance = instance;
    wc.lpszClassName = SESSION_END_WINDOW_CLASS;
    RegisterClassExW(&wc);
    wchar_t title[32];
    std::swprintf(title, 32, L"%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    // A hidden top-level window (not message-only: those get no WM_QUERYENDSESSION), out of the
    // taskbar and Alt+Tab.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, SESSION_END_WINDOW_CLASS, title, WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
    g_window.store(window);
    SetEvent(static_cast<HANDLE>(ready));
    if (!window) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace

bool attach_parent_console() {
    const bool out_nowhere = goes_nowhere(STD_OUTPUT_HANDLE);
    const bool err_nowhere = goes_nowhere(STD_ERROR_HANDLE);
    if (!out_nowhere && !err_nowhere) return false;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    if (out_nowhere && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (err_nowhere && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The robots write UTF-8; a Chinese console's own code page is 936.
    const UINT previous = GetConsoleOutputCP();
    if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_saved_output_cp = previous;
        std::atexit(restore_output_code_page);
    }
    return true;
}

BOOL WINAPI session_end_console_handler(DWORD event) {
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (!request_stop()) return FALSE;
            hold_until_process_ends();
            return TRUE;
        default:
            return FALSE;  // Ctrl+C and Ctrl+Break: the C runtime's SIGINT handler
    }
}

void install_session_end_handlers(void (*request)()) {
    static std::once_flag once;
    std::call_once(once, [request] {
        g_request_stop.store(request);
        SetConsoleCtrlHandler(session_end_console_handler, TRUE);
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(nullptr, 0, session_end_thread, ready, 0, nullptr);
        if (thread) {
            WaitForSingleObject(ready, 5000);
            CloseHandle(thread);
        }
        if (ready) CloseHandle(ready);
    });
}

void end_process_now(int code) {
    std::fflush(nullptr);
    restore_output_code_page();  // what the exit handler would have done for the parent's console
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));  // not reached: TerminateProcess does not return for itself
}

HWND session_end_window() { return g_window.load(); }

}  // namespace loomwright::platform::win32
