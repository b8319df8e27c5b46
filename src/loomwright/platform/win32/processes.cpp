#include "loomwright/platform/win32/processes.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <shellapi.h>

#include <algorithm>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

std::string image_path(HANDLE process) {
    // 32768 characters hold the longest path Windows supports, so no retry with a larger buffer is
    // needed. The call replaces size with the length without the terminator.
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    return narrow(buffer.c_str(), static_cast<int>(size));
}

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

NtQueryInformationProcessFn nt_query_information_process() {
    // Looked up once and kept. ntdll.dll is loaded in every Windows process, so GetModuleHandleW
    // is enough and there is no reference to release. Callers check for null.
    static const auto query = reinterpret_cast<NtQueryInformationProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return query;
}

// NtQueryInformationProcess(ProcessCommandLineInformation) answers with a UNICODE_STRING followed by
// its characters; it needs only PROCESS_QUERY_LIMITED_INFORMATION (Windows 8.1 and later).
bool command_line_by_query(HANDLE process, std::string& out) {
    const auto query = nt_query_information_process();
    if (!query) return false;
    constexpr int kProcessCommandLineInformation = 60;
    std::vector<std::uint8_t> buffer(4096);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(process, kProcessCommandLineInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) {
            // The structure's Buffer points into this same vector, so the text is converted before
            // the vector goes away. Length counts bytes, hence the division.
            const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            out = narrow(text->Buffer, static_cast<int>(text->Length / sizeof(wchar_t)));
            return true;
        }
        // STATUS_INFO_LENGTH_MISMATCH, STATUS_BUFFER_TOO_SMALL, STATUS_BUFFER_OVERFLOW
        if (needed <= buffer.size() && status != static_cast<LONG>(0xC0000004)) return false;
        // Takes the larger of the reported need and twice the old size: with 4096 bytes and 6000
        // needed the next try has 8192. Doubling also makes progress when no size was reported,
        // and the loop bounds the tries at four.
        buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
    }
    return false;
}

// Copies one structure out of another process. The address is valid only in that process, so it
// must never be dereferenced here; a partial copy counts as failure.
template <typename T>
bool read_remote(HANDLE process, const void* address, T& out) {
    SIZE_T got = 0;
    return ReadProcessMemory(process, address, &out, sizeof(T), &got) && got == sizeof(T);
}

// Older systems: the command line from the process parameters of the process's PEB. Needs
// PROCESS_QUERY_INFORMATION | PROCESS_VM_READ.
bool command_line_from_peb(std::uint32_t pid, std::string& out) {
    const auto query = nt_query_information_process();
    if (!query) return false;
    Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) return false;
    PROCESS_BASIC_INFORMATION basic{};
    ULONG got = 0;
    if (query(process.get(), 0 /* ProcessBasicInformation */, &basic, sizeof basic, &got) < 0 || !basic.PebBaseAddress)
        return false;
    // Follows the pointers one hop at a time: basic information gives the PEB's address, the PEB
    // gives the parameters' address, and those give the address and length of the text. Each hop
    // needs its own remote read.
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!read_remote(process.get(), basic.PebBaseAddress, peb) || !peb.ProcessParameters ||
        !read_remote(process.get(), peb.ProcessParameters, parameters))
        return false;
    const UNICODE_STRING& line = parameters.CommandLine;
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    // An empty command line is a valid answer, so the read is skipped and the function still
    // returns true with an empty string.
    if (!text.empty() && (!ReadProcessMemory(process.get(), line.Buffer, text.data(), line.Length, &read) ||
                          read != line.Length))
        return false;
    out = narrow(text);
    return true;
}

// "\Device\HarddiskVolume3\x" -> "C:\x" for every drive letter that names a device;
// "\??\C:\x" (how Wine answers) -> "C:\x".
std::string dos_path(const std::wstring& device_path) {
    if (device_path.rfind(L"\\??\\", 0) == 0) return narrow(device_path.substr(4));
    wchar_t drives[512];
    const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives)), drives);
    // A result larger than the array is the size that would be needed, and the array is then not
    // usable. The device path is returned unconverted in that case. Otherwise the array holds
    // entries such as "C:\", each with its own terminator, and an empty entry ends the list.
    if (n == 0 || n > std::size(drives)) return narrow(device_path);
    for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
        const wchar_t letter[3] = {drive[0], L':', 0};
        wchar_t device[MAX_PATH];
        if (!QueryDosDeviceW(letter, device, MAX_PATH)) continue;
        const size_t len = wcslen(device);
        // The backslash after the prefix must match too. Otherwise \Device\HarddiskVolume1 would
        // also claim \Device\HarddiskVolume10\x, whose next character is 0.
        if (device_path.size() > len && device_path.compare(0, len, device) == 0 && device_path[len] == L'\\')
            return narrow(letter + device_path.substr(len));
    }
    return narrow(device_path);
}

}  // namespace

