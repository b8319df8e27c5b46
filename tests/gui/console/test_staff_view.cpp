// What the staff see: the run log without developer lines (those go to the debug file), and the
// status line and progress bar each page reads from its robot's lines.
#include "console_fixture.h"
#include "ui/robot_progress.h"
#include "ui/run_log.h"
#include "ui/staff_log.h"
#include "ui/timed_send_page.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QThread>

#include <atomic>

using tallowmere::VirtualClock;
using tallowmere::ui::ProgressView;
using tallowmere::ui::RobotProgress;
using tallowmere::ui::RunLog;
using tallowmere::ui::StaffLine;
using tallowmere::ui::staff_line;

namespace {

const QDateTime NOW(QDate(2026, 3, 14), QTime(9, 30, 0));

TEST(StaffLines, DeveloperTextIsKeptForTheDebugFileOrSaidForStaff) {
    struct Case {
        const char* line;
        StaffLine::Kind kind;
        const char* text;  // nullptr: the line as it came
    };
    const Case cases[] = {
        {"2026-03-14 09:30:00,123 [DEBUG] api.request | headers={'X-Staff-Token': '2a03eb...29e2'}",
         StaffLine::Kind::Debug, nullptr},
        {"[AUTO] 聊天参数: 兼容保留 --bailian-* 参数，但当前统一改走 /client/chat", StaffLine::Kind::Debug, nullptr},
        {"[DEBUG] 窗口类名: mmui::MainWindow", StaffLine::Kind::Debug, nullptr},
        {"[AUTO] 监听状态: 已启动，轮询 2.0s，进入会话后补扫最近2条，按 Ctrl+C 停止", StaffLine::Kind::Show,
         "[AUTO] 监听状态: 已启动，轮询 2.0s，进入会话后补扫最近2条"},
        {"[ADD] 轮询模式: 已开启（按手机号间隔 1200~2100 秒），按 Ctrl+C 停止", StaffLine::Kind::Show,
         "[ADD] 轮询模式: 已开启（按手机号间隔 1200~2100 秒）"},
        {"[ADD] 调度: add_friend 等待微信UI执行权中", StaffLine::Kind::Show,
         "[ADD] 排队: 批量加好友排队等待使用微信窗口（其他任务正在使用）"},
        {"调度: timed_send 获得微信UI执行权，等待 2.0s", StaffLine::Kind::Show, "排队: 好友群发已轮到使用微信窗口（排队 2.0 秒）"},
        {"[ADD] 添加结果: 行2 手机号=138 结果=失败 原因=调度/执行异常: add_friend 等待微信UI执行权超时 下一个手机号=139",
         StaffLine::Kind::Show,
         "[ADD] 添加结果: 行2 手机号=138 结果=失败 原因=调度/执行异常: 批量加好友排队等待微信窗口超时（其他任务一直在使用） "
         "下一个手机号=139"},
        {"[AUTO] 发送方式: 张三 -> 引用回复", StaffLine::Kind::Show, nullptr},
    };
    for (const Case& c : cases) {
        const StaffLine got = staff_line(QString::fromUtf8(c.line));
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.text, QString::fromUtf8(c.text ? c.text : c.line)) << c.line;
    }
}

class StaffRunLog : public ConsoleTest {};

TEST_F(StaffRunLog, TheServiceClientsDebugLinesGoToTheDebugFileOnly) {
    account->set(QStringLiteral("wxid_shop01"));
    auto clock = std::make_shared<VirtualClock>(QDateTime(QDate(2026, 3, 14), QTime(9, 30, 5)).toMSecsSinceEpoch() / 1000.0);
    QPlainTextEdit view;
    RunLog log(&view, clock, services.lookup_account);
    log.append_log(QStringLiteral("2026-03-14 09:30:05,001 [DEBUG] api.request | headers={'X-Staff-Token': '2a03eb...29e2'}\n"
                                  "[AUTO] 收到未读: 张三 rid=(1,2)"));
    log.append_debug(QStringLiteral("已启动: auto_reply_unread --reply 你好"));
    log.flush_all();
    const QStringList shown{QStringLiteral("[09:30:05] [AUTO] 收到未读: 张三 rid=(1,2)")};
    EXPECT_EQ(view.toPlainText().split('\n', Qt::SkipEmptyParts), shown);
    EXPECT_EQ(file_lines(log.log_file_path()), shown);
    EXPECT_EQ(log.debug_file_path(), QDir(log.log_dir()).filePath(QStringLiteral("2026-03-14_wxid_shop01.debug.log")));
    EXPECT_EQ(file_lines(log.debug_file_path()),
              (QStringList{QStringLiteral("[09:30:05] 2026-03-14 09:30:05,001 [DEBUG] api.request | headers={'X-Staff-Token': "
                                          "'2a03eb...29e2'}"),
                           QStringLiteral("[09:30:05] 已启动: auto_reply_unread --reply 你好")}));
}

