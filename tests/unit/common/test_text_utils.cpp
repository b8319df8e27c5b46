/*
 * Checks white space normalization, lengths and cuts by code point, and hex digests, each against
 * fixed expected results.
 */
#include "common/text_utils.h"

#include <gtest/gtest.h>

using namespace tallowmere;

TEST(TextUtils, NormalizeCollapsesEveryKindOfWhiteSpace) {
    struct Case { QString in, out; };
    const Case cases[] = {
        {"  价 格  ", "价 格"},
        {"a\r\n\tb", "a b"},
        {QString::fromUtf8("你好\u3000\u00a0世界\n"), "你好 世界"},
        {"\n\n", ""},
        {"", ""},
        {QString::fromUtf8("x\u2028y"), "x y"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_message_text(c.in), c.out) << c.in.toStdString();
}

TEST(TextUtils, LengthsAndCutsCountCodePoints) {
    const QString emoji = QString::fromUtf8("😀好😀");  // two astral characters around a BMP one
    // QString counts UTF-16 units: 2 + 1 + 2 gives 5. A cut by units could split a surrogate pair,
    // so the cp_ functions count 3 here and a cut of 1 keeps both units of the first emoji.
    EXPECT_EQ(emoji.size(), 5);
    EXPECT_EQ(cp_length(emoji), 3);
    EXPECT_EQ(cp_left(emoji, 1), QString::fromUtf8("😀"));
    EXPECT_EQ(cp_left(emoji, 2), QString::fromUtf8("😀好"));
    EXPECT_EQ(cp_left(emoji, 10), emoji);
    EXPECT_EQ(cp_left(emoji, 0), QString());
    EXPECT_EQ(cp_mid(emoji, 1), QString::fromUtf8("好😀"));
}

TEST(TextUtils, DigestsAreOfUtf8Bytes) {
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Two characters but six bytes of UTF-8; hashing the UTF-16 units would give another digest.
    EXPECT_EQ(sha1_hex(QString::fromUtf8("你好")), "440ee0853ad1e99f962b63e459ef992d7c211722");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
