// The run log: lines in the view and the account's file, the day's roll-over on a virtual clock,
// account switches only when the account lookup confirms them, the bounded view, clearing.
#include "console_fixture.h"
#include "ui/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using tallowmere::VirtualClock;
using tallowmere::ui::RunLog;

namespace {

// Seconds since the epoch of a local time on 2026-03-14.
double local_time(int h, int m, int s) {
    // The time is taken as local, so the [09:30:05] stamps expected below hold in whatever time
    // zone the test runs.
    return QDateTime(QDate(2026, 3, 14), QTime(h, m, s)).toMSecsSinceEpoch() / 1000.0;
}

// Appended lines may still be waiting to be shown, so they are flushed before the view is read.
// Empty parts are skipped because an empty view would otherwise count as one empty line.
QStringList view_lines(RunLog& log, const QPlainTextEdit& view) {
    log.flush_all();
    return view.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// make_log() takes whatever clock holds when it is called, so a test that needs another time must
// replace the clock, and set the account, before it makes the log.
class RunLogTest : public ConsoleTest {
protected:
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(local_time(9, 30, 5));
    QPlainTextEdit view;

    std::unique_ptr<RunLog> make_log() {
        services.clock = clock;
        return std::make_unique<RunLog>(&view, clock, services.lookup_account);
    }
    // The key appears twice, as folder and in the file name, for example
    // logs/wxid_shop01/2026-03-14_wxid_shop01.log.
    QString log_path(const QString& key, const QString& date) const {
        return QDir(app_root()).filePath(QStringLiteral("logs/%1/%2_%1.log").arg(key, date));
    }
};

}  // namespace

TEST_F(RunLogTest, LinesAreTrimmedStampedAndWrittenToTheUnknownAccountsFileWithoutWeChat) {
    account->set(QString());
    auto log = make_log();
    EXPECT_EQ(log->current_wxid(), "unknown_wxid");
    EXPECT_EQ(log->log_file_path(), log_path("unknown_wxid", "2026-03-14"));

    // One call may carry several lines: each is trimmed and stamped on its own, and blank ones
    // vanish. The second call holds only spaces and so adds nothing to the view or the file.
    log->append_log(QStringLiteral("a\n\n   b  \r\n"));
    log->append_log(QStringLiteral("   "));
    const QStringList expected{QStringLiteral("[09:30:05] a"), QStringLiteral("[09:30:05] b")};
    EXPECT_EQ(view_lines(*log, view), expected);
    EXPECT_EQ(file_lines(log->log_file_path()), expected);
}

TEST_F(RunLogTest, TheFirstAppendAfterMidnightOpensTheNewDaysFileWithTheSwitchLine) {
    account->set(QStringLiteral("wxid_shop01"));
    clock = std::make_shared<VirtualClock>(local_time(23, 59, 59));
    auto log = make_log();
    EXPECT_EQ(log->current_wxid(), "wxid_shop01");
    log->append_log(QStringLiteral("晚上好"));
    // 23:59:59 plus two seconds is 00:00:01 on the 15th. The next append has to notice the new
    // date, open that day's file and put the switch line ahead of its own text.
    clock->advance(2.0);
    log->append_log(QStringLiteral("早上好"));

    EXPECT_EQ(file_lines(log_path("wxid_shop01", "2026-03-14")), QStringList{QStringLiteral("[23:59:59] 晚上好")});
    const QString next = log_path("wxid_shop01", "2026-03-15");
    EXPECT_EQ(log->log_file_path(), next);
    EXPECT_EQ(file_lines(next), (QStringList{QStringLiteral("[00:00:01] 日志切换: ") + QDir::toNativeSeparators(next),
                                             QStringLiteral("[00:00:01] 早上好")}));
}

TEST_F(RunLogTest, AWxidInALineSwitchesTheLogOnlyWhenTheAccountLookupConfirmsIt) {
    account->set(QStringLiteral("wxid_shop01"));
    auto log = make_log();
    QSignalSpy changed(log.get(), &RunLog::account_changed);
    const QString first = log->log_file_path();

    // A friend's id in a request line: looked up, not confirmed, nothing moves.
    log->append_log(QStringLiteral("[ADD] 好友请求: wxid_friend9 已发送"));
    ASSERT_TRUE(log->wait_for_lookup(5000));
    EXPECT_EQ(log->current_wxid(), "wxid_shop01");
    EXPECT_EQ(changed.count(), 0);

    // The logged-in account really changed: the line names it and the lookup agrees.
    account->set(QStringLiteral("wxid_shop02"));
    log->append_log(QStringLiteral("[AUTO] 当前账号: wxid_shop02。"));
    ASSERT_TRUE(log->wait_for_lookup(5000));
    EXPECT_EQ(log->current_wxid(), "wxid_shop02");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "wxid_shop02");
    const QString second = log_path("wxid_shop02", "2026-03-14");
    EXPECT_EQ(log->log_file_path(), second);
    EXPECT_EQ(file_lines(second), QStringList{QStringLiteral("[09:30:05] 日志切换: ") + QDir::toNativeSeparators(second)});
    EXPECT_EQ(file_lines(first), (QStringList{QStringLiteral("[09:30:05] [ADD] 好友请求: wxid_friend9 已发送"),
                                              QStringLiteral("[09:30:05] [AUTO] 当前账号: wxid_shop02。")}));

