// The WeChat UI lease: wechat_ui.lock plus the priority order of the waiting table.
#include "skiffhand/task_scheduler/json_fields.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include "common/clock.h"

#include <QFile>

namespace skiffhand::task_scheduler {

namespace {

// The lock file's metadata, or nullopt when it is empty, half-written, not JSON or not an object.
std::optional<ordered_json> read_ui_lock_metadata(const QString& path) {
    ordered_json meta;
    if (!tallowmere::read_json_value(path, meta, tallowmere::MAX_SMALL_JSON_FILE_BYTES) || !meta.is_object()) return std::nullopt;
    return meta;
}

}  // namespace

// The file's creation is what decides between two robots: the lease is taken only when this call
// creates wechat_ui.lock. Every other path returns false, even the one that removes a stale lock,
// so a broken lock is won through a fresh creation in which the robots compete again.
bool TaskScheduler::_try_acquire_ui_lock(const QString& task_type, const QString& owner_id,
                                         const QString& label) const {
    const ordered_json meta{
        {"task_type", task_type.toStdString()},
        {"owner_id", owner_id.toStdString()},
        {"label", label.toStdString()},
        {"pid", pid_},
        {"acquired_at", clock_->now()},
    };
    // Text that is not valid UTF-8, in a label for instance, is replaced instead of making dump
    // throw.
    const std::string text =
        meta.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    const QString path = ui_lock_path();
    if (create_new_file(path, QByteArray(text.data(), static_cast<int>(text.size())))) return true;

    // Held by someone: break it when its holder is gone or it is too old; the caller takes it
    // at its next attempt.
    const std::optional<ordered_json> holder = read_ui_lock_metadata(path);
    bool stale = false;
    // An acquisition time in the future cannot be trusted: the file's own age decides instead.
    if (holder && number_or_zero(*holder, "acquired_at") <= clock_->now()) {
        // A dead holder loses the lock at once, a live one only by age. Acquired 5 s ago by a dead
        // pid is stale; by a live pid, 300 s is still held and 301 s is stale. Long work must
        // therefore call refresh() in time.
        stale = (holder->contains("pid") && !_is_pid_alive((*holder)["pid"])) ||
                clock_->now() - number_or_zero(*holder, "acquired_at") > UI_LOCK_STALE_SECONDS;
    } else if (holder && holder->contains("pid") && !_is_pid_alive((*holder)["pid"])) {
        stale = true;
    } else {
        // Reached with unreadable metadata, or with a future time whose pid is not known to be
        // dead. A lock file caught between its creation and its writing is unreadable but young,
        // so it is left alone.
        const std::optional<double> age = file_age_seconds(path);
        stale = age && *age > UI_LOCK_STALE_SECONDS;
    }
    if (stale) remove_file_if_present(path);
    return false;
}

void TaskScheduler::_release_ui_lock(const QString& owner_id) const {
    const QString path = ui_lock_path();
    if (!QFile::exists(path)) return;
    const std::optional<ordered_json> holder = read_ui_lock_metadata(path);
    // A lock broken as stale may since have been taken by another robot. Deleting it here would
    // let a third one into the window beside that robot.
    if (holder && holder->contains("owner_id") && !(*holder)["owner_id"].is_null() &&
        text_or_empty(*holder, "owner_id") != owner_id)
        return;
    remove_file_if_present(path);
}

bool TaskScheduler::_refresh_ui_lock(const QString& owner_id) const {
    const QString path = ui_lock_path();
    std::optional<ordered_json> holder = read_ui_lock_metadata(path);
    // False tells the caller that the lease is lost. A failed write throws instead, so the two
    // cases stay apart.
    if (!holder || text_or_empty(*holder, "owner_id") != owner_id) return false;
    (*holder)["acquired_at"] = clock_->now();
    QString error;
    if (!tallowmere::write_json_atomic(path, *holder, &error))
        throw SchedulerFileError(QStringLiteral("刷新微信UI执行权失败: %1").arg(error));
    return true;
}

bool TaskScheduler::wechat_ui_in_use() const {
    const double now = clock_->now();
    if (const std::optional<ordered_json> holder = read_ui_lock_metadata(ui_lock_path())) {
        const bool live = holder->contains("pid") && _is_pid_alive((*holder)["pid"]);
        // A dead or overaged holder does not count as use, but the waiting table may still show a
        // live robot.
        if (live && now - number_or_zero(*holder, "acquired_at") <= UI_LOCK_STALE_SECONDS) return true;
    }
    ordered_json table;
    {
        // The lock covers only the load. The pid checks below work on the loaded table and do not
        // hold up robots that want to update it.
        const ExclusiveFile lock = lock_state();
        table = _load_state();
    }
    // A missing key turns into null here, which the next line takes as nobody waiting.
    const ordered_json& pending = table["pending"];
    if (!pending.is_object()) return false;
    for (const auto& owners : pending) {
        if (!owners.is_object()) continue;
        for (const auto& entry : owners) {
            if (!entry.is_object() || !entry.contains("pid") || !_is_pid_alive(entry["pid"])) continue;
            if (now - number_or_zero(entry, "heartbeat") <= PENDING_STALE_SECONDS) return true;
        }
    }
    return false;
}

// Each round renews the waiting entry, gives way to higher priorities and only then tries the
// lock. While timed_send (3) waits, add_friend (2) does not even try a free lock.
WeChatUILease TaskScheduler::acquire_wechat_ui_lease(const QString& task_type,
                                                     const QString& owner_id,
                                                     const QString& label,
                                                     std::optional<double> timeout_s,
                                                     double poll_interval,
                                                     const SchedulerLogger& logger) const {
    const double started = clock_->now();
    bool wait_logged = false;
    try {
        while (true) {
            _upsert_pending(task_type, owner_id, label);
            if (!_has_higher_priority_pending(task_type, owner_id) &&
                _try_acquire_ui_lock(task_type, owner_id, label)) {
                // The lease object exists before anything else can throw, so an exception from the
                // logger still releases the lock. The waiting entry stays in the table on success;
                // release() removes it.
                WeChatUILease lease(*this, task_type, owner_id, label);
                const double waited = clock_->now() - started;
                if (logger && waited >= 0.5) {
                    logger(QStringLiteral("%1 获得微信UI执行权，等待 %2s")
                               .arg(task_type, QString::number(waited, 'f', 1)));
                }
                return lease;
            }
            const double waited = clock_->now() - started;
            // Tested after the attempt, so a timeout of 0 still gives one try.
            if (timeout_s && waited >= *timeout_s)
                throw SchedulerTimeout(QStringLiteral("%1 等待微信UI执行权超时").arg(task_type));
            if (!wait_logged && waited >= 1.0) {
                wait_logged = true;
                if (logger) logger(QStringLiteral("%1 等待微信UI执行权中").arg(task_type));
            }
            poll_pause(poll_interval);
        }
    } catch (...) {
        // Whatever ended the wait (time-out, Ctrl+C, stop, a file error), a robot that is no
        // longer waiting must not hold back the robots of lower priority.
        try {
            // Ctrl+C or the stop token may be what ended the wait. An interruptible lock could
            // then end this cleanup too and leave the entry behind.
            _clear_pending(task_type, owner_id, ExclusiveFile::Wait::Uninterruptible);
        } catch (const SchedulerFileError&) {
            // the original failure is the one to report
        }
        throw;
    }
}

WeChatUILease TaskScheduler::hold_wechat_ui(const QString& task_type, const QString& owner_id,
                                            const QString& label,
                                            std::optional<double> timeout_s,
                                            double poll_interval,
                                            const SchedulerLogger& logger) const {
    return acquire_wechat_ui_lease(task_type, owner_id, label, timeout_s, poll_interval, logger);
}

// The scheduler is copied, but the copy points to the same clock and random source, which must
// outlive the lease.
WeChatUILease::WeChatUILease(const TaskScheduler& scheduler, QString task_type, QString owner_id,
                             QString label)
    : scheduler_(scheduler),
      task_type_(std::move(task_type)),
      owner_id_(std::move(owner_id)),
      label_(std::move(label)) {}

WeChatUILease::WeChatUILease(WeChatUILease&& other) noexcept
    : scheduler_(other.scheduler_),
      task_type_(std::move(other.task_type_)),
      owner_id_(std::move(other.owner_id_)),
      label_(std::move(other.label_)),
      released_(other.released_) {
    // Without this the moved-from object would release in its destructor, while the new owner
    // still works in the window.
    other.released_ = true;
}

WeChatUILease::~WeChatUILease() {
    try {
        release();
    } catch (const std::exception&) {
        // A lock left behind names this process; it is broken once the process has ended.
    } catch (const tallowmere::Interrupt&) {
        // the same; a destructor lets nothing out
    }
}

bool WeChatUILease::refresh() {
    if (released_) return false;
    return scheduler_._refresh_ui_lock(owner_id_);
}

void WeChatUILease::release() {
    if (released_) return;
    scheduler_._release_ui_lock(owner_id_);
    scheduler_._clear_pending(task_type_, owner_id_, ExclusiveFile::Wait::Uninterruptible);
    // Set last: if either step throws, the lease still counts as held, and a second release() or
    // the destructor tries again.
    released_ = true;
}

}  // namespace skiffhand::task_scheduler
