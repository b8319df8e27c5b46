#include "skiffhand/task_scheduler/exclusive_file.h"

#include "common/json_file.h"
#include "skiffhand/task_scheduler/errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

namespace skiffhand::task_scheduler {

namespace {

// A create-new that fails while the file is absent may have lost a race with a deleting holder;
// only a failure that repeats this often is reported as an error.
constexpr int CREATE_ATTEMPTS_WHILE_ABSENT = 5;
constexpr int DELETE_ATTEMPTS = 20;
constexpr int DELETE_RETRY_MS = 5;

bool exists_or_dangling(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// One waiter's place in the queue of a lock. Tickets only order the attempts; mutual exclusion
// comes from the lock file alone, so any trouble with a ticket file makes the waiter fall back to
// plain polling rather than fail.
class Ticket {
public:
    explicit Ticket(const QString& lock_path)
        : dir_(QFileInfo(lock_path).absolutePath()), prefix_(ExclusiveFile::ticket_prefix(lock_path)) {}
    ~Ticket() {
        if (state_ == State::Queued) QFile::remove(dir_ + '/' + name_);
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    bool outside() const { return state_ == State::Outside; }
    bool queued() const { return state_ == State::Queued; }

    // Whether this waiter may try to create the lock now: a newcomer only while nobody queues,
    // a queued waiter only while no live ticket is older than its own.
    bool may_try() {
        if (state_ == State::Unavailable) return true;
        const QStringList others =
            QDir(dir_).entryList({prefix_ + '*'}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QString& other : others) {
            // Names start with the time of joining at a fixed width: younger waiters sort after.
            if (other == name_ || (state_ == State::Queued && other > name_)) continue;
            const QString path = dir_ + '/' + other;
            const std::optional<double> age = file_age_seconds(path);
            if (!age) continue;  // left the queue meanwhile
            if (*age > EXCLUSIVE_LOCK_TICKET_ABANDONED_SECONDS) {
                QFile::remove(path);  // its waiter died; whoever sees it first clears it
                continue;
            }
            return false;
        }
        return true;
    }

    // Joins the queue, or shows that this waiter is still alive (re-creating a ticket that was
    // taken for abandoned while this waiter was not scheduled for a while).
    void join_or_refresh() {
        if (state_ == State::Unavailable) return;
        if (state_ == State::Outside) {
            static std::atomic<quint64> sequence{0};
            name_ = prefix_ + QStringLiteral("%1-%2-%3")
                                  .arg(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count(),
                                       20, 10, QLatin1Char('0'))
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(++sequence);
        }
        QFile file(dir_ + '/' + name_);
        const bool written = tallowmere::unsafe_write_target(file.fileName()).isEmpty() &&
                             file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             file.write(QByteArray::number(QCoreApplication::applicationPid())) > 0;
        if (state_ == State::Outside) state_ = written ? State::Queued : State::Unavailable;
    }

private:
    enum class State { Outside, Queued, Unavailable };
    QString dir_, prefix_, name_;
    State state_ = State::Outside;
};

}  // namespace

QString ExclusiveFile::ticket_prefix(const QString& lock_path) {
    return QFileInfo(lock_path).fileName() + QStringLiteral(".wait-");
}

bool create_new_file(const QString& path, const QByteArray& content, Content need) {
    QString last_error;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS_WHILE_ABSENT; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const qint64 count = tallowmere::write_all(file, content);
            const bool written = count == content.size() && file.flush();
            const QString write_error = tallowmere::write_failure_text(file, count, content.size());
            file.close();
            // The file exists and is this caller's: where nobody reads its content, a full disk
            // that refused the content does not take the file away from its creator.
            if (!written && need == Content::Informational) return true;
            if (!written) {
                file.remove();
                throw SchedulerFileError(
                    QStringLiteral("写入锁文件失败: %1: %2").arg(path, write_error));
            }
            return true;
        }
        if (exists_or_dangling(path)) return false;
        last_error = file.errorString();
    }
    throw SchedulerFileError(QStringLiteral("创建锁文件失败: %1: %2").arg(path, last_error));
}

std::optional<double> file_age_seconds(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) return std::nullopt;
    return (QDateTime::currentMSecsSinceEpoch() - modified.toMSecsSinceEpoch()) / 1000.0;
}

void remove_file_if_present(const QString& path) {
    // On Windows a delete fails while another robot has the file open to read it (for the
    // microseconds of that read): retry briefly before calling it an error.
    QFile file(path);
    for (int attempt = 0; attempt < DELETE_ATTEMPTS; ++attempt) {
        if (file.remove() || !exists_or_dangling(path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(DELETE_RETRY_MS));
    }
    throw SchedulerFileError(QStringLiteral("删除锁文件失败: %1: %2").arg(path, file.errorString()));
}

ExclusiveFile::ExclusiveFile(QString path, tallowmere::Clock& clock, double stale_s, Wait wait)
    : path_(std::move(path)) {
    const QByteArray own_pid = QByteArray::number(QCoreApplication::applicationPid());
    Ticket ticket(path_);  // leaves the queue on every way out, an interrupted wait included
    while (true) {
        if (ticket.may_try()) {
            // The pid is only for a person looking at the folder: a lock is its file, so a
            // full disk still lets a robot take it (to give back its claim, say).
            if (create_new_file(path_, own_pid, Content::Informational)) return;
            const std::optional<double> age = file_age_seconds(path_);
            if (!age) continue;  // released between our attempt and the look
            if (*age > stale_s) {
                remove_file_if_present(path_);
                continue;
            }
        }
        const bool newcomer = ticket.outside();
        ticket.join_or_refresh();
        if (newcomer && ticket.queued()) continue;  // first look from inside the queue at once
        if (wait == Wait::Interruptible) {
            clock.sleep(EXCLUSIVE_LOCK_RETRY_SECONDS);
        } else {
            std::this_thread::sleep_for(
                std::chrono::duration<double>(EXCLUSIVE_LOCK_RETRY_SECONDS));
        }
    }
}

ExclusiveFile::~ExclusiveFile() {
    // Never throw from here: a lock file that cannot be deleted turns stale and is broken by the
    // next caller after the staleness limit.
    QFile::remove(path_);
}

}  // namespace skiffhand::task_scheduler
