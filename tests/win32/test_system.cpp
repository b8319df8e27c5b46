// Data protection, registry, processes, files and commands, through the platform interface.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/integrity.h"
#include "loomwright/platform/win32/processes.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace lp = loomwright::platform;
namespace w = loomwright::platform::win32;
using selftest::backend;
using selftest::exe_folder;
using selftest::scratch_folder;

namespace {

// Checks the platform interface's system services against real Windows objects. The cases prepare
// a state with direct Win32 calls or a child process, ask the shared backend about it and compare
// the answers. Children come from the test's own folder, and selftest.exe also serves as its own
// child, its first argument (--echo, --sleep, --spawn) choosing how it behaves. Expected failures
// are provoked on purpose and recognised by exception type and, in places, message text. Files,
// registry keys and processes outlive a case unless it removes them, so setup and cleanup order
// matters.
std::string read_file(const std::string& path) {
    w::Handle f(CreateFileW(w::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // A marker instead of an empty string, so that a file that cannot be opened is told apart from
    // an empty one.
    if (!f) return "<missing>";
    // One read of at most 4096 bytes is enough for the short JSON texts compared here; a longer
    // file would come back cut off.
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    out.resize(got);
    return out;
}

// CREATE_NEW makes the existence test and the creation one step, so a second call for the same
// path returns false and leaves the first content alone. True also requires that the full byte
// count was written.
bool create_new(const std::string& path, const std::string& bytes) {
    w::Handle f(CreateFileW(w::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!f) return false;
    DWORD written = 0;
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace

SELFTEST_CASE("data protection round trip") {
    lp::Platform& p = backend();
    // The explicit length keeps the zero byte inside the secret; built from the bare literal, the
    // string would end before it and the round trip would not cover embedded zeros.
    const std::string secret = std::string("令牌-token\0tail", 15);
    // The counter belongs to the shared backend and may already hold earlier calls, so only the
    // difference is checked: one protect call adds exactly one.
    const auto before = p.counters().get(lp::CallKind::Protect);
    const std::string sealed = p.data_protection().protect(secret);
    CHECK_EQ(p.counters().get(lp::CallKind::Protect), before + 1);
    CHECK(sealed.size() > secret.size());
    CHECK(sealed.find(secret) == std::string::npos);
    CHECK(p.data_protection().unprotect(sealed) == secret);
    CHECK(p.data_protection().unprotect(p.data_protection().protect("")).empty());
    // Bytes that are no protected blob are refused. (Windows also refuses a changed blob through
    // its HMAC; Wine does not check that, so it is verified by review only.)
    std::string garbage(64, '\0');
    // Gives a fixed, varied pattern, the same on every run: 11, 48, 85 and so on, wrapping at 256
    // (i = 7 gives 270, stored as 14).
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
    bool refused = false;
    try {
        p.data_protection().unprotect(garbage);
    } catch (const lp::DataProtectionError& e) {
        // The message has to name the failing API call as well, so an error raised for another
        // reason does not pass.
        refused = std::strstr(e.what(), "CryptUnprotectData") != nullptr;
    }
    CHECK_MSG(refused, "bytes that are no protected blob are refused with DataProtectionError");
}

SELFTEST_CASE("registry string values") {
    lp::Platform& p = backend();
    const std::string key = "Software\\TallowmereSelfTest\\" + std::to_string(GetCurrentProcessId());
    const std::wstring wkey = w::widen(key);
    const std::wstring path = L"C:\\Program Files\\腾讯\\Weixin";
    // Creates the key if it is absent. The size is in bytes and includes the terminator: 26
    // characters plus one, times two, is 54.
    CHECK_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), L"InstallPath", REG_SZ, path.c_str(),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
             ERROR_SUCCESS);
    const std::wstring expandable = L"%SystemRoot%\\微信";
    RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), L"Expand", REG_EXPAND_SZ, expandable.c_str(),
                    static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));
    const DWORD number = 7;
    RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), L"Number", REG_DWORD, &number, sizeof number);

    CHECK_EQ(p.system().registry_string(lp::RegistryHive::CurrentUser, key, "InstallPath").value_or("<none>"), w::narrow(path));
    // A missing value and, below, a missing key both give an empty optional; neither is an error.
    CHECK(!p.system().registry_string(lp::RegistryHive::CurrentUser, key, "Missing").has_value());
    CHECK(!p.system().registry_string(lp::RegistryHive::CurrentUser, key + "\\NoSuchKey", "InstallPath").has_value());
    // The text comes back as stored, with %SystemRoot% still in it; a caller that needs a real
    // path has to expand it.
    CHECK_EQ(p.system().registry_string(lp::RegistryHive::CurrentUser, key, "Expand").value_or("<none>"),
             w::narrow(expandable));
    bool wrong_type_refused = false;
    try {
        // The value exists but is a REG_DWORD, so this must throw; an empty optional would make it
        // look like a missing value.
        p.system().registry_string(lp::RegistryHive::CurrentUser, key, "Number");
    } catch (const lp::PlatformError& e) {
        wrong_type_refused = std::strstr(e.what(), "Win32 错误 1630") != nullptr;  // ERROR_UNSUPPORTED_TYPE
    }
    CHECK(wrong_type_refused);
    // Deletes the parent key, which takes this run's pid subkey and any left by earlier runs with
    // it.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TallowmereSelfTest");
}

