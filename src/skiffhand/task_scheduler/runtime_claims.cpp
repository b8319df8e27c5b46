// Single-instance claims per task type, with takeover of the running instance.
#include "skiffhand/task_scheduler/json_fields.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

namespace skiffhand::task_scheduler {

namespace {

// Callers hold ui_state.lock from their read of the claim to this write; without it, a change made
// by another process in between would be lost. A failed write becomes an exception, so nobody goes
// on as if the claim had been saved.
void save_claim(const QString& path, const ordered_json& claim) {
    QString error;
    if (!tallowmere::write_json_atomic(path, claim, &error))
        throw SchedulerFileError(QStringLiteral("写入运行时声明失败: %1: %2").arg(path, error));
}

// A missing or non-string owner_id counts as not owned, even for a caller whose own id is empty.
bool owned_by(const ordered_json& claim, const QString& owner_id) {
    return claim.contains("owner_id") && claim["owner_id"].is_string() &&
           text_or_empty(claim, "owner_id") == owner_id;
}

}  // namespace

std::optional<ordered_json> TaskScheduler::read_claim(const QString& task_type) const {
    ordered_json claim;
    if (!tallowmere::read_json_value(claim_path(task_type), claim, tallowmere::MAX_SMALL_JSON_FILE_BYTES) || !claim.is_object())
        return std::nullopt;
    return claim;
}

// Each pass settles one step under the state lock, then logs and pauses without it. A live claim
// of another owner gets a stop request, which its holder sees through should_stop_task_runtime.
// Once the holder has released the claim, died or fallen silent, the next pass writes the caller's
// own claim.
ordered_json TaskScheduler::claim_task_runtime(const QString& task_type, const QString& owner_id,
                                               const QString& label,
                                               std::optional<double> takeover_timeout_s,
                                               double poll_interval,
                                               const SchedulerLogger& logger) const {
    const double started = clock_->now();
    const QString path = claim_path(task_type);
    bool wait_logged = false;
    while (true) {
        std::optional<std::int64_t> takeover_of;
        {
            const ExclusiveFile lock = lock_state();
            std::optional<ordered_json> claim = read_claim(task_type);
            if (claim && !owned_by(*claim, owner_id)) {
                // A time in the future (a clock set back, a hand-edited file) becomes now, saved,
                // so that it ages like any other.
                const double now = clock_->now();
                // claimed_at stays fixed while a robot runs, so the heartbeat is preferred:
                // claimed 1000 s ago with a heartbeat 10 s ago counts as 10 s old.
                const char* last_sign = field_is_set(*claim, "heartbeat") ? "heartbeat" : "claimed_at";
                if (number_or_zero(*claim, last_sign) > now) {
                    (*claim)[last_sign] = now;
                    save_claim(path, *claim);
                }
                const bool silent = now - number_or_zero(*claim, last_sign) > RUNTIME_CLAIM_STALE_SECONDS;
                if (silent || !(claim->contains("pid") && _is_pid_alive((*claim)["pid"]))) {
                    // Left behind by a robot that is gone (its pid may have been given to another
                    // process since): nobody to wait for.
                    remove_file_if_present(path);
                    // Emptied so that the branch below writes the new claim in the same pass,
                    // under the same lock, leaving no gap for another newcomer.
                    claim.reset();
                }
            }
            if (!claim) {
                const ordered_json fresh{
                    {"task_type", task_type.toStdString()},
                    {"owner_id", owner_id.toStdString()},
                    {"label", label.toStdString()},
                    {"pid", pid_},
                    {"claimed_at", clock_->now()},
                };
                save_claim(path, fresh);
                return fresh;
            }
            // Claiming again with the same owner_id succeeds at once; an existing claimed_at is
            // kept.
            if (owned_by(*claim, owner_id)) {
                (*claim)["pid"] = pid_;
                (*claim)["label"] = label.toStdString();
                if (!field_is_set(*claim, "claimed_at")) (*claim)["claimed_at"] = clock_->now();
                save_claim(path, *claim);
                return *claim;
            }
            // Only the first request is written; later passes and other newcomers leave its time
            // and requester alone. The claim itself stays until its holder releases it or the
            // liveness test above fails.
            if (!field_is_set(*claim, "stop_requested_at")) {
                (*claim)["stop_requested_at"] = clock_->now();
                (*claim)["stop_requested_by_pid"] = pid_;
                (*claim)["stop_requested_by_owner"] = owner_id.toStdString();
                (*claim)["stop_reason"] = "takeover";
                save_claim(path, *claim);
                takeover_of = (*claim)["pid"].is_number() ? (*claim)["pid"].get<std::int64_t>() : 0;
            }
        }
        // Set only in the pass that wrote the request, so the takeover is logged once, and outside
        // the lock so that a slow logger holds nobody up.
        if (takeover_of && logger)
            logger(QStringLiteral("接管旧实例 pid=%1").arg(*takeover_of));

        const double waited = clock_->now() - started;
        // Tested after an attempt, so a timeout of 0 still gets one try. The stop request already
        // written stays in the claim.
        if (takeover_timeout_s && waited >= *takeover_timeout_s)
            throw SchedulerTimeout(QStringLiteral("%1 等待旧实例退出超时").arg(task_type));
        if (!wait_logged && waited >= 1.0) {
            wait_logged = true;
            if (logger) logger(QStringLiteral("等待旧实例"));
        }
        // The lock must be free during the pause, or the holder could not release its claim.
        poll_pause(poll_interval);
    }
}

// Robots must call this well within RUNTIME_CLAIM_STALE_SECONDS, or a newcomer takes them for
// gone. Only these fields change, so a pending stop request survives. A claim that is missing or
// has passed to another owner is left as it is, never recreated.
void TaskScheduler::refresh_task_runtime(const QString& task_type, const QString& owner_id,
                                         const QString& label) const {
    const ExclusiveFile lock = lock_state();
    std::optional<ordered_json> claim = read_claim(task_type);
    if (!claim || !owned_by(*claim, owner_id)) return;
    (*claim)["pid"] = pid_;
    if (!label.isEmpty()) (*claim)["label"] = label.toStdString();
    (*claim)["heartbeat"] = clock_->now();
    save_claim(claim_path(task_type), *claim);
}

void TaskScheduler::release_task_runtime(const QString& task_type,
                                         const QString& owner_id) const {
    const ExclusiveFile lock = lock_state(ExclusiveFile::Wait::Uninterruptible);
    const std::optional<ordered_json> claim = read_claim(task_type);
    if (!claim) return;
    // A claim without a recorded owner is removed too, since no robot could match it. Another
    // owner's claim stays, so a robot that was replaced cannot delete its successor's file.
    if (!claim->contains("owner_id") || (*claim)["owner_id"].is_null() || owned_by(*claim, owner_id))
        remove_file_if_present(claim_path(task_type));
}

// A claim that now names another owner also means stop: this robot was taken for gone and
// replaced. A missing claim alone is not a request to stop.
bool TaskScheduler::should_stop_task_runtime(const QString& task_type,
                                             const QString& owner_id) const {
    const ExclusiveFile lock = lock_state();
    const std::optional<ordered_json> claim = read_claim(task_type);
    if (!claim) return false;
    if (!owned_by(*claim, owner_id)) return true;
    return field_is_set(*claim, "stop_requested_at");
}

QString TaskScheduler::task_runtime_stop_reason(const QString& task_type, const QString& owner_id) const {
    const ExclusiveFile lock = lock_state();
    const std::optional<ordered_json> claim = read_claim(task_type);
    if (!claim) return QString();
    if (!owned_by(*claim, owner_id)) return QStringLiteral("takeover");
    if (!field_is_set(*claim, "stop_requested_at")) return QString();
    const auto reason = claim->find("stop_reason");
    if (reason == claim->end() || !reason->is_string() || reason->get<std::string>().empty())
        return QStringLiteral("takeover");
    return QString::fromStdString(reason->get<std::string>());
}

std::optional<ordered_json> TaskScheduler::running_task_runtime(const QString& task_type) const {
    const std::optional<ordered_json> claim = read_claim(task_type);
    if (!claim || !claim->contains("pid") || !_is_pid_alive((*claim)["pid"])) return std::nullopt;
    const char* last_sign = field_is_set(*claim, "heartbeat") ? "heartbeat" : "claimed_at";
    // The same limit as in claim_task_runtime: 300 s of silence still counts as running, 301 s
    // does not.
    if (clock_->now() - number_or_zero(*claim, last_sign) > RUNTIME_CLAIM_STALE_SECONDS) return std::nullopt;
    return claim;
}

// The pid has to match the recorded one, so that a request aimed at an instance that has since
// been replaced does not stop its successor.
bool TaskScheduler::request_task_runtime_stop(const QString& task_type, std::int64_t pid,
                                              const QString& requested_by,
                                              const QString& reason) const {
    const ExclusiveFile lock = lock_state();
    std::optional<ordered_json> claim = read_claim(task_type);
    if (!claim || !claim->contains("pid") || !(*claim)["pid"].is_number() ||
        (*claim)["pid"].get<std::int64_t>() != pid)
        return false;
    // An earlier request keeps its requester and reason; the answer is still true because the
    // claim carries one.
    if (field_is_set(*claim, "stop_requested_at")) return true;
    (*claim)["stop_requested_at"] = clock_->now();
    (*claim)["stop_requested_by_pid"] = pid_;
    (*claim)["stop_requested_by_owner"] = requested_by.toStdString();
    (*claim)["stop_reason"] = reason.toStdString();
    save_claim(claim_path(task_type), *claim);
    return true;
}

}  // namespace skiffhand::task_scheduler
