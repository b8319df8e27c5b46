#pragma once
// The Windows clipboard: Unicode text and file drops (CF_HDROP). Every call opens the clipboard,
// works and closes it again on every path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loomwright::platform::win32 {

// The CF_HDROP block: a 20-byte DROPFILES header (pFiles = 20, pt = 0,0, fNC = 0, fWide = 1), then
// each path in UTF-16LE with "/" turned into "\" and one NUL after it, then one more NUL.
std::vector<std::uint8_t> encode_file_drop(const std::vector<std::string>& paths);
// The paths of a CF_HDROP block (wide or ANSI); empty when the block is malformed.
std::vector<std::string> decode_file_drop(const std::uint8_t* data, size_t size);

// Replaces the clipboard's content. Throw Failure (the clipboard held open elsewhere, ...).
void set_clipboard_text(const std::string& text);
void set_clipboard_files(const std::vector<std::string>& paths);

// The clipboard's Unicode text; nullopt when it holds none. Throws Failure when it cannot be opened.
std::optional<std::string> clipboard_text();
// The clipboard's file drop; nullopt when it holds none.
std::optional<std::vector<std::string>> clipboard_files();

}  // namespace loomwright::platform::win32
