#pragma once
// The recent-reply file (`auto_reply_recent.json`: key -> time) is rewritten by two robots in two
// processes: the auto-reply robot saves its whole map, the timed-send robot adds its sent-text
// markers. Every write goes through one read-modify-write under the file's lock
// ("<path>.lock"), so neither can wipe what the other saved meanwhile.
#include "common/clock.h"

#include <QString>

#include <functional>
#include <nlohmann/json.hpp>

namespace skiffhand::reply_store {

// The folder `cache` under the app-data root, created on first use; the working directory when it
// cannot be created.
QString resolve_reply_cache_dir();

// <cache folder>/auto_reply_recent.json
QString resolve_recent_reply_file();

// Takes "<path>.lock", reads the file's object ({} when missing or unusable), writes whatever
// `update` returns, releases the lock. The lock wait is not cut short by Ctrl+C: a save always
// finishes. Returns false with `error` set on failure.
bool update_recent_reply_file(const QString& path, tallowmere::Clock& clock,
                              const std::function<nlohmann::ordered_json(nlohmann::ordered_json current)>& update,
                              QString* error = nullptr);

// What tells one version of a file from another without reading it: its size and the time of its
// last change.
struct FileStamp {
    qint64 size = -1;
    qint64 modified_ms = -1;
    bool operator==(const FileStamp& other) const { return size == other.size && modified_ms == other.modified_ms; }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp file_stamp(const QString& path);  // (-1, -1) for a missing file

// Writes `content` as the whole file under "<path>.lock". The file is read first only when its
// stamp is not `last` (what this process wrote or read last), that is when another process has
// written it since: a file there that cannot be read is not replaced. `last` gets the stamp of
// the file written.
bool replace_recent_reply_file(const QString& path, tallowmere::Clock& clock, const nlohmann::ordered_json& content,
                               FileStamp& last, QString* error = nullptr);

}  // namespace skiffhand::reply_store
