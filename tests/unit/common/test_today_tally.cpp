#include "common/today_tally.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallowmere;

namespace {

// The line end matters: the tally counts a line only once its break has arrived, so the last line
// gets one as well.
QByteArray crlf(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += l.toUtf8() + "\r\n";
    return out;
}

TodayFigures tally_of(const QStringList& lines) {
    TodayTally tally;
    tally.feed(crlf(lines));
    return tally.figures();
}

// Adds to the file, creating it if needed. ASSERT_TRUE needs a void function and leaves only this
// helper, so the calling test goes on after a failure here.
void append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(bytes);
}

}  // namespace

TEST(TodayTally, RepliesChatsAndHoursFromTheRobotsLines) {
    // Two quoted replies, one forwarded mini program and one short link make 4 replies. 张三 is
    // answered twice but counts as one chat, which gives 3 chats. One reply falls in hour 9 and
    // three in hour 10.
    const TodayFigures f = tally_of({
        QStringLiteral("[09:00:00] [AUTO] 收到未读: 张三 rid=1.2 文本=在吗"),
        QStringLiteral("[09:00:10] [AUTO] 发送方式: 张三 -> 引用回复"),
        QStringLiteral("[09:30:00] [AUTO] 收到未读: 李 四 会话列表标记=2"),
        QStringLiteral("[10:00:20] [AUTO] 发送方式: 李 四 -> 引用回复"),
        QStringLiteral("[10:05:00] [AUTO] 小程序转发: 张三 <- 素材群"),
        QStringLiteral("[10:06:00] [AUTO] 短链发送: 王五 <- https://x.cn/a"),
        // Not replies: a reply about to be sent, a scan line, the console's own line.
        QStringLiteral("[10:07:00] [AUTO] 发送内容: 您好 -> 引用回复"),
        QStringLiteral("[10:07:01] [AUTO] 会话扫描: 发送方式: 假 -> 引用回复"),
        QStringLiteral("[10:08:00] 已启动: auto_reply_unread"),
    });
    EXPECT_EQ(f.replies_sent, 4);
    EXPECT_EQ(f.chats_answered, 3);
    EXPECT_EQ(f.replies_per_hour[9], 1);
    EXPECT_EQ(f.replies_per_hour[10], 3);
    EXPECT_EQ(f.friend_requests_sent, 0);
    EXPECT_FALSE(f.timed_send_total);
    EXPECT_TRUE(f.failures.isEmpty());
}

TEST(TodayTally, FailuresAreGroupedByReason) {
    // Varying detail after the reason is dropped so that equal causes add up: 打开会话失败: 搜索无结果 counts
    // under 打开会话失败. The two quote failures count together although their details differ, and a
    // timed send failure gets a key of its own whatever its cause.
    const TodayFigures f = tally_of({
        QStringLiteral("[08:00:00] [AUTO] 引用失败: 张三 -> 未找到消息，本条视为非对方消息并跳过"),
        QStringLiteral("[08:01:00] [AUTO] 引用失败: 李四 -> 菜单未出现，本条视为非对方消息并跳过"),
        QStringLiteral("[08:02:00] [AUTO] 发送失败: 王五 -> 打开会话失败: 搜索无结果"),
        QStringLiteral("[08:03:00] [AUTO] 聊天接口调用失败: 王五 -> timeout"),
        QStringLiteral("[08:04:00] 定时群发已启动：好友 3 人，间隔随机 5-10s（单轮发送）"),
        QStringLiteral("[08:04:10] 发送失败 -> 赵六: 未找到好友"),
        QStringLiteral("[08:05:00] [ADD] 添加结果: 行2 手机号=138 结果=失败 原因=手机号格式错误: 位数不对 下一个手机号=139"),
        QStringLiteral("[08:06:00] [ADD] 添加结果: 行3 手机号=13900000000 结果=失败 原因=用户不存在 下一个手机号=无（本轮结束）"),
        QStringLiteral("[08:07:00] [ADD] 添加结果: 行4 手机号=13700000000 结果=失败 原因=用户不存在 下一个手机号=无（本轮结束）"),
    });
    const QMap<QString, int> expected{
        {QStringLiteral("引用失败"), 2},          {QStringLiteral("打开会话失败"), 1},
        {QStringLiteral("聊天接口调用失败"), 1},  {QStringLiteral("群发发送失败"), 1},
        {QStringLiteral("加好友: 手机号格式错误"), 1}, {QStringLiteral("加好友: 用户不存在"), 2},
    };
    EXPECT_EQ(f.failures, expected);
    EXPECT_EQ(f.replies_sent, 0);
    EXPECT_EQ(f.friend_requests_sent, 0);
}