std::vector<ProcessEntry> list_processes(bool details) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) throw_last_error("CreateToolhelp32Snapshot");
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        ProcessEntry p;
        p.pid = entry.th32ProcessID;
        p.parent_pid = entry.th32ParentProcessID;
        p.name = narrow(entry.szExeFile);
        // Process id 0 is the idle process, which cannot be opened.
        if (details && p.pid != 0) {
            Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
            if (process) {
                p.executable_path = image_path(process.get());
                p.command_line_known = command_line_by_query(process.get(), p.command_line);
            }
            // Reached when the process could not be opened or the query failed. The PEB route
            // opens the process again because it needs wider rights. The flag lets callers tell an
            // unreadable command line from an empty one.
            if (!p.command_line_known) p.command_line_known = command_line_from_peb(p.pid, p.command_line);
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::string> mapped_files(std::uint32_t pid) {
    Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) throw_last_error("OpenProcess " + std::to_string(pid));
    std::vector<std::string> out;
    std::wstring last;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    auto* address = static_cast<std::uint8_t*>(system.lpMinimumApplicationAddress);
    auto* const end = static_cast<std::uint8_t*>(system.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION region{};
    // Some systems refuse the query for single addresses (Wine's guard areas); those are stepped
    // over by the allocation granularity, a bounded number of times in a row.
    int refused_in_a_row = 0;
    while (address < end) {
        if (VirtualQueryEx(process.get(), address, &region, sizeof region) != sizeof region) {
            // The counter restarts after each successful query, so only an unbroken run of
            // refusals ends the walk. With the usual 64 KB granularity, 4096 steps cover 256 MB.
            if (++refused_in_a_row > 4096) break;
            address += system.dwAllocationGranularity;
            continue;
        }
        refused_in_a_row = 0;
        // Only committed mapped or image regions can have a file behind them; private memory such
        // as heaps and stacks is passed over.
        if (region.State == MEM_COMMIT && (region.Type == MEM_MAPPED || region.Type == MEM_IMAGE)) {
            wchar_t name[MAX_PATH * 4];
            const DWORD n = GetMappedFileNameW(process.get(), region.BaseAddress, name,
                                               static_cast<DWORD>(std::size(name)));
            if (n > 0) {
                std::wstring path(name, n);
                // One module usually spans several neighbouring regions, and comparing with the
                // last device path spares their conversion. The search through the results then
                // catches files that turn up again further on.
                if (path != last) {
                    std::string converted = dos_path(path);
                    if (std::find(out.begin(), out.end(), converted) == out.end()) out.push_back(std::move(converted));
                    last = std::move(path);
                }
            }
        }
        const auto next = static_cast<std::uint8_t*>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the region does not lead forward, for instance when the sum wraps
        // around; the loop could otherwise repeat forever.
        if (next <= address) break;
        address = next;
    }
    return out;
}

bool process_alive(std::uint32_t pid) {
    if (pid == 0) return false;
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, but belongs to someone else
    DWORD code = 0;
    // The wait comes before the exit code because a program may really exit with 259, the value of
    // STILL_ACTIVE. The code alone would then report it as running.
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return false;
    if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return false;
    return true;
}

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> out;
    // CommandLineToArgvW answers an empty string with the path of the current executable, which
    // would be a wrong argument here.
    if (line.empty()) return out;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(widen(line).c_str(), &count);
    if (!args) return out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(args[i]));
    // The pointer array and its strings are one allocation, so a single LocalFree releases both,
    // after the strings have been copied.
    LocalFree(args);
    return out;
}

std::string quote_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. One backslash and a quote become three
        // backslashes and a quote: two stand for the backslash, the third escapes the quote.
        // Before other characters they are written unchanged, so C:\my dir keeps its single
        // backslash.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

namespace {

// A colon counts as well, so C:tool.exe is a path while tool.exe is a bare name.
bool is_bare_name(const std::string& executable) { return executable.find_first_of("\\/:") == std::string::npos; }

std::wstring command_line(const std::string& executable, const std::vector<std::string>& arguments) {
    std::string line = quote_argument(executable);
    for (const auto& a : arguments) line += " " + quote_argument(a);
    return widen(line);
}

}  // namespace

std::uint32_t shell_start_process(const std::string& executable, const std::vector<std::string>& arguments,
                                  const std::string& working_directory, bool hidden_window) {
    std::string parameters;
    for (const auto& a : arguments) parameters += (parameters.empty() ? "" : " ") + quote_argument(a);
    const std::wstring file = widen(executable);
    const std::wstring params = widen(parameters);
    const std::wstring dir = widen(working_directory);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    info.nShow = hidden_window ? SW_HIDE : SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) throw_last_error("ShellExecuteExW " + executable);
    Handle process(info.hProcess);  // null when the shell handed the start to a running program
    return process ? GetProcessId(process.get()) : 0;
}

