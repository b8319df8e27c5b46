// In-process robots end at the console's stop request, and the console's wait for them is bounded.
#include "dummy_robots.h"
#include "ui/in_process_robots.h"
#include "ui/log_channel.h"

#include <QThread>
#include <QTimer>
#include <memory>

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using tallowmere::ui::InProcessRobots;

TEST(InProcessRobots, ARobotWaitingOnItsClockEndsAtTheStopRequestAndSaysSo) {
    QStringList log;
    InProcessRobots robots([&](const QString& line) { log.append(line); });
    auto* robot = new UnitRobot;
    robots.start(robot, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return robot->units.load() >= 1; }, 5000));
    EXPECT_EQ(robots.running(), 1);

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(robots.stop_all(), 0);  // ended inside the bounded wait
    EXPECT_LT(elapsed.elapsed(), InProcessRobots::STOP_WAIT_MS);
    EXPECT_TRUE(robot->ended.load());
    EXPECT_EQ(robots.running(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("dummy_robot已启动"))) << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("--units")));  // the command line is not for staff
    EXPECT_TRUE(log.contains(QStringLiteral("正在停止: dummy_robot")));
    EXPECT_TRUE(log.contains(QStringLiteral("单元 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("dummy_robot已结束（退出码 0）")));
}

TEST(InProcessRobots, ARobotThatIgnoresTheRequestIsWaitedForBoundedAndOutlivesItsOwnerSafely) {
    QStringList log;
    QPointer<StubbornRobot> robot = new StubbornRobot(1500);
    {
        InProcessRobots robots([&](const QString& line) { log.append(line); });
        robots.start(robot, nullptr);
        EXPECT_EQ(robots.stop_all(200), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("stubborn_robot未在 0.2 秒内结束，将在当前步骤完成后自行结束")))
            << log.join('\n').toStdString();
    }  // the owner goes while the thread still runs: no crash, the thread is kept
    ASSERT_TRUE(robot);
    EXPECT_TRUE(robot->isRunning());
    EXPECT_EQ(InProcessRobots::wait_for_strays(10000), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return robot.isNull(); }, 5000));  // dropped once finished
}

TEST(InProcessRobots, DoneCallbackGetsTheExitCode) {
    QStringList log;
    InProcessRobots robots([&](const QString& line) { log.append(line); });
    int code = -1;
    robots.start(new StubbornRobot(10), [&](int c) { code = c; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return robots.running() == 0 && code != -1; }, 5000));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("stubborn_robot已结束（退出码 0）")));
}

TEST(LogChannel, ABurstFromAnotherThreadArrivesWholeAndInOrderWhileTheUiThreadKeepsTurning) {
    QStringList got;
    // One call may carry several lines joined by line breaks: "0\n1\n2" becomes three entries, so
    // batching does not affect the count.
    tallowmere::ui::LogChannel channel([&](const QString& lines) { got += lines.split('\n'); });
    const int total = 20000;
    std::unique_ptr<QThread> producer(QThread::create([&] {
        for (int i = 0; i < total; ++i) channel.post(QString::number(i));
    }));
    int turns = 0;
    QTimer probe;
    // A zero-interval timer fires whenever the event loop has handled its pending events, so turns
    // shows whether the burst starved the loop.
    QObject::connect(&probe, &QTimer::timeout, [&] { ++turns; });
    probe.start(0);
    producer->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == total; }, 20000));
    producer->wait();
    // ASSERT stops at the first line out of place instead of reporting thousands that follow from
    // it.
    for (int i = 0; i < total; ++i) ASSERT_EQ(got.at(i), QString::number(i));
    EXPECT_GT(turns, 1);  // the event loop ran between slices
    EXPECT_EQ(channel.waiting(), 0);
}
