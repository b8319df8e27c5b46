// The scheduler folder, its file names, pid liveness and the waiting table.
#include "skiffhand/task_scheduler/json_fields.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include "common/app_paths.h"

#include <QCoreApplication>
#include <QDir>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace skiffhand::task_scheduler {

int task_priority(const QString& task_type) {
    const auto it = PRIORITY_ORDER.find(task_type.toStdString());
    return it == PRIORITY_ORDER.end() ? 0 : it->second;
}

bool TaskScheduler::_is_pid_alive(const ordered_json& pid) const {
    std::int64_t value = 0;
    if (pid.is_number_integer()) {
        value = pid.get<std::int64_t>();
    } else if (pid.is_number_float()) {
        const double number = pid.get<double>();
        // The bound keeps the cast below within the range of int64, and within the whole numbers a
        // double holds exactly.
        if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9e15)
            return false;
        value = static_cast<std::int64_t>(number);
    } else {
        return false;
    }
    // Checked before narrowing: 4294967297 would wrap to 1 and the probe would answer for another
    // process.
    if (value <= 0 || value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return false;
    return pid_alive_(static_cast<std::uint32_t>(value));
}

// Gives type:pid:random or type:pid:thread:random. The eight random hex digits tell apart owners
// of one type within a process, and a later process that was given the same pid.
QString make_owner_id(const QString& task_type, tallowmere::RandomSource& random,
                      bool with_thread_id) {
    QString id = task_type + QLatin1Char(':') + QString::number(QCoreApplication::applicationPid());
    if (with_thread_id) {
        std::ostringstream thread_id;
        thread_id << std::this_thread::get_id();
        id += QLatin1Char(':') + QString::fromStdString(thread_id.str());
    }
    return id + QLatin1Char(':') + random.uuid4_hex().left(8);
}

// The clock and the random source are kept as pointers, so both must outlive the scheduler.
TaskScheduler::TaskScheduler(ProcessProbe pid_alive, tallowmere::Clock& clock,
                             tallowmere::RandomSource& random, QString scheduler_dir)
    : pid_alive_(std::move(pid_alive)),
      clock_(&clock),
      random_(&random),
      dir_(scheduler_dir.isEmpty() ? tallowmere::get_app_subdir(QStringLiteral("scheduler"))
                                   : std::move(scheduler_dir)),
      pid_(QCoreApplication::applicationPid()) {
    QDir().mkpath(dir_);
}

QString TaskScheduler::state_path() const { return dir_ + QStringLiteral("/ui_state.json"); }
QString TaskScheduler::state_lock_path() const { return dir_ + QStringLiteral("/ui_state.lock"); }
QString TaskScheduler::ui_lock_path() const { return dir_ + QStringLiteral("/wechat_ui.lock"); }

// Characters that could break a file name become '_', so "a b/c" gives runtime_a_b_c.json. Types
// need to differ in more than such characters to have files of their own.
QString TaskScheduler::claim_path(const QString& task_type) const {
    QString safe = task_type;
    for (QChar& ch : safe) {
        if (!ch.isLetterOrNumber() && ch != QLatin1Char('-') && ch != QLatin1Char('_'))
            ch = QLatin1Char('_');
    }
    return dir_ + QStringLiteral("/runtime_") + safe + QStringLiteral(".json");
}

// The lock lasts as long as the returned object: keep it in a named variable, since a discarded
// result releases it at once.
ExclusiveFile TaskScheduler::lock_state(ExclusiveFile::Wait wait) const {
    return ExclusiveFile(state_lock_path(), *clock_, EXCLUSIVE_LOCK_STALE_SECONDS, wait);
}

// The random extra keeps several pollers from waking in step: 0.5 sleeps between 0.5 and 0.55 s.
// Zero or a negative interval still sleeps at least 0.05 s, so no caller spins.
void TaskScheduler::poll_pause(double poll_interval) const {
    clock_->sleep(std::max(0.05, poll_interval + random_->uniform(0.0, 0.05)));
}

ordered_json TaskScheduler::_load_state() const {
    ordered_json table = tallowmere::read_json_object(state_path(), tallowmere::MAX_SMALL_JSON_FILE_BYTES);
    if (!table.contains("pending") || !table["pending"].is_object())
        table["pending"] = ordered_json::object();
    return table;
}

