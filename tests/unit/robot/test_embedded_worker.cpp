/*
 * Runs robot scripts inside EmbeddedScriptWorker threads and checks the log lines and the exit
 * code they report. ScriptedWorker replaces the script with a lambda, so a test decides what the
 * robot prints, throws or waits for. run_to_end collects the log and done signals until the thread
 * has finished. Across the tests the codes are 0 for a normal end or a requested stop, 1 for an
 * escaping exception and 2 for an unknown script name.
 */
#include "robot/embedded_script_worker.h"
#include "robot/process_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <stdexcept>

#include <gtest/gtest.h>

using namespace tallowmere;

namespace {

class ScriptedWorker : public EmbeddedScriptWorker {
public:
    using Body = std::function<int(RobotEnv&)>;
    ScriptedWorker(Body body) : EmbeddedScriptWorker("auto_reply_unread", {}), body_(std::move(body)) {}

protected:
    int run_script(RobotEnv& env) override { return body_(env); }

private:
    Body body_;
};

struct Result {
    QStringList lines;
    QList<QPair<QString, int>> done;
};

Result run_to_end(EmbeddedScriptWorker& worker) {
    Result r;
    QObject::connect(&worker, &EmbeddedScriptWorker::log, [&r](const QString& t) { r.lines << t; });
    QObject::connect(&worker, &EmbeddedScriptWorker::done,
                     [&r](const QString& name, int code) { r.done.append({name, code}); });
    worker.start();
    // The wait has a limit, so a stuck robot shows up as a failure; the result is returned after
    // this point.
    EXPECT_TRUE(worker.wait(20000));
    QCoreApplication::processEvents();  // deliver the queued signals
    QCoreApplication::sendPostedEvents();
    return r;
}

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
// cannot be locals of the set-up function.
int argc = 1;
char arg0[] = "test_robot";
char* argv[] = {arg0, nullptr};

}  // namespace

class EmbeddedWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A process may hold one application object at a time, so an existing one is reused. It is
        // not deleted, because later tests need it as well.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
};

TEST_F(EmbeddedWorker, SinkTrimsAndDropsBlankWrites) {
    // Three writes make two lines: the blank one is dropped, and trailing white space goes while
    // the leading spaces of the error line stay. Output and errors share the one log.
    ScriptedWorker w([](RobotEnv& env) {
        env.out("[AUTO] 状态: 一\n");
        env.out("   \n\t");
        env.err("  错误行  \r\n");
        return 0;
    });
    const Result r = run_to_end(w);
    EXPECT_EQ(r.lines, (QStringList{QString::fromUtf8("[AUTO] 状态: 一"), QString::fromUtf8("  错误行")}));
    ASSERT_EQ(r.done.size(), 1);
    EXPECT_EQ(r.done[0].second, 0);
}

TEST_F(EmbeddedWorker, AnEscapingErrorBecomesOneLineAndCodeOne) {
    // The return type is spelled out because the body has no return statement; it would be deduced
    // as void, which does not fit Body.
    ScriptedWorker w([](RobotEnv& env) -> int {
        env.out("before");
        throw std::runtime_error("规则文件不存在");
    });
    const Result r = run_to_end(w);
    EXPECT_EQ(r.lines, (QStringList{"before", QString::fromUtf8("[EMBED] 运行异常: 规则文件不存在")}));
    ASSERT_EQ(r.done.size(), 1);
    EXPECT_EQ(r.done[0], qMakePair(QString("auto_reply_unread"), 1));
}

TEST_F(EmbeddedWorker, StopRequestEndsTheRobotAtItsNextSleepWithCodeZero) {
    // Set in the robot's thread and polled in the test's thread, hence atomic.
    std::atomic<bool> started{false};
    ScriptedWorker* raw = nullptr;
    ScriptedWorker w([&](RobotEnv& env) {
        started = true;
        // Each sleep is a point where a stop request can take effect. The loop has no other way
        // out, so the 5 below cannot be what done reports.
        for (;;) env.clock->sleep(0.2);  // a robot that would run forever
        return 5;
    });
    raw = &w;
    Result r;
    QObject::connect(&w, &EmbeddedScriptWorker::done,
                     [&r](const QString& name, int code) { r.done.append({name, code}); });
    w.start();
    // Bounded: a robot that never starts fails the test instead of hanging it.
    QDeadlineTimer deadline(20000);
    while (!started && !deadline.hasExpired()) QThread::msleep(5);
    EXPECT_TRUE(started) << "the robot did not start within 20 s";
    // Sent once the body is known to be running, so this tests stopping a live robot and not one
    // that has yet to start.
    raw->request_stop();
    ASSERT_TRUE(w.wait(10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(r.done.size(), 1);
    EXPECT_EQ(r.done[0].second, 0);
}

TEST_F(EmbeddedWorker, UnknownScriptReportsAndReturnsTwo) {
    // Uses the base class itself, so the name really goes through the script table.
    EmbeddedScriptWorker w("nope", {});
    const Result r = run_to_end(w);
    EXPECT_EQ(r.lines, QStringList{QString::fromUtf8("[EMBED] 未知脚本: nope")});
    ASSERT_EQ(r.done.size(), 1);
    EXPECT_EQ(r.done[0].second, 2);
}

TEST(ScriptTable, HoldsExactlyTheRobotsAndTheHealthCheck) {
    // The comparison includes the order, so adding, removing or moving a script means changing
    // this list too.
    EXPECT_EQ(script_names(), (QStringList{"auto_reply_unread", "open_wechat_window",
                                           "check_wechat_status", "add_friend_by_phone", "health_check"}));
    for (const QString& name : script_names()) EXPECT_TRUE(resolve_script(name).has_value());
    // The beginning of a valid name is not accepted; names must match in full.
    EXPECT_FALSE(resolve_script("auto_reply").has_value());
}
