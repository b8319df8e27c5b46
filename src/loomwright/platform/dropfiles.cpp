/*
 * Converts between a list of UTF-8 paths and the byte layout of a Windows file drop: a 20-byte
 * header, then UTF-16LE paths that each end in a zero unit, then one more zero unit. Encoding
 * replaces malformed UTF-8 and carries on, while decoding throws std::invalid_argument when the
 * header is unusable or the list has no end.
 */
#include "loomwright/platform/dropfiles.h"

#include <cstdint>
#include <stdexcept>

namespace loomwright::platform {

namespace {

// Five 4-byte fields; the encoder also writes this value as the offset at which the paths start.
constexpr std::uint32_t HEADER_SIZE = 20;

// Shifting bytes out makes the result little-endian on any host: 20 becomes 14 00 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// UTF-8 to UTF-16LE; an invalid byte becomes U+FFFD.
void append_utf16le(std::string& out, const std::string& utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 >> 5) == 0x6) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 >> 4) == 0xE) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 >> 3) == 0x1E) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            // A continuation byte or a value from 0xF8 up cannot start a sequence; length 0 sends
            // it to the replacement below.
            len = 0;
        }
        // The length check comes first so that a sequence cut off at the end of the string is
        // never read past it.
        bool ok = len > 0 && i + len <= utf8.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            cp = 0xFFFD;
            // Only the lead byte is consumed, so decoding resumes at the next one: E4 41 gives
            // U+FFFD followed by "A".
            len = 1;
        }
        if (cp >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, which splits
            // into D83D and DE00.
            cp -= 0x10000;
            put_u16(out, 0xD800 + (cp >> 10));
            put_u16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_u16(out, cp);
        }
        i += len;
    }
}

// Uses the shortest form for the value; U+4E2D becomes E4 B8 AD.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads little-endian, highest byte first. The caller must ensure that four bytes exist at `at`.
std::uint32_t get_u32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

}  // namespace

// An empty list still gives 22 bytes, the header and the closing zero unit. The single path "ab"
// gives 28.
std::string encode_dropfiles(const std::vector<std::string>& paths) {
    std::string out;
    put_u32(out, HEADER_SIZE);  // pFiles
    put_u32(out, 0);            // pt.x
    put_u32(out, 0);            // pt.y
    put_u32(out, 0);            // fNC
    put_u32(out, 1);            // fWide, padded to 4 bytes
    // Each path is copied, so turning slashes into backslashes leaves the caller's strings alone.
    for (std::string path : paths) {
        for (char& c : path)
            if (c == '/') c = '\\';
        append_utf16le(out, path);
        put_u16(out, 0);
    }
    put_u16(out, 0);
    return out;
}

std::vector<std::string> decode_dropfiles(const std::string& payload) {
    // The smallest valid drop is a header and one zero unit; this also covers the fixed-offset
    // reads below.
    if (payload.size() < HEADER_SIZE + 2) throw std::invalid_argument("file drop too short");
    const std::uint32_t start = get_u32(payload, 0);
    if (get_u32(payload, 16) == 0) throw std::invalid_argument("file drop is not wide");
    // The list may start beyond the header, but not inside it or past the payload.
    if (start < HEADER_SIZE || start > payload.size()) throw std::invalid_argument("bad pFiles");
    std::vector<std::string> paths;
    std::string current;
    bool any_unit = false;
    for (std::size_t at = start; at + 1 < payload.size(); at += 2) {
        std::uint32_t unit = static_cast<unsigned char>(payload[at]) |
                             (static_cast<unsigned char>(payload[at + 1]) << 8);
        if (unit == 0) {
            // A zero unit straight after another, or at the very start, ends the list; later bytes
            // are ignored.
            if (!any_unit) return paths;  // the empty entry ends the list
            paths.push_back(current);
            current.clear();
            any_unit = false;
            continue;
        }
        any_unit = true;
        if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < payload.size()) {
            const std::uint32_t low = static_cast<unsigned char>(payload[at + 2]) |
                                      (static_cast<unsigned char>(payload[at + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair and skips its second half: D83D DE00 becomes U+1F600. A
                // high unit without a matching low one is not joined.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        append_utf8(current, unit);
    }
    // Reached when the units run out before the empty entry; the paths collected so far are
    // discarded.
    throw std::invalid_argument("file drop list not terminated");
}

}  // namespace loomwright::platform
