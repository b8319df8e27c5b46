// The console runs the robots against `wechat-sim serve` and the service on loopback: the
// readiness checks before auto-reply, the open-WeChat robot and the Narrator wait, the auto-reply
// child process started, followed by the dock, and stopped.
#include "sim_console_fixture.h"

#include "client_api/client.h"
#include "common/app_paths.h"
#include "common/clock.h"
#include "common/json_file.h"
#include "ui/api_heartbeat.h"
#include "ui/console_timer.h"
#include "ui/in_process_robots.h"
#include "ui/main_window.h"
#include "ui/narrator_wait.h"
#include "ui/robot_process.h"
#include "ui/run_log.h"
#include "ui/wechat_dock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>


using namespace tallowmere::ui;
using quaystone::QuaystoneClient;

namespace {

const char* const READY_WORLD = R"({
  "account": {"wxid": "wxid_shop2024a1", "nickname": "小店老板"},
  "window": {"left": 700, "top": 140, "width": 1000, "height": 760},
  "chats": [{"name": "王阿姨", "unread": 1, "history": [{"from": "peer", "text": "请问几点开门", "ago": 30}]}]
})";

class RobotControlTest : public SimConsoleTest {
protected:
    std::unique_ptr<MainWindow> open(QuaystoneClient& client) {
        auto w = std::make_unique<MainWindow>(client, *st, std::nullopt, nlohmann::ordered_json{{"nickname", "门店"}},
                                              services);
        w->show();
        return w;
    }
    static bool logged(MainWindow& w, const QString& line, int timeout_ms = 20000) {
        return wait_until([&] { return log_of(w).contains(QStringLiteral("] ") + line); }, timeout_ms);
    }
    // A line of the debug file beside the log (command lines go there, not to the view).
    static bool debug_logged(MainWindow& w, const QString& line, int timeout_ms = 20000) {
        return wait_until([&] {
            for (const QString& l : file_lines(w.run_log().debug_file_path()))
                if (l.contains(QStringLiteral("] ") + line)) return true;
            return false;
        }, timeout_ms);
    }
    static void press_start(MainWindow& w) {
        ASSERT_TRUE(w.start_button()->isEnabled());
        QTest::mouseClick(w.start_button(), Qt::LeftButton);
    }
    bool auto_reply_started(MainWindow& w) {
        return wait_until([&] { return w.auto_reply_running(); }, 20000);
    }
    static bool ended(MainWindow& w) {
        return wait_until([&] { return !w.auto_reply_running() && w.start_button()->isEnabled(); }, 20000);
    }
};

}  // namespace

