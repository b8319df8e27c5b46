/*
 * Runs a caller's change to a JSON file as one locked step: read, update and write happen inside a
 * single lock scope, and thrown errors come back as false.
 */
#include "skiffhand/auto_reply_unread/recent_reply_file.h"

#include "common/json_file.h"
#include "skiffhand/task_scheduler/exclusive_file.h"

#include <exception>

namespace skiffhand::auto_reply {

bool update_recent_reply_file(const QString& path, tallowmere::Clock& clock,
                              const std::function<nlohmann::ordered_json(nlohmann::ordered_json)>& update,
                              QString* error) {
    try {
        task_scheduler::ExclusiveFile lock(path + ".lock", clock, task_scheduler::EXCLUSIVE_LOCK_STALE_SECONDS,
                                           task_scheduler::ExclusiveFile::Wait::Uninterruptible);
        // The lock outlives this whole expression, so `update` should stay short and must not call
        // back in for the same path.
        return tallowmere::write_json_atomic(path, update(tallowmere::read_json_object(path)), error);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace skiffhand::auto_reply