ProgressView after(RobotProgress& p, const QStringList& lines) {
    for (const QString& line : lines) p.feed(line, NOW);
    return p.view();
}

TEST(RobotProgress, TimedSendFromScheduleToTheEndOfTheRound) {
    RobotProgress p(RobotProgress::Kind::TimedSend);
    EXPECT_EQ(p.view().status, QStringLiteral("未运行"));
    p.scheduled(QDateTime(NOW.date().addDays(1), QTime(6, 0)), NOW, 3);
    EXPECT_EQ(p.view().status, QStringLiteral("等待 明天 06:00 开始（3 人）"));
    // Another run's lines while it waits are not its own.
    EXPECT_EQ(after(p, {QStringLiteral("调度: timed_send 等待微信UI执行权中")}).status,
              QStringLiteral("等待 明天 06:00 开始（3 人）"));
    p.started();
    ProgressView v = after(p, {QStringLiteral("定时群发已启动：好友 3 人，间隔随机 5-10s（单轮发送）"),
                               QStringLiteral("已发送 -> 张三"), QStringLiteral("发送失败 -> 李四: 未找到")});
    EXPECT_EQ(v.status, QStringLiteral("正在发送 2/3，失败 1"));
    EXPECT_TRUE(v.running);
    EXPECT_EQ(v.done, 2);
    EXPECT_EQ(v.total, 3);
    v = after(p, {QStringLiteral("已发送 -> 王五"), QStringLiteral("定时群发全部发送完成，已自动停止")});
    p.finished(0);
    EXPECT_EQ(p.view().status, QStringLiteral("已完成 3，失败 1"));

    RobotProgress stopped(RobotProgress::Kind::TimedSend);
    stopped.started();
    after(stopped, {QStringLiteral("定时群发已启动：好友 50 人，间隔随机 5-10s（单轮发送）"), QStringLiteral("已发送 -> 甲"),
                    QStringLiteral("定时群发已手动停止")});
    stopped.finished(0);
    EXPECT_EQ(stopped.view().status, QStringLiteral("已停止（已按“停止群发”停止） 1/50，失败 0"));
}

TEST(RobotProgress, AddFriendWaitsCountsOutcomesAndSaysWhyItStopped) {
    RobotProgress p(RobotProgress::Kind::AddFriend);
    p.started();
    ProgressView first = after(p, {QStringLiteral("[ADD] 首次执行等待: 600.0 秒后开始第一个手机号")});
    EXPECT_EQ(first.status, QStringLiteral("等待 09:40 开始第一个号码"));
    EXPECT_FALSE(first.running);  // an empty bar, not a busy one
    ProgressView v = after(p, {QStringLiteral("[ADD] 待添加: 本轮 4 个号码（表中共 5 个，之前已处理 1 个）"),
                               QStringLiteral("[ADD] 添加结果: 行2 手机号=138 结果=成功 原因=已提交好友申请 下一个手机号=139"),
                               QStringLiteral("[ADD] 号码间隔: 1500.0 秒后继续下一个手机号")});
    EXPECT_EQ(v.status, QStringLiteral("正在添加 1/4，下一个 09:55"));
    EXPECT_EQ(v.total, 4);
    v = after(p, {QStringLiteral("[ADD] 添加结果: 行3 手机号=139 结果=已是好友 原因=已是好友 下一个手机号=137"),
                  QStringLiteral("[ADD] 添加结果: 行4 手机号=137 结果=失败 原因=未找到该用户 下一个手机号=136")});
    EXPECT_EQ(v.status, QStringLiteral("正在添加 3/4，已是好友 1，失败 1"));
    after(p, {QStringLiteral("[ADD] 频率限制: 行5 手机号=136 微信提示“操作过于频繁”，已立即停止批量添加"),
              QStringLiteral("[ADD] 轮询模式: 微信提示操作过于频繁，自动结束。结果文件 a.xlsx")});
    p.finished(0);
    EXPECT_EQ(p.view().status, QStringLiteral("已停止（微信提示操作过于频繁） 3/4，已是好友 1，失败 1"));

    RobotProgress whole(RobotProgress::Kind::AddFriend);
    whole.started();
    after(whole, {QStringLiteral("[ADD] 待添加: 本轮 1 个号码（表中共 1 个，之前已处理 0 个）"),
                  QStringLiteral("[ADD] 添加结果: 行2 手机号=138 结果=成功 原因=已提交好友申请 下一个手机号=无（本轮结束）"),
                  QStringLiteral("[ADD] 轮询模式: Excel 当前号码已处理完毕，自动结束。结果文件 a.xlsx")});
    whole.finished(0);
    EXPECT_EQ(whole.view().status, QStringLiteral("已完成 1"));
}