TEST_F(RobotControlTest, FromWeChatNotRunningThroughItsChecksToAnAnswerAndAnOrderlyStop) {
    start_server();
    start_sim(R"({"account": {"wxid": "wxid_shop2024a1"}, "state": {"running": false},
                 "window": {"left": 700, "top": 140, "width": 1000, "height": 760},
                 "chats": [{"name": "王阿姨", "history": [{"from": "self", "text": "阿姨好", "ago": 600}]}]})");
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    client.login(PHONE_A, PASSWORD);
    auto w = open(client);
    MessageBoxes boxes;

    // Not running: the warning, the open-WeChat robot in-process (it cannot help: code 2), the
    // request to press again; WeChat is neither started nor ended, Narrator stays off.
    press_start(*w);
    ASSERT_TRUE(logged(*w, "打开微信已结束（退出码 2）"));
    EXPECT_TRUE(boxes.saw("未找到微信", "请先打开并登录微信，再启动自动回复。"));
    const QString log = log_of(*w);
    const int before = log.indexOf(QStringLiteral("] 启动服务前置: 尝试打开微信窗口"));
    const int robot = log.indexOf(QStringLiteral("] 打开微信已启动"));
    const int wait_line = log.indexOf(QStringLiteral("] 启动服务前置: 微信尚未就绪，请等待微信打开并登录后再次点击“启动服务”"));
    EXPECT_TRUE(before >= 0 && robot > before && wait_line > robot) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] 打开微信主窗口: 失败: 微信未启动")));
    EXPECT_EQ(w->pos(), QPoint(20, 20));
    EXPECT_FALSE(w->auto_reply_running());
    EXPECT_FALSE(sim->state()["running"].get<bool>());

    // The user starts WeChat; the login and version checks come next, each with its warning.
    sim->ctl({"set", "--running", "true", "--logged-in", "false"});
    ASSERT_TRUE(wait_until([&] { return w->start_button()->isEnabled() && !w->open_window_running(); }));
    press_start(*w);
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("微信未登录")); }));
    EXPECT_TRUE(boxes.saw("微信未登录", "请先登录微信，再启动自动回复。"));
    ASSERT_TRUE(logged(*w, "打开微信已结束（退出码 2）"));

    sim->ctl({"set", "--logged-in", "true", "--version", "4.1.7.99"});
    ASSERT_TRUE(wait_until([&] { return w->start_button()->isEnabled() && !w->open_window_running(); }));
    press_start(*w);
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("微信版本过低")); }));
    EXPECT_TRUE(boxes.saw("微信版本过低",
                          "当前微信版本为 4.1.7.99，自动回复要求微信版本不低于 4.1.8。\n请升级微信后再启动。"));
    EXPECT_TRUE(logged(*w, "微信版本过低: 当前=4.1.7.99，要求>=4.1.8"));
    ASSERT_TRUE(logged(*w, "打开微信已结束（退出码 0）"));
    EXPECT_FALSE(w->auto_reply_running());

    // Ready: the child runs with the default reply, docked beside WeChat, and answers.
    sim->ctl({"set", "--version", "4.1.8.0"});
    ASSERT_TRUE(wait_until([&] { return w->start_button()->isEnabled() && !w->open_window_running(); }));
    w->reply_field()->setText(QStringLiteral("   "));
    press_start(*w);
    ASSERT_TRUE(auto_reply_started(*w)) << log_of(*w).toStdString();
    EXPECT_TRUE(logged(*w, "微信状态检测通过，版本=4.1.8"));
    EXPECT_TRUE(debug_logged(*w, "已启动: auto_reply_unread --reply 我已收到你的消息，稍后给你详细回复。"));
    EXPECT_FALSE(w->start_button()->isEnabled());
    EXPECT_TRUE(w->stop_button()->isEnabled());
    EXPECT_TRUE(w->dock().running());
    EXPECT_TRUE(logged(*w, "[AUTO] 系统平台: "));

    sim->ctl({"incoming", "--chat", "王阿姨", "--text", "请问几点开门"});
    ASSERT_TRUE(wait_until([&] {
        const auto t = sim->ctl({"transcript", "--chat", "王阿姨"});
        return t.is_array() && !t.empty() && t.back()["from"] == "self" && t.back()["text"] != "阿姨好";
    }, 60000)) << log_of(*w).toStdString();

    // Stop between two cycles: through the stop request on the runtime claim, code 0, memory
    // files whole.
    ASSERT_TRUE(logged(*w, "[AUTO] 发送成功: 王阿姨"));
    QTest::qWait(3000);
    QTest::mouseClick(w->stop_button(), Qt::LeftButton);
    EXPECT_FALSE(w->stop_button()->isEnabled());
    ASSERT_TRUE(ended(*w)) << log_of(*w).toStdString();
    EXPECT_TRUE(logged(*w, "正在停止自动回复..."));
    EXPECT_TRUE(logged(*w, "自动回复已结束（退出码 0）"));
    EXPECT_TRUE(logged(*w, "[AUTO] 业务退出: 已按“停止自动化”停止")) << log_of(*w).toStdString();
    EXPECT_FALSE(log_of(*w).contains(QStringLiteral("新实例接管")));
    EXPECT_FALSE(log_of(*w).contains(QStringLiteral("未在 4.0 秒内响应停止请求")));
    EXPECT_TRUE(logged(*w, "微信窗口停靠已停止"));
    EXPECT_FALSE(w->dock().running());
    EXPECT_FALSE(w->stop_button()->isEnabled());
    int memory_files = 0;
    for (const char* name : {"auto_reply_cache.json", "auto_reply_recent.json", "auto_reply_self_sent.json"}) {
        const QString path = QDir(tallowmere::get_app_subdir("cache")).filePath(QString::fromLatin1(name));
        if (!QFile::exists(path)) continue;
        ++memory_files;
        tallowmere::ordered_json value;
        EXPECT_TRUE(tallowmere::read_json_value(path, value)) << name;
    }
    EXPECT_GE(memory_files, 1);
    EXPECT_FALSE(QFile::exists(QDir(tallowmere::get_app_subdir("scheduler")).filePath("runtime_auto_reply.json")));
}

