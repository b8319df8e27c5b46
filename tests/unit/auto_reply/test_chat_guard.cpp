// The loop breaker's test for two messages of the other side that say the same, and the reading of
// the time dividers the takeover bounds an own message's time with.
#include "skiffhand/auto_reply_unread/chat_guard.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <optional>

using skiffhand::auto_reply::near_same_text;

TEST(ChatGuard, NearSameText) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        // Equal, or equal but for white space, punctuation, digits and letter case.
        {"您好，我是自动回复机器人", "您好，我是自动回复机器人", true},
        {"您好，我是自动回复机器人", "您好!我是自动回复机器人。", true},
        {"自动回复(3)：稍后联系您", "自动回复(4)：稍后联系您", true},
        {"Auto reply: I am away", "auto reply - i am AWAY", true},
        {"订单 20240101 已收到", "订单 20240102 已收到", true},
        // One character in five of the longer may differ.
        {"亲，您的消息已收到，客服稍后回复", "亲，您的消息已收到，客服马上回复", true},
        {"好的", "好滴", false},
        {"在吗", "在的", false},
        // Different messages.
        {"价格多少", "有现货吗", false},
        {"我已收到你的消息，稍后给你详细回复。", "请问什么时候发货", false},
        // Nothing to compare.
        {"", "", false},
        {"   ", "", false},
        {"123", "123", true},
        {"123", "124", false},
        {"👍", "👍", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(near_same_text(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(near_same_text(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), c.same) << c.b << " | " << c.a;
    }
}

// A divider's time at its minute's start, read against now (local time): only today's and
// yesterday's are read; a time after now (drawn before midnight, not redrawn) tells no day.
TEST(ChatGuard, DividerTime) {
    const QDateTime now(QDate(2025, 12, 17), QTime(10, 30, 40));
    const double at = static_cast<double>(now.toSecsSinceEpoch());
    const auto local = [](int day, int h, int m) {
        return static_cast<double>(QDateTime(QDate(2025, 12, day), QTime(h, m)).toSecsSinceEpoch());
    };
    const struct {
        const char* text;
        std::optional<double> time;
    } cases[] = {
        {"10:25", local(17, 10, 25)},
        {"10:30", local(17, 10, 30)},
        {"00:00", local(17, 0, 0)},
        {"昨天 23:59", local(16, 23, 59)},
        {"10:31", std::nullopt},
        {"星期二 10:25", std::nullopt},
        {"12月15日 10:25", std::nullopt},
        {"2025年12月17日 10:25", std::nullopt},
        {"24:10", std::nullopt},
        {"价格10:25", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skiffhand::auto_reply::divider_time(QString::fromUtf8(c.text), at), c.time) << c.text;
}