TEST(TodayTally, AContinuedRoundStartsFromWhatWasAlreadySent) {
    // The continued round replaces the count of the one before it: 2 already sent, plus 丙 by its
    // existing mark, plus 丁, gives 4 of 6. 甲 is not added again on top of those 2. The rate limit
    // line counts as a failure without a result line.
    const TodayFigures f = tally_of({
        QStringLiteral("[08:00:00] 定时群发已启动：好友 6 人，间隔随机 5-10s（单轮发送）"),
        QStringLiteral("[08:00:05] 已发送 -> 甲"),
        QStringLiteral("[09:00:00] 继续上次未完成的群发：共 6 人，已发送 2 人，本次发送 4 人，间隔随机 5-10s"),
        QStringLiteral("[09:00:01] 已有发送标记，视为已发送 -> 丙"),
        QStringLiteral("[09:00:09] 已发送 -> 丁"),
        QStringLiteral("[10:00:00] [ADD] 频率限制: 行5 手机号=13800000000 微信提示“操作过于频繁”，已立即停止批量添加"),
    });
    ASSERT_TRUE(f.timed_send_total);
    EXPECT_EQ(*f.timed_send_total, 6);
    EXPECT_EQ(f.timed_send_sent, 4);
    EXPECT_EQ(f.failures, (QMap<QString, int>{{QStringLiteral("加好友: 操作过于频繁"), 1}}));
}

TEST(TodayTally, FriendRequestsAndTheLatestTimedSendRound) {
    const TodayFigures f = tally_of({
        QStringLiteral("[08:00:00] 定时群发已启动：好友 2 人，间隔随机 5-10s（单轮发送）"),
        QStringLiteral("[08:00:05] 已发送 -> 甲"),
        QStringLiteral("[08:00:15] 已发送 -> 乙"),
        QStringLiteral("[11:00:00] 定时群发已启动：好友 5 人，间隔随机 5-10s（单轮发送）"),
        QStringLiteral("[11:00:05] 已发送 -> 甲"),
        QStringLiteral("[11:00:12] 发送失败 -> 乙: 窗口未找到"),
        QStringLiteral("[11:00:20] 已发送 -> 丙"),
        QStringLiteral("[12:00:00] [ADD] 添加结果: 行2 手机号=13800000000 结果=成功 原因=已发送申请 下一个手机号=139"),
        QStringLiteral("[12:01:00] [ADD] 添加结果: 行3 手机号=13900000000 结果=成功 原因=已发送申请 下一个手机号=137"),
        // A contact already: its own figure, no failure.
        QStringLiteral("[12:02:00] [ADD] 添加结果: 行4 手机号=13700000000 结果=已是好友 原因=已是好友 下一个手机号=135"),
        QStringLiteral("[12:03:00] [ADD] 添加结果: 行5 手机号=13500000000 结果=失败 原因=对方隐私设置无法添加 下一个手机号=无（本轮结束）"),
    });
    ASSERT_TRUE(f.timed_send_total);
    EXPECT_EQ(*f.timed_send_total, 5);
    EXPECT_EQ(f.timed_send_sent, 2);
    EXPECT_EQ(f.timed_send_failed, 1);
    EXPECT_EQ(f.friend_requests_sent, 2);
    EXPECT_EQ(f.friends_already, 1);
    EXPECT_EQ(f.failures, (QMap<QString, int>{{QStringLiteral("加好友: 对方隐私设置无法添加"), 1},
                                              {QStringLiteral("群发发送失败"), 1}}));
}

