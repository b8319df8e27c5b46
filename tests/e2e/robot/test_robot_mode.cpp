// The executable in robot mode, as the console starts it.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The result of one finished run. The code stays -1 until run_bot fills it, and the two streams
// are kept apart because tests check which of them a message went to.
struct BotRun {
    int code = -1;
    QString out, err;
};

// Runs the executable to its end with a new, empty LOCALAPPDATA. The directory is deleted on
// return, so nothing saved under it by one run reaches the next.
BotRun run_bot(const QStringList& args, const QString& desktop = QString()) {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Taken out first, since a value inherited from the calling shell would change the outcome. An
    // empty argument therefore means "not set", which is not the same as set to an empty string.
    env.remove("TALLOWMERE_DESKTOP");
    if (!desktop.isEmpty()) env.insert("TALLOWMERE_DESKTOP", desktop);
    env.insert("LOCALAPPDATA", home.path());
    p.setProcessEnvironment(env);
    p.start(TALLOWMERE_BOT_EXE, args);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a timeout
    // the test is marked failed but goes on with whatever was printed.
    EXPECT_TRUE(p.waitForFinished(30000));
    BotRun r;
    r.code = p.exitCode();
    // Windows' text-mode streams end lines with "\r\n" (the console drops the "\r").
    r.out = QString::fromUtf8(p.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    r.err = QString::fromUtf8(p.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return r;
}

// Windows always has a desktop of its own; elsewhere there is none without the simulator.
bool has_own_desktop() { return QSysInfo::productType() == QLatin1String("windows"); }

}  // namespace

TEST(RobotMode, UnknownScriptExitsTwo) {
    const BotRun r = run_bot({"--run-script", "nope"});
    EXPECT_EQ(r.code, 2);
    // The whole output is compared, so one more printed line would fail here.
    EXPECT_EQ(r.out, QString::fromUtf8("[EMBED] 未知脚本: nope\n"));
}

TEST(RobotMode, AutoReplyWithoutDesktopEndsInOrder) {
    if (has_own_desktop()) GTEST_SKIP() << "this system has a desktop";
    const BotRun r = run_bot({"--run-script", "auto_reply_unread", "--reply", "你好"});
    // Having no desktop is an orderly end and not an error: exit code 0 and exactly three lines.
    EXPECT_EQ(r.code, 0);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    // "20" is the start of a four-digit year, the only part of the time that can be known
    // beforehand.
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("[AUTO] 时间: 20")));
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("[AUTO] 系统平台: ")));
    EXPECT_EQ(lines[2], QString::fromUtf8("[AUTO] 状态: 非 Windows 环境，脚本退出"));
}

TEST(RobotMode, AMistypedDesktopSettingIsAnErrorNamingIt) {
    // An unknown prefix, the simulator prefix in the wrong case, and a bare word without a colon.
    for (const char* setting : {"bogus:xyz", "SIM:/tmp/x.sock", "win32"}) {
        const BotRun r = run_bot({"--run-script", "auto_reply_unread"}, QString::fromUtf8(setting));
        EXPECT_NE(r.code, 0) << setting;
        // This message would mean that the bad setting had been taken as "no desktop" and passed
        // over in silence.
        EXPECT_FALSE(r.out.contains(QString::fromUtf8("非 Windows 环境"))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("TALLOWMERE_DESKTOP")) && r.err.contains(QString::fromUtf8(setting)))
            << setting << ": " << r.err.toStdString();
    }
}

TEST(RobotMode, CommandLineErrorsAndHelp) {
    // "x" is no number, so parsing ends with code 2. The usage goes to the error stream and the
    // normal output stays empty.
    const BotRun bad = run_bot({"--run-script", "auto_reply_unread", "--interval", "x"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.startsWith("usage: auto_reply_unread")) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains("invalid float value: 'x'"));

    // Help that was asked for is a success, so it exits with 0 and is printed on the normal
    // output.
    const BotRun help = run_bot({"--run-script", "auto_reply_unread", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QString::fromUtf8("打开微信并实时监听未读消息后自动回复")));
}

TEST(RobotMode, StartUpLoadsRulesAndMemoryBeforeTouchingWeChat) {
    QTemporaryDir dir;
    const QString rules = dir.filePath("rules.json");
    QFile f(rules);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf8("{\"价格\": \"99 元\", \"早\": \"早上好\"}").toUtf8());
    // QFile buffers what is written; without the close the robot could find the file empty.
    f.close();
    // A simulator socket that does not exist: nothing before opening WeChat may need it.
    const QString desktop = "sim:" + dir.filePath("none.sock");

    const BotRun ok = run_bot({"--run-script", "auto_reply_unread", "--rules", rules}, desktop);
    const QStringList lines = ok.out.split('\n', Qt::SkipEmptyParts);
    // ASSERT, because the fixed positions read below must exist.
    ASSERT_GE(lines.size(), 10) << ok.out.toStdString() << ok.err.toStdString();
    // Two keys in the file give two rules. The positions matter here, as they show the rules are
    // reported right after the first two lines; the later messages may stand anywhere.
    EXPECT_EQ(lines[2], QString::fromUtf8("[AUTO] 规则加载: 2 条"));
    EXPECT_EQ(lines[3], QString::fromUtf8("[AUTO] 小程序规则: 0 条（不转发小程序）"));
    EXPECT_EQ(lines[4], QString::fromUtf8("[AUTO] 短链规则: 0 条（不使用短链转卡片）"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("[AUTO] 聊天接口: 当前未登录 API，使用本地规则回复")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("[AUTO] 防重缓存: 已关闭")));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("[AUTO] 跳过会话: 6 个")));

    // A rules file that was asked for but does not exist ends the run with code 1. That no chat
    // service line was printed shows the robot stopped before that step.
    const BotRun missing = run_bot({"--run-script", "auto_reply_unread", "--rules", dir.filePath("nope.json")}, desktop);
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains(QString::fromUtf8("规则文件不存在: ") + dir.filePath("nope.json")));
    EXPECT_FALSE(missing.out.contains(QString::fromUtf8("聊天接口")));
}

