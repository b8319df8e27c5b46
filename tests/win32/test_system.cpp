// Data protection, registry, processes, files and commands.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "check.h"
#include "loomwright/platform/win32/processes.h"
#include "loomwright/platform/win32/system_services.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace w = loomwright::platform::win32;
using selftest::exe_folder;
using selftest::scratch_folder;

namespace {

std::string read_file(const std::string& path) {
    w::Handle f(CreateFileW(w::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return "<missing>";
    std::string out(4096, '\0');
    DWORD got = 0;
    ReadFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    out.resize(got);
    return out;
}

bool file_exists(const std::string& path) {
    return GetFileAttributesW(w::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

SELFTEST_CASE("data protection round trip") {
    const std::string secret = std::string("令牌-token\0tail", 15);
    const std::vector<std::uint8_t> plain(secret.begin(), secret.end());
    const std::vector<std::uint8_t> sealed = w::protect_data(plain);
    CHECK(sealed.size() > plain.size());
    CHECK(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()) == sealed.end());
    CHECK(w::unprotect_data(sealed) == plain);
    CHECK(w::unprotect_data(w::protect_data({})).empty());
    // Bytes that are no protected blob are refused. (Windows also refuses a changed blob through
    // its HMAC; Wine does not check that, so it is verified by review only.)
    std::vector<std::uint8_t> garbage(64);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    bool refused = false;
    try {
        w::unprotect_data(garbage);
    } catch (const w::Failure& e) {
        refused = std::strstr(e.what(), "CryptUnprotectData") != nullptr;
    }
    CHECK_MSG(refused, "bytes that are no protected blob are refused");
}

SELFTEST_CASE("registry string values") {
    const std::string key = "Software\\TallowmereSelfTest\\" + std::to_string(GetCurrentProcessId());
    const std::wstring wkey = w::widen(key);
    const std::wstring path = L"C:\\Program Files\\腾讯\\Weixin";
    CHECK_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), L"InstallPath", REG_SZ, path.c_str(),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
             ERROR_SUCCESS);
    const std::wstring expandable = L"%SystemRoot%\\微信";
    RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), L"Expand", REG_EXPAND_SZ, expandable.c_str(),
                    static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));
    const DWORD number = 7;
    RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), L"Number", REG_DWORD, &number, sizeof number);

    const auto read = w::registry_string(HKEY_CURRENT_USER, key, "InstallPath");
    CHECK(read.has_value());
    CHECK_EQ(read.value_or(""), w::narrow(path));
    CHECK(!w::registry_string(HKEY_CURRENT_USER, key, "Missing").has_value());
    CHECK(!w::registry_string(HKEY_CURRENT_USER, key + "\\NoSuchKey", "InstallPath").has_value());
    const std::string expanded = w::registry_string(HKEY_CURRENT_USER, key, "Expand").value_or("");
    CHECK_MSG(expanded.find('%') == std::string::npos && expanded.find("\\微信") != std::string::npos, expanded);
    bool wrong_type_refused = false;
    try {
        w::registry_string(HKEY_CURRENT_USER, key, "Number");
    } catch (const w::Failure& e) {
        wrong_type_refused = e.code() == ERROR_UNSUPPORTED_TYPE;
    }
    CHECK(wrong_type_refused);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TallowmereSelfTest");
}

SELFTEST_CASE("process liveness") {
    CHECK(w::process_alive(GetCurrentProcessId()));
    CHECK(!w::process_alive(0));
    const std::uint32_t pid = w::start_process(exe_folder() + "\\version_probe.exe", {}, "", true);
    CHECK(pid != 0);
    CHECK_MSG(selftest::wait_until([&] { return !w::process_alive(pid); }, 10000), "the child has ended");
}

SELFTEST_CASE("create-new and atomic replace") {
    const std::string folder = scratch_folder("files");
    const std::string target = folder + "\\状态.json";
    DeleteFileW(w::widen(target).c_str());
    CHECK(w::create_new_file(target, "{\"v\": 1}"));
    CHECK(!w::create_new_file(target, "{\"v\": 2}"));
    CHECK_EQ(read_file(target), std::string("{\"v\": 1}"));
    const std::string temp = target + ".tmp";
    CHECK(w::create_new_file(temp, "{\"v\": 3}"));
    w::replace_file(temp, target);
    CHECK_EQ(read_file(target), std::string("{\"v\": 3}"));
    CHECK(!file_exists(temp));
    bool missing_refused = false;
    try {
        w::replace_file(folder + "\\不存在.tmp", target);
    } catch (const w::Failure&) {
        missing_refused = true;
    }
    CHECK(missing_refused);
    CHECK_EQ(read_file(target), std::string("{\"v\": 3}"));
}