TEST(TodayTally, MedianReplyTime) {
    struct Case {
        const char* name;
        QStringList lines;
        std::optional<double> median;
    };
    // Templates for an incoming message and a reply: %1 is the time and %2 the chat, which pairs
    // the two lines.
    const QString u = QStringLiteral("[%1] [AUTO] 收到未读: %2 rid=1 文本=hi");
    const QString r = QStringLiteral("[%1] [AUTO] 发送方式: %2 -> 引用回复");
    // Waits of 10, 30 and 60 seconds have the middle value 30; waits of 10 and 25 average to 17.5.
    // In the burst the wait is 09:00:00 to 09:00:40, and the reply at 09:00:45 adds none because
    // nothing is waiting any more.
    const std::vector<Case> cases{
        {"no replies", {u.arg("09:00:00", "甲")}, std::nullopt},
        {"odd count", {u.arg("09:00:00", "甲"), r.arg("09:00:10", "甲"), u.arg("09:01:00", "乙"),
                       r.arg("09:01:30", "乙"), u.arg("09:02:00", "丙"), r.arg("09:03:00", "丙")},
         30.0},
        {"even count", {u.arg("09:00:00", "甲"), r.arg("09:00:10", "甲"), u.arg("09:01:00", "乙"),
                        r.arg("09:01:25", "乙")},
         17.5},
        // The wait runs from the oldest message still unanswered, and ends with the reply.
        {"burst in one chat", {u.arg("09:00:00", "甲"), u.arg("09:00:20", "甲"), r.arg("09:00:40", "甲"),
                               r.arg("09:00:45", "甲")},
         40.0},
        // A reply whose message came before the log began has no known wait.
        {"reply without its message", {r.arg("00:00:05", "甲")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the optionals also covers the cases with no median: an empty one equals only
        // another empty one, not 0.
        EXPECT_EQ(tally_of(c.lines).median_reply_s, c.median);
    }
}

TEST(TodayTally, HalfWrittenLastLineWaitsForItsEnd) {
    TodayTally tally;
    const QByteArray line = QStringLiteral("[09:00:10] [AUTO] 发送方式: 张三 -> 引用回复\r\n").toUtf8();
    // Cut inside a multi-byte character and before the line break.
    const int cut = line.indexOf("张") + 1;
    // indexOf gives the byte offset of the character's first byte, so one more leaves the first of
    // its three UTF-8 bytes in the first piece. Decoding each piece separately would spoil the
    // name.
    tally.feed(line.left(cut));
    EXPECT_EQ(tally.figures().replies_sent, 0);
    // The rest of the text without its last two bytes, CR and LF: the line is readable now but
    // must not count yet.
    tally.feed(line.mid(cut, line.size() - cut - 2));
    EXPECT_EQ(tally.figures().replies_sent, 0);
    tally.feed(line.right(2));
    EXPECT_EQ(tally.figures().replies_sent, 1);
    EXPECT_EQ(tally.figures().chats_answered, 1);
}

TEST(TodayLogReader, CountsOnlyTheDaysFileAndReadsAppendsOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Fixed dates passed to poll() keep the test independent of the clock and the time zone.
    const QDate yesterday(2026, 12, 14), today(2026, 12, 15);
    const QString key = QStringLiteral("wxid_shop");
    const QString reply = QStringLiteral("[%1] [AUTO] 发送方式: 张三 -> 引用回复");
    // Around midnight local time: the last lines of yesterday stay in yesterday's file.
    append(TodayLogReader::log_file_for(dir.path(), key, yesterday),
           crlf({reply.arg("23:59:58"), reply.arg("23:59:59")}));
    const QString today_file = TodayLogReader::log_file_for(dir.path(), key, today);
    // The log switch line is not a reply, so this file starts with one reply from two lines.
    append(today_file, crlf({QStringLiteral("[00:00:00] 日志切换: x"), reply.arg("00:00:01")}));

    TodayLogReader reader(dir.path(), key);
    // One reader is asked for two days in turn; the change of day must drop yesterday's 2 replies
    // and start on the other file.
    EXPECT_EQ(reader.poll(yesterday).replies_sent, 2);
    TodayFigures f = reader.poll(today);
    EXPECT_EQ(f.replies_sent, 1);
    EXPECT_EQ(f.replies_per_hour[0], 1);
    EXPECT_EQ(f.replies_per_hour[23], 0);

    // Appended lines are read once, a half-written one when it is complete.
    append(today_file, crlf({reply.arg("01:00:00")}) + reply.arg("01:00:01").toUtf8());
    // Only the complete line is added to the 1 counted before. The second poll finds no new bytes
    // and must give the same figure, since counting from the start again on top would inflate it.
    EXPECT_EQ(reader.poll(today).replies_sent, 2);
    EXPECT_EQ(reader.poll(today).replies_sent, 2);
    // The line break alone completes the line whose text was read by an earlier poll, so that text
    // must have been kept between polls.
    append(today_file, "\r\n");
    f = reader.poll(today);
    EXPECT_EQ(f.replies_sent, 3);
    EXPECT_EQ(f.replies_per_hour[1], 2);

    // A file replaced by a shorter one is counted again from its start.
    ASSERT_TRUE(QFile::remove(today_file));
    // One line is shorter than what was already read, which shows that the file is another one.
    // The count falls from 3 to 1 instead of rising to 4.
    append(today_file, crlf({reply.arg("02:00:00")}));
    EXPECT_EQ(reader.poll(today).replies_sent, 1);

    // No file for the day: nothing yet.
    EXPECT_EQ(reader.poll(QDate(2026, 12, 16)).replies_sent, 0);
}

TEST(TodayTally, DurationsInChinese) {
    // 17.5 rounds up to 18 seconds. 185 is 3 × 60 + 5, with the seconds padded to two digits, and
    // 3720 is one hour and 2 minutes, where seconds are no longer shown. No value gives a dash,
    // unlike a value of 0.
    const std::vector<std::pair<std::optional<double>, QString>> cases{
        {std::nullopt, QStringLiteral("—")},      {0.0, QStringLiteral("0秒")},
        {17.5, QStringLiteral("18秒")},           {185.0, QStringLiteral("3分05秒")},
        {3720.0, QStringLiteral("1小时02分")},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration_zh(seconds), text);
}
