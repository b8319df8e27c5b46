// The auto-reply robot as the console runs it (its own executable in robot mode) on `wechat-sim
// serve`, busy with customers writing all the time, ended by SIGTERM at many moments of its work:
// during start-up, between cycles, inside a cycle and right as a quoted reply goes out. Every time
// it ends in order within 5 s with exit code 0: its claim and the WeChat UI lease released, its
// memory files whole JSON.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

const char* const WORLD = R"({
  "account": {"wxid": "wxid_stopshop01", "nickname": "停止测试店"},
  "contacts": [
    {"name": "客户甲", "wxid": "wxid_kehujia01"},
    {"name": "客户乙", "wxid": "wxid_kehuyi002"},
    {"name": "客户丙", "wxid": "wxid_kehubing3"},
    {"name": "客户丁", "wxid": "wxid_kehuding4"}
  ],
  "chats": [
    {"name": "客户甲", "history": [{"from": "peer", "text": "你好", "ago": 3000}]},
    {"name": "客户乙", "history": [{"from": "peer", "text": "在吗", "ago": 2000}]},
    {"name": "客户丙", "history": [{"from": "self", "text": "欢迎光临", "ago": 1000}]},
    {"name": "客户丁", "history": [{"from": "peer", "text": "谢谢", "ago": 500}]}
  ]
})";
const char* const CUSTOMERS[] = {"客户甲", "客户乙", "客户丙", "客户丁"};
const char* const QUESTIONS[] = {"多少钱", "包邮吗", "今天能发货吗", "有优惠吗", "什么时候到", "可以开发票吗"};

class RobotStop : public ::testing::Test {
protected:
    void SetUp() override {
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
    }
    void TearDown() override {
        if (sim.state() != QProcess::NotRunning) {
            ctl({"stop"});
            if (!sim.waitForFinished(5000)) sim.kill();
        }
    }

    static bool wait_until(const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QThread::msleep(20);
        return done();
    }
    void ctl(const QStringList& args) {
        QProcess p;
        p.start(WECHAT_SIM_EXE, QStringList{"ctl", "--socket", socket} + args);
        p.waitForFinished(10000);
    }
    // One customer writes (round robin over customers and questions).
    void customer_writes() {
        const int n = written++;
        ctl({"incoming", "--chat", QString::fromUtf8(CUSTOMERS[n % 4]),
             "--text", QString::fromUtf8(QUESTIONS[n % 6]) + QString::number(n)});
    }

    QTemporaryDir dir;
    QString socket;
    QProcess sim;
    int written = 0;
};

struct Moment {
    const char* what;
    double after_start_s;     // SIGTERM this long after the robot started ...
    const char* after_line;   // ... or once its output shows this (then at once)
};

TEST_F(RobotStop, SigtermEndsABusyRobotInOrderAtAnyMoment) {
    const Moment moments[] = {
        {"during start-up", 0.6, nullptr},
        {"at the first cycle", 0.0, "[AUTO] 监听状态: 已启动"},
        {"while a chat is handled", 0.0, "[AUTO] 处理会话"},
        {"as a reply is made", 0.0, "[AUTO] 发送内容"},
        {"inside the quoted send", 0.0, "[AUTO] 发送方式"},
        {"after a burst in the open chat", 0.0, "[AUTO] 当前会话回复"},
        {"a while into the run", 4.0, nullptr},
        {"later in the run", 7.5, nullptr},
        {"late in the run", 11.0, nullptr},
    };
    const QString appdata = dir.filePath("appdata");
    const QString scheduler = appdata + "/TallowmereBot/scheduler";
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", appdata);
        env.insert("TALLOWMERE_DESKTOP", "sim:" + socket);
        env.insert("TALLOWMERE_API_BASE_URL", "http://127.0.0.1:9");  // no service: the default reply
        QProcess robot;
        robot.setProcessEnvironment(env);
        robot.setProcessChannelMode(QProcess::MergedChannels);
        for (int i = 0; i < 3; ++i) customer_writes();
        robot.start(TALLOWMERE_BOT_EXE, {"--run-script", "auto_reply_unread", "--reply", "您好，稍后回复您",
                                         "--interval", "0.5"});
        ASSERT_TRUE(robot.waitForStarted(5000));
        QElapsedTimer since_start;
        since_start.start();
        QByteArray out;
        // Customers keep writing while the robot works, until the moment comes.
        QElapsedTimer since_write;
        since_write.start();
        bool due = false;
        while (!due && robot.state() == QProcess::Running && since_start.elapsed() < 40000) {
            robot.waitForReadyRead(20);
            out += robot.readAll();
            if (m.after_line) due = out.contains(m.after_line);
            else due = since_start.elapsed() >= static_cast<qint64>(m.after_start_s * 1000);
            if (!due && since_write.elapsed() >= 400) {
                customer_writes();
                since_write.restart();
            }
        }
        ASSERT_TRUE(due) << "the moment never came\n" << out.toStdString();
        ASSERT_EQ(robot.state(), QProcess::Running) << out.toStdString();

        QElapsedTimer stopping;
        stopping.start();
        robot.terminate();  // SIGTERM
        const bool ended = robot.waitForFinished(5000);
        const qint64 took = stopping.elapsed();
        out += robot.readAll();
        if (!ended) {
            robot.kill();
            robot.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "still running 5 s after SIGTERM\n" << out.toStdString();
        EXPECT_LT(took, 5000);
        EXPECT_EQ(robot.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(robot.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[AUTO] 监听状态: 收到停止请求，停止监听")) << out.toStdString();
        // The stop is never logged as the failure of a step (a quote, a sweep, a scan).
        EXPECT_FALSE(out.contains("StopRequested")) << out.toStdString();
        EXPECT_FALSE(out.contains("KeyboardInterrupt")) << out.toStdString();

        // The claim and the lease are given back; every file it wrote is whole JSON.
        EXPECT_FALSE(QFile::exists(scheduler + "/runtime_auto_reply.json"));
        EXPECT_FALSE(QFile::exists(scheduler + "/wechat_ui.lock"));
        QDirIterator files(appdata, {"*.json"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
            EXPECT_NO_THROW((void)nlohmann::json::parse(f.readAll().toStdString())) << f.fileName().toStdString();
        }
    }
}

}  // namespace
