#include "loomwright/platform/win32/shared_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace loomwright::platform::win32 {

namespace {

// Flags of FILE_RENAME_INFO with FileRenameInfoEx (Windows 10 1709 and later on NTFS).
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() { close(); }
    void close() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

// The error a holder of the target gives a rename or an open: another handle without the share
// mode needed, or (classic semantics) a target that is open at all or about to be deleted.
bool held_by_another(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The system (or its file system: FAT, many network shares, older Windows, Wine) has no
// POSIX-semantics rename.
bool posix_rename_unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

std::wstring full_path(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    if (written == 0 || written >= n) return path;
    out.resize(written);
    return out;
}

// Renames the open file `file` to `target`, replacing it; `flags` for FileRenameInfoEx, or 0 for
// the classic FileRenameInfo with ReplaceIfExists.
DWORD rename_by_handle(HANDLE file, const std::wstring& target, DWORD flags) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (flags != 0)
        info->Flags = flags;
    else
        info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
    const BOOL ok = SetFileInformationByHandle(file, flags != 0 ? kFileRenameInfoEx : FileRenameInfo, info,
                                               static_cast<DWORD>(buffer.size()));
    return ok ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

SharedRead read_shared_file(const std::wstring& path, std::uint64_t max_bytes, std::string& bytes) {
    SharedRead result;
    Handle file;
    file.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        if (result.error == ERROR_FILE_NOT_FOUND || result.error == ERROR_PATH_NOT_FOUND)
            result.status = SharedRead::Status::Missing;
        else if (held_by_another(result.error))
            result.status = SharedRead::Status::Busy;
        return result;
    }
    if (GetFileType(file.h) != FILE_TYPE_DISK) {
        result.error = ERROR_BAD_FILE_TYPE;
        return result;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size)) {
        result.error = GetLastError();
        return result;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
        result.status = SharedRead::Status::TooBig;
        return result;
    }
    // One pass to the end: the size read above is where it most likely is; a file that has grown
    // since is read on up to the limit.
    std::string out(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > max_bytes) {
                result.status = SharedRead::Status::TooBig;
                return result;
            }
            out.resize(out.size() + 4096);
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - have, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.h, out.data() + have, want, &got, nullptr)) {
            result.error = GetLastError();
            return result;
        }
        if (got == 0) break;
        have += got;
    }
    file.close();
    if (have > max_bytes) {
        result.status = SharedRead::Status::TooBig;
        return result;
    }
    out.resize(have);
    bytes = std::move(out);
    result.status = SharedRead::Status::Ok;
    return result;
}

SharedReplace replace_file_contents(const std::wstring& target_path, const char* data, std::size_t size,
                                    unsigned retry_ms) {
    SharedReplace result;
    const std::wstring target = full_path(target_path);
    // A name of its own next to the target (same volume, so the rename is one step).
    static std::atomic<unsigned> counter{0};
    Handle temp;
    std::wstring temp_path;
    for (int tries = 0; temp.h == INVALID_HANDLE_VALUE; ++tries) {
        temp_path = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) +
                    L".tmp";
        temp.h = CreateFileW(temp_path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temp.h != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS || tries >= 100) {
            result.error = error;
            result.step = "创建临时文件";
            return result;
        }
    }
    auto fail = [&](const char* step, DWORD error) {
        result.error = error;
        result.step = step;
        temp.close();
        DeleteFileW(temp_path.c_str());
        return result;
    };
    std::size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(temp.h, data + done, want, &wrote, nullptr)) return fail("写入临时文件", GetLastError());
        if (wrote == 0) return fail("写入临时文件", ERROR_WRITE_FAULT);
        done += wrote;
    }
    // Every byte on disk before the file takes the target's name: a crash after the rename must
    // not leave a short file there.
    if (!FlushFileBuffers(temp.h)) return fail("写入临时文件", GetLastError());

    const ULONGLONG started = GetTickCount64();
    DWORD pause_ms = 1;
    bool posix = true;
    for (;;) {
        ++result.rename_attempts;
        DWORD error = ERROR_SUCCESS;
        if (posix) {
            error = rename_by_handle(temp.h, target, kRenameReplaceIfExists | kRenamePosixSemantics);
            if (error == ERROR_SUCCESS) {
                result.posix_rename = true;
                return result;
            }
            if (posix_rename_unsupported(error)) {
                posix = false;
                error = rename_by_handle(temp.h, target, 0);
            }
        } else {
            error = rename_by_handle(temp.h, target, 0);
        }
        if (error == ERROR_SUCCESS) return result;
        // Another process has the target open without sharing deletion (or, with the classic
        // replace, open at all): such holds last a read; only the rename is tried again.
        if (!held_by_another(error) || GetTickCount64() - started >= retry_ms) return fail("替换文件", error);
        Sleep(pause_ms);
        if (pause_ms < 8) pause_ms *= 2;
    }
}

std::string shared_file_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::string text;
    if (n) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
    }
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "Win32 错误 " + std::to_string(code);
    return text;
}

}  // namespace loomwright::platform::win32