// The stop pressed while the robot is sending an answer: the answer goes out whole, then the
// robot ends in order (claim released, code 0) well within the grace, never terminated.
TEST_F(RobotControlTest, AStopPressedMidAnswerEndsTheRobotInOrderWithinTheGrace) {
    start_server();
    start_sim(R"({"account": {"wxid": "wxid_shop2024a1"},
                 "window": {"left": 700, "top": 140, "width": 1000, "height": 760},
                 "chats": [{"name": "王阿姨", "history": [{"from": "self", "text": "阿姨好", "ago": 600}]}]})");
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    client.login(PHONE_A, PASSWORD);
    auto w = open(client);
    press_start(*w);
    ASSERT_TRUE(auto_reply_started(*w)) << log_of(*w).toStdString();
    ASSERT_TRUE(logged(*w, "[AUTO] 监听状态: 已启动")) << log_of(*w).toStdString();

    sim->ctl({"incoming", "--chat", "王阿姨", "--text", "请问几点开门"});
    ASSERT_TRUE(logged(*w, "[AUTO] 发送内容: ", 60000)) << log_of(*w).toStdString();
    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(w->stop_button(), Qt::LeftButton);
    ASSERT_TRUE(ended(*w)) << log_of(*w).toStdString();
    EXPECT_LT(stopping.elapsed(), RobotProcess::STOP_REQUEST_GRACE_MS);
    EXPECT_TRUE(logged(*w, "自动回复已结束（退出码 0）")) << log_of(*w).toStdString();
    EXPECT_TRUE(logged(*w, "[AUTO] 业务退出: 已按“停止自动化”停止"));
    EXPECT_FALSE(log_of(*w).contains(QStringLiteral("未在 4.0 秒内响应停止请求")));
    EXPECT_FALSE(QFile::exists(QDir(tallowmere::get_app_subdir("scheduler")).filePath("runtime_auto_reply.json")));
    int answers = 0;
    for (const auto& m : sim->ctl({"transcript", "--chat", "王阿姨"})) {
        if (m["from"] != "self" || m["text"] == "阿姨好") continue;
        ++answers;
        EXPECT_EQ(m["quote"]["text"], "请问几点开门") << m.dump();
    }
    EXPECT_EQ(answers, 1);
}

TEST_F(RobotControlTest, UiNotExposedLeadsToTheNarratorCountdownThenWeChatIsStartedAndPolled) {
    start_sim(R"({"state": {"running": true, "logged_in": true, "ui_exposed": false}})");
    auto clock = std::make_shared<tallowmere::VirtualClock>();
    services.clock = clock;
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    QStringList boxes_seen;
    // Answers modal boxes; the countdown box (no buttons) stays open.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible() || box->objectName() == QStringLiteral("narratorCountdownBox")) continue;
            boxes_seen.append(box->windowTitle() + '|' + box->text());
            box->done(0);
        }
    });
    answer.start(10);

    press_start(*w);
    NarratorWait& wait = w->narrator_wait();
    ASSERT_TRUE(wait_until([&] { return wait.countdown_box() != nullptr; })) << log_of(*w).toStdString();
    EXPECT_TRUE(boxes_seen.contains(QStringLiteral("微信未登录|请先登录微信，再启动自动回复。")));
    EXPECT_TRUE(logged(*w, "打开微信已结束（退出码 3）"));
    EXPECT_TRUE(logged(*w, "检测到UI主界面无法识别，已进入讲述人等待流程"));
    EXPECT_TRUE(logged(*w, "[DEBUG] 讲述人模式: 已尝试启动 Narrator.exe，请在登录微信前保持开启后重试"));
    EXPECT_FALSE(sim->state()["running"].get<bool>());  // ended by the robot
    EXPECT_EQ(wait.countdown_box()->windowTitle(), "讲述人模式等待");
    EXPECT_TRUE(wait.countdown_box()->isVisible());
    EXPECT_TRUE(wait.countdown_box()->text().endsWith(QStringLiteral("剩余时间：05:00")));
    EXPECT_EQ(wait.countdown_timer()->interval(), 1000);

    // A second code 3 while counting starts no second box.
    QMessageBox* box = wait.countdown_box();
    wait.on_open_window_done(3);
    EXPECT_EQ(wait.countdown_box(), box);

    clock->advance(1.0);
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("剩余时间：04:59")));
    clock->advance(298.0);
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("剩余时间：00:01")));
    EXPECT_FALSE(sim->state()["running"].get<bool>());
    clock->advance(1.0);
    EXPECT_EQ(wait.countdown_box(), nullptr);
    EXPECT_EQ(wait.countdown_timer(), nullptr);
    ASSERT_TRUE(wait_until([&] { return wait.poll_timer() != nullptr; }));
    EXPECT_EQ(wait.poll_timer()->interval(), 3000);
    EXPECT_TRUE(sim->state()["running"].get<bool>());  // started by the console, at its login window

    // Polls find the login window until the user logs in.
    for (int i = 0; i < 3; ++i) {
        clock->advance(3.0);
        QTest::qWait(100);
    }
    EXPECT_NE(wait.poll_timer(), nullptr);
    sim->ctl({"set", "--logged-in", "true"});
    ASSERT_TRUE(wait_until([&] {
        clock->advance(3.0);
        return boxes_seen.contains(QStringLiteral("识别成功|已识别到微信UI主界面，可以继续操作。"));
    }));
    EXPECT_EQ(wait.poll_timer(), nullptr);
    EXPECT_TRUE(sim->state()["ui_exposed"].get<bool>());
    EXPECT_FALSE(w->auto_reply_running());  // the user presses "启动服务" again
}

