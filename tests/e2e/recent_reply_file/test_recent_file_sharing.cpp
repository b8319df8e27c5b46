// Two robots in two processes rewrite the recent-reply file at full speed: nothing the auto-reply
// robot saved may be lost.
#include "common/json_file.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RecentReplyFileSharing, NoAnswerIsLostWhileTheTimedSendRobotWrites) {
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", root.path());
    QProcess answering, marking;
    answering.setProcessEnvironment(env);
    marking.setProcessEnvironment(env);
    marking.start(RECENT_FILE_WRITER, {"timed", "10"});
    answering.start(RECENT_FILE_WRITER, {"auto", "10"});
    ASSERT_TRUE(answering.waitForFinished(60000));
    ASSERT_TRUE(marking.waitForFinished(60000));
    // One more read-modify-write after the last whole-map save: the marker writer is the last to
    // touch the file, as in the race that would drop answers.
    QProcess last;
    last.setProcessEnvironment(env);
    last.start(RECENT_FILE_WRITER, {"timed", "0"});
    ASSERT_TRUE(last.waitForFinished(60000));
    const QString answering_report = QString::fromUtf8(answering.readAllStandardError()).trimmed();
    ASSERT_EQ(answering.exitCode(), 0) << answering_report.toStdString();
    EXPECT_EQ(answering_report.toStdString(), "lost: 0");
    ASSERT_EQ(marking.exitCode(), 0) << marking.readAllStandardError().toStdString();

    // Only losses count: how many saves each robot got depends on the machine's load, and that
    // the lock lets both of them in turn is the exclusive lock's own test.
    // One key a line ("\r\n" on Windows).
    const QStringList saved =
        QString::fromUtf8(answering.readAllStandardOutput()).remove('\r').split('\n', Qt::SkipEmptyParts);
    const QString markers = QString::fromUtf8(marking.readAllStandardError()).trimmed();
    ASSERT_GE(saved.size(), 2) << "not a single answer saved";
    const auto on_disk = tallowmere::read_json_object(root.path() + "/TallowmereBot/cache/auto_reply_recent.json");
    int missing = 0, stxt = 0;
    for (const QString& key : saved)
        if (!on_disk.contains(key.toStdString())) ++missing;
    for (auto it = on_disk.begin(); it != on_disk.end(); ++it)
        if (it.key().rfind("stxt:", 0) == 0) ++stxt;
    EXPECT_EQ(missing, 0) << "of " << saved.size() << " keys";
    EXPECT_GT(stxt, 0);
    EXPECT_TRUE(markers.startsWith("markers: ")) << markers.toStdString();
    RecordProperty("auto_keys", saved.size());
    RecordProperty("timed", markers.toStdString());
}
