// Self-test of the Windows backend, run under Wine by scripts/windows-check (and runnable on
// Windows as it is): selftest.exe [name filter]. Prints "N passed, M failed"; exit code 1 on failures.
#include <windows.h>

#include <cstdio>
#include <string>

#include "check.h"
#include "selftest_support.h"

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
    if (filter == "--sleep") {
        Sleep(argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 1000);
        return 0;
    }
    LocalFree(argv);
    // The backend first, as a program would build it: before any test window exists.
    selftest::backend();
    return selftest::run_all(filter) == 0 ? 0 : 1;
}
