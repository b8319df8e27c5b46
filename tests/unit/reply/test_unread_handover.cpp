// The hand-over of unread messages between the robots: a chat handed over twice adds up its counts
// (the chat was opened in between: the second counts only newer messages) and keeps its first
// time; taking empties the file, oldest first; stale entries are dropped.
#include "common/clock.h"
#include "common/json_file.h"
#include "skiffhand/reply_store/unread_handover.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace rs = skiffhand::reply_store;
using Handed = std::vector<std::pair<QString, int>>;

TEST(UnreadHandover, TakenOnceOldestFirstWithTheCountsAddedUp) {
    QTemporaryDir dir;
    tallowmere::VirtualClock clock{1765770000.0};
    const QString path = rs::resolve_unread_handover_file(dir.filePath(QStringLiteral("auto_reply_recent.json")));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("unread_handover.json")));
    EXPECT_TRUE(rs::take_unread_handovers(path, clock, 86400.0).empty()) << "no file, nothing handed over";

    ASSERT_TRUE(rs::hand_over_unread(path, clock, QStringLiteral("老顾客"), 1));
    clock.advance(90000.0);  // more than a day later
    ASSERT_TRUE(rs::hand_over_unread(path, clock, QStringLiteral("王阿姨"), 3));
    clock.advance(10.0);
    ASSERT_TRUE(rs::hand_over_unread(path, clock, QStringLiteral("李四"), 1));
    clock.advance(10.0);
    ASSERT_TRUE(rs::hand_over_unread(path, clock, QStringLiteral("王阿姨"), 2));
    ASSERT_TRUE(rs::hand_over_unread(path, clock, QStringLiteral(" "), 5)) << "no chat: nothing written";

    EXPECT_EQ(rs::take_unread_handovers(path, clock, 86400.0),
              (Handed{{QStringLiteral("王阿姨"), 5}, {QStringLiteral("李四"), 1}}));
    EXPECT_TRUE(rs::take_unread_handovers(path, clock, 86400.0).empty()) << "taken once";
    EXPECT_TRUE(tallowmere::read_json_object(path).empty());
}

}  // namespace
