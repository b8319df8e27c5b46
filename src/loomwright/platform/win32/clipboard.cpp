#include "loomwright/platform/win32/clipboard.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

void put_u32(std::vector<std::uint8_t>& out, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Opens the clipboard for one operation, retrying briefly while another program holds it.
class OpenClipboardScope {
public:
    OpenClipboardScope() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (OpenClipboard(nullptr)) return;
            Sleep(20);
        }
        throw_last_error("OpenClipboard");
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    ~OpenClipboardScope() { CloseClipboard(); }
};

// Empties the clipboard and hands it one global memory block of the given format.
void replace_clipboard(UINT format, const void* data, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) throw_last_error("GlobalAlloc");
    void* target = GlobalLock(memory);
    std::memcpy(target, data, size);
    GlobalUnlock(memory);
    OpenClipboardScope open;
    if (!EmptyClipboard()) {
        GlobalFree(memory);
        throw_last_error("EmptyClipboard");
    }
    if (!SetClipboardData(format, memory)) {
        GlobalFree(memory);  // ownership passes to the system only on success
        throw_last_error("SetClipboardData");
    }
}

}  // namespace

std::vector<std::uint8_t> encode_file_drop(const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> out(20, 0);
    put_u32(out, 0, 20);  // pFiles
    out[16] = 1;          // fWide
    for (const auto& path : paths) {
        std::wstring wide = widen(path);
        for (auto& c : wide)
            if (c == L'/') c = L'\\';
        wide.push_back(L'\0');
        for (const wchar_t c : wide) {
            out.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
        }
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::string> decode_file_drop(const std::uint8_t* data, size_t size) {
    std::vector<std::string> paths;
    if (size < 20) return paths;
    const std::uint32_t offset = get_u32(data);
    const bool wide = get_u32(data + 16) != 0;
    if (offset < 20 || offset > size) return paths;
    if (wide) {
        std::wstring current;
        for (size_t at = offset; at + 1 < size; at += 2) {
            const wchar_t c = static_cast<wchar_t>(data[at] | data[at + 1] << 8);
            if (c != 0) {
                current.push_back(c);
                continue;
            }
            if (current.empty()) break;
            paths.push_back(narrow(current));
            current.clear();
        }
    } else {
        std::string current;
        for (size_t at = offset; at < size; ++at) {
            if (data[at] != 0) {
                current.push_back(static_cast<char>(data[at]));
                continue;
            }
            if (current.empty()) break;
            const int n = MultiByteToWideChar(CP_ACP, 0, current.data(), static_cast<int>(current.size()), nullptr, 0);
            std::wstring w(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_ACP, 0, current.data(), static_cast<int>(current.size()), w.data(), n);
            paths.push_back(narrow(w));
            current.clear();
        }
    }
    return paths;
}

void set_clipboard_text(const std::string& text) {
    std::wstring wide = widen(text);
    wide.push_back(L'\0');
    replace_clipboard(CF_UNICODETEXT, wide.data(), wide.size() * sizeof(wchar_t));
}

void set_clipboard_files(const std::vector<std::string>& paths) {
    const std::vector<std::uint8_t> block = encode_file_drop(paths);
    replace_clipboard(CF_HDROP, block.data(), block.size());
}

std::optional<std::string> clipboard_text() {
    OpenClipboardScope open;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return std::nullopt;
    const size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    std::string out = narrow(text, static_cast<int>(wcsnlen(text, capacity)));
    GlobalUnlock(data);
    return out;
}

std::optional<std::vector<std::string>> clipboard_files() {
    OpenClipboardScope open;
    HANDLE data = GetClipboardData(CF_HDROP);
    if (!data) return std::nullopt;
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(data));
    if (!block) return std::nullopt;
    std::vector<std::string> paths = decode_file_drop(block, GlobalSize(data));
    GlobalUnlock(data);
    return paths;
}

}  // namespace loomwright::platform::win32
