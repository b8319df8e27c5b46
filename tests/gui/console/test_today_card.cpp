// The "今日概览" card on the console's first page: the figures of the account's log of today, and
// lines logged while the console runs reaching the card without a click.
#include "console_fixture.h"
#include "client_api/client.h"
#include "ui/main_window.h"
#include "ui/run_log.h"
#include "ui/today_card.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>

using namespace tallowmere::ui;
using quaystone::QuaystoneClient;
using tallowmere::VirtualClock;

namespace {

// A label that can't be found yields text naming it, so a comparison fails with the missing
// object's name instead of dereferencing null.
QString label_text(QWidget& root, const char* name) {
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// Times carry no date, so the day comes from the file these lines are written to. The three
// replies follow their messages by 12 s, 40 s and 185 s, which makes the median 40 s, and go to
// two friends, one of them twice. The round names 4 friends and reaches two, one sent and one
// failed, hence the expected 2/4.
const QStringList FIXTURE{
    QStringLiteral("[09:00:00] [AUTO] 收到未读: 张三 rid=1 文本=在吗"),
    QStringLiteral("[09:00:12] [AUTO] 发送方式: 张三 -> 引用回复"),
    QStringLiteral("[09:10:00] [AUTO] 收到未读: 李四 rid=2 文本=多少钱"),
    QStringLiteral("[09:10:40] [AUTO] 发送方式: 李四 -> 引用回复"),
    QStringLiteral("[10:20:00] [AUTO] 收到未读: 张三 rid=3 文本=好的"),
    QStringLiteral("[10:23:05] [AUTO] 发送方式: 张三 -> 引用回复"),
    QStringLiteral("[10:30:00] [AUTO] 引用失败: 王五 -> 未找到消息，本条视为非对方消息并跳过"),
    QStringLiteral("[11:00:00] 定时群发已启动：好友 4 人，间隔随机 5-10s（单轮发送）"),
    QStringLiteral("[11:00:06] 已发送 -> 甲"),
    QStringLiteral("[11:00:14] 发送失败 -> 乙: 未找到好友"),
    QStringLiteral("[11:30:00] [ADD] 添加结果: 行2 手机号=13800000000 结果=成功 原因=已发送 下一个手机号=无（本轮结束）"),
};

}  // namespace

TEST_F(ConsoleTest, TheTodayCardShowsTheFiguresOfTodaysLogAndFollowsNewLines) {
    account->set(QStringLiteral("wxid_shop01"));
    // Local noon, in seconds, fixes today as 14 March and leaves hour 12 free of fixture replies.
    const double noon = QDateTime(QDate(2026, 3, 14), QTime(12, 0, 0)).toMSecsSinceEpoch() / 1000.0;
    auto clock = std::make_shared<VirtualClock>(noon);
    services.clock = clock;
    auto st = settings();
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    MainWindow w(client, *st, std::nullopt, std::nullopt, services);
    RunLog& log = w.run_log();
    // The account must be known before the log paths are used, since the file names carry its
    // wxid.
    ASSERT_TRUE(log.wait_for_lookup(5000));
    ASSERT_EQ(log.current_wxid(), "wxid_shop01");

    // Yesterday's file does not count.
    QDir().mkpath(log.log_dir());
    const QString yesterday = QDir(log.log_dir()).filePath(QStringLiteral("2026-03-13_wxid_shop01.log"));
    {
        QFile f(yesterday);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Counting this line would give 4 replies and 3 chats, so the wait for exactly 3 replies
        // would time out.
        f.write(QStringLiteral("[23:59:59] [AUTO] 发送方式: 钱七 -> 引用回复\r\n").toUtf8());
    }
    {
        QFile f(log.log_file_path());
        // Append keeps whatever the window has already logged today.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write((FIXTURE.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    }

    TodayCard& card = w.today_card();
    card.refresh();
    // The figures may arrive after refresh() returns, so the labels are read only once the reply
    // count is right.
    ASSERT_TRUE(wait_until([&] { return card.figures().replies_sent == 3; }));
    const std::vector<std::pair<const char*, QString>> shown{
        {"todayReplies", QStringLiteral("3")},
        {"todayChats", QStringLiteral("2")},
        {"todayMedian", QStringLiteral("40秒")},  // 12 s, 40 s, 3 min 05 s
        {"todayFriendRequests", QStringLiteral("1")},
        {"todayTimedSend", QStringLiteral("2/4")},
        {"todayFailuresTotal", QStringLiteral("2")},
        {"todayFailures", QStringLiteral("失败原因：引用失败 1 · 群发发送失败 1")},
    };
    for (const auto& [name, text] : shown) EXPECT_EQ(label_text(w, name), text) << name;
    EXPECT_TRUE(w.findChild<QLabel*>(QStringLiteral("todayFailures"))->property("alert").toBool());
    auto* sparkline = w.findChild<HourSparkline*>(QStringLiteral("todaySparkline"));
    ASSERT_NE(sparkline, nullptr);
    std::array<int, 24> hours{};
    // Slots are hours of the day: replies at 09:00 and 09:10, then one at 10:23. The failed quote
    // at 10:30 adds nothing.
    hours[9] = 2;
    hours[10] = 1;
    EXPECT_EQ(sparkline->counts(), hours);

    // A reply the robot logs now reaches the card on the card's own refresh.
    w.append_log(QStringLiteral("[AUTO] 收到未读: 赵六 rid=9 文本=你好"));
    clock->advance(20.0);
    w.append_log(QStringLiteral("[AUTO] 发送方式: 赵六 -> 引用回复"));
    // No refresh() call here: the card gets three of its own periods to turn 3 replies into 4.
    ASSERT_TRUE(wait_until([&] { return label_text(w, "todayReplies") == QStringLiteral("4"); },
                           3 * TodayCard::REFRESH_MS));
    EXPECT_EQ(label_text(w, "todayChats"), QStringLiteral("3"));
    EXPECT_EQ(sparkline->counts()[12], 1);
}