TEST_F(RobotControlTest, TheDockFollowsWeChatAsItMovesMinimisesAndComesBack) {
    start_sim(READY_WORLD);
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    w->resize(360, 700);
    w->dock().start_wechat_dock();
    ASSERT_TRUE(w->dock().running());
    EXPECT_TRUE(logged(*w, "微信窗口停靠已启动"));
    // The whole window (the offscreen platform's 2 px frame around 360 px) beside WeChat.
    EXPECT_EQ(w->frameGeometry(), QRect(700 - 364 - 8, 140, 364, 760));

    sim->ctl({"move-window", "--left", "900", "--top", "200"});
    ASSERT_TRUE(wait_until([&] { return w->frameGeometry() == QRect(900 - 364 - 8, 200, 364, 760); }, 3000))
        << w->frameGeometry().x() << "," << w->frameGeometry().y();
    w->move(10, 10);  // the user moves the console: undone at the next tick
    ASSERT_TRUE(wait_until([&] { return w->frameGeometry().topLeft() == QPoint(528, 200); }, 3000));

    sim->ctl({"minimize-window"});
    ASSERT_TRUE(wait_until([&] { return w->isMinimized(); }, 3000));
    EXPECT_TRUE(w->dock().minimized_by_wechat());
    sim->ctl({"restore-window"});
    ASSERT_TRUE(wait_until([&] { return !w->isMinimized(); }, 3000));
    EXPECT_FALSE(w->dock().minimized_by_wechat());

    // WeChat quits: its window is no longer one, the dock ends.
    sim->ctl({"set", "--running", "false"});
    ASSERT_TRUE(wait_until([&] { return !w->dock().running(); }, 3000));
    // "停止自动化" with nothing running logs its line and the dock's.
    w->stop_auto_reply();
    EXPECT_TRUE(logged(*w, "停止服务: 自动回复未运行，直接停止微信停靠"));
}

