#include "skiffhand/task_scheduler/exclusive_file.h"

#include "skiffhand/task_scheduler/errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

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

}  // namespace

bool create_new_file(const QString& path, const QByteArray& content) {
    QString last_error;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS_WHILE_ABSENT; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const bool written = file.write(content) == content.size() && file.flush();
            const QString write_error = file.errorString();
            file.close();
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
    while (true) {
        if (create_new_file(path_, own_pid)) return;
        const std::optional<double> age = file_age_seconds(path_);
        if (!age) continue;  // released between our attempt and the look
        if (*age > stale_s) {
            remove_file_if_present(path_);
            continue;
        }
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
