#include "loomwright/platform/win32/clipboard.h"

#include "loomwright/platform/win32/facets.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <stdexcept>

#include "loomwright/platform/dropfiles.h"
#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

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

void set_clipboard_text(const std::string& text) {
    std::wstring wide = widen(text);
    wide.push_back(L'\0');
    replace_clipboard(CF_UNICODETEXT, wide.data(), wide.size() * sizeof(wchar_t));
}

void set_clipboard_files(const std::vector<std::string>& paths) {
    const std::string block = encode_dropfiles(paths);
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
    const auto* block = static_cast<const char*>(GlobalLock(data));
    if (!block) return std::nullopt;
    const std::string payload(block, GlobalSize(data));
    GlobalUnlock(data);
    try {
        return decode_dropfiles(payload);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// ---- the facet ----------------------------------------------------------------------

namespace {

class Win32Clipboard : public Clipboard {
public:
    using Clipboard::Clipboard;

protected:
    void do_set_clipboard_text(const std::string& text) override {
        translate([&] { win32::set_clipboard_text(text); });
    }

    void do_set_clipboard_files(const std::vector<std::string>& paths) override {
        translate([&] { win32::set_clipboard_files(paths); });
    }

    std::optional<std::string> do_clipboard_text() override {
        return translate([] { return win32::clipboard_text(); });
    }

    std::vector<std::string> do_clipboard_files() override {
        return translate([] { return win32::clipboard_files().value_or(std::vector<std::string>{}); });
    }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard(CallCounters& counters) { return std::make_unique<Win32Clipboard>(counters); }

}  // namespace loomwright::platform::win32
