#include "skiffhand/reply_store/memory_journal.h"

#include "common/json_file.h"

#include <QDir>
#include <QFileInfo>

namespace skiffhand::reply_store {

std::vector<nlohmann::ordered_json> MemoryJournal::read_all() {
    std::vector<nlohmann::ordered_json> out;
    file_.close();
    records_ = 0;
    needs_newline_ = false;
    QFile in(path_);
    if (!in.open(QIODevice::ReadOnly)) return out;
    const QByteArray bytes = in.readAll();
    needs_newline_ = !bytes.isEmpty() && !bytes.endsWith('\n');
    int start = 0;
    while (start < bytes.size()) {
        int end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        if (end > start) {
            auto record = tallowmere::parse_json_keep_order(bytes.constData() + start, bytes.constData() + end);
            if (record.is_object()) out.push_back(std::move(record));
        }
        start = end + 1;
    }
    records_ = static_cast<int>(out.size());
    return out;
}

bool MemoryJournal::open_for_append(QString* error) {
    if (file_.isOpen()) return true;
    const QFileInfo info(path_);
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        if (error) *error = QStringLiteral("不是普通文件，拒绝写入: %1").arg(path_);
        return false;
    }
    QDir().mkpath(info.absolutePath());
    file_.setFileName(path_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error) *error = file_.errorString();
        return false;
    }
    return true;
}

bool MemoryJournal::append(const nlohmann::ordered_json& record, QString* error) {
    if (!open_for_append(error)) return false;
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (needs_newline_) line.insert(line.begin(), '\n');
    line.push_back('\n');
    const QByteArray bytes = QByteArray::fromStdString(line);
    const qint64 written = tallowmere::write_all(file_, bytes);
    if (written != bytes.size()) {
        if (error) *error = tallowmere::write_failure_text(file_, written, bytes.size());
        // A short write leaves a torn line: the next record starts on a line of its own.
        needs_newline_ = written != 0;
        return false;
    }
    needs_newline_ = false;
    ++records_;
    return true;
}

bool MemoryJournal::reset(const std::vector<nlohmann::ordered_json>& keep, QString* error) {
    file_.close();
    QByteArray bytes;
    for (const auto& record : keep) {
        bytes += QByteArray::fromStdString(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        bytes += '\n';
    }
    if (keep.empty() && !QFileInfo::exists(path_)) {
        records_ = 0;
        needs_newline_ = false;
        return true;
    }
    if (!tallowmere::write_file_atomic(path_, bytes, error)) return false;
    records_ = static_cast<int>(keep.size());
    needs_newline_ = false;
    return true;
}

}  // namespace skiffhand::reply_store
