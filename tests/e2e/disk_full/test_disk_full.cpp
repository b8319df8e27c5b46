// Files and the service when the disk is full or read-only: a write that cannot complete keeps
// the old file and reports the failure; reads go on.
#include "client_api/client.h"
#include "client_api/errors.h"
#include "client_test_support.h"
#include "common/json_file.h"
#include "raw_http.h"
#include "server_process.h"
#include "tiny_disk.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quaystone;
using tallowmere::ordered_json;

namespace {

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; inside a
// helper function they would not end the test.
#define REQUIRE_TINY_DISK(disk)                                                               \
    if (!tiny_disk_unavailable().isEmpty()) GTEST_SKIP() << tiny_disk_unavailable().toStdString(); \
    ASSERT_TRUE((disk).mounted())

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray read_raw(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FullDisk, JsonWriteFailsAndKeepsTheOldFile) {
    TinyDisk disk;
    REQUIRE_TINY_DISK(disk);
    const QString path = disk.path(QStringLiteral("auto_reply_recent.json"));
    ASSERT_TRUE(tallowmere::write_json_atomic(path, ordered_json{{"old", "kept"}}));
    const QByteArray before = read_raw(path);
    ASSERT_TRUE(disk.fill());

    ordered_json big = ordered_json::object();
    // About 10,000 bytes of values, more than two 4 KiB pages, so the new content cannot fit into
    // space left over in the old file.
    for (int i = 0; i < 100; ++i) big["key" + std::to_string(i)] = std::string(100, 'x');
    QString error;
    EXPECT_FALSE(tallowmere::write_json_atomic(path, big, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read_raw(path), before);
    // Nothing but the file and the filler is left behind.
    EXPECT_EQ(QDir(disk.path(".")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              (QStringList{"auto_reply_recent.json", "filler"}));
}

TEST(FullDisk, AWriteCutShortSaysTheDiskIsFull) {
    TinyDisk disk;
    REQUIRE_TINY_DISK(disk);
    const QString path = disk.path(QStringLiteral("cache/auto_reply_self_sent.json"));
    ASSERT_TRUE(tallowmere::write_json_atomic(path, ordered_json{{"old", "kept"}}));
    const QByteArray before = read_raw(path);
    const struct {
        const char* what;
        int leave_kib;  // room left: none, or part of what the write needs
    } cases[] = {{"no room at all", 0}, {"room for part of the file", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(disk.fill(c.leave_kib));
        ordered_json big = ordered_json::object();
        for (int i = 0; i < 1000; ++i) big["chat" + std::to_string(i)] = std::string(100, 'x');
        QString error;
        EXPECT_FALSE(tallowmere::write_json_atomic(path, big, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("磁盘空间不足"))) << error.toStdString();
        EXPECT_EQ(error.contains(QStringLiteral("只写入了")), c.leave_kib > 0) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("Unknown"))) << error.toStdString();
        EXPECT_EQ(read_raw(path), before);
        QFile::remove(disk.path(QStringLiteral("filler")));
    }
}

TEST(FullDisk, ClientStateSaveReportsTheFailureAndKeepsTheLogin) {
    TinyDisk disk;
    REQUIRE_TINY_DISK(disk);
    const QString path = disk.path(QStringLiteral("quaystone_client.json"));
    // A temporary client, made only to write its token to the state file; the read below confirms
    // that something was saved.
    QuaystoneClient(QString(), QStringLiteral("device-full-disk-01"), QStringLiteral("token-before-the-disk-filled"),
                    5.0, path);
    const QByteArray before = read_raw(path);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(disk.fill());

    // Loading has to work on the full disk too; only the later save may fail.
    QuaystoneClient client = QuaystoneClient::from_saved_state(path);
    EXPECT_EQ(client.token(), QStringLiteral("token-before-the-disk-filled"));
    try {
        client.set_token(QStringLiteral("a-new-token-that-cannot-be-saved"));
        ADD_FAILURE() << "saving on a full disk reported success";
    } catch (const QuaystoneClientError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("保存登录状态失败"))) << e.message().toStdString();
    }
    EXPECT_EQ(read_raw(path), before);
    // A client loaded afresh must find the old token, so the failed save did not reach the file.
    EXPECT_EQ(QuaystoneClient::from_saved_state(path, QString(), 5.0, false).token(),
              QStringLiteral("token-before-the-disk-filled"));
}

TEST(ReadOnlyDisk, AValidTokenIsStillUsed) {
    TinyDisk disk;
    REQUIRE_TINY_DISK(disk);
    // The config folder does not exist on the new disk, so saving the state has to create it. That
    // must happen before the remount.
    const QString path = disk.path(QStringLiteral("config/quaystone_client.json"));
    QuaystoneClient(QString(), QStringLiteral("device-read-only-01"), QStringLiteral("token-on-a-read-only-disk"), 5.0,
                    path);
    const QByteArray before = read_raw(path);
    ASSERT_TRUE(disk.make_read_only());
    std::optional<QString> token;
    EXPECT_NO_THROW(token = QuaystoneClient::from_saved_state(path).token());
    EXPECT_EQ(token, QStringLiteral("token-on-a-read-only-disk"));
    // Loading must not have rewritten the file.
    EXPECT_EQ(read_raw(path), before);
}

TEST(FullDisk, ServiceAnswersReadsWhenItCannotRecordLastSeen) {
    // Larger than the default 256 KiB, to leave room for the service's database. The client's
    // state file is not placed on this disk.
    TinyDisk disk(2048);
    REQUIRE_TINY_DISK(disk);
    const QString db = disk.path(QStringLiteral("service.db"));
    ASSERT_EQ(run_server_command({"add-staff", "--db", db, "--phone", "13800000000", "--name", QStringLiteral("小王")},
                                 "secret-123\n").exit_code, 0);
    ServerProcess server(db, {"--quiet"});
    BaseUrlOverride url(server.base_url());
    TempStateFile state;
    QuaystoneClient client(QString(), QStringLiteral("device-full-disk-02"), std::nullopt, 5.0, state.path());
    // Logs in before the disk is filled, because a new session has to be stored; the reads
    // afterwards need only what is already there.
    client.login(QStringLiteral("13800000000"), QStringLiteral("secret-123"));
    ASSERT_TRUE(disk.fill());
    for (int i = 0; i < 3; ++i) {
        ordered_json me;
        EXPECT_NO_THROW(me = client.get_me()) << "call " << i;
        EXPECT_EQ(me.value("code", 0), 200);
    }
    // The failure to save must be reported in the server's log, though each call was answered with
    // 200.
    EXPECT_TRUE(server.stop().contains(QStringLiteral("last_seen not saved")));
}

}  // namespace