TEST(RobotProgress, FriendListCountsTheContactWalk) {
    RobotProgress p(RobotProgress::Kind::FriendList);
    p.started();
    EXPECT_EQ(p.view().status, QStringLiteral("正在读取好友…"));
    EXPECT_EQ(after(p, {QStringLiteral("读取通讯录: 15/300")}).status, QStringLiteral("正在读取好友 15/300"));
    after(p, {QStringLiteral("好友列表加载完成，共 298 人")});
    p.finished(0);
    EXPECT_EQ(p.view().status, QStringLiteral("已加载 298 人"));
}

bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(10);
    return done();
}

// The page's strip follows a round as the user sees it: waiting, sending with its bar, done.
TEST(TimedSendPageProgress, TheStripShowsTheWaitTheRoundAndItsEnd) {
    using tallowmere::ui::TimedSendPage;
    QTemporaryDir dir;
    std::atomic<int> step{0};
    TimedSendPage::Hooks hooks;
    hooks.current_wxid = [] { return QStringLiteral("wxid_shop01"); };
    hooks.cached_names = [](const QString&) { return QStringList{"张三", "李四"}; };
    hooks.avatar_index_path = [&dir](const QString&) { return dir.filePath("index.json"); };
    hooks.progress_path = [&dir](const QString&) { return dir.filePath("progress.json"); };
    hooks.now = [] { return NOW; };
    hooks.loop = [&step](const QStringList& friends, const QString&, double, double, tallowmere::StopToken stop,
                         const tallowmere::ui::LineFn& log) {
        log(QStringLiteral("定时群发已启动：好友 %1 人，间隔随机 5-10s（单轮发送）").arg(friends.size()));
        log(QStringLiteral("已发送 -> %1").arg(friends[0]));
        step = 1;
        while (step == 1 && !stop.stop_requested()) QThread::msleep(5);
        log(QStringLiteral("已发送 -> %1").arg(friends[1]));
        log(QStringLiteral("定时群发全部发送完成，已自动停止"));
        return 0;
    };
    TimedSendPage page(hooks);
    page.load_friend_list_from_cache_on_startup();
    QLabel* status = page.send_progress_strip()->status_label();
    QProgressBar* bar = page.send_progress_strip()->bar();
    EXPECT_EQ(status->text(), QStringLiteral("未运行"));
    page.check_all_friends();
    page.start_time_edit()->setText(QStringLiteral("06:00"));
    page.start_timed_send();
    EXPECT_EQ(status->text(), QStringLiteral("等待 明天 06:00 开始（2 人）"));
    page.trigger_timed_send_worker();
    ASSERT_TRUE(wait_for([&] { return status->text() == QStringLiteral("正在发送 1/2，失败 0"); })) << status->text().toStdString();
    EXPECT_EQ(bar->maximum(), 2);
    EXPECT_EQ(bar->value(), 1);
    step = 2;
    ASSERT_TRUE(wait_for([&] { return page.start_button()->isEnabled(); }));
    EXPECT_EQ(status->text(), QStringLiteral("已完成 2，失败 0"));
    EXPECT_EQ(bar->value(), 2);
}

}  // namespace
