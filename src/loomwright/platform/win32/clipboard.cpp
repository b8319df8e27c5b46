#include "loomwright/platform/win32/clipboard.h"

#include "loomwright/platform/win32/facets.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "loomwright/platform/dropfiles.h"
#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

// The clipboard's owner: a message-only window on a thread of its own that answers the messages
// the system sends an owner (WM_DESTROYCLIPBOARD when another program empties the clipboard), so
// that no other program waits on us. SetClipboardData needs an owner: with OpenClipboard(NULL),
// EmptyClipboard leaves the clipboard without one and SetClipboardData fails.
class ClipboardOwner {
public:
    static HWND window() {
        // Lives until the process ends: its thread must outlast every caller.
        static ClipboardOwner* owner = new ClipboardOwner();
        if (!owner->hwnd_) throw Failure(win32_error_message("CreateWindowEx(剪贴板窗口)", owner->error_),
                                         static_cast<long>(owner->error_));
        return owner->hwnd_;
    }

private:
    ClipboardOwner() {
        Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::thread([this, event = ready.get()] { run(event); }).detach();
        WaitForSingleObject(ready.get(), INFINITE);
    }

    void run(HANDLE ready) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TallowmereClipboardOwner";
        RegisterClassExW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        error_ = hwnd_ ? 0 : GetLastError();
        SetEvent(ready);
        if (!hwnd_) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    HWND hwnd_ = nullptr;
    DWORD error_ = 0;
};

// Opens the clipboard for one operation, retrying for about a second while another program
// holds it (clipboard managers and remote desktop hold it for hundreds of milliseconds).
class OpenClipboardScope {
public:
    OpenClipboardScope() {
        const HWND owner = ClipboardOwner::window();
        const ULONGLONG deadline = GetTickCount64() + 1000;
        for (;;) {
            if (OpenClipboard(owner)) return;
            if (GetTickCount64() >= deadline) break;
            Sleep(20);
        }
        throw_last_error("OpenClipboard");
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    ~OpenClipboardScope() { CloseClipboard(); }
};

// A global memory block until the clipboard takes it over.
class GlobalBlock {
public:
    explicit GlobalBlock(size_t size) : memory_(GlobalAlloc(GMEM_MOVEABLE, size)) {
        if (!memory_) throw_last_error("GlobalAlloc");
    }
    GlobalBlock(GlobalBlock&& other) noexcept : memory_(other.memory_) { other.memory_ = nullptr; }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    ~GlobalBlock() {
        if (memory_) GlobalFree(memory_);
    }
    HGLOBAL get() const { return memory_; }
    void release() { memory_ = nullptr; }  // the system owns it now

private:
    HGLOBAL memory_;
};

GlobalBlock global_copy(const void* data, size_t size) {
    GlobalBlock memory(size);
    void* target = GlobalLock(memory.get());
    if (!target) throw_last_error("GlobalLock");
    std::memcpy(target, data, size);
    GlobalUnlock(memory.get());
    return memory;
}

// What the product pastes is customers' text and files: kept out of the clipboard history (Win+V),
// the cloud clipboard and clipboard monitors. Best effort: a system without these formats simply
// ignores them, and a failure here does not undo the paste data.
void mark_private(UINT format, DWORD value) {
    if (format == 0) return;
    try {
        GlobalBlock memory = global_copy(&value, sizeof value);
        if (SetClipboardData(format, memory.get())) memory.release();
    } catch (const Failure&) {
    }
}

// Empties the clipboard and hands it one global memory block of the given format, marked private.
void replace_clipboard(UINT format, const void* data, size_t size) {
    GlobalBlock memory = global_copy(data, size);
    OpenClipboardScope open;
    if (!EmptyClipboard()) throw_last_error("EmptyClipboard");
    if (!SetClipboardData(format, memory.get())) throw_last_error("SetClipboardData");
    memory.release();  // ownership passes to the system only on success
    mark_private(RegisterClipboardFormatW(CLIPBOARD_EXCLUDE_FROM_MONITORING), 0);
    mark_private(RegisterClipboardFormatW(CLIPBOARD_CAN_INCLUDE_IN_HISTORY), 0);
    mark_private(RegisterClipboardFormatW(CLIPBOARD_CAN_UPLOAD_TO_CLOUD), 0);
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

void empty_clipboard() {
    OpenClipboardScope open;
    if (!EmptyClipboard()) throw_last_error("EmptyClipboard");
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