SELFTEST_CASE("process liveness") {
    lp::Platform& p = backend();
    CHECK(p.system().pid_alive(GetCurrentProcessId()));
    // Pid 0 is the system's idle process on Windows, yet it must count as not alive, so 0 can
    // stand for "no process".
    CHECK(!p.system().pid_alive(0));
    const lp::ProcessId pid = p.system().start_process({exe_folder() + "\\version_probe.exe"});
    CHECK(pid != 0);
    CHECK_MSG(selftest::wait_until([&] { return !p.system().pid_alive(pid); }, 10000), "the child has ended");
    bool refused = false;
    try {
        p.system().start_process({exe_folder() + "\\没有这个程序.exe"});
    } catch (const lp::PlatformError& e) {
        // Error 2 is ERROR_FILE_NOT_FOUND: a program that does not exist is reported by
        // start_process itself, not by a pid that soon dies.
        refused = std::strstr(e.what(), "Win32 错误 2") != nullptr;
    }
    CHECK(refused);
}

// Exclusive create and atomic replace are what Qt's QIODevice::NewOnly and QSaveFile do on Windows
// (CreateFileW CREATE_NEW, MoveFileExW MOVEFILE_REPLACE_EXISTING); the coordination files rely on
// both, including for names with Chinese characters.
SELFTEST_CASE("create-new and atomic replace") {
    const std::string folder = scratch_folder("files");
    const std::string target = folder + "\\状态.json";
    // A file left by an earlier run would make the first create_new fail.
    DeleteFileW(w::widen(target).c_str());
    CHECK(create_new(target, "{\"v\": 1}"));
    CHECK(!create_new(target, "{\"v\": 2}"));
    // Reads the last error of the refused create just above; another Win32 call placed between
    // them could overwrite it.
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    CHECK_EQ(read_file(target), std::string("{\"v\": 1}"));
    const std::string temp = target + ".tmp";
    CHECK(create_new(temp, "{\"v\": 3}"));
    // The target already exists, so without MOVEFILE_REPLACE_EXISTING the move would fail.
    CHECK(MoveFileExW(w::widen(temp).c_str(), w::widen(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE);
    CHECK_EQ(read_file(target), std::string("{\"v\": 3}"));
    // The temporary name must be gone, which shows the file was moved and not copied.
    CHECK(GetFileAttributesW(w::widen(temp).c_str()) == INVALID_FILE_ATTRIBUTES);
}

SELFTEST_CASE("file version resource") {
    lp::Platform& p = backend();
    const auto version = p.system().file_version(exe_folder() + "\\version_probe.exe");
    CHECK(version.has_value());
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    if (version) CHECK((*version == lp::FileVersion{4, 1, 8, 0}));
    const auto stand_in = p.system().file_version(exe_folder() + "\\fake_wechat.exe");
    // An empty optional compares unequal to a version, so this also fails when no version is
    // found.
    CHECK((stand_in == lp::FileVersion{4, 1, 8, 0}));
    // An existing program without a version resource and, below, a missing file give the same
    // empty answer.
    CHECK(!p.system().file_version(exe_folder() + "\\selftest.exe").has_value());
    CHECK(!p.system().file_version(exe_folder() + "\\没有这个文件.exe").has_value());
}

SELFTEST_CASE("command output, arguments and time-out") {
    lp::Platform& p = backend();
    const std::string self = exe_folder() + "\\selftest.exe";
    // Each argument tests a quoting rule: a space, an inner quote, a final backslash, an empty
    // argument, and a space with a final backslash, which could otherwise escape the closing
    // quote.
    const lp::CommandResult r =
        p.system().run_command({self, "--echo", "你好 world", "a\"quote", "trailing\\", "", "C:\\dir with space\\"}, 20);
    CHECK(!r.timed_out);
    CHECK_EQ(r.exit_code, 7);
    // The child ends each argument it received with a bar, so the empty one shows as two bars in a
    // row.
    CHECK_EQ(r.output, std::string("你好 world|a\"quote|trailing\\||C:\\dir with space\\|"));
    // Five arguments follow --echo; a wrong split or a dropped empty one would change the count.
    CHECK_EQ(r.error_output, std::string("stderr:5"));

    const ULONGLONG start = GetTickCount64();
    const lp::CommandResult slow = p.system().run_command({self, "--sleep", "20000"}, 0.5);
    CHECK(slow.timed_out);
    // The child would sleep 20 seconds and the time-out is half a second, so anything under 8
    // seconds proves that run_command did not wait for the child, with room for a slow machine.
    CHECK_MSG(GetTickCount64() - start < 8000, "ended soon after the time-out");
}

SELFTEST_CASE("process list, command lines and mapped files") {
    lp::Platform& p = backend();
    const std::string folder = scratch_folder("MMKV");
    const std::string mapped = folder + "\\mmkv.default";
    // The file needs content, because Windows refuses to map an empty one. The result is ignored:
    // a file left by an earlier run serves as well.
    create_new(mapped, std::string(8192, 'x'));
    w::Handle file(CreateFileW(w::widen(mapped).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    w::Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    void* view = mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    CHECK(view != nullptr);

    // A child with a known command line.
    const std::string self = exe_folder() + "\\selftest.exe";
    const lp::ProcessId child = p.system().start_process({self, "--sleep", "15000", "带 空格 的参数"});
    selftest::wait_until([&] { return p.system().pid_alive(child); }, 5000);
    Sleep(300);

    const auto plain = p.system().processes();
    // With both options set, paths and command lines are filled in; the plain list above must
    // leave them empty, as checked below.
    const auto detailed = p.system().processes({true, true});
    // These point into the detailed list, which therefore has to stay alive and unchanged while
    // they are used.
    const lp::ProcessInfo* me = nullptr;
    const lp::ProcessInfo* kid = nullptr;
    for (const auto& q : detailed) {
        if (q.pid == GetCurrentProcessId()) me = &q;
        if (q.pid == child) kid = &q;
    }
    CHECK(me != nullptr && kid != nullptr);
    CHECK(std::any_of(plain.begin(), plain.end(), [](const lp::ProcessInfo& q) {
        return q.pid == GetCurrentProcessId() && q.executable_path.empty() && !q.command_line;
    }));
    if (me) {
        CHECK_EQ(me->name, std::string("selftest.exe"));
        // The suffix "selftest.exe" has 12 characters; requiring more than 12 means a folder must
        // come before it, not just the bare name.
        CHECK_MSG(me->executable_path.size() > 12 &&
                      me->executable_path.compare(me->executable_path.size() - 12, 12, "selftest.exe") == 0,
                  me->executable_path);
    }
    if (kid) {
        // The command line comes back split into arguments, so the one with spaces must return as
        // a single entry.
        CHECK(kid->command_line.has_value());
        if (kid->command_line)
            CHECK((*kid->command_line == std::vector<std::string>{self, "--sleep", "15000", "带 空格 的参数"}));
    }
    const auto files = p.system().mapped_files(GetCurrentProcessId());
    std::string listing;
    for (const auto& f : files) listing += f + "; ";
    // Windows paths ignore case, so the comparison does too. The view must still be mapped here,
    // which is why it is released only afterwards.
    CHECK_MSG(std::any_of(files.begin(), files.end(),
                          [&](const std::string& f) { return _stricmp(f.c_str(), mapped.c_str()) == 0; }),
              listing);
    CHECK(p.system().mapped_files(0xFFFFFFF0u).empty());
    if (view) UnmapViewOfFile(view);
    TerminateProcess(w::Handle(OpenProcess(PROCESS_TERMINATE, FALSE, child)).get(), 0);
}

SELFTEST_CASE("kill by image name") {
    lp::Platform& p = backend();
    const std::string folder = scratch_folder("kill");
    // The copy has its own image name, so killing by name ends the sleeper and not the running
    // selftest.exe, as the last check confirms.
    const std::string copy = folder + "\\tm_sleeper.exe";
    CopyFileW(w::widen(exe_folder() + "\\selftest.exe").c_str(), w::widen(copy).c_str(), FALSE);
    const lp::ProcessId pid = p.system().start_process({copy, "--sleep", "60000"}, folder);
    CHECK(p.system().pid_alive(pid));
    CHECK(p.system().kill_image("tm_sleeper.exe"));
    CHECK_MSG(selftest::wait_until([&] { return !p.system().pid_alive(pid); }, 10000), "the sleeper has ended");
    // With the sleeper gone nothing matches, and the answer is false. The wait above must come
    // first, or a process still ending could be found.
    CHECK(!p.system().kill_image("tm_sleeper.exe"));
    CHECK(p.system().pid_alive(GetCurrentProcessId()));
}

SELFTEST_CASE("execution state") {
    lp::Platform& p = backend();
    CHECK(p.system().set_execution_state(lp::EXECUTION_CONTINUOUS | lp::EXECUTION_DISPLAY_REQUIRED) != 0);
    // The call returns the state it replaces, so the display flag set before must show up here.
    // Passing only the continuous flag also clears that request again.
    const std::uint32_t previous = p.system().set_execution_state(lp::EXECUTION_CONTINUOUS);
    CHECK_MSG((previous & lp::EXECUTION_DISPLAY_REQUIRED) != 0, std::to_string(previous));
}

// A command that outlives its time-out is ended together with everything it started: the job
// object, not only the process handle run_command holds.
SELFTEST_CASE("command time-out ends the whole process tree") {
    lp::Platform& p = backend();
    const std::string self = exe_folder() + "\\selftest.exe";
    const lp::CommandResult r = p.system().run_command({self, "--spawn"}, 1.5);
    CHECK(r.timed_out);
    // The command prints its child's pid before the time-out, and that output must survive it.
    // strtoul gives 0 when there are no digits, which the next check treats as failure.
    const lp::ProcessId grandchild = static_cast<lp::ProcessId>(std::strtoul(r.output.c_str(), nullptr, 10));
    CHECK_MSG(grandchild != 0, "the command wrote its child's pid: " + r.output);
    if (grandchild != 0) {
        CHECK_MSG(selftest::wait_until([&] { return !p.system().pid_alive(grandchild); }, 5000),
                  "the grandchild ended with the command");
        // Ends the grandchild if the wait above failed, so that it does not outlive the test.
        TerminateProcess(w::Handle(OpenProcess(PROCESS_TERMINATE, FALSE, grandchild)).get(), 0);
    }
}

SELFTEST_CASE("integrity level: read for this process and a child, no refusal at the same level") {
    lp::Platform& p = backend();
    const auto ours = w::process_integrity(GetCurrentProcessId());
    CHECK(ours.has_value());
    const lp::ProcessId child = p.system().start_process({exe_folder() + "\\selftest.exe", "--sleep", "10000"});
    selftest::wait_until([&] { return p.system().pid_alive(child); }, 5000);
    const auto theirs = w::process_integrity(child);
    CHECK(theirs.has_value());
    // A child normally inherits its parent's integrity level, so the two values must agree.
    if (ours && theirs) CHECK_EQ(*theirs, *ours);
    selftest::TestWindow window(L"TmSelfTestIntegrity", L"完整性", RGB(50, 50, 50));
    bool refused = false;
    try {
        // A refusal arrives as a thrown Failure, so returning normally is the pass.
        w::refuse_higher_integrity_window(window.hwnd());
        w::refuse_higher_integrity_window(GetDesktopWindow());
    } catch (const w::Failure&) {
        refused = true;
    }
    CHECK(!refused);
    TerminateProcess(w::Handle(OpenProcess(PROCESS_TERMINATE, FALSE, child)).get(), 0);
}

// The shell start that a program needing elevation or uiAccess (Narrator) falls back to: the
// process is created and its id returned.
SELFTEST_CASE("start through the shell") {
    lp::Platform& p = selftest::backend();
    const std::uint32_t pid =
        loomwright::platform::win32::shell_start_process(selftest::exe_folder() + "\\selftest.exe", {"--sleep", "1500"},
                                                         std::string(), true);
    CHECK(pid != 0);
    CHECK(p.system().pid_alive(pid));
    CHECK(selftest::wait_until([&] { return !p.system().pid_alive(pid); }, 10000));
}
