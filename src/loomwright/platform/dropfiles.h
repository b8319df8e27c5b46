#pragma once
// The file-drop clipboard payload (Windows CF_HDROP): a 20-byte DROPFILES header followed by the
// paths in UTF-16LE, each ending in one NUL character, and one more NUL after the last. Shared by
// every backend so that a paste of files looks the same to WeChat and to the simulator.
#include <string>
#include <vector>

namespace loomwright::platform {

// Header: pFiles = 20, pt = (0, 0), fNC = 0, fWide = 1 (then 3 zero bytes); little-endian.
// Every "/" in a path becomes "\" before encoding. Paths are UTF-8 and taken as given.
std::string encode_dropfiles(const std::vector<std::string>& paths);

// The paths of a DROPFILES payload (wide form only), as UTF-8. Throws std::invalid_argument for
// a payload that is too short, not wide, or whose list is not terminated.
std::vector<std::string> decode_dropfiles(const std::string& payload);

}  // namespace loomwright::platform
