// The executable in robot mode, as the console starts it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct BotRun {
    // Stays -1 unless a run fills it in, so a default result cannot pass for a clean exit.
    int code = -1;
    QString out, err;
};

// Starts the executable with a controlled environment, blocks for up to 30 seconds and returns its
// exit code and both streams decoded as UTF-8. A timeout is recorded as a failure but does not
// stop the caller.
BotRun run_bot(const QStringList& args) {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TALLOWMERE_DESKTOP");
    // Points the child's local data at a temporary directory, which is deleted when this function
    // returns.
    env.insert("LOCALAPPDATA", home.path());
    p.setProcessEnvironment(env);
    p.start(TALLOWMERE_BOT_EXE, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    BotRun r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

TEST(RobotMode, UnknownScriptExitsTwo) {
    const BotRun r = run_bot({"--run-script", "nope"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, QString::fromUtf8("[EMBED] 未知脚本: nope\n"));
}

TEST(RobotMode, AutoReplyWithoutDesktopEndsInOrder) {
    const BotRun r = run_bot({"--run-script", "auto_reply_unread", "--reply", "你好"});
    EXPECT_EQ(r.code, 0);
    // The newline after the last line would otherwise add an empty fourth entry.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // Must be fatal, because the lines below index three entries.
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("[AUTO] 时间: 20")));
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("[AUTO] 系统平台: ")));
    EXPECT_EQ(lines[2], QString::fromUtf8("[AUTO] 状态: 非 Windows 环境，脚本退出"));
}

TEST(RobotMode, CommandLineErrorsAndHelp) {
    // A bad value is reported on stderr with stdout empty, whereas requested help goes to stdout
    // and exits 0.
    const BotRun bad = run_bot({"--run-script", "auto_reply_unread", "--interval", "x"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.startsWith("usage: auto_reply_unread")) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains("invalid float value: 'x'"));

    const BotRun help = run_bot({"--run-script", "auto_reply_unread", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QString::fromUtf8("打开微信并实时监听未读消息后自动回复")));
}
