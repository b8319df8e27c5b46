#pragma once
// The Windows clipboard: Unicode text and file drops (CF_HDROP). Every call opens the clipboard,
// works and closes it again on every path.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loomwright::platform::win32 {

// The registered formats that keep clipboard data out of the history, the cloud clipboard and
// clipboard monitors; every write of this backend adds all three (the last two as DWORD 0).
inline constexpr wchar_t CLIPBOARD_EXCLUDE_FROM_MONITORING[] = L"ExcludeClipboardContentFromMonitorProcessing";
inline constexpr wchar_t CLIPBOARD_CAN_INCLUDE_IN_HISTORY[] = L"CanIncludeInClipboardHistory";
inline constexpr wchar_t CLIPBOARD_CAN_UPLOAD_TO_CLOUD[] = L"CanUploadToCloudClipboard";

// Replaces the clipboard's content. Throw Failure (the clipboard held open elsewhere, ...).
void set_clipboard_text(const std::string& text);
// A file drop in the layout of encode_dropfiles (loomwright/platform/dropfiles.h).
void set_clipboard_files(const std::vector<std::string>& paths);

// Leaves the clipboard empty (owned by this backend). Throws Failure when it cannot be opened.
void empty_clipboard();

// The clipboard's Unicode text; nullopt when it holds none. Throws Failure when it cannot be opened.
std::optional<std::string> clipboard_text();
// The clipboard's file drop; nullopt when it holds none (or one in the old ANSI form).
std::optional<std::vector<std::string>> clipboard_files();

}  // namespace loomwright::platform::win32
