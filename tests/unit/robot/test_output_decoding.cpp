/*
 * Checks how raw bytes from a child process become text. The combined decoder is compared against
 * one sample per encoding plus damaged input, and the three strict decoders are called directly
 * with sequences they must reject. The combined decoder returns text for every sample, with
 * replacement characters for the damaged ones, while a strict decoder reports refusal by returning
 * false.
 */
#include "robot/output_decoding.h"

#include <QTextCodec>

#include <gtest/gtest.h>

using tallowmere::decode_process_output;

TEST(DecodeProcessOutput, TriesUtf8ThenGbkThenUtf16le) {
    const QString line = QString::fromUtf8("[AUTO] 状态: 已启动，轮询 2.0s");
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(line);
    // If both encodings gave the same bytes, the GBK case could pass through the UTF-8 path and
    // prove nothing.
    ASSERT_NE(gbk, line.toUtf8());
    QByteArray utf16(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    // A UTF-16LE chunk whose bytes are neither valid UTF-8 nor valid GBK (odd-looking pairs).
    const QString astral = QString::fromUtf8("😀");
    // QString counts UTF-16 units, so the emoji's surrogate pair has size 2 and gives 4 bytes.
    QByteArray utf16_astral(reinterpret_cast<const char*>(astral.utf16()), astral.size() * 2);

    struct Case { QByteArray raw; QString text; const char* what; };
    const Case cases[] = {
        {QByteArray(), QString(), "empty"},
        {line.toUtf8(), line, "utf-8"},
        {gbk, line, "gbk"},
        {utf16_astral, astral, "utf-16le"},
        {QByteArray("ok \xff\xfe\xfd!"), QString::fromUtf8("ok \uFFFD\uFFFD\uFFFD!"), "invalid utf-8, odd length"},
        {QByteArray("ab\xe4\xb8\xff"), QString::fromUtf8("ab\uFFFD\uFFFD"), "truncated sequence: one replacement"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_process_output(c.raw), c.text) << c.what;
    (void)utf16;
}

TEST(DecodeProcessOutput, StrictDecodersRefuseWhatTheyCannotRead) {
    QString out;
    EXPECT_FALSE(tallowmere::decode_utf8_strict(QByteArray("\xc0\xaf"), out));        // overlong
    EXPECT_FALSE(tallowmere::decode_utf8_strict(QByteArray("\xed\xa0\x80"), out));    // surrogate
    EXPECT_FALSE(tallowmere::decode_gbk_strict(QByteArray("\x81"), out));             // cut pair
    EXPECT_FALSE(tallowmere::decode_gbk_strict(QByteArray("\x80"), out));
    // The explicit length keeps the leading zero byte, which would otherwise end the C string at
    // once.
    EXPECT_FALSE(tallowmere::decode_utf16le_strict(QByteArray("\x00\xdc", 2), out));  // lone low
    EXPECT_FALSE(tallowmere::decode_utf16le_strict(QByteArray("abc"), out));          // odd
    EXPECT_TRUE(tallowmere::decode_gbk_strict(QByteArray("\xc4\xe3\xba\xc3"), out));
    EXPECT_EQ(out, QString::fromUtf8("你好"));
}
