#include "common/json_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace tallowmere;

namespace {
void write_raw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QByteArray read_raw(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(JsonFile, UnusableFilesReadAsEmptyObject) {
    QTemporaryDir dir;
    const QString p = dir.filePath("x.json");
    EXPECT_TRUE(read_json_object(p).empty());  // missing
    for (const QByteArray& bad : {QByteArray("[1,2]"), QByteArray("{broken"), QByteArray(""),
                                  QByteArray("\"text\"")}) {
        write_raw(p, bad);
        const ordered_json v = read_json_object(p);
        EXPECT_TRUE(v.is_object() && v.empty()) << bad.toStdString();
    }
    write_raw(p, "\xEF\xBB\xBF{\"a\": 1}");
    EXPECT_EQ(read_json_object(p)["a"], 1);
}

TEST(JsonFile, WritesTwoSpaceIndentKeyOrderAndChineseAsIs) {
    QTemporaryDir dir;
    const QString p = dir.filePath("sub/dir/state.json");  // parents are created
    ordered_json v = ordered_json::object();
    v["base_url"] = "https://x";
    v["device_id"] = "设备";
    v["token"] = nullptr;
    v["n"] = 2.0;
    ASSERT_TRUE(write_json_atomic(p, v));
    EXPECT_EQ(QString::fromUtf8(read_raw(p)),
              QString::fromUtf8("{\n  \"base_url\": \"https://x\",\n  \"device_id\": \"设备\",\n"
                                "  \"token\": null,\n  \"n\": 2.0\n}"));
    EXPECT_EQ(read_json_object(p), v);
}

TEST(JsonFile, ReaderNeverSeesAHalfWrittenFile) {
    QTemporaryDir dir;
    const QString p = dir.filePath("shared.json");
    ordered_json small = {{"k", "small"}};
    ordered_json big = ordered_json::object();
    for (int i = 0; i < 2000; ++i) big["key" + std::to_string(i)] = std::string(50, 'x');
    ASSERT_TRUE(write_json_atomic(p, small));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            ordered_json v;
            if (!read_json_value(p, v) || !v.is_object()) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_json_atomic(p, i % 2 ? small : big));
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    // No temporary files are left next to the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"shared.json"});
}

TEST(JsonFile, FailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString p = dir.filePath("keep.json");
    ASSERT_TRUE(write_json_atomic(p, ordered_json{{"v", 1}}));
    // The target path is a folder's child of a file: the write cannot happen.
    QString error;
    EXPECT_FALSE(write_json_atomic(p + "/child.json", ordered_json{{"v", 2}}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read_json_object(p)["v"], 1);
}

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

TEST(JsonFile, LargeObjectsKeepKeyOrderAndRepeatedKeysKeepTheLastValue) {
    // Keys in an order no sorted map would give, nested objects and arrays, a repeated key.
    std::string text = "{";
    const int n = 50000;
    for (int i = 0; i < n; ++i) text += "\"k" + std::to_string((i * 7919) % n) + "\": " + std::to_string(i) + ", ";
    text += "\"nested\": {\"z\": [1, {\"b\": 2, \"a\": 3}], \"y\": null}, \"k0\": \"last\"}";
    const ordered_json v = parse_json_keep_order(text.data(), text.data() + text.size());
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.size(), static_cast<size_t>(n + 1));
    auto it = v.begin();
    for (int i = 0; i < n; ++i, ++it) ASSERT_EQ(it.key(), "k" + std::to_string((i * 7919) % n)) << i;
    EXPECT_EQ(v["k0"], "last");  // in the place of its first appearance
    EXPECT_EQ(v.begin().key(), "k0");
    EXPECT_EQ(v["nested"].dump(), R"({"z":[1,{"b":2,"a":3}],"y":null})");
    // The same result as the library's own parser on ordinary input.
    const std::string small = R"({"b": 1, "a": [true, false, 1.5, -2, 18446744073709551615, "文字"], "c": {}})";
    EXPECT_EQ(parse_json_keep_order(small.data(), small.data() + small.size()), ordered_json::parse(small));
    EXPECT_TRUE(parse_json_keep_order(text.data(), text.data() + text.size() - 1).is_discarded());
}