SELFTEST_CASE("file version resource") {
    const auto version = w::file_version(exe_folder() + "\\version_probe.exe");
    CHECK(version.has_value());
    if (version) {
        CHECK_EQ((*version)[0], 4);
        CHECK_EQ((*version)[1], 1);
        CHECK_EQ((*version)[2], 8);
        CHECK_EQ((*version)[3], 0);
    }
    CHECK(!w::file_version(exe_folder() + "\\fake_wechat.exe").has_value());
    bool missing_refused = false;
    try {
        w::file_version(exe_folder() + "\\没有这个文件.exe");
    } catch (const w::Failure&) {
        missing_refused = true;
    }
    CHECK(missing_refused);
}

SELFTEST_CASE("command output, arguments and time-out") {
    const std::string self = exe_folder() + "\\selftest.exe";
    const std::vector<std::string> args = {"--echo", "你好 world", "a\"quote", "trailing\\", "", "C:\\dir with space\\"};
    const w::CommandResult r = w::run_command(self, args, 20000);
    CHECK(!r.timed_out);
    CHECK_EQ(r.exit_code, 7);
    CHECK_EQ(r.output, std::string("你好 world|a\"quote|trailing\\||C:\\dir with space\\|"));

    const ULONGLONG start = GetTickCount64();
    const w::CommandResult slow = w::run_command(self, {"--sleep", "20000"}, 500);
    CHECK(slow.timed_out);
    CHECK_MSG(GetTickCount64() - start < 8000, "ended soon after the time-out");
}

SELFTEST_CASE("process list, command lines and mapped files") {
    const std::string folder = scratch_folder("MMKV");
    const std::string mapped = folder + "\\mmkv.default";
    w::create_new_file(mapped, std::string(8192, 'x'));
    w::Handle file(CreateFileW(w::widen(mapped).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    w::Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    void* view = mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    CHECK(view != nullptr);

    const auto processes = w::list_processes(true);
    const w::ProcessEntry* self = nullptr;
    for (const auto& p : processes)
        if (p.pid == GetCurrentProcessId()) self = &p;
    CHECK(self != nullptr);
    if (self) {
        CHECK_EQ(self->name, std::string("selftest.exe"));
        CHECK_MSG(self->executable_path.size() > 12 &&
                      self->executable_path.compare(self->executable_path.size() - 12, 12, "selftest.exe") == 0,
                  self->executable_path);
        CHECK_MSG(self->command_line_known && self->command_line.find("selftest.exe") != std::string::npos,
                  self->command_line);
    }
    const auto files = w::mapped_files(GetCurrentProcessId());
    bool found = false;
    for (const auto& f : files) found = found || (f.find("MMKV") != std::string::npos && f.find("mmkv.default") != std::string::npos);
    std::string listing;
    for (const auto& f : files) listing += f + "; ";
    CHECK_MSG(found, listing);
    if (view) UnmapViewOfFile(view);
}

SELFTEST_CASE("kill by image name") {
    const std::string folder = scratch_folder("kill");
    const std::string copy = folder + "\\tm_sleeper.exe";
    CopyFileW(w::widen(exe_folder() + "\\selftest.exe").c_str(), w::widen(copy).c_str(), FALSE);
    const std::uint32_t pid = w::start_process(copy, {"--sleep", "60000"}, folder, true);
    CHECK(w::process_alive(pid));
    CHECK(w::kill_image("tm_sleeper.exe", 20000));
    CHECK_MSG(selftest::wait_until([&] { return !w::process_alive(pid); }, 10000), "the sleeper has ended");
    CHECK(w::process_alive(GetCurrentProcessId()));
}

SELFTEST_CASE("execution state") {
    w::set_execution_state(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    const std::uint32_t previous = w::set_execution_state(ES_CONTINUOUS);
    CHECK_MSG((previous & ES_DISPLAY_REQUIRED) != 0, std::to_string(previous));
}
