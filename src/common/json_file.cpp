#include "common/json_file.h"

#include "common/json_nesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include "loomwright/platform/win32/shared_file.h"
#endif

namespace tallowmere {

namespace {

// How long an open of a file in the middle of being replaced (or held without sharing) is retried.
constexpr qint64 kReplaceRetryMs = 1000;
#ifdef _WIN32
// How long a replace held up by another process's open handle is retried (the rename alone).
constexpr unsigned kRenameRetryMs = 2000;

std::wstring native_path(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

QString win32_error_text(unsigned long code) {
    return QString::fromStdString(loomwright::platform::win32::shared_file_error_text(code));
}
#endif

// Builds an ordered_json from parser events. Keys are appended to their object directly, with a
// hash index per open object for repeated keys (the last one wins, as with the usual parser), so
// an object of n keys takes O(n) instead of the O(n^2) of one linear look-up per insertion.
class OrderedBuilder : public nlohmann::json_sax<ordered_json> {
public:
    ordered_json root;

    bool null() override { return add(nullptr) != nullptr; }
    bool boolean(bool v) override { return add(v) != nullptr; }
    bool number_integer(number_integer_t v) override { return add(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return add(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return add(v) != nullptr; }
    bool string(string_t& v) override { return add(std::move(v)) != nullptr; }
    bool binary(binary_t& v) override { return add(ordered_json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) override {
        if (stack_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return false;
        stack_.push_back(add(ordered_json::object()));
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (stack_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return false;
        stack_.push_back(add(ordered_json::array()));
        keys_.emplace_back();
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Places a value in the open container (or as the root); the place it now has.
    ordered_json* add(ordered_json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        ordered_json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<ordered_json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& object = parent.get_ref<ordered_json::object_t&>();
        auto& entries = static_cast<ordered_json::object_t::Container&>(object);
        const auto [it, fresh] = keys_.back().try_emplace(key_, entries.size());
        if (!fresh) {
            entries[it->second].second = std::move(value);
            return &entries[it->second].second;
        }
        entries.emplace_back(key_, std::move(value));
        return &entries.back().second;
    }

    std::vector<ordered_json*> stack_;
    std::vector<std::unordered_map<std::string, std::size_t>> keys_;
    std::string key_;
};

}  // namespace

ordered_json parse_json_keep_order(const char* begin, const char* end) {
    if (!json_nesting_within(begin, end)) return ordered_json(ordered_json::value_t::discarded);
    OrderedBuilder builder;
    if (!ordered_json::sax_parse(begin, end, &builder)) return ordered_json(ordered_json::value_t::discarded);
    return std::move(builder.root);
}

void append_new_key(ordered_json& object, const std::string& key, ordered_json value) {
    if (!object.is_object()) object = ordered_json::object();
    auto& entries = static_cast<ordered_json::object_t::Container&>(object.get_ref<ordered_json::object_t&>());
    entries.emplace_back(key, std::move(value));
}

JsonRead read_json_file(const QString& path, ordered_json& out, QString* error, qint64 max_bytes) {
    max_bytes = std::min(max_bytes, MAX_JSON_FILE_BYTES);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return JsonRead::Missing;
    auto unreadable = [&](const QString& why) {
        if (error) *error = why;
        return JsonRead::Unreadable;
    };
    // Decided before opening: opening a FIFO for reading waits for a writer.
    if (!info.isFile()) return unreadable(QStringLiteral("不是普通文件: %1").arg(path));
    if (info.size() > max_bytes) return unreadable(QStringLiteral("文件过大: %1").arg(path));
#ifdef _WIN32
    // Opened with every share mode, deletion included, and held for the read alone, so that a
    // writer of another process can replace the file meanwhile. A file that cannot be opened for
    // the moment (being replaced, or held by a program that does not share it) is tried again for
    // about a second before it counts as unreadable, so that a reader never takes it for empty.
    namespace w32 = loomwright::platform::win32;
    std::string text;
    QElapsedTimer held;
    held.start();
    for (;;) {
        const w32::SharedRead read = w32::read_shared_file(native_path(path), static_cast<std::uint64_t>(max_bytes), text);
        if (read.status == w32::SharedRead::Status::Ok) break;
        if (read.status == w32::SharedRead::Status::Missing) return JsonRead::Missing;
        if (read.status == w32::SharedRead::Status::TooBig)
            return unreadable(QStringLiteral("文件过大: %1").arg(path));
        if (read.status == w32::SharedRead::Status::Failed || held.elapsed() >= kReplaceRetryMs)
            return unreadable(QStringLiteral("无法读取 %1: %2").arg(path, win32_error_text(read.error)));
        QThread::msleep(5);
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    text = std::string();
#else
    QFile f(path);
    // A file that fails to open is tried again for about a second before it counts as unreadable;
    // a file this user may not read is reported at once.
    QElapsedTimer held;
    held.start();
    while (!f.open(QIODevice::ReadOnly)) {
        const QFileInfo now(path);
        if (held.elapsed() >= kReplaceRetryMs || (now.exists() && !now.isReadable())) return unreadable(f.errorString());
        QThread::msleep(10);
    }
    if (f.isSequential()) return unreadable(QStringLiteral("不是普通文件: %1").arg(path));
    const QByteArray bytes = f.read(max_bytes + 1);
    if (f.error() != QFileDevice::NoError) return unreadable(f.errorString());
    if (bytes.size() > max_bytes) return unreadable(QStringLiteral("文件过大: %1").arg(path));
    f.close();
#endif
    // Tolerate a UTF-8 byte order mark written by other editors.
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF")) begin += 3;
    if (!json_nesting_within(begin, end)) {
        if (error) *error = QStringLiteral("JSON 嵌套层级过深（超过 %1 层）: %2").arg(MAX_JSON_DEPTH).arg(path);
        return JsonRead::Invalid;
    }
    ordered_json parsed = parse_json_keep_order(begin, end);
    if (parsed.is_discarded()) {
        if (error) *error = QStringLiteral("不是有效的 JSON: %1").arg(path);
        return JsonRead::Invalid;
    }
    out = std::move(parsed);
    return JsonRead::Ok;
}

bool read_json_value(const QString& path, ordered_json& out, qint64 max_bytes) {
    return read_json_file(path, out, nullptr, max_bytes) == JsonRead::Ok;
}

ordered_json read_json_object(const QString& path, qint64 max_bytes) {
    ordered_json value;
    if (!read_json_value(path, value, max_bytes) || !value.is_object()) return ordered_json::object();
    return value;
}

std::optional<double> json_number(const ordered_json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

std::string dump_json(const ordered_json& value) {
    return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

QString unsafe_write_target(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return QStringLiteral("拒绝写入符号链接: %1").arg(path);
    if (info.exists() && !info.isFile()) return QStringLiteral("不是普通文件，拒绝写入: %1").arg(path);
    return QString();
}

qint64 write_all(QFileDevice& file, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

QString write_failure_text(const QFileDevice& file, qint64 written, qint64 wanted) {
    const QString part = written > 0 && written < wanted
                             ? QStringLiteral("只写入了 %1 / %2 字节").arg(written).arg(wanted)
                             : QString();
    if (file.error() == QFileDevice::ResourceError)
        return part.isEmpty() ? QStringLiteral("磁盘空间不足") : QStringLiteral("磁盘空间不足，") + part;
    // Qt leaves the error unset when a write stops part of the way without the system saying why.
    const QString why = file.error() == QFileDevice::NoError ? QStringLiteral("系统未给出原因") : file.errorString();
    if (!part.isEmpty()) return QStringLiteral("写入中断，%1: %2").arg(part, why);
    return QStringLiteral("写入失败: %1").arg(why);
}

bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // QSaveFile would write to a link's target: the link's owner did not ask for that file.
    const QString unsafe = unsafe_write_target(path);
    if (!unsafe.isEmpty()) return fail(unsafe);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("无法创建目录: %1").arg(info.absolutePath()));
#ifdef _WIN32
    // On Windows a file can be replaced while other processes read it only when they share its
    // deletion (the product's readers do, see read_json_file) and with the POSIX-semantics rename;
    // without it (older systems, FAT, network shares) any open handle refuses the replace. The
    // backend writes and flushes the temporary file once and retries the rename alone while a
    // holder lets go. A failed replace leaves no temporary file behind.
    const auto replaced = loomwright::platform::win32::replace_file_contents(
        native_path(path), bytes.constData(), static_cast<std::size_t>(bytes.size()), kRenameRetryMs);
    if (replaced.error == 0) return true;
    return fail(QStringLiteral("%1失败: %2 (%3)")
                    .arg(QString::fromStdString(replaced.step), win32_error_text(replaced.error),
                         QDir::toNativeSeparators(path)));
#else
    // A replace that fails is tried again for about a second before the failure is reported. A
    // failed replace leaves no temporary file behind.
    QElapsedTimer held;
    held.start();
    for (;;) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
        // Every byte must reach the file before it replaces the old one: a buffered write that
        // fails on a full disk is reported only by flush(), and commit() would rename the short
        // file anyway.
        const qint64 written = write_all(file, bytes);
        if (written != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
            const QString why = write_failure_text(file, written, bytes.size());
            file.cancelWriting();
            file.commit();  // removes the temporary file, leaves the old one
            return fail(why);
        }
        if (file.commit()) return true;
        if (held.elapsed() >= kReplaceRetryMs) return fail(file.errorString());
        QThread::msleep(20);
    }
#endif
}

bool write_json_atomic(const QString& path, const ordered_json& value, QString* error) {
    const std::string text = dump_json(value);
    return write_file_atomic(path, QByteArray(text.data(), static_cast<int>(text.size())), error);
}

}  // namespace tallowmere
