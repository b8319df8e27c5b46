// End to end in real processes: `wechat-sim serve`, the auto-reply robot as the console starts it
// (its own executable in robot mode), and the console's timed-send page (offscreen, in this
// process, on the real clock) that loads the friend list from the same simulated WeChat and sends
// to three friends while the robot answers a customer. Both succeed; the robot answers none of
// the timed-send texts.
#include "common/json_file.h"
#include "loomwright/desktop_platform.h"
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/sim/sim_client_platform.h"
#include "ui/timed_send_page.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace {

using tallowmere::ordered_json;

// Ages are in seconds, and the youngest message is 2900 s old, so own_since() with the test's
// start time leaves all of this history out. The customer's chat ends with an own message, so
// nothing there waits for an answer until the test sends one.
const char* const WORLD = R"({
  "account": {"wxid": "wxid_e2eshop01", "nickname": "测试店"},
  "contacts": [
    {"name": "王五", "wxid": "wxid_wangwu003"},
    {"name": "赵六", "wxid": "wxid_zhaoliu04"},
    {"name": "孙七", "nickname": "Sun", "wxid": "wxid_sunqi0005"},
    {"name": "客户小美", "wxid": "wxid_xiaomei06"}
  ],
  "chats": [
    {"name": "王五", "history": [{"from": "self", "text": "上次的货收到了吗", "ago": 7200}]},
    {"name": "赵六", "history": [{"from": "peer", "text": "好的谢谢", "ago": 5000}]},
    {"name": "孙七", "history": [{"from": "peer", "text": "下周见", "ago": 4000}]},
    {"name": "客户小美", "history": [{"from": "peer", "text": "在吗", "ago": 3000},
                                      {"from": "self", "text": "在的，您请说", "ago": 2900}]}
  ]
})";
const char* const MASS_TEXT = "本周六店庆，全场八折";
const char* const AUTO_REPLY = "您好，我稍后回复您";

// qWait runs this thread's event loop, which the page's timer and worker signals need; a plain
// sleep would hold them up. The condition is asked once more at the end, so a change during the
// last 50 ms still counts.
bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(50);
    return done();
}

// The simulator process owns the world, and the robot and this process are both its clients over
// one socket. It therefore has to be listening before either connects and to be stopped after
// both.
class TimedSendEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("LOCALAPPDATA", dir.filePath("appdata").toUtf8());
        socket = dir.filePath("wechat.sock");
        QFile world(dir.filePath("world.json"));
        ASSERT_TRUE(world.open(QIODevice::WriteOnly));
        world.write(WORLD);
        world.close();
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(WECHAT_SIM_EXE, {"serve", "--socket", socket, "--scenario", world.fileName()});
        ASSERT_TRUE(sim.waitForStarted(5000));
        // A started process is not yet a listening one. The socket file is the sign that clients
        // can be pointed at it.
        ASSERT_TRUE(wait_until([&] { return QFile::exists(socket); }, 10000));

        env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", dir.filePath("appdata"));
        env.insert("TALLOWMERE_DESKTOP", "sim:" + socket);
        env.insert("TALLOWMERE_API_BASE_URL", "http://127.0.0.1:9");  // no service: the default reply
        robot.setProcessEnvironment(env);
        robot.setProcessChannelMode(QProcess::MergedChannels);

        // This process's WeChat is the same simulator.
        qputenv("TALLOWMERE_DESKTOP", ("sim:" + socket).toUtf8());
        // The environment variable and the simulator client are both in place before
        // create_platform is asked for this process's platform.
        loomwright::platform::sim::register_sim_client();
        loomwright::install_desktop_platform(
            loomwright::platform::create_platform(dir.filePath("keys").toStdString()));
    }
    // The clients go first, the robot and then this process's platform, and the simulator last. It
    // is asked to stop through its own socket and killed only if it does not end within 5 s. The
    // state checks matter because gtest also runs TearDown after a SetUp that failed halfway.
    void TearDown() override {
        if (robot.state() != QProcess::NotRunning) {
            robot.terminate();
            if (!robot.waitForFinished(5000)) robot.kill();
            robot.waitForFinished(2000);
        }
        loomwright::install_desktop_platform(nullptr);
        qunsetenv("TALLOWMERE_DESKTOP");
        if (sim.state() != QProcess::NotRunning) {
            ctl({"stop"});
            if (!sim.waitForFinished(5000)) sim.kill();
        }
        qunsetenv("LOCALAPPDATA");
    }
    // Each command is a process of its own, and this thread blocks until it ends, for 20 s at
    // most. If nothing was printed, transcript() fails in the JSON parser, which throws on empty
    // input.
    QByteArray ctl(const QStringList& args) {
        QProcess p;
        p.start(WECHAT_SIM_EXE, QStringList{"ctl", "--socket", socket} + args);
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }
    ordered_json transcript(const QString& chat) {
        return ordered_json::parse(ctl({"transcript", "--chat", chat}).toStdString());
    }
    // Both the robot and the timed send write as "self", so the sender cannot tell them apart; the
    // test does that by text and quote.
    std::vector<ordered_json> own_since(const QString& chat, double since) {
        std::vector<ordered_json> out;
        for (const auto& m : transcript(chat))
            if (m["from"] == "self" && m["time"].get<double>() >= since) out.push_back(m);
        return out;
    }

    QTemporaryDir dir;
    QString socket;
    QProcess sim, robot;
    QProcessEnvironment env;
};

