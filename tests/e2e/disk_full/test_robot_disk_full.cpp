// The auto-reply robot (its own executable in robot mode, as the console starts it) on a disk that
// fills up while it runs: it neither ends nor floods its log; it answers once there is room again,
// and gives back its claim when stopped while the disk is still full.
#include "tiny_disk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

const char* const WORLD = R"({
  "account": {"wxid": "wxid_fulldisk01", "nickname": "满盘测试店"},
  "contacts": [{"name": "客户甲", "wxid": "wxid_kehujia01"}, {"name": "客户乙", "wxid": "wxid_kehuyi002"}],
  "chats": [
    {"name": "客户甲", "history": [{"from": "self", "text": "欢迎光临", "ago": 3000}]},
    {"name": "客户乙", "history": [{"from": "self", "text": "欢迎光临", "ago": 2000}]}
  ]
})";
const char* const REPLY = "您好，稍后回复您";

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QThread::msleep(50);
    return done();
}

class RobotOnFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tiny_disk_unavailable().isEmpty()) GTEST_SKIP() << tiny_disk_unavailable().toStdString();
        ASSERT_TRUE(disk.mounted());
        ASSERT_TRUE(dir.isValid());
        socket = dir.filePath("wechat.sock");
        QFile world(dir.filePath("world.json"));
        ASSERT_TRUE(world.open(QIODevice::WriteOnly));
        world.write(WORLD);
        world.close();
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(WECHAT_SIM_EXE, {"serve", "--socket", socket, "--scenario", world.fileName()});
        ASSERT_TRUE(sim.waitForStarted(5000));
        ASSERT_TRUE(wait_until([&] { return QFile::exists(socket); }, 10000));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", disk.path("appdata"));
        env.insert("TALLOWMERE_DESKTOP", "sim:" + socket);
        env.insert("TALLOWMERE_API_BASE_URL", "http://127.0.0.1:9");  // no service: the default reply
        robot.setProcessEnvironment(env);
        robot.setProcessChannelMode(QProcess::MergedChannels);
        robot.start(TALLOWMERE_BOT_EXE, {"--run-script", "auto_reply_unread", "--reply", QString::fromUtf8(REPLY),
                                         "--interval", "0.5"});
        ASSERT_TRUE(robot.waitForStarted(5000));
    }
    void TearDown() override {
        if (robot.state() != QProcess::NotRunning) {
            robot.kill();
            robot.waitForFinished(5000);
        }
        if (sim.state() != QProcess::NotRunning) {
            ctl({"stop"});
            if (!sim.waitForFinished(5000)) sim.kill();
        }
    }

    QByteArray ctl(const QStringList& args) {
        QProcess p;
        p.start(WECHAT_SIM_EXE, QStringList{"ctl", "--socket", socket} + args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }
    // Whether the chat's newest message is the robot's reply.
    bool answered(const char* chat) {
        out += robot.readAll();
        const QJsonArray t = QJsonDocument::fromJson(ctl({"transcript", "--chat", QString::fromUtf8(chat)})).array();
        if (t.isEmpty()) return false;
        const QJsonObject last = t.last().toObject();
        return last.value("from").toString() == "self" && last.value("text").toString() == QString::fromUtf8(REPLY);
    }
    bool output_shows(const char* text, int ms) {
        return wait_until([&] {
            robot.waitForReadyRead(50);
            out += robot.readAll();
            return out.contains(text);
        }, ms);
    }
    // Output lines holding `text`.
    int lines_with(const char* text) const {
        int n = 0;
        for (const QByteArray& line : out.split('\n')) n += line.contains(text);
        return n;
    }
    void watch_for(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && robot.state() == QProcess::Running) {
            robot.waitForReadyRead(50);
            out += robot.readAll();
        }
    }
    QString claim() const { return disk.path("appdata/TallowmereBot/scheduler/runtime_auto_reply.json"); }

    TinyDisk disk{4096};
    QTemporaryDir dir;
    QString socket;
    QProcess sim, robot;
    QByteArray out;
};

TEST_F(RobotOnFullDisk, WaitsWithoutEndingAndAnswersOnceThereIsRoomAgain) {
    ASSERT_TRUE(output_shows("[AUTO] 监听状态: 已启动", 30000)) << out.toStdString();
    ctl({"incoming", "--chat", "客户甲", "--text", "在吗"});
    ASSERT_TRUE(wait_until([&] { return answered("客户甲"); }, 20000)) << out.toStdString();

    ASSERT_TRUE(disk.fill());
    ctl({"incoming", "--chat", "客户乙", "--text", "包邮吗"});
    // Fifteen seconds of a full disk: 5 failed claim refreshes used to end the robot here.
    watch_for(15000);
    ASSERT_EQ(robot.state(), QProcess::Running) << out.toStdString();
    EXPECT_FALSE(answered("客户乙"));  // no lease can be recorded: nothing is done on WeChat
    // One line when the trouble starts, then one a minute: not one per attempt.
    EXPECT_EQ(lines_with("调度异常"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("磁盘空间不足")) << out.toStdString();
    EXPECT_FALSE(out.contains("Unknown error")) << out.toStdString();

    ASSERT_TRUE(disk.free_filler());
    EXPECT_TRUE(wait_until([&] { return answered("客户乙"); }, 30000)) << out.toStdString();
    EXPECT_TRUE(output_shows("已恢复", 5000)) << out.toStdString();
    EXPECT_EQ(robot.state(), QProcess::Running) << out.toStdString();
}

TEST_F(RobotOnFullDisk, StoppedWhileTheDiskIsFullItGivesBackItsClaim) {
    ASSERT_TRUE(output_shows("[AUTO] 监听状态: 已启动", 30000)) << out.toStdString();
    ASSERT_TRUE(QFile::exists(claim()));
    ASSERT_TRUE(disk.fill());
    watch_for(3000);
    ASSERT_EQ(robot.state(), QProcess::Running) << out.toStdString();

    robot.terminate();  // SIGTERM, as the console's stop ends it when its stop mark cannot be written
    ASSERT_TRUE(robot.waitForFinished(10000)) << out.toStdString();
    out += robot.readAll();
    EXPECT_EQ(robot.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(robot.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("释放运行时失败")) << out.toStdString();
    EXPECT_FALSE(QFile::exists(claim())) << out.toStdString();
}

}  // namespace