    // A failing lookup keeps the last good account.
    account->set(QString(), true);
    log->refresh_log_file_by_wxid();
    ASSERT_TRUE(log->wait_for_lookup(5000));
    EXPECT_EQ(log->current_wxid(), "wxid_shop02");

    // WeChat closed (the lookup answers "nobody"): no other account, so the log (and the rules)
    // stay with the account seen last, without a switch.
    EXPECT_EQ(log->account_source(), RunLog::AccountSource::WeChat);
    account->set(QString());
    log->refresh_log_file_by_wxid();
    ASSERT_TRUE(log->wait_for_lookup(5000));
    EXPECT_EQ(log->current_wxid(), "wxid_shop02");
    EXPECT_EQ(log->account_source(), RunLog::AccountSource::LastSeen);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(RunLogTest, AccountKeysAndWxidsInText) {
    // An id runs on through letters, digits, "_" and "-" and ends at the first other character,
    // here a full stop, a space or a comma. Of two ids in one text the first is taken.
    const struct {
        const char* text;
        const char* key;  // nullptr: no wxid
    } cases[] = {
        {"wxid_ab12。后面", "wxid_ab12"},
        {"好友 wxid_A-b_9 请求", "wxid_A-b_9"},
        {"id=wxid_x1,wxid_y2", "wxid_x1"},
        {"没有账号", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = RunLog::extract_wxid_from_text(QString::fromUtf8(c.text));
        if (c.key)
            EXPECT_EQ(got.value_or(QStringLiteral("<none>")), QString::fromUtf8(c.key)) << c.text;
        else
            EXPECT_FALSE(got.has_value()) << c.text;
    }
    // Characters unfit for a file name go, and so do the underscores at the ends, which leaves x.
    // When nothing is left, the unknown account's key stands in, so the piece is not empty.
    EXPECT_EQ(RunLog::sanitize_file_piece(QStringLiteral("__微信 号!!x__")), "x");
    EXPECT_EQ(RunLog::sanitize_file_piece(QStringLiteral("。。")), "unknown_wxid");
}

TEST_F(RunLogTest, TheViewKeepsTheNewestLinesTheFileKeepsAll) {
    account->set(QString());
    auto log = make_log();
    const int total = RunLog::VIEW_LINE_LIMIT + 250;
    for (int i = 1; i <= total; ++i) log->append_log(QStringLiteral("行 %1").arg(i));
    log->flush_all();
    EXPECT_EQ(view.blockCount(), RunLog::VIEW_LINE_LIMIT);
    EXPECT_EQ(view.document()->lastBlock().text(), QStringLiteral("[09:30:05] 行 %1").arg(total));
    EXPECT_EQ(view.document()->firstBlock().text(), QStringLiteral("[09:30:05] 行 251"));
    EXPECT_EQ(file_lines(log->log_file_path()).size(), total);
}

TEST_F(RunLogTest, ClearingLeavesOneLineInTheViewAndTheFileIntact) {
    account->set(QString());
    auto log = make_log();
    log->append_log(QStringLiteral("第一行"));
    log->append_log(QStringLiteral("第二行"));
    // Clearing empties the view and then logs a line of its own, which is why the view ends with
    // one line and the file with three.
    log->clear_log_output();
    EXPECT_EQ(view_lines(*log, view), QStringList{QStringLiteral("[09:30:05] 日志已清空")});
    EXPECT_EQ(file_lines(log->log_file_path()),
              (QStringList{QStringLiteral("[09:30:05] 第一行"), QStringLiteral("[09:30:05] 第二行"),
                           QStringLiteral("[09:30:05] 日志已清空")}));
}

TEST_F(RunLogTest, NothingIsAppendedThroughALinkInPlaceOfTheLogFiles) {
    account->set(QString());
    auto log = make_log();
    const QString target = QDir(app_root()).filePath(QStringLiteral("someone_elses.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep\n");
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log->log_file_path()).absolutePath()));
    ASSERT_TRUE(QFile::link(target, log->log_file_path()));
    ASSERT_TRUE(QFile::link(target, log->debug_file_path()));
    log->append_log(QStringLiteral("GUI日志文件: x"));
    log->append_debug(QStringLiteral("debug line"));
    log->flush_all();
    EXPECT_EQ(view_lines(*log, view), QStringList{QStringLiteral("[09:30:05] GUI日志文件: x")});
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep\n"));
}
