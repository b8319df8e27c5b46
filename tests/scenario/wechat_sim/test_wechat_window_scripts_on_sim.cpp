// The open-WeChat and WeChat-status scripts on the simulator: what they print, their exit codes,
// and when WeChat is ended and Narrator started.
#include "tools_fixture.h"

#include "loomwright/Errors.h"
#include "skiffhand/wechat_window_scripts/check_wechat_status.h"
#include "skiffhand/wechat_window_scripts/open_wechat_window.h"

#include <QStringList>

#include <stdexcept>

namespace {

using namespace skiffhand::wechat_window;

// Runs the two scripts against the simulated desktop and collects what they log, so a test can
// compare the exit code, the exact lines and the state the desktop is left in. Every run goes
// through opened() or checked(), which empty the collected lines first; lines therefore describes
// only the latest run.
class WindowScriptsOnSim : public tools_test::ToolsOnSim {
protected:
    QStringList lines;
    // The callback writes into this fixture's lines as "key: value", the form in which the
    // expected lists are written.
    DebugLog log = [this](const QString& key, const QString& value) { lines.append(key + ": " + value); };
    // The default probe answers that no other robot is using the window, which leaves the script
    // free to end WeChat.
    int opened(const UiLeaseProbe& lease = [] { return false; }) {
        lines.clear();
        return open_wechat_window(*automation, lease, log);
    }
    int checked() {
        lines.clear();
        return check_wechat_status(*automation, log);
    }
};

TEST_F(WindowScriptsOnSim, OpenWeChatByClientState) {
    const QString not_found = QStringLiteral("打开微信主窗口: 失败: ") + loomwright::NotFoundError::default_text();
    // Only the world with its UI not exposed leads to WeChat being ended and Narrator started. The
    // not-logged-in and offline worlds fail too but must leave WeChat running, since a restart
    // with Narrator is the answer to unrecognised UI alone.
    const struct {
        const char* world;
        int code;
        QStringList expected;
        bool running_after;
        bool narrator_after;
    } cases[] = {
        {R"({})", OPEN_OK,
         {"打开微信主窗口: 成功", "窗口类名: mmui::MainWindow", "窗口标题: 微信"}, true, false},
        {R"({"state": {"running": false}})", OPEN_FAILED,
         {QStringLiteral("打开微信主窗口: 失败: ") + loomwright::NotStartError::default_text()}, false, false},
        {R"({"state": {"logged_in": false}})", OPEN_FAILED,
         {QStringLiteral("打开微信主窗口: 失败: ") + loomwright::NotLoginError::default_text()}, true, false},
        {R"({"state": {"offline": true}})", OPEN_FAILED,
         {QStringLiteral("打开微信主窗口: 失败: ") + loomwright::NetWorkError::default_text()}, true, false},
        {R"({"state": {"ui_exposed": false}})", OPEN_NARRATOR_STARTED,
         {not_found, "异常处理: 检测到UI识别失败，准备退出微信并开启讲述人",
          "讲述人模式: 已尝试启动 Narrator.exe，请在登录微信前保持开启后重试"},
         false, true},
    };
    for (const auto& c : cases) {
        start_json(c.world);
        EXPECT_EQ(opened(), c.code) << c.world;
        EXPECT_EQ(lines, c.expected) << c.world;
        // One snapshot taken after the run serves both flags, so they describe the same moment.
        const wechat_sim::World after = desktop->snapshot();
        EXPECT_EQ(after.install.running, c.running_after) << c.world;
        EXPECT_EQ(after.install.narrator_running, c.narrator_after) << c.world;
    }
}

TEST_F(WindowScriptsOnSim, WeChatIsNotEndedWhileAnotherRobotWorksInItsWindowOrThatCannotBeTold) {
    // A probe that throws counts as "in use": the script must catch the exception, log its text
    // and leave WeChat alone. The throwing lambda states its bool return type because its body has
    // no return to deduce it from.
    const struct {
        UiLeaseProbe lease;
        QString reason;
    } cases[] = {
        {[] { return true; }, QString()},
        {[]() -> bool { throw std::runtime_error("ui_state.lock 被占用"); },
         QStringLiteral("异常处理: 无法确认微信UI执行权状态: ui_state.lock 被占用")},
    };
    for (const auto& c : cases) {
        start_json(R"({"state": {"ui_exposed": false}})");
        EXPECT_EQ(opened(c.lease), OPEN_FAILED);
        QStringList expected{QStringLiteral("打开微信主窗口: 失败: ") + loomwright::NotFoundError::default_text()};
        // The reason line exists only for the throwing probe and comes between the failure and the
        // decision not to quit.
        if (!c.reason.isEmpty()) expected.append(c.reason);
        expected.append(QStringLiteral("异常处理: 检测到UI识别失败，但其他机器人正在使用微信窗口，未退出微信"));
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(desktop->snapshot().install.running);
        EXPECT_FALSE(desktop->snapshot().install.narrator_running);
    }
}

TEST_F(WindowScriptsOnSim, AWeChatRunAsAdministratorIsNotEnded) {
    start_json(R"({"state": {"elevated": true}})");
    EXPECT_EQ(opened(), OPEN_FAILED);
    // Exactly one line means the script stopped at the failure and never began the recovery steps.
    // It also guards the lines[0] reads below.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("打开微信主窗口: 失败: ")) && lines[0].contains("管理员"))
        << lines[0].toStdString();
    EXPECT_TRUE(desktop->snapshot().install.running);
    EXPECT_FALSE(desktop->snapshot().install.narrator_running);
}

TEST_F(WindowScriptsOnSim, AfterNarratorAWeChatStartedAgainShowsItsMainWindowOnceLoggedIn) {
    start_json(R"({"state": {"ui_exposed": false}})");
    ASSERT_EQ(opened(), OPEN_NARRATOR_STARTED);
    // The first run ended WeChat, so it has to be started again, now with Narrator running. The
    // world began with its UI not exposed, yet the last run must find the main window.
    automation->system().start_process({"C:\\Program Files\\Tencent\\Weixin\\Weixin.exe"});
    EXPECT_EQ(opened(), OPEN_FAILED);  // the login window
    // Logging in is the only change between the failing run and the successful one.
    wechat_sim::SimDesktop::Settings login;
    login.logged_in = true;
    desktop->set(login);
    EXPECT_EQ(opened(), OPEN_OK) << lines.join('\n').toStdString();
}

TEST_F(WindowScriptsOnSim, StatusDiagnosis) {
    // One failing step does not end the diagnosis: with nothing installed, the path line carries
    // the error text and the login and folder lines still follow. Folders print as "<空>" whenever
    // no account is logged in.
    const struct {
        const char* world;
        QStringList expected;
    } cases[] = {
        {R"({"account": {"wxid": "wxid_shop2024a1", "folder": "wxid_shop2024a1_7c3e"}})",
         {"微信运行中: True", "微信路径: C:\\Program Files\\Tencent\\Weixin\\Weixin.exe", "微信已登录: True",
          "wxid目录: C:\\Users\\demo\\Documents\\xwechat_files\\wxid_shop2024a1_7c3e",
          "聊天文件目录: C:\\Users\\demo\\Documents\\xwechat_files\\wxid_shop2024a1_7c3e\\msg\\file"}},
        {R"({"state": {"running": false}})",
         {"微信运行中: False", "微信路径: C:\\Program Files\\Tencent\\Weixin\\Weixin.exe", "微信已登录: False",
          "wxid目录: <空>", "聊天文件目录: <空>"}},
        {R"({"state": {"running": false}, "install": {"installed": false}})",
         {"微信运行中: False", QStringLiteral("微信路径: 异常: ") + loomwright::NotInstalledError::default_text(),
          "微信已登录: False", "wxid目录: <空>", "聊天文件目录: <空>"}},
        {R"({"state": {"logged_in": false}})",
         {"微信运行中: True", "微信路径: C:\\Program Files\\Tencent\\Weixin\\Weixin.exe", "微信已登录: False",
          "wxid目录: <空>", "聊天文件目录: <空>"}},
        {R"({"state": {"ui_exposed": false}})",
         {"微信运行中: True", "微信路径: C:\\Program Files\\Tencent\\Weixin\\Weixin.exe",
          "窗口识别: 未识别到主窗口/登录窗口（可能未暴露 UI）"}},
    };
    for (const auto& c : cases) {
        start_json(c.world);
        // The exit code is 0 even when the client is stopped, not installed or unrecognised; the
        // findings are only in the printed lines.
        EXPECT_EQ(checked(), 0) << c.world;
        // For this world only the first three lines are fixed, and more may follow. The choice
        // goes by the world's text, so any new case mentioning ui_exposed would also be compared
        // by its opening lines alone.
        if (QString(c.world).contains("ui_exposed")) {
            ASSERT_GE(lines.size(), 3);
            EXPECT_EQ(lines.mid(0, 3), c.expected) << lines.join('\n').toStdString();
        } else {
            EXPECT_EQ(lines, c.expected) << lines.join('\n').toStdString();
        }
    }
}

}  // namespace
