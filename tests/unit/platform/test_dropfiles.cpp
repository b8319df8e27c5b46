/*
 * Pins the byte layout written by encode_dropfiles and read back by decode_dropfiles: a 20-byte
 * header, then UTF-16LE paths that each end in a zero unit, then one more zero unit to close the
 * list. Slashes become backslashes on encoding. The decoder must throw on input that breaks this
 * layout.
 */
#include "loomwright/platform/dropfiles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace lp = loomwright::platform;

namespace {

std::string utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

TEST(DropFiles, TwoPathsBehindTheHeaderWithBackslashes) {
    const std::string payload = lp::encode_dropfiles({"C:/a/x.txt", "C:/b/y.txt"});
    // The length 20 is passed because the constructor would otherwise stop at the first zero byte.
    const std::string header("\x14\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\x01\0\0\0", 20);
    const std::string list = utf16le(u"C:\\a\\x.txt") + std::string(2, '\0') +
                             utf16le(u"C:\\b\\y.txt") + std::string(4, '\0');
    EXPECT_EQ(payload, header + list);
    EXPECT_EQ(lp::decode_dropfiles(payload),
              (std::vector<std::string>{"C:\\a\\x.txt", "C:\\b\\y.txt"}));
}

TEST(DropFiles, NonAsciiPathsRoundTrip) {
    const std::vector<std::string> paths = {"D:\\资料\\长文本.txt", "E:\\\xF0\x9F\x98\x80.png"};
    const std::string payload = lp::encode_dropfiles(paths);
    // 资 is U+8D44: one UTF-16 unit right after "D:\".
    EXPECT_EQ(payload.substr(20 + 6, 2), std::string("\x44\x8D", 2));
    EXPECT_EQ(lp::decode_dropfiles(payload), paths);
}

TEST(DropFiles, MalformedPayloadsAreRejected) {
    EXPECT_THROW(lp::decode_dropfiles("short"), std::invalid_argument);
    std::string unterminated = lp::encode_dropfiles({"C:\\x"});
    // Four bytes are the last path's terminator plus the list's, so the text now runs to the end
    // of the payload.
    unterminated.resize(unterminated.size() - 4);
    EXPECT_THROW(lp::decode_dropfiles(unterminated), std::invalid_argument);
    std::string narrow = lp::encode_dropfiles({"C:\\x"});
    // Byte 16 is the low byte of the flag that is 1 in the expected header above.
    narrow[16] = 0;
    EXPECT_THROW(lp::decode_dropfiles(narrow), std::invalid_argument);
}

}  // namespace
