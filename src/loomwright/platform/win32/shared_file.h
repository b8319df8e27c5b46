#pragma once
// Whole-file reads and replaces of the product's own data files on Windows, made so that several
// processes can read and rewrite the same file at once.
//
// A file that another process has open can only be replaced when every handle to it shares
// deletion (FILE_SHARE_DELETE); Qt's and the C runtime's readers do not, so one reader polling a
// file can refuse a writer its replace ("Access denied") for as long as it keeps coming back. The
// reader here shares deletion and holds the file for one read only; the writer renames its
// finished temporary file over the target with POSIX semantics where the system has them (the old
// file's open handles keep reading it), else with the classic replace, retrying only the rename
// while a holder lets go. Plain Win32, no Qt: the portable JSON files (common/json_file.cpp) call
// it on Windows.
#include <cstdint>
#include <string>

namespace loomwright::platform::win32 {

// How a shared read went; `error` is the Win32 error code where one applies.
struct SharedRead {
    enum class Status {
        Ok,        // read whole into `bytes`
        Missing,   // no file (or no folder) at the path
        TooBig,    // larger than the limit: nothing read
        Busy,      // there but not opened for the moment (being replaced, or held without sharing)
        Failed,    // no access, not a regular file, I/O error
    } status = Status::Failed;
    unsigned long error = 0;
};

// Reads the whole file at `path` into `bytes` (at most `max_bytes`), opened with every share mode,
// including deletion, and closed before returning.
SharedRead read_shared_file(const std::wstring& path, std::uint64_t max_bytes, std::string& bytes);

// How a replace went: `error` is 0 on success, else the Win32 error of the step that failed
// (`step` names it, in Chinese, for the caller's message).
struct SharedReplace {
    unsigned long error = 0;
    std::string step;
    int rename_attempts = 0;  // how many renames it took (1 when nothing held the target)
    bool posix_rename = false;  // the POSIX-semantics rename did it (false: the classic replace)
};

// Writes `size` bytes to a new temporary file next to `target`, flushes them to disk, and renames
// it over `target` (created when missing). While the rename is refused because another process
// holds the target (access denied, sharing violation), only the rename is retried, for up to
// `retry_ms`. On any failure the temporary file is removed and the old target is left untouched.
SharedReplace replace_file_contents(const std::wstring& target, const char* data, std::size_t size,
                                    unsigned retry_ms);

// The system's text for a Win32 error code, UTF-8, without the trailing line break.
std::string shared_file_error_text(unsigned long code);

}  // namespace loomwright::platform::win32
