#pragma once
// An append-only file of JSON records, one a line, written beside files that are otherwise
// rewritten whole: one record costs one small write however big those files are, and the files
// are rewritten (and the journal emptied) only now and then. A process killed in the middle of an
// append leaves at most a torn last line, which reading skips; every record written before it
// stays. One writer at a time.
#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace skiffhand::reply_store {

class MemoryJournal {
public:
    MemoryJournal() = default;
    explicit MemoryJournal(QString path) : path_(std::move(path)) {}
    MemoryJournal(const MemoryJournal&) = delete;
    MemoryJournal& operator=(const MemoryJournal&) = delete;

    const QString& path() const { return path_; }
    void set_path(const QString& path) {
        file_.close();
        path_ = path;
        records_ = 0;
        needs_newline_ = false;
    }

    // Every whole record of the file, oldest first; a missing file has none. A line that is not
    // a JSON object (a torn last line) is skipped. Counts them as held.
    std::vector<nlohmann::ordered_json> read_all();

    // Adds one record with a single write; false with `error` set when it did not reach the file.
    bool append(const nlohmann::ordered_json& record, QString* error = nullptr);

    // Replaces the journal by `keep` (usually nothing) through an atomic replace.
    bool reset(const std::vector<nlohmann::ordered_json>& keep = {}, QString* error = nullptr);

    // Records held: read at start plus appended since the last reset.
    int records() const { return records_; }

private:
    bool open_for_append(QString* error);

    QString path_;
    QFile file_;
    int records_ = 0;
    bool needs_newline_ = false;  // the file ends in a torn line
};

}  // namespace skiffhand::reply_store
