#pragma once
// The clipboard facet. Each call opens the clipboard, works, and closes it on every path. Writing
// throws PlatformError when the clipboard cannot be opened (another program holds it).
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/types.h"

namespace loomwright::platform {

class Clipboard : public Facet {
public:
    // Its calls count into `counters`, which must outlive it.
    explicit Clipboard(CallCounters& counters) : Facet(counters) {}

    void set_clipboard_text(const std::string& text) {
        count(CallKind::SetClipboardText), do_set_clipboard_text(text);
    }
    // A file drop (CF_HDROP, layout of encode_dropfiles in dropfiles.h) of the paths.
    void set_clipboard_files(const std::vector<std::string>& paths) {
        count(CallKind::SetClipboardFiles), do_set_clipboard_files(paths);
    }
    // CF_UNICODETEXT content; nullopt when the clipboard holds no text.
    std::optional<std::string> clipboard_text() {
        return count(CallKind::ClipboardText), do_clipboard_text();
    }
    // The paths of a file drop on the clipboard; empty when there is none.
    std::vector<std::string> clipboard_files() {
        return count(CallKind::ClipboardFiles), do_clipboard_files();
    }

protected:
    virtual void do_set_clipboard_text(const std::string& text) = 0;
    virtual void do_set_clipboard_files(const std::vector<std::string>& paths) = 0;
    virtual std::optional<std::string> do_clipboard_text() = 0;
    virtual std::vector<std::string> do_clipboard_files() = 0;
};

}  // namespace loomwright::platform