std::uint32_t start_process(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::string& working_directory, bool hidden_window) {
    std::wstring line = command_line(executable, arguments);
    const std::wstring exe = widen(executable);
    const std::wstring dir = widen(working_directory);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden_window) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info{};
    // A bare name is looked up the way run_command does: no application name, so CreateProcessW
    // searches the program's folder, the system folders and PATH.
    if (!CreateProcessW(is_bare_name(executable) ? nullptr : exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
        const DWORD error = GetLastError();
        // A program whose manifest asks for more than this process has (Narrator is a uiAccess
        // program; an installer asks for administrator rights) can only be started by the shell,
        // which asks the system to raise it.
        if (error == ERROR_ELEVATION_REQUIRED) return shell_start_process(executable, arguments, working_directory, hidden_window);
        SetLastError(error);
        throw_last_error("CreateProcessW " + executable);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

namespace {

// One end-of-pipe pair for a child's output stream: the read end stays here, the write end is
// inherited by the child only.
struct OutputPipe {
    Handle read_end;
    Handle write_end;
    std::string data;

    OutputPipe() {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &inherit, 0)) throw_last_error("CreatePipe");
        read_end.reset(r);
        write_end.reset(w);
        // CreatePipe made both ends inheritable; this takes the flag off the end that stays here.
        SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    }
    // Reads what is there without blocking.
    void drain() {
        DWORD available = 0;
        // Asking for no more than the peeked amount keeps ReadFile from blocking: 10000 waiting
        // bytes are read as 4096, 4096 and 1808. Once the pipe is empty and its write ends are
        // closed, the peek fails and the loop ends.
        while (PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(read_end.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0)
                break;
            data.append(buffer, got);
        }
    }
};

}  // namespace

CommandResult run_command(const std::string& executable, const std::vector<std::string>& arguments,
                          unsigned timeout_ms) {
    OutputPipe out;
    OutputPipe err;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));

    // Only the standard handles are inherited, not every inheritable handle of this process.
    std::vector<HANDLE> inherited{out.write_end.get(), err.write_end.get()};
    // With NUL as standard input, a command that reads it gets end of file at once instead of
    // waiting for input.
    if (null_in) inherited.push_back(null_in.get());
    SIZE_T attr_size = 0;
    // Meant to fail: it only reports how many bytes the attribute list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<std::uint8_t> attr_storage(attr_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attr_size)) throw_last_error("InitializeProcThreadAttributeList");
    // The list keeps a pointer to the handle array and does not copy it, so inherited must stay
    // alive and unchanged until the list is deleted.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attributes);
        throw_last_error("UpdateProcThreadAttribute");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in ? null_in.get() : nullptr;
    startup.StartupInfo.hStdOutput = out.write_end.get();
    startup.StartupInfo.hStdError = err.write_end.get();
    startup.lpAttributeList = attributes;

    std::wstring line = command_line(executable, arguments);
    const std::wstring exe = widen(executable);
    PROCESS_INFORMATION info{};
    // No application name when the executable is a bare name: CreateProcessW then searches PATH.
    // Started suspended, so that it is in the job before it can start children of its own.
    const BOOL started = CreateProcessW(is_bare_name(executable) ? nullptr : exe.c_str(), line.data(), nullptr,
                                        nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                                            CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup.StartupInfo, &info);
    // Saved at once, because the clean-up on the next line could overwrite the thread's last
    // error.
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) throw Failure(win32_error_message("CreateProcessW " + executable, start_error), start_error);
    Handle process(info.hProcess);
    // The command and everything it starts share a job, so that the time-out ends the whole tree
    // (a batch file's programs, a console tool's helpers). Without a job (this process sits in one
    // that forbids it) the time-out ends the command alone.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    // The job has no limits set, so closing its handle ends nothing: children that outlive a
    // command which finished in time keep running.
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    out.write_end.reset();  // the child holds the only write ends now
    err.write_end.reset();

    CommandResult result;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // Draining in every round matters: a child that fills a pipe blocks in its write and would
        // never exit. The 10 ms wait below also sets the pace of this loop.
        out.drain();
        err.drain();
        if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0) break;
        if (GetTickCount64() >= deadline) {
            if (!job || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
            // Termination is asynchronous, so this gives the process up to two seconds to be gone
            // before its exit code and last output are read.
            WaitForSingleObject(process.get(), 2000);
            result.timed_out = true;
            break;
        }
    }
    // Picks up what was written between the last round and the exit. It does not wait for the end
    // of the pipe, which a surviving grandchild could hold open.
    out.drain();
    err.drain();
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<int>(code);
    result.output = std::move(out.data);
    result.error_output = std::move(err.data);
    return result;
}

std::string console_output_to_utf8(const std::string& bytes) {
    if (bytes.empty()) return {};
    // The strict flag makes the call return 0 for invalid UTF-8. Pure ASCII passes here unchanged.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) > 0)
        return bytes;
    // Other bytes are read in the OEM code page. Under code page 936 the bytes D6 D0, which are
    // not valid UTF-8, become one wide character and then three UTF-8 bytes.
    const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return narrow(wide);
}

bool kill_image(const std::string& image_name, unsigned timeout_ms) {
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    const std::string taskkill = (n > 0 && n < MAX_PATH ? narrow(system_dir) + "\\" : std::string()) + "taskkill.exe";
    const CommandResult r = run_command(taskkill, {"/F", "/T", "/IM", image_name}, timeout_ms);
    // taskkill also exits with a non-zero code when no process has that image name, so false can
    // mean that there was nothing to end.
    return !r.timed_out && r.exit_code == 0;
}

}  // namespace loomwright::platform::win32
