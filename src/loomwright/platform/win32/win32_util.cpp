#include "loomwright/platform/win32/win32_util.h"

#include <cstdio>

namespace loomwright::platform::win32 {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, int length) {
    if (!text) return {};
    if (length < 0) length = static_cast<int>(wcslen(text));
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? narrow(buffer, static_cast<int>(n)) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string win32_error_message(const std::string& what, DWORD code) {
    std::string text = what + " 失败 (Win32 错误 " + std::to_string(code);
    const std::string detail = system_message(code);
    if (!detail.empty()) text += ": " + detail;
    return text + ")";
}

std::string hresult_message(const std::string& what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = what + " 失败 (HRESULT " + code;
    const std::string detail = system_message(static_cast<DWORD>(hr));
    if (!detail.empty()) text += ": " + detail;
    return text + ")";
}

void throw_last_error(const std::string& what) {
    const DWORD code = GetLastError();
    throw Failure(win32_error_message(what, code), static_cast<long>(code));
}

Failure::Kind hresult_kind(HRESULT hr) {
    switch (static_cast<unsigned long>(hr)) {
        case 0x80131505ul:  // UIA_E_TIMEOUT
            return Failure::Kind::TimedOut;
        case 0x80040201ul:  // UIA_E_ELEMENTNOTAVAILABLE
        case 0x80070578ul:  // HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)
        case 0x800401FDul:  // CO_E_OBJNOTCONNECTED
        case 0x80010108ul:  // RPC_E_DISCONNECTED
        case 0x80010007ul:  // RPC_E_SERVER_DIED
        case 0x80010012ul:  // RPC_E_SERVER_DIED_DNE
        case 0x800706BAul:  // RPC_S_SERVER_UNAVAILABLE
        case 0x800706BFul:  // RPC_S_CALL_FAILED_DNE
            return Failure::Kind::ElementGone;
        default:
            return Failure::Kind::Other;
    }
}

void throw_hresult(const std::string& what, HRESULT hr) {
    throw Failure(hresult_message(what, hr), static_cast<long>(hr), hresult_kind(hr));
}

}  // namespace loomwright::platform::win32
