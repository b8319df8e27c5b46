#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_types.h"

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

// Cards WeChat names by their kind on the first line are no customer text; a text row that says
// the same words is one, and so is a quote reply whose reply is such a word.
TEST(AutoReplyPatterns, CardRowsAndPatLines) {
    struct Card { const char* cls; const char* name; bool card; };
    const Card cards[] = {
        {"mmui::ChatBubbleItemView", "聊天记录\n张三和李四的聊天记录\n张三: 你好", true},
        {"mmui::ChatBubbleItemView", "红包\n恭喜发财，大吉大利", true},
        {"mmui::ChatBubbleItemView", "转账\n¥88.00\n订金", true},
        {"mmui::ChatBubbleItemView", "位置\n星光广场\n中山路88号", true},
        {"mmui::ChatBubbleItemView", "个人名片\n王阿姨", true},
        {"mmui::ChatBubbleItemView", "红包", false},                   // one line: a link card's title
        {"mmui::ChatBubbleItemView", "春季新品\n全场八折", false},
        {"mmui::ChatTextItemView", "红包\n发了没", false},
        {"mmui::ChatBubbleReferItemView", "转账\n引用 小店老板 的消息 : 多少钱", false},
    };
    for (const Card& c : cards)
        EXPECT_EQ(is_card_row_name(QString::fromUtf8(c.cls), QString::fromUtf8(c.name)), c.card) << c.name;

    struct Pat { const char* text; bool peer; };
    const Pat pats[] = {{"\"张三\" 拍了拍我", true}, {"\"张三\" 拍了拍我的肩膀", true}, {"\"老刘\" 拍了拍 \"小王\"", true},
                        {"我拍了拍\"张三\"", false}, {"对方撤回了一条消息", false}, {"以下为新消息", false}};
    for (const Pat& p : pats) EXPECT_EQ(is_peer_pat_line_text(QString::fromUtf8(p.text)), p.peer) << p.text;
}
