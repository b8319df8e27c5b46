/*
 * Compares the integrity level of the process behind a window with this process's own and throws
 * when the other one is higher. The check goes from the window to its top-level window, to the
 * process id, to the process token and to the integrity RID in that token. A step that yields
 * nothing ends the check without an exception, so only a level read and found higher stops the
 * caller.
 */
#include "loomwright/platform/win32/integrity.h"

#include <psapi.h>

#include <string>
#include <vector>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

std::optional<DWORD> token_integrity(HANDLE token) {
    DWORD size = 0;
    // This call only asks for the size. The label's SID lies in the same buffer, which must
    // therefore outlive the reads below.
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    const PUCHAR count = GetSidSubAuthorityCount(label->Label.Sid);
    if (!count || *count == 0) return std::nullopt;
    // The level is the last sub-authority of the label's SID.
    return *GetSidSubAuthority(label->Label.Sid, static_cast<DWORD>(*count - 1));
}

std::string image_name(DWORD pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return "pid " + std::to_string(pid);
    wchar_t path[MAX_PATH * 2];
    DWORD n = static_cast<DWORD>(std::size(path));
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &n)) return "pid " + std::to_string(pid);
    std::wstring p(path, n);
    return narrow(p.substr(p.find_last_of(L"\\/") + 1));
}

}  // namespace

std::optional<DWORD> process_integrity(std::uint32_t pid) {
    Handle process(pid == GetCurrentProcessId() ? nullptr
                                                : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (pid != GetCurrentProcessId() && !process) return std::nullopt;
    HANDLE token_handle = nullptr;
    if (!OpenProcessToken(process ? process.get() : GetCurrentProcess(), TOKEN_QUERY, &token_handle))
        return std::nullopt;
    Handle token(token_handle);
    return token_integrity(token.get());
}

void refuse_higher_integrity_window(HWND hwnd) {
    if (!hwnd) return;
    const HWND top = GetAncestor(hwnd, GA_ROOT);
    DWORD pid = 0;
    GetWindowThreadProcessId(top ? top : hwnd, &pid);
    if (pid == 0 || pid == GetCurrentProcessId()) return;
    static const std::optional<DWORD> ours = process_integrity(GetCurrentProcessId());
    const std::optional<DWORD> theirs = process_integrity(pid);
    // Equal levels pass: medium (0x2000) against medium returns, while high (0x3000) against
    // medium goes on to throw.
    if (!ours || !theirs || *theirs <= *ours) return;
    throw Failure("程序 " + image_name(pid) +
                      " 以管理员身份运行 (完整性级别高于本程序)，Windows 会拦截本程序对它的键盘、鼠标操作和界面读取。"
                      "请以普通方式重新启动该程序，或以管理员身份运行本程序",
                  static_cast<long>(E_ACCESSDENIED));
}

}  // namespace loomwright::platform::win32
