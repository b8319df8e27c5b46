#pragma once
// Coordination of robots that share the one WeChat window, across processes and threads, through
// small files in the app-data root's "scheduler" folder:
//
//   ui_state.lock             exclusive lock (ExclusiveFile) around every read-modify-write below
//   ui_state.json             waiting table: {"pending": {task_type: {owner_id: {label, pid, heartbeat}}}}
//   wechat_ui.lock            the WeChat UI lease: exists exactly while a robot holds it
//   runtime_<task_type>.json  single-instance claim of a task type
//
// Two protocols sit on these files: the runtime claim (one running robot per task type; a newcomer
// asks the running one to stop and waits until it has gone) and the WeChat UI lease (held for one
// unit of UI work; waiting robots of a higher priority get it first; leftovers of dead robots are
// broken). All waits go through the Clock, so Ctrl+C and the stop token end them.
#include "common/clock.h"
#include "common/json_file.h"
#include "common/random_source.h"
#include "skiffhand/task_scheduler/errors.h"
#include "skiffhand/task_scheduler/exclusive_file.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace skiffhand::task_scheduler {

using tallowmere::ordered_json;

inline constexpr double PENDING_STALE_SECONDS = 30.0;
inline constexpr double UI_LOCK_STALE_SECONDS = 300.0;
// A runtime claim whose last sign of life (heartbeat, else claimed_at) is older than this is left
// by a robot that is gone, even when its pid now belongs to another process.
inline constexpr double RUNTIME_CLAIM_STALE_SECONDS = 300.0;

// A larger number gets the UI first; any other task type has priority 0.
inline const std::map<std::string, int> PRIORITY_ORDER = {
    {"auto_reply", 1},
    {"add_friend", 2},
    {"timed_send", 3},
};
int task_priority(const QString& task_type);

// Receives one message per event ("接管旧实例 pid=123", "auto_reply 等待微信UI执行权中", ...);
// each robot adds its own log key or prefix.
using SchedulerLogger = std::function<void(const QString& message)>;

// "{task_type}:{pid}:{8 hex}", or with the thread id "{task_type}:{pid}:{thread id}:{8 hex}" for
// robots that run on threads of a shared process (the timed send).
QString make_owner_id(const QString& task_type, tallowmere::RandomSource& random,
                      bool with_thread_id = false);

class WeChatUILease;

// Whether the process of a pid (of this machine) still runs.
using ProcessProbe = std::function<bool(std::uint32_t pid)>;

class TaskScheduler {
public:
    // `pid_alive` answers whether a recorded pid still runs. `scheduler_dir` empty: the
    // "scheduler" folder of the app-data root (created). Both references must outlive the
    // scheduler and every lease it hands out.
    TaskScheduler(ProcessProbe pid_alive, tallowmere::Clock& clock,
                  tallowmere::RandomSource& random, QString scheduler_dir = QString());

    const QString& dir() const { return dir_; }
    QString state_path() const;        // ui_state.json
    QString state_lock_path() const;   // ui_state.lock
    QString ui_lock_path() const;      // wechat_ui.lock
    QString claim_path(const QString& task_type) const;  // runtime_<sanitised type>.json
    std::int64_t own_pid() const { return pid_; }
    tallowmere::Clock& clock() const { return *clock_; }

    // Liveness of a pid as found in a coordination file: false when absent, not a whole number or
    // not above 0; otherwise whether that process runs.
    bool _is_pid_alive(const ordered_json& pid) const;

    // --- waiting table (each call holds ui_state.lock for one read-modify-write) ---
    ordered_json _load_state() const;
    void _save_state(const ordered_json& table) const;
    void _cleanup_pending_locked(ordered_json& table,
                                 double stale_s = PENDING_STALE_SECONDS) const;
    void _upsert_pending(const QString& task_type, const QString& owner_id,
                         const QString& label) const;
    void _clear_pending(const QString& task_type, const QString& owner_id,
                        ExclusiveFile::Wait wait = ExclusiveFile::Wait::Interruptible) const;
    bool _has_higher_priority_pending(const QString& task_type, const QString& owner_id) const;

