#pragma once
// The Windows clipboard: Unicode text and file drops (CF_HDROP). Every call opens the clipboard,
// works and closes it again on every path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loomwright::platform::win32 {

// Replaces the clipboard's content. Throw Failure (the clipboard held open elsewhere, ...).
void set_clipboard_text(const std::string& text);
// A file drop in the layout of encode_dropfiles (loomwright/platform/dropfiles.h).
void set_clipboard_files(const std::vector<std::string>& paths);

// The clipboard's Unicode text; nullopt when it holds none. Throws Failure when it cannot be opened.
std::optional<std::string> clipboard_text();
// The clipboard's file drop; nullopt when it holds none (or one in the old ANSI form).
std::optional<std::vector<std::string>> clipboard_files();

}  // namespace loomwright::platform::win32
