// A step that keeps failing: growing pauses up to a cap, one log line when the trouble starts, then
// at most one a minute, and one when it is over.
#include "skiffhand/task_scheduler/retry_streak.h"

#include <gtest/gtest.h>

#include <vector>

namespace ts = skiffhand::task_scheduler;

TEST(RetryStreak, PausesGrowToTheCapAndStartAgainAfterASuccess) {
    tallowmere::VirtualClock clock;
    ts::RetryStreak streak(clock, 0.5, 5.0);
    EXPECT_DOUBLE_EQ(streak.pause_s(), 0.5);
    std::vector<double> pauses;
    for (int i = 0; i < 6; ++i) {
        (void)streak.failed(QStringLiteral("磁盘空间不足"));
        pauses.push_back(streak.pause_s());
    }
    EXPECT_EQ(pauses, (std::vector<double>{0.5, 1.0, 2.0, 4.0, 5.0, 5.0}));
    EXPECT_FALSE(streak.succeeded().isEmpty());
    EXPECT_DOUBLE_EQ(streak.pause_s(), 0.5);
    EXPECT_EQ(streak.failures(), 0);
}

TEST(RetryStreak, TellsTheStartThenOnceAMinuteThenTheEnd) {
    tallowmere::VirtualClock clock;
    ts::RetryStreak streak(clock, 0.5, 5.0);
    EXPECT_TRUE(streak.succeeded().isEmpty());  // nothing to tell before any failure
    // Ten minutes of failures, an attempt every 5 s: 1 line at the start and one per minute after.
    int lines = 0;
    QString last;
    for (int i = 0; i < 120; ++i) {
        const QString line = streak.failed(QStringLiteral("写入运行时声明失败: 磁盘空间不足"));
        if (!line.isEmpty()) {
            ++lines;
            last = line;
            EXPECT_TRUE(line.startsWith(QStringLiteral("写入运行时声明失败: 磁盘空间不足"))) << line.toStdString();
        }
        clock.advance(5.0);
    }
    EXPECT_EQ(lines, 1 + 9);  // the attempt at 600 s is the 120th's successor
    EXPECT_TRUE(last.contains(QStringLiteral("已连续失败 109 次"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("最近 60 秒内 12 次"))) << last.toStdString();
    const QString over = streak.succeeded();
    EXPECT_TRUE(over.contains(QStringLiteral("此前连续失败 120 次，持续 600 秒"))) << over.toStdString();
    EXPECT_TRUE(streak.succeeded().isEmpty());
}
