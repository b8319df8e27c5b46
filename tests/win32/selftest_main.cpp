// Self-test of the Windows backend, run under Wine by scripts/windows-check (and runnable on
// Windows as it is): selftest.exe [name filter]. Prints "N passed, M failed"; exit code 1 on failures.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "check.h"
#include "loomwright/platform/win32/process_console.h"
#include "selftest_support.h"

namespace {

std::atomic<bool> g_stop_requested{false};
void on_stop_request() { g_stop_requested.store(true); }

// Child mode of the end-request tests: installs the handlers, gets one end request (`event`:
// "close", "logoff" or "shutdown" through the console control handler on a thread of its own as
// the system calls it; "window" from the parent through the hidden window; "ctrl-c" through the
// handler, which must pass it on), then ends the way a robot does: it notices the request at its
// next wait point, writes its file completely and returns 0. The file names what was seen.
int session_end_child(const std::wstring& marker, const std::wstring& event) {
    namespace w = loomwright::platform::win32;
    w::install_session_end_handlers(&on_stop_request);
    std::atomic<bool> handler_returned{false};
    std::thread handler;
    const DWORD console_event = event == L"close"     ? CTRL_CLOSE_EVENT
                                : event == L"logoff"  ? CTRL_LOGOFF_EVENT
                                : event == L"shutdown" ? CTRL_SHUTDOWN_EVENT
                                : event == L"ctrl-c"  ? CTRL_C_EVENT
                                                      : 0xFFFFFFFF;
    BOOL passed_on = TRUE;
    if (event == L"ctrl-c") {
        passed_on = !w::session_end_console_handler(CTRL_C_EVENT);
    } else if (console_event != 0xFFFFFFFF) {
        handler = std::thread([&] {
            w::session_end_console_handler(console_event);
            handler_returned.store(true);
        });
        handler.detach();
    }
    std::string text;
    if (event == L"ctrl-c") {
        Sleep(300);
        text = std::string(passed_on ? "passed on" : "taken") + (g_stop_requested.load() ? ", stop" : ", no stop");
    } else {
        for (int i = 0; i < 400 && !g_stop_requested.load(); ++i) Sleep(50);  // the robot's wait points
        if (!g_stop_requested.load()) return 4;
        Sleep(300);  // the robot's orderly end: claim and lease released, files written
        text = "stopped in order";
        if (console_event != 0xFFFFFFFF) text += handler_returned.load() ? ", handler returned" : ", handler holding";
    }
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

}  // namespace

int main() {
    SetConsoleOutputCP(CP_UTF8);
    // No error boxes from the system while a test provokes failures.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string filter;
    if (argc > 1) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
        filter.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
        WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, filter.data(), n, nullptr, nullptr);
    }
    // Child modes for the command tests: echo the arguments (exit code 7), or sleep.
    if (filter == "--echo") {
        std::string joined;
        for (int i = 2; i < argc; ++i) {
            const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string a(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
            joined += a + "|";
        }
        std::fwrite(joined.data(), 1, joined.size(), stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "stderr:%d", argc - 2);
        std::fflush(stderr);
        return 7;
    }
    // Starts a grandchild that sleeps, writes its pid, then sleeps itself (the job-object test).
    if (filter == "--spawn") {
        wchar_t self[MAX_PATH * 2];
        GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --sleep 30000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 3;
        std::printf("%lu", static_cast<unsigned long>(info.dwProcessId));
        std::fflush(stdout);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        Sleep(30000);
        return 0;
    }
    if (filter == "--session-end" && argc > 3) return session_end_child(argv[2], argv[3]);
    // The end of a robot process: output still in the C runtime's buffers, a worker thread of its
    // own waiting (as the backend's is) and one that has just ended, then end_process_now(5).
    if (filter == "--end-now") {
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        std::printf("buffered output");
        std::fprintf(stderr, "error line");
        std::thread([] { Sleep(INFINITE); }).detach();
        std::thread([] {}).join();
        loomwright::platform::win32::end_process_now(5);
    }
    if (filter == "--sleep") {
        Sleep(argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 1000);
        return 0;
    }
    LocalFree(argv);
    // The backend first, as a program would build it: before any test window exists.
    selftest::backend();
    return selftest::run_all(filter) == 0 ? 0 : 1;
}