TEST_F(TimedSendEndToEnd, ThePageSendsToThreeFriendsWhileTheRobotAnswersACustomer) {
    // One second is taken off as a margin for messages stamped close to the start. The scenario's
    // history is far older and stays out.
    const double started = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 1.0;
    robot.start(TALLOWMERE_BOT_EXE, {"--run-script", "auto_reply_unread", "--reply", AUTO_REPLY});
    ASSERT_TRUE(robot.waitForStarted(5000));

    QStringList lines;
    // Only the log and the account are supplied; fetching and sending are left to the page itself,
    // so they go through the simulated WeChat.
    tallowmere::ui::TimedSendPage::Hooks hooks;
    hooks.log = [&](const QString& line) { lines << line; };
    hooks.current_wxid = [] { return QStringLiteral("wxid_e2eshop01"); };
    tallowmere::ui::TimedSendPage page(hooks);

    page.load_friend_list();
    ASSERT_TRUE(wait_until([&] { return page.friend_list_worker() == nullptr; }, 60000)) << lines.join('\n').toStdString();
    ASSERT_EQ(page.friend_list()->count(), 4) << lines.join('\n').toStdString();
    for (int i = 0; i < page.friend_list()->count(); ++i)
        if (page.friend_list()->item(i)->text() != QStringLiteral("客户小美"))
            page.friend_list()->item(i)->setCheckState(Qt::Checked);

    // A customer writes while the round runs.
    ctl({"incoming", "--chat", "客户小美", "--text", "请问今天几点关门"});
    page.message_edit()->setText(QString::fromUtf8(MASS_TEXT));
    // The field holds whole seconds, so the start lies between 0 and 1 s ahead: 10:00:00.900 plus
    // one second becomes 10:00:01, 100 ms away. It is set right before the start call, because a
    // time that has passed would mean tomorrow.
    page.start_time_edit()->setText(QDateTime::currentDateTime().addSecs(1).toString("HH:mm:ss"));
    page.start_timed_send();
    // The worker is null before the round as well as after it. Without first seeing it appear, the
    // next wait would be over before anything was sent.
    ASSERT_TRUE(wait_until([&] { return page.timed_send_worker() != nullptr; }, 5000)) << lines.join('\n').toStdString();
    ASSERT_TRUE(wait_until([&] { return page.timed_send_worker() == nullptr; }, 90000)) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("定时群发全部发送完成，已自动停止")) << lines.join('\n').toStdString();

    // The customer gets the robot's answer (a quote of the question).
    ASSERT_TRUE(wait_until([&] { return !own_since("客户小美", started).empty(); }, 30000))
        << robot.readAll().toStdString();
    // Give the robot a few more cycles: nothing of the round may draw an answer.
    QTest::qWait(6000);
    const auto answers = own_since("客户小美", started);
    // Exactly one: a second would be either a repeated answer or a timed-send text that went to
    // the customer.
    ASSERT_EQ(answers.size(), 1u) << transcript("客户小美").dump(1) << "\n" << robot.readAll().toStdString();
    EXPECT_EQ(answers[0]["text"], AUTO_REPLY);
    EXPECT_EQ(answers[0]["quote"]["text"], "请问今天几点关门");
    for (const char* name : {"王五", "赵六", "孙七"}) {
        const auto own = own_since(QString::fromUtf8(name), started);
        ASSERT_EQ(own.size(), 1u) << name << ": exactly the timed send, no answer to it";
        EXPECT_EQ(own[0]["text"], MASS_TEXT) << name;
        // The robot's answer quotes its question, a timed send quotes nothing, so an empty quote
        // shows that this message came from the page.
        EXPECT_TRUE(own[0]["quote"].is_null()) << name;
    }
}