// Throws rather than returning a status; the state lock of the caller is released as the exception
// unwinds.
void TaskScheduler::_save_state(const ordered_json& table) const {
    QString error;
    if (!tallowmere::write_json_atomic(state_path(), table, &error))
        throw SchedulerFileError(QStringLiteral("写入调度状态失败: %1: %2").arg(state_path(), error));
}

// Works on the table in memory only: the caller holds the state lock from load to save and does
// the saving.
void TaskScheduler::_cleanup_pending_locked(ordered_json& table, double stale_s) const {
    ordered_json& pending = table["pending"];
    if (!pending.is_object()) {
        pending = ordered_json::object();
        return;
    }
    const double now = clock_->now();
    // Erasing from the table while iterating would invalidate the iterators, so keys are collected
    // first and erased after each loop.
    std::vector<std::string> empty_types;
    for (auto type_it = pending.begin(); type_it != pending.end(); ++type_it) {
        ordered_json& owners = type_it.value();
        if (!owners.is_object()) {
            empty_types.push_back(type_it.key());
            continue;
        }
        std::vector<std::string> dropped;
        for (auto it = owners.begin(); it != owners.end(); ++it) {
            ordered_json& entry = it.value();
            // A heartbeat in the future is taken as now (and saved with the table), so that the
            // entry still goes stale once its owner stops refreshing it.
            if (entry.is_object() && number_or_zero(entry, "heartbeat") > now) entry["heartbeat"] = now;
            // With now 1000 and stale_s 30, a heartbeat of 969 is dropped and one of 970 stays. A
            // missing heartbeat reads as 0 and so is long stale; an entry without a pid is judged
            // by its heartbeat alone.
            const bool dead = !entry.is_object() ||
                              (entry.contains("pid") && !_is_pid_alive(entry["pid"])) ||
                              now - number_or_zero(entry, "heartbeat") > stale_s;
            if (dead) dropped.push_back(it.key());
        }
        for (const auto& owner : dropped) owners.erase(owner);
        if (owners.empty()) empty_types.push_back(type_it.key());
    }
    for (const auto& type : empty_types) pending.erase(type);
}

// Serves both to join the waiting table and to refresh the heartbeat: the same owner_id overwrites
// its entry, and one that had been cleaned up as stale is simply added again.
void TaskScheduler::_upsert_pending(const QString& task_type, const QString& owner_id,
                                    const QString& label) const {
    // Held until the save is done; otherwise two processes could load the same table and the later
    // save would lose the other's entry.
    const ExclusiveFile lock = lock_state();
    ordered_json table = _load_state();
    _cleanup_pending_locked(table);
    ordered_json& owners = table["pending"][task_type.toStdString()];
    if (!owners.is_object()) owners = ordered_json::object();
    owners[owner_id.toStdString()] = ordered_json{
        {"label", label.toStdString()},
        {"pid", pid_},
        {"heartbeat", clock_->now()},
    };
    _save_state(table);
}

// Clearing an entry that is already gone does nothing to the table, so repeated calls are
// harmless. The wait mode lets a clean-up path finish even while a stop is pending.
void TaskScheduler::_clear_pending(const QString& task_type, const QString& owner_id,
                                   ExclusiveFile::Wait wait) const {
    const ExclusiveFile lock = lock_state(wait);
    ordered_json table = _load_state();
    ordered_json& pending = table["pending"];
    const std::string type = task_type.toStdString();
    if (pending.contains(type) && pending[type].is_object()) {
        pending[type].erase(owner_id.toStdString());
        if (pending[type].empty()) pending.erase(type);
    }
    _cleanup_pending_locked(table);
    _save_state(table);
}

// Cleans the table before judging, so a waiter that died cannot hold back lower priorities. The
// answer is a snapshot: others may join or leave as soon as the lock is released.
bool TaskScheduler::_has_higher_priority_pending(const QString& task_type,
                                                 const QString& owner_id) const {
    Q_UNUSED(owner_id);  // entries of the own priority never block, the own entry included
    ordered_json table;
    {
        // The inner block limits the lock to the file work; the comparison below needs only the
        // local copy.
        const ExclusiveFile lock = lock_state();
        table = _load_state();
        _cleanup_pending_locked(table);
        _save_state(table);
    }
    const int own = task_priority(task_type);
    for (auto it = table["pending"].begin(); it != table["pending"].end(); ++it) {
        // Strictly greater: with an own priority of 2, a waiter at 2 does not block and one at 3
        // does.
        if (task_priority(QString::fromStdString(it.key())) > own && !it.value().empty())
            return true;
    }
    return false;
}

}  // namespace skiffhand::task_scheduler
