#include "common/json_file.h"
#include "common/json_nesting.h"
#include "raw_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tallowmere;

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
            // Readers poll; one that never lets go would hold the file open on Windows (where an
            // open file cannot be replaced) for longer than the writer waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QString error;
    int written = 0;
    while (written < 200 && write_json_atomic(p, written % 2 ? small : big, &error)) ++written;
    stop = true;
    reader.join();
    EXPECT_EQ(written, 200) << error.toStdString();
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

// Nesting is bounded: a value that deep could not be copied or written without overflowing the
// stack. Brackets inside strings do not count.
TEST(JsonFile, TextNestedDeeperThanTheLimitIsRefused) {
    QTemporaryDir dir;
    auto nested = [](int depth) {
        return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ", \"b\": 1}";
    };
    struct Case {
        const char* name;
        std::string text;
        JsonRead read;
    };
    const std::vector<Case> cases = {
        {"at the limit", nested(MAX_JSON_DEPTH), JsonRead::Ok},
        {"one level more", nested(MAX_JSON_DEPTH + 1), JsonRead::Invalid},
        {"a hundred thousand levels", nested(100000), JsonRead::Invalid},
        {"brackets in a string", "{\"a\": \"" + std::string(100000, '[') + "\\\"" + std::string(10, '{') + "\"}",
         JsonRead::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("nested.json");
        write_raw(path, QByteArray::fromStdString(c.text));
        ordered_json value;
        QString error;
        EXPECT_EQ(read_json_file(path, value, &error), c.read);
        if (c.read == JsonRead::Ok) {
            const ordered_json copy = value;  // copying and writing are safe at the limit
            EXPECT_FALSE(dump_json(copy).empty());
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("嵌套"))) << error.toStdString();
            EXPECT_EQ(read_json_object(path), ordered_json::object());
        }
        EXPECT_EQ(parse_json_keep_order(c.text.data(), c.text.data() + c.text.size()).is_discarded(),
                  c.read != JsonRead::Ok);
    }
}

TEST(JsonFile, EachKindOfFileHasItsOwnSizeLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.json");
    write_raw(path, "\"" + QByteArray(static_cast<int>(MAX_SMALL_JSON_FILE_BYTES), 'x') + "\"");
    ordered_json value;
    QString error;
    EXPECT_EQ(read_json_file(path, value, &error, MAX_SMALL_JSON_FILE_BYTES), JsonRead::Unreadable);
    EXPECT_TRUE(error.contains(QStringLiteral("文件过大"))) << error.toStdString();
    EXPECT_EQ(read_json_file(path, value), JsonRead::Ok);
}