// The round goes through a friend whose question was still unread, then another friend answers the
// round's text; only afterwards does the auto-reply robot start. Both customers' messages are
// answered once each (as quotes of them); the round's own texts draw no answer.
TEST_F(TimedSendEndToEnd, AnUnreadQuestionAndAnAnswerToTheRoundAreAnsweredByTheRobotStartedAfterIt) {
    const double started = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 1.0;
    ctl({"incoming", "--chat", "王五", "--text", "货到了吗，怎么还没物流"});

    QStringList lines;
    tallowmere::ui::TimedSendPage::Hooks hooks;
    hooks.log = [&](const QString& line) { lines << line; };
    hooks.current_wxid = [] { return QStringLiteral("wxid_e2eshop01"); };
    tallowmere::ui::TimedSendPage page(hooks);
    page.load_friend_list();
    ASSERT_TRUE(wait_until([&] { return page.friend_list_worker() == nullptr; }, 60000)) << lines.join('\n').toStdString();
    ASSERT_EQ(page.friend_list()->count(), 4) << lines.join('\n').toStdString();
    for (int i = 0; i < page.friend_list()->count(); ++i) {
        const QString name = page.friend_list()->item(i)->text();
        if (name == QStringLiteral("王五") || name == QStringLiteral("赵六"))
            page.friend_list()->item(i)->setCheckState(Qt::Checked);
    }
    page.message_edit()->setText(QString::fromUtf8(MASS_TEXT));
    page.start_time_edit()->setText(QDateTime::currentDateTime().addSecs(1).toString("HH:mm:ss"));
    page.start_timed_send();
    ASSERT_TRUE(wait_until([&] { return page.timed_send_worker() != nullptr; }, 5000)) << lines.join('\n').toStdString();
    ASSERT_TRUE(wait_until([&] { return page.timed_send_worker() == nullptr; }, 90000)) << lines.join('\n').toStdString();
    ASSERT_TRUE(lines.contains("定时群发全部发送完成，已自动停止")) << lines.join('\n').toStdString();

    ctl({"incoming", "--chat", "赵六", "--text", "八折包括蛋糕吗"});
    robot.start(TALLOWMERE_BOT_EXE, {"--run-script", "auto_reply_unread", "--reply", AUTO_REPLY});
    ASSERT_TRUE(robot.waitForStarted(5000));
    const auto answered = [&](const char* chat) {
        for (const auto& m : own_since(QString::fromUtf8(chat), started))
            if (m["quote"].is_object()) return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return answered("王五") && answered("赵六"); }, 60000))
        << transcript("王五").dump(1) << "\n" << transcript("赵六").dump(1) << "\n" << robot.readAll().toStdString();
    QTest::qWait(6000);  // a few more cycles: a second answer would come now
    const std::map<std::string, std::string> question = {{"王五", "货到了吗，怎么还没物流"}, {"赵六", "八折包括蛋糕吗"}};
    for (const auto& [chat, text] : question) {
        const auto own = own_since(QString::fromStdString(chat), started);
        ASSERT_EQ(own.size(), 2u) << chat << ": the round's text and one answer\n" << transcript(QString::fromStdString(chat)).dump(1);
        EXPECT_EQ(own[0]["text"], MASS_TEXT) << chat;
        EXPECT_TRUE(own[0]["quote"].is_null()) << chat;
        EXPECT_EQ(own[1]["text"], AUTO_REPLY) << chat;
        EXPECT_EQ(own[1]["quote"]["text"], text) << chat;
    }
}

}  // namespace
