#include "skiffhand/reply_store/recent_reply_file.h"

#include "common/app_paths.h"
#include "common/json_file.h"
#include "skiffhand/task_scheduler/exclusive_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <exception>
#include <unordered_set>

namespace skiffhand::reply_store {

QString resolve_reply_cache_dir() {
    const QString dir = tallowmere::get_app_root() + "/cache";
    if (QDir().mkpath(dir)) return dir;
    return QDir::currentPath();  // keep working when the app-data folder is not writable
}

QString resolve_recent_reply_file() { return resolve_reply_cache_dir() + "/auto_reply_recent.json"; }

bool update_recent_reply_file(const QString& path, tallowmere::Clock& clock,
                              const std::function<nlohmann::ordered_json(nlohmann::ordered_json)>& update,
                              QString* error) {
    try {
        task_scheduler::ExclusiveFile lock(path + ".lock", clock, task_scheduler::EXCLUSIVE_LOCK_STALE_SECONDS,
                                           task_scheduler::ExclusiveFile::Wait::Uninterruptible);
        // A file that is there but cannot be read is not replaced by what the update alone holds;
        // one that is not JSON (or not an object) starts over.
        tallowmere::ordered_json current;
        QString read_error;
        const tallowmere::JsonRead read = tallowmere::read_json_file(path, current, &read_error);
        if (read == tallowmere::JsonRead::Unreadable) {
            if (error) *error = QStringLiteral("无法读取，未覆盖: %1").arg(read_error);
            return false;
        }
        if (read != tallowmere::JsonRead::Ok || !current.is_object()) current = tallowmere::ordered_json::object();
        return tallowmere::write_json_atomic(path, update(std::move(current)), error);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

FileStamp file_stamp(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

bool replace_recent_reply_file(const QString& path, tallowmere::Clock& clock, const nlohmann::ordered_json& content,
                               FileStamp& last, QString* error) {
    try {
        task_scheduler::ExclusiveFile lock(path + ".lock", clock, task_scheduler::EXCLUSIVE_LOCK_STALE_SECONDS,
                                           task_scheduler::ExclusiveFile::Wait::Uninterruptible);
        const FileStamp now = file_stamp(path);
        tallowmere::ordered_json written = content;
        if (now != last && now != FileStamp{}) {
            tallowmere::ordered_json current;
            QString read_error;
            if (tallowmere::read_json_file(path, current, &read_error) == tallowmere::JsonRead::Unreadable) {
                if (error) *error = QStringLiteral("无法读取，未覆盖: %1").arg(read_error);
                return false;
            }
            // The timed-send robot's markers added since stay. The keys being written are looked up
            // in a hash set and the markers appended without a search: an ordered object's lookup
            // walks all its keys, and the file holds tens of thousands.
            if (current.is_object()) {
                std::unordered_set<std::string> keys;
                if (written.is_object()) {
                    keys.reserve(written.size());
                    for (auto it = written.begin(); it != written.end(); ++it) keys.insert(it.key());
                }
                for (auto it = current.begin(); it != current.end(); ++it)
                    if (it.key().rfind("stxt:", 0) == 0 && it.value().is_number() && keys.insert(it.key()).second)
                        tallowmere::append_new_key(written, it.key(), it.value());
            }
        }
        if (!tallowmere::write_json_atomic(path, written, error)) return false;
        last = file_stamp(path);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace skiffhand::reply_store