TEST_F(RobotControlTest, AChildKilledFromOutsideOrARejectedSessionBringsEverythingBackToStopped) {
    start_server();
    start_sim(READY_WORLD);
    // A token the service does not know: its heartbeat gets 401.
    QuaystoneClient client(QString(), QStringLiteral("device-gui-0000003"), QStringLiteral("t-unknown-000000"), 5.0);
    auto w = open(client);
    MessageBoxes boxes;
    const struct {
        bool kill;
        QString end_line;
    } cases[] = {{true, QStringLiteral("自动回复异常结束（进程崩溃")},
                 // Asked through the stop request, which the robot also takes in the middle of an answer.
                 {false, QStringLiteral("自动回复已结束（退出码 0）")}};
    // With a rule file, the robot gets its path.
    w->shortlink_editor()->setPlainText(QStringLiteral("价格|#小程序://小店/price"));
    w->save_shortlink_rules();
    const QString rules = QDir::toNativeSeparators(w->shortlink_rule_file());
    for (const auto& c : cases) {
        w->clear_log_output();
        press_start(*w);
        ASSERT_TRUE(auto_reply_started(*w)) << log_of(*w).toStdString();
        EXPECT_TRUE(logged(*w, "已加载短链规则: " + rules));
        EXPECT_TRUE(debug_logged(*w, "已启动: auto_reply_unread --reply 我已收到你的消息，稍后给你详细回复。 --mini-shortlink-rules " +
                                   w->shortlink_rule_file()));
        ASSERT_TRUE(logged(*w, "[AUTO] 短链规则: 1 条"));
        if (c.kill) {
            w->auto_process()->process()->kill();  // not through the stop button
        } else {
            w->heartbeat().tick();
            ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("登录失效")); }));
            EXPECT_TRUE(logged(*w, "正在停止自动回复..."));
        }
        ASSERT_TRUE(ended(*w)) << log_of(*w).toStdString();
        EXPECT_TRUE(log_of(*w).contains(c.end_line)) << log_of(*w).toStdString();
        EXPECT_FALSE(w->dock().running());
        EXPECT_FALSE(w->stop_button()->isEnabled());
    }
    EXPECT_FALSE(w->heartbeat().active());

    // Closing the window while the child runs ends it (in the middle of answering, after the
    // graces at the latest) and leaves no dock timer.
    w->clear_log_output();
    press_start(*w);
    ASSERT_TRUE(auto_reply_started(*w)) << log_of(*w).toStdString();
    QElapsedTimer closing;
    closing.start();
    w->close();
    EXPECT_LT(closing.elapsed(), MainWindow::CLOSE_STOP_WAIT_MS);
    EXPECT_FALSE(w->auto_reply_running());
    EXPECT_FALSE(w->dock().running());
    EXPECT_TRUE(log_of(*w).contains(QStringLiteral("] 自动回复已结束（退出码 "))) << log_of(*w).toStdString();
}

TEST_F(RobotControlTest, ASecondPressWaitsForTheOpenWeChatRunAndClosingStopsItWithoutEndingWeChat) {
    // A slow WeChat whose UI is not exposed: the open-WeChat robot takes a while to find that out.
    start_sim(R"({"state": {"ui_exposed": false}, "busy": {"read_delay": 0.5}})");
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    MessageBoxes boxes;
    press_start(*w);
    EXPECT_FALSE(w->start_button()->isEnabled());  // while the checks run off the UI thread
    ASSERT_TRUE(logged(*w, "打开微信已启动"));
    ASSERT_TRUE(w->open_window_running());
    press_start(*w);
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("提示")); }));
    EXPECT_TRUE(boxes.saw("提示", "正在打开微信窗口，请等待其结束后再点击“启动服务”"));
    EXPECT_EQ(log_of(*w).count(QStringLiteral("打开微信已启动")), 1);
    ASSERT_TRUE(w->open_window_running());

    // Closing asks the robot to stop and waits for it: no thread outlives the window, WeChat is
    // not ended on the way out and no countdown starts.
    w->close();
    EXPECT_EQ(w->in_process_robots().running(), 0);
    EXPECT_EQ(InProcessRobots::wait_for_strays(0), 0);
    EXPECT_EQ(w->narrator_wait().countdown_box(), nullptr);
    EXPECT_EQ(w->narrator_wait().countdown_timer(), nullptr);
    EXPECT_TRUE(sim->state()["running"].get<bool>());
    w.reset();
    QTest::qWait(50);
}

// Logging off or shutting down: Qt answers the system's end of session with aboutToQuit and the
// process is ended soon after, its windows never closed. The running robot is stopped first and
// ends in order (its claim released) instead of being cut off with the process.
TEST_F(RobotControlTest, TheSessionEndingStopsTheRunningRobotInOrder) {
    start_server();
    start_sim(READY_WORLD);
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    client.login(PHONE_A, PASSWORD);
    auto w = open(client);
    press_start(*w);
    ASSERT_TRUE(auto_reply_started(*w)) << log_of(*w).toStdString();
    ASSERT_TRUE(logged(*w, "[AUTO] 监听状态: 已启动")) << log_of(*w).toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(w->auto_reply_running());
    EXPECT_TRUE(logged(*w, "系统正在注销或关机: 停止所有任务"));
    EXPECT_TRUE(logged(*w, "自动回复已结束（退出码 0）")) << log_of(*w).toStdString();
    EXPECT_FALSE(QFile::exists(QDir(tallowmere::get_app_subdir("scheduler")).filePath("runtime_auto_reply.json")));
    EXPECT_FALSE(w->heartbeat().active());
    EXPECT_FALSE(w->dock().running());
}