    // --- runtime claims ---
    // Blocks until the caller owns the claim and returns it as saved. Throws SchedulerTimeout
    // "{task_type} 等待旧实例退出超时" after `takeover_timeout_s` (no limit when nullopt).
    ordered_json claim_task_runtime(const QString& task_type, const QString& owner_id,
                                    const QString& label = QString(),
                                    std::optional<double> takeover_timeout_s = 15.0,
                                    double poll_interval = 0.2,
                                    const SchedulerLogger& logger = nullptr) const;
    void refresh_task_runtime(const QString& task_type, const QString& owner_id,
                              const QString& label = QString()) const;
    // Never interrupted: runs while a robot ends.
    void release_task_runtime(const QString& task_type, const QString& owner_id) const;
    bool should_stop_task_runtime(const QString& task_type, const QString& owner_id) const;
    // Why the owner is asked to stop: the reason put on its claim with the request ("takeover",
    // or the one given to request_task_runtime_stop), "takeover" when another owner holds the
    // claim, empty when no stop is asked.
    QString task_runtime_stop_reason(const QString& task_type, const QString& owner_id) const;
    // The claim of the instance of a task type that runs now: a claim of a live pid with a sign of
    // life (heartbeat, else claimed_at) within RUNTIME_CLAIM_STALE_SECONDS; nullopt otherwise.
    // Reads only: nothing is taken over, broken or cleaned.
    std::optional<ordered_json> running_task_runtime(const QString& task_type) const;
    // Asks the running instance of a task type to end at its next check (the same request a
    // newcomer's takeover makes, with `reason`). Only a live claim of process `pid` is marked.
    // True when the claim now carries a stop request.
    bool request_task_runtime_stop(const QString& task_type, std::int64_t pid,
                                   const QString& requested_by, const QString& reason) const;

    // --- WeChat UI lease ---
    bool _try_acquire_ui_lock(const QString& task_type, const QString& owner_id,
                              const QString& label) const;
    void _release_ui_lock(const QString& owner_id) const;
    bool _refresh_ui_lock(const QString& owner_id) const;
    // Whether a live robot holds the WeChat UI lease or waits for it (a recent entry of a live
    // process in the waiting table). Reads only; nothing is broken or cleaned.
    bool wechat_ui_in_use() const;
    // Blocks until the UI lock is taken. Throws SchedulerTimeout "{task_type} 等待微信UI执行权超时"
    // after `timeout_s` (no limit when nullopt). The own waiting entry is removed when the wait
    // ends without the lease (time-out, Ctrl+C, stop).
    WeChatUILease acquire_wechat_ui_lease(const QString& task_type, const QString& owner_id,
                                          const QString& label = QString(),
                                          std::optional<double> timeout_s = std::nullopt,
                                          double poll_interval = 0.2,
                                          const SchedulerLogger& logger = nullptr) const;
    // The lease as a scope: `auto ui = scheduler.hold_wechat_ui(...);` acquires (a time-out
    // escapes before the body runs) and the lease is released when `ui` goes out of scope.
    WeChatUILease hold_wechat_ui(const QString& task_type, const QString& owner_id,
                                 const QString& label = QString(),
                                 std::optional<double> timeout_s = std::nullopt,
                                 double poll_interval = 0.2,
                                 const SchedulerLogger& logger = nullptr) const;

private:
    // The pause between two polls: poll_interval plus 0-0.05 s of jitter, at least 0.05 s.
    void poll_pause(double poll_interval) const;
    ExclusiveFile lock_state(ExclusiveFile::Wait wait = ExclusiveFile::Wait::Interruptible) const;
    std::optional<ordered_json> read_claim(const QString& task_type) const;

    ProcessProbe pid_alive_;
    tallowmere::Clock* clock_;
    tallowmere::RandomSource* random_;
    QString dir_;
    std::int64_t pid_;
};

// The held WeChat UI lease. Movable, not copyable; released at the latest when destroyed.
class WeChatUILease {
public:
    WeChatUILease(const TaskScheduler& scheduler, QString task_type, QString owner_id,
                  QString label);
    WeChatUILease(WeChatUILease&& other) noexcept;
    WeChatUILease& operator=(WeChatUILease&&) = delete;
    WeChatUILease(const WeChatUILease&) = delete;
    WeChatUILease& operator=(const WeChatUILease&) = delete;
    // Releases; file-system errors are swallowed here (the next robot breaks what is left).
    ~WeChatUILease();

    // Deletes the UI lock if it is still ours and removes our waiting entry. A second call does
    // nothing. Never interrupted by Ctrl+C or the stop token; file-system errors propagate.
    void release();
    // Sets the lock's acquisition time to now while it is still ours, so that a long unit of
    // work (a walk over a large contact list) is not broken as stale by the robots waiting.
    // False when the lock is no longer ours (or already released); file errors propagate.
    bool refresh();

    const QString& task_type() const { return task_type_; }
    const QString& owner_id() const { return owner_id_; }
    const QString& label() const { return label_; }
    bool released() const { return released_; }

private:
    TaskScheduler scheduler_;
    QString task_type_;
    QString owner_id_;
    QString label_;
    bool released_ = false;
};

}  // namespace skiffhand::task_scheduler
