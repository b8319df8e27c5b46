// Files shared between processes: a reader that shares deletion and holds the file for one read,
// a replace that waits out a holder that does not, and what is left when the replace gives up.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "check.h"
#include "loomwright/platform/win32/shared_file.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace w = loomwright::platform::win32;

namespace {

std::wstring folder_path(const char* leaf) { return w::widen(selftest::scratch_folder(leaf)); }

bool put(const std::wstring& path, const std::string& text) {
    return w::replace_file_contents(path, text.data(), text.size(), 0).error == 0;
}

std::string contents(const std::wstring& path) {
    std::string bytes;
    return w::read_shared_file(path, 1 << 20, bytes).status == w::SharedRead::Status::Ok ? bytes : "<unread>";
}

// The names in a folder other than . and ..
int files_in(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ++n;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return n;
}

}  // namespace

SELFTEST_CASE("shared file: read whole, missing, too big, a folder") {
    const std::wstring dir = folder_path("shared-read");
    const std::wstring file = dir + L"\\数据 文件.json";
    std::string text(10000, 'x');
    text += "末尾";
    CHECK(put(file, text));
    std::string bytes;
    CHECK(w::read_shared_file(file, 1 << 20, bytes).status == w::SharedRead::Status::Ok);
    CHECK_EQ(bytes, text);
    CHECK(w::read_shared_file(dir + L"\\none.json", 1 << 20, bytes).status == w::SharedRead::Status::Missing);
    CHECK(w::read_shared_file(dir + L"\\no folder\\x.json", 1 << 20, bytes).status == w::SharedRead::Status::Missing);
    CHECK(w::read_shared_file(file, text.size() - 1, bytes).status == w::SharedRead::Status::TooBig);
    CHECK(w::read_shared_file(file, text.size(), bytes).status == w::SharedRead::Status::Ok);
    const auto folder = w::read_shared_file(dir, 1 << 20, bytes).status;
    CHECK(folder != w::SharedRead::Status::Ok && folder != w::SharedRead::Status::Missing);
    // An empty file is read as empty, not as missing.
    CHECK(put(file, ""));
    bytes = "left over";
    CHECK(w::read_shared_file(file, 1 << 20, bytes).status == w::SharedRead::Status::Ok);
    CHECK_EQ(bytes, std::string());
}

// A reader of the old kind (no FILE_SHARE_DELETE, as Qt's and the C runtime's) that lets go after a
// while: the replace retries the rename alone until it goes through. One that never lets go within
// the time allowed: the replace fails with the holder's error, the old contents stay and no
// temporary file is left.
SELFTEST_CASE("shared file: a replace waits out a holder that does not share deletion, and gives up cleanly") {
    const std::wstring dir = folder_path("shared-hold");
    const std::wstring file = dir + L"\\recent.json";
    CHECK(put(file, "old"));
    HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    CHECK(holder != INVALID_HANDLE_VALUE);
    std::thread release([holder] {
        Sleep(300);
        CloseHandle(holder);
    });
    const ULONGLONG started = GetTickCount64();
    const auto replaced = w::replace_file_contents(file, "new", 3, 3000);
    const ULONGLONG took = GetTickCount64() - started;
    release.join();
    CHECK_MSG(replaced.error == 0, replaced.step + ": " + w::shared_file_error_text(replaced.error));
    CHECK_MSG(replaced.rename_attempts > 1, std::to_string(replaced.rename_attempts) + " attempt(s)");
    CHECK_MSG(took >= 250 && took < 3000, std::to_string(took) + " ms");
    CHECK_EQ(contents(file), std::string("new"));
    CHECK_EQ(files_in(dir), 1);
    std::printf("  replace over a holder: %d rename attempts in %llu ms (%s rename)\n", replaced.rename_attempts,
                static_cast<unsigned long long>(took), replaced.posix_rename ? "POSIX-semantics" : "classic");

    holder = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const auto refused = w::replace_file_contents(file, "newer", 5, 200);
    CloseHandle(holder);
    CHECK(refused.error == ERROR_ACCESS_DENIED || refused.error == ERROR_SHARING_VIOLATION);
    CHECK_EQ(refused.step, std::string("替换文件"));
    CHECK_EQ(contents(file), std::string("new"));
    CHECK_EQ(files_in(dir), 1);
    // A folder that is not there: the temporary file cannot be made, nothing is written.
    const auto nowhere = w::replace_file_contents(dir + L"\\missing\\x.json", "x", 1, 100);
    CHECK(nowhere.error == ERROR_PATH_NOT_FOUND);
    CHECK_EQ(nowhere.step, std::string("创建临时文件"));
}

// Two of the product's readers polling the file every millisecond while one writer replaces it 200
// times: every replace goes through, and every read sees one whole version.
SELFTEST_CASE("shared file: readers polling the file never refuse the writer nor see half a file") {
    const std::wstring dir = folder_path("shared-poll");
    const std::wstring file = dir + L"\\shared.json";
    const std::string small = "{\"k\": \"small\"}";
    const std::string big = "{\"k\": \"" + std::string(100000, 'x') + "\"}";
    CHECK(put(file, small));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread readers[2];
    for (auto& reader : readers)
        reader = std::thread([&] {
            std::string bytes;
            while (!stop) {
                const auto read = w::read_shared_file(file, 1 << 20, bytes);
                if (read.status == w::SharedRead::Status::Ok) {
                    if (bytes != small && bytes != big) ++torn;
                    ++reads;
                } else if (read.status != w::SharedRead::Status::Busy) {
                    ++torn;
                }
                Sleep(1);
            }
        });
    int written = 0, attempts = 0, most = 0;
    std::string error;
    for (; written < 200; ++written) {
        const std::string& text = written % 2 ? small : big;
        const auto replaced = w::replace_file_contents(file, text.data(), text.size(), 2000);
        if (replaced.error != 0) {
            error = replaced.step + ": " + w::shared_file_error_text(replaced.error);
            break;
        }
        attempts += replaced.rename_attempts;
        if (replaced.rename_attempts > most) most = replaced.rename_attempts;
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    CHECK_MSG(written == 200, "written " + std::to_string(written) + " of 200: " + error);
    CHECK(reads.load() > 0);
    CHECK_EQ(torn.load(), 0);
    CHECK_EQ(files_in(dir), 1);
    std::printf("  200 replaces under 2 polling readers: %d reads, %d rename attempts (at most %d for one)\n",
                reads.load(), attempts, most);
}
