/*
 * Checks the regular expressions that recognise time dividers, quoted messages and voice messages
 * in chat text. Each sample is matched directly against the shared expression, with near misses
 * beside the hits to pin down its limits.
 */
#include "skiffhand/auto_reply_unread/constants.h"

#include <gtest/gtest.h>

using namespace skiffhand::auto_reply;

TEST(AutoReplyPatterns, TimeDividers) {
    struct Case { const char* text; bool divider; };
    // Full-width digits count as digits, but the space between day and time is required, the
    // weekday must exist, and text after the time makes it an ordinary message.
    const Case cases[] = {{"12:30", true},           {"昨天 12:30", true},        {"星期天 08:05", true},
                          {"3月5日 12:30", true},     {"2025年12月1日 09:00", true}, {"12:30 好的", false},
                          {"１２:３０", true},         {"昨天12:30", false},         {"星期八 08:05", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CHAT_TIMESTAMP_RE().match(QString::fromUtf8(c.text)).hasMatch(), c.divider) << c.text;
}

TEST(AutoReplyPatterns, QuotesAndVoice) {
    // The prefix must open the text; a space before the colon is allowed.
    EXPECT_TRUE(QUOTE_PREFIX_RE().match(QString::fromUtf8("引用 张三 的消息 : 你好")).hasMatch());
    EXPECT_FALSE(QUOTE_PREFIX_RE().match(QString::fromUtf8("我引用 张三 的消息: 你好")).hasMatch());

    const auto m = INLINE_QUOTE_MESSAGE_RE().match(QString::fromUtf8("好的 引用 李四 的消息：明天见"));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured("reply"), QString::fromUtf8("好的"));
    EXPECT_EQ(m.captured("quoted_from"), QString::fromUtf8("李四"));
    EXPECT_EQ(m.captured("quoted"), QString::fromUtf8("明天见"));

    // A stray quote mark between the number and the unit is tolerated.
    const auto v = VOICE_MESSAGE_RE().match(QString::fromUtf8("语音3\"秒未播放"));
    ASSERT_TRUE(v.hasMatch());
    EXPECT_EQ(v.captured(1), "3");
    EXPECT_EQ(v.captured(2), QString::fromUtf8("未播放"));
    EXPECT_TRUE(VOICE_MESSAGE_RE().match(QString::fromUtf8("语音 12秒")).hasMatch());
    // Without a duration the text is not a voice message.
    EXPECT_FALSE(VOICE_MESSAGE_RE().match(QString::fromUtf8("语音消息")).hasMatch());
}
