#pragma once
// A lock file that serialises one read-modify-write of a shared file across processes and threads.
//
//     {
//         ExclusiveFile lock(dir + "/ui_state.lock", clock);
//         auto table = read_json_object(path);   // load
//         ...                                     // change
//         write_json_atomic(path, table);         // save
//     }                                           // the lock file is deleted here, also on throw
//
// Taking it: create the file with create-new semantics and write the own pid into it (a pid the
// disk has no room for is left out: the file alone is the lock). While it
// exists, retry every 0.05 s without a time limit; a lock file older than `stale_s` seconds (by its
// modification time) was left by a crashed holder and is deleted. Hold it for milliseconds only,
// never across UI work.
//
// Waiters take turns: one that finds the lock held leaves a ticket file next to it
// ("<lock name>.wait-<time>-<pid>-<n>", refreshed at every retry) and only the oldest live ticket
// tries to create the lock; a newcomer that sees tickets queues behind them. So a robot that
// re-takes the lock in a tight loop cannot starve one that polls. A ticket not refreshed for
// EXCLUSIVE_LOCK_TICKET_ABANDONED_SECONDS belongs to a waiter that died and is deleted. The lock
// file itself is unchanged: a holder that knows nothing of tickets still excludes everyone.
#include "common/clock.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace skiffhand::task_scheduler {

inline constexpr double EXCLUSIVE_LOCK_STALE_SECONDS = 10.0;
inline constexpr double EXCLUSIVE_LOCK_RETRY_SECONDS = 0.05;
inline constexpr double EXCLUSIVE_LOCK_TICKET_ABANDONED_SECONDS = 2.0;

class ExclusiveFile {
public:
    enum class Wait {
        // Retry pauses go through the clock: Ctrl+C and the stop token end the wait (the clock's
        // exception escapes the constructor).
        Interruptible,
        // Retry pauses ignore interrupts and leave them pending. For clean-up paths (releasing a
        // lease or a claim) that must finish while a stop is under way; bounded by the staleness.
        Uninterruptible,
    };

    ExclusiveFile(QString path, tallowmere::Clock& clock,
                  double stale_s = EXCLUSIVE_LOCK_STALE_SECONDS, Wait wait = Wait::Interruptible);
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    const QString& path() const { return path_; }

    // The file-name prefix of the waiters' tickets of the lock at `lock_path`.
    static QString ticket_prefix(const QString& lock_path);

private:
    QString path_;
};

// Helpers shared by the lock files of the scheduler.

// Whether a file's content matters to its readers, or only its existence does.
enum class Content { Required, Informational };

// Creates `path` only when it does not exist yet and writes `content` into it.
// Returns false when the file already exists; throws SchedulerFileError on any other failure.
// With Content::Informational a file created whose content could not be written (a full disk)
// is kept and counts as created.
bool create_new_file(const QString& path, const QByteArray& content, Content need = Content::Required);

// Seconds since the file's last modification by the wall clock, or nullopt when it is missing.
std::optional<double> file_age_seconds(const QString& path);

// Deletes the file; a file that is already gone is fine. Throws SchedulerFileError otherwise.
void remove_file_if_present(const QString& path);

}  // namespace skiffhand::task_scheduler
