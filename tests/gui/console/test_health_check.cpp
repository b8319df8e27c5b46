// "体检" and the health check before auto-reply starts, against `wechat-sim serve` and the service
// on loopback: a broken world is reported item by item and the start is refused with the report;
// once mended the start goes on.
#include "sim_console_fixture.h"

#include "client_api/client.h"
#include "common/app_paths.h"
#include "common/json_file.h"
#include "ui/main_window.h"
#include "ui/robot_process.h"
#include "ui/run_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace tallowmere::ui;
using quaystone::QuaystoneClient;

namespace {

class HealthCheckConsoleTest : public SimConsoleTest {
protected:
    static bool logged(MainWindow& w, const QString& line, int timeout_ms = 30000) {
        return wait_until([&] { return log_of(w).contains(QStringLiteral("] ") + line); }, timeout_ms);
    }
    static QString claim_path() {
        return QDir(tallowmere::get_app_subdir(QStringLiteral("scheduler"))).filePath(QStringLiteral("runtime_auto_reply.json"));
    }
};

bool box_with(const MessageBoxes& boxes, const QString& title, const QString& part) {
    for (const QString& seen : boxes.seen)
        if (seen.startsWith(title + QLatin1Char('|')) && seen.contains(part)) return true;
    return false;
}

}  // namespace

TEST_F(HealthCheckConsoleTest, AnotherInstanceRefusesTheStartWithTheReportAndTheStartGoesOnOnceItIsGone) {
    start_server();
    start_sim(R"({"account": {"wxid": "wxid_shop2024a1"},
                 "window": {"left": 700, "top": 140, "width": 1000, "height": 760},
                 "chats": [{"name": "王阿姨", "history": [{"from": "self", "text": "阿姨好", "ago": 600}]}],
                 "open_chat": "王阿姨"})");
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    client.login(PHONE_A, PASSWORD);
    // An auto-reply robot of another console (this process stands in for it: its pid is alive).
    const qint64 other = QCoreApplication::applicationPid();
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    ASSERT_TRUE(tallowmere::write_json_atomic(
        claim_path(), tallowmere::ordered_json{{"task_type", "auto_reply"}, {"owner_id", "auto_reply:1:00aa11bb"},
                                               {"label", "poll"}, {"pid", other}, {"claimed_at", now},
                                               {"heartbeat", now}}));
    auto w = std::make_unique<MainWindow>(client, *st, std::nullopt, nlohmann::ordered_json{{"nickname", "门店"}},
                                          services);
    w->show();
    MessageBoxes boxes;

    // "体检" alone: every item in the log, the failed one in the box with what to do.
    ASSERT_TRUE(w->health_button()->isEnabled());
    QTest::mouseClick(w->health_button(), Qt::LeftButton);
    const QString failed_line = QStringLiteral("✗ 机器人实例: 已有另一个自动回复机器人在运行（pid=%1）").arg(other);
    ASSERT_TRUE(wait_until([&] { return box_with(boxes, QStringLiteral("体检未通过"), failed_line); }))
        << boxes.seen.join('\n').toStdString() << log_of(*w).toStdString();
    EXPECT_TRUE(box_with(boxes, QStringLiteral("体检未通过"), QStringLiteral("停止自动化")));
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 ✓ 微信登录: 已登录")));
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 ✓ 发送按钮: 找到“发送”按钮")));
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 ✓ 服务登录: 登录有效")));
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 ") + failed_line));
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 体检结论: 未通过（1 项需要处理）")));
    ASSERT_TRUE(wait_until([&] { return w->health_button()->isEnabled(); }));

    // "启动服务": readiness passes, the health check does not: refused with the report.
    boxes.seen.clear();
    QTest::mouseClick(w->start_button(), Qt::LeftButton);
    ASSERT_TRUE(logged(*w, QStringLiteral("体检未通过，已取消自动回复启动"))) << log_of(*w).toStdString();
    EXPECT_TRUE(logged(*w, QStringLiteral("微信状态检测通过，版本=4.1.8")));
    EXPECT_TRUE(box_with(boxes, QStringLiteral("体检未通过"), failed_line)) << boxes.seen.join('\n').toStdString();
    EXPECT_FALSE(w->auto_reply_running());
    EXPECT_FALSE(log_of(*w).contains(QStringLiteral("自动回复已启动")));
    EXPECT_FALSE(log_of(*w).contains(QStringLiteral("启动服务前置: 尝试启动微信停靠")));
    EXPECT_TRUE(wait_until([&] { return w->start_button()->isEnabled(); }));
    EXPECT_FALSE(w->stop_button()->isEnabled());

    // The other robot has gone: the check passes and the robot starts.
    ASSERT_TRUE(QFile::remove(claim_path()));
    boxes.seen.clear();
    QTest::mouseClick(w->start_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return w->auto_reply_running(); }, 60000)) << log_of(*w).toStdString();
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 体检结论: 通过")));
    EXPECT_FALSE(box_with(boxes, QStringLiteral("体检未通过"), QString()));

    // While it runs, "体检" counts the console's own robot as no other instance.
    ASSERT_TRUE(wait_until([&] { return QFile::exists(claim_path()); }, 30000));
    QTest::mouseClick(w->health_button(), Qt::LeftButton);
    EXPECT_TRUE(logged(*w, QStringLiteral("体检 ✓ 机器人实例: 本控制台的自动回复正在运行（pid=%1）")
                               .arg(w->auto_process()->pid()), 60000))
        << log_of(*w).toStdString();
    w->stop_auto_reply();
    EXPECT_TRUE(wait_until([&] { return !w->auto_reply_running(); }, 30000));
}
