#include "skiffhand/reply_store/recent_reply_file.h"

#include "common/app_paths.h"
#include "common/json_file.h"
#include "skiffhand/task_scheduler/exclusive_file.h"

#include <QDir>

#include <exception>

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
        return tallowmere::write_json_atomic(path, update(tallowmere::read_json_object(path)), error);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace skiffhand::reply_store
