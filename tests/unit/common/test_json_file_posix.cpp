// JSON files next to symbolic links, FIFOs and devices (POSIX file system objects).
#include "common/json_file.h"
#include "raw_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace tallowmere;

TEST(JsonFile, NothingIsWrittenThroughASymbolicLink) {
    QTemporaryDir dir;
    const QString target = dir.filePath("users-own-notes.txt");
    write_raw(target, "keep me\n");
    const QString link = dir.filePath("quaystone_client.json");
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    EXPECT_FALSE(write_json_atomic(link, ordered_json{{"token", nullptr}}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("符号链接"))) << error.toStdString();
    EXPECT_EQ(read_raw(target), QByteArray("keep me\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // A link to a device is refused the same way.
    const QString device_link = dir.filePath("auto_reply_recent.json");
    ASSERT_TRUE(QFile::link("/dev/null", device_link));
    EXPECT_FALSE(write_json_atomic(device_link, ordered_json::object()));
    EXPECT_TRUE(QFileInfo(device_link).isSymLink());
}

TEST(JsonFile, OnlyRegularFilesOfBoundedSizeAreRead) {
    QTemporaryDir dir;
    // A FIFO would block the reader until a writer comes; a writer is sent after a while so that
    // a reader that opens it anyway is released, and the time it took shows.
    const QString fifo = dir.filePath("fifo.json");
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    std::atomic<bool> done{false}, writer_sent{false};
    std::thread release([&] {
        for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        writer_sent = true;
        const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    ordered_json value;
    QString error;
    EXPECT_EQ(read_json_file(fifo, value, &error), JsonRead::Unreadable);
    EXPECT_FALSE(writer_sent.load()) << "the reader waited on the FIFO";
    done = true;
    release.join();

    const QString zero_link = dir.filePath("zero.json");
    ASSERT_TRUE(QFile::link("/dev/zero", zero_link));
    EXPECT_EQ(read_json_file(zero_link, value, &error), JsonRead::Unreadable);
    EXPECT_EQ(read_json_file(dir.path(), value, &error), JsonRead::Unreadable);

    // A file one byte over the bound is not read (a sparse file: no disk is used).
    const QString big = dir.filePath("big.json");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(MAX_JSON_FILE_BYTES + 1));
    }
    EXPECT_EQ(read_json_file(big, value, &error), JsonRead::Unreadable);
    EXPECT_TRUE(error.contains(QStringLiteral("过大"))) << error.toStdString();

    EXPECT_EQ(read_json_file(dir.filePath("none.json"), value), JsonRead::Missing);
    write_raw(dir.filePath("bad.json"), "{broken");
    EXPECT_EQ(read_json_file(dir.filePath("bad.json"), value), JsonRead::Invalid);
    // A link to a regular file is read through.
    write_raw(dir.filePath("real.json"), "{\"a\": 1}");
    ASSERT_TRUE(QFile::link(dir.filePath("real.json"), dir.filePath("linked.json")));
    EXPECT_EQ(read_json_file(dir.filePath("linked.json"), value), JsonRead::Ok);
    EXPECT_EQ(value["a"], 1);
}