#ifdef WECHAT_SIM_EXE
// The health check against `wechat-sim serve`: one "[CHECK]" line per item, the verdict last, and
// the exit code saying whether anything that matters failed.
TEST(RobotMode, HealthCheckExitCodeFollowsItsVerdict) {
    // One world where the check passes and one that stops at the login window; each case names a
    // line that must appear once and the verdict that must come last.
    const struct {
        const char* world;
        int code;
        const char* line;
        const char* verdict;
    } cases[] = {
        {R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 60}]}], "open_chat": "张三"})", 0,
         "[CHECK] ✓ 发送按钮: 找到“发送”按钮", "[CHECK] 体检结论: 通过"},
        {R"({"state": {"logged_in": false}})", 1, "[CHECK] ✗ 微信登录: 微信停在登录窗口，尚未登录",
         "[CHECK] 体检结论: 未通过（1 项需要处理）"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString scenario = dir.filePath("world.json");
        QFile file(scenario);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.world);
        file.close();
        const QString socket = dir.filePath("sim.sock");
        // Declared after the directory, so it is destroyed first: if an ASSERT leaves the loop
        // early, the simulator is killed before its socket's directory is removed.
        QProcess sim;
        sim.start(WECHAT_SIM_EXE, {"serve", "--socket", socket, "--scenario", scenario});
        bool up = false;
        // Starting the process does not mean its socket answers yet, so a "state" request is
        // repeated, with 100 ms between tries and at most 100 tries, until one succeeds.
        for (int i = 0; i < 100 && !up; ++i) {
            QProcess ctl;
            ctl.start(WECHAT_SIM_EXE, {"ctl", "--socket", socket, "state"});
            up = ctl.waitForFinished(5000) && ctl.exitCode() == 0;
            if (!up) QThread::msleep(100);
        }
        ASSERT_TRUE(up) << c.world;
        const BotRun r = run_bot({"--run-script", "health_check"}, "sim:" + socket);
        sim.terminate();
        sim.waitForFinished(5000);
        EXPECT_EQ(r.code, c.code) << r.out.toStdString() << r.err.toStdString();
        // Other output may stand between the items, so only the "[CHECK]" lines are counted.
        QStringList checks;
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
            if (line.startsWith(QString::fromUtf8("[CHECK] "))) checks.append(line);
        ASSERT_EQ(checks.size(), 16) << r.out.toStdString();  // 15 items and the verdict
        EXPECT_TRUE(checks.filter(QString::fromUtf8(c.line)).size() == 1) << r.out.toStdString();
        EXPECT_EQ(checks.last(), QString::fromUtf8(c.verdict));
    }
}
#endif

TEST(RobotMode, WindowScriptsWithoutADesktopOrWithABrokenOne) {
    // An empty desktop leaves the setting out and must end with 0; a broken one must end with 1
    // and name the step that failed.
    const struct {
        const char* script;
        const char* desktop;
        int code;
        const char* last;
    } cases[] = {
        {"open_wechat_window", "", 0, "[DEBUG] 状态: 检测到非 Windows 系统，无法执行微信窗口打开操作"},
        {"check_wechat_status", "", 0, "[DEBUG] 状态: 检测到非 Windows 系统，跳过微信检测"},
        {"health_check", "", 0, "[DEBUG] 状态: 检测到非 Windows 系统，跳过体检"},
        {"open_wechat_window", "bogus:xyz", 1, "[DEBUG] 异常位置: 判断桌面后端"},
        {"check_wechat_status", "bogus:xyz", 1, "[DEBUG] 异常位置: 判断桌面后端"},
    };
    for (const auto& c : cases) {
        // Cases without a setting need a system that has no desktop. The broken setting is tried
        // everywhere.
        if (!*c.desktop && has_own_desktop()) continue;
        const BotRun r = run_bot({"--run-script", c.script}, QString::fromUtf8(c.desktop));
        EXPECT_EQ(r.code, c.code) << c.script << " " << c.desktop;
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Guards the read of lines[3] below.
        ASSERT_GE(lines.size(), 4) << r.out.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("[DEBUG] 时间: 20")));
        EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("[DEBUG] 运行环境: Qt ")));
        EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("[DEBUG] 系统平台: ")));
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.last)) << r.out.toStdString();
        // With a broken setting the fourth line must already quote the bad value, ahead of the
        // last line that says where it failed.
        if (c.code == 1)
            EXPECT_TRUE(lines[3].startsWith(QString::fromUtf8("[DEBUG] 导入loomwright: 失败: ")) &&
                        lines[3].contains("bogus:xyz"))
                << r.out.toStdString();
    }
}
