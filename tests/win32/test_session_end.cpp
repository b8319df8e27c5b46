// The system's end requests (console closed, logging off, shutting down, a parent's terminate)
// reach a robot process as its ordinary stop: it ends by itself, in order, with exit code 0, and
// the handler holds the system's request until then. Each case runs `selftest.exe --session-end`.
#include <windows.h>

#include <string>

#include "check.h"
#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/process_console.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace w = loomwright::platform::win32;

namespace {

struct ChildRun {
    DWORD exit_code = 0xFFFFFFFF;
    std::string marker;
    bool ended = false;
};

std::string read_file(const std::string& path) {
    HANDLE file = CreateFileW(w::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<no file>";
    char buffer[256];
    DWORD n = 0;
    ReadFile(file, buffer, sizeof buffer, &n, nullptr);
    CloseHandle(file);
    return std::string(buffer, n);
}

// Starts the child for `event`; `deliver` gets its pid once its hidden window exists.
template <typename Deliver>
ChildRun run_child(const std::string& event, Deliver&& deliver) {
    ChildRun run;
    const std::string marker = selftest::scratch_folder("session-end") + "\\" + event + ".txt";
    const std::wstring exe = w::widen(selftest::exe_folder() + "\\selftest.exe");
    std::wstring line = L"\"" + exe + L"\" --session-end \"" + w::widen(marker) + L"\" " + w::widen(event);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return run;
    CloseHandle(info.hThread);
    const std::wstring title = std::to_wstring(info.dwProcessId);
    HWND window = nullptr;
    selftest::wait_until([&] { return (window = FindWindowW(w::SESSION_END_WINDOW_CLASS, title.c_str())) != nullptr; },
                         10000);
    deliver(window);
    run.ended = WaitForSingleObject(info.hProcess, 15000) == WAIT_OBJECT_0;
    if (!run.ended) TerminateProcess(info.hProcess, 9);
    GetExitCodeProcess(info.hProcess, &run.exit_code);
    CloseHandle(info.hProcess);
    run.marker = read_file(marker);
    return run;
}

}  // namespace

SELFTEST_CASE("end requests stop the process in order") {
    struct Row {
        const char* event;
        const char* expected;
    };
    // The console events go through the handler as the system calls it, on a thread of its own;
    // the process ends while the handler still holds the request.
    for (const Row& row : {Row{"close", "stopped in order, handler holding"},
                           Row{"logoff", "stopped in order, handler holding"},
                           Row{"shutdown", "stopped in order, handler holding"},
                           Row{"ctrl-c", "passed on, no stop"}}) {
        const ChildRun run = run_child(row.event, [](HWND) {});
        CHECK_MSG(run.ended && run.exit_code == 0, std::string(row.event) + ": exit " + std::to_string(run.exit_code));
        CHECK_EQ(run.marker, std::string(row.expected));
    }
    // Logging off as a GUI process sees it: WM_QUERYENDSESSION answered yes, then WM_ENDSESSION.
    {
        LRESULT query_answer = -1;
        const ChildRun run = run_child("window", [&](HWND window) {
            DWORD_PTR answer = 0;
            if (window && SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                              &answer))
                query_answer = static_cast<LRESULT>(answer);
            if (window) SendNotifyMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        });
        CHECK_EQ(query_answer, static_cast<LRESULT>(TRUE));
        CHECK_MSG(run.ended && run.exit_code == 0, "WM_ENDSESSION: exit " + std::to_string(run.exit_code));
        CHECK_EQ(run.marker, std::string("stopped in order"));
    }
    // A parent's terminate (QProcess::terminate posts WM_CLOSE to the process's top-level windows).
    {
        const ChildRun run = run_child("window", [](HWND window) {
            if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        });
        CHECK_MSG(run.ended && run.exit_code == 0, "WM_CLOSE: exit " + std::to_string(run.exit_code));
        CHECK_EQ(run.marker, std::string("stopped in order"));
    }
}

// A robot process ends with exactly its code, its buffered output flushed, though a thread of its
// own still waits and another has just ended.
SELFTEST_CASE("a robot process ends with its own code and its output flushed") {
    loomwright::platform::Platform& p = selftest::backend();
    const std::string self = selftest::exe_folder() + "\\selftest.exe";
    int exact = 0;
    std::string last_output, last_error;
    for (int run = 0; run < 10; ++run) {
        const loomwright::platform::CommandResult r = p.system().run_command({self, "--end-now"}, 20);
        if (!r.timed_out && r.exit_code == 5) ++exact;
        last_output = r.output;
        last_error = r.error_output;
    }
    CHECK_EQ(exact, 10);
    CHECK_EQ(last_output, std::string("buffered output"));
    CHECK_EQ(last_error, std::string("error line"));
}
