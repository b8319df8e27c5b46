#pragma once
// Shared pieces of the coordination tests: a private app-data root per test, file ages set by
// file times, a pid that is known to be dead. Stand-in robot processes are in
// tests/e2e/task_scheduler/probe_process.h.
#include "common/json_file.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace scheduler_test {

// Makes `path` look `seconds` old to everyone who reads its modification time.
inline void set_age(const QString& path, double seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() - qint64(seconds * 1000));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

inline void write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

inline QByteArray read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pid of a child that has ended and been reaped.
inline qint64 dead_pid() {
    QProcess child;
    if (QSysInfo::productType() == QLatin1String("windows"))
        child.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit 0")});
    else
        child.start(QStringLiteral("true"), QStringList());
    EXPECT_TRUE(child.waitForFinished(10000));
    return child.processId() > 0 ? child.processId() : 999999999;
}

// Polls `condition` every 20 ms for up to `timeout_s`.
template <typename Condition>
bool eventually(Condition condition, double timeout_s = 10.0) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace scheduler_test
