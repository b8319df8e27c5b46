#pragma once
// Stand-in robot processes (task_scheduler_probe) for the coordination tests across processes.
#include "scheduler_test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <optional>
#include <vector>

namespace scheduler_test {

// One event line of a probe: "<epoch seconds> <event> <details>".
struct ProbeLine {
    double at = 0;
    QString event;
    QString details;
};

// A stand-in robot process with its own view of LOCALAPPDATA.
class Probe {
public:
    Probe(const QString& app_data, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), app_data);
        env.remove(QStringLiteral("TALLOWMERE_DESKTOP"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TASK_SCHEDULER_PROBE_EXE), args);
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    qint64 pid() const { return process_.processId(); }

    // The first line (from the start) whose event is `event`, waiting for it up to `timeout_s`.
    std::optional<ProbeLine> wait_for(const QString& event, double timeout_s = 15.0) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
        while (true) {
            read_available();
            for (const ProbeLine& line : lines_)
                if (line.event == event) return line;
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            if (process_.state() == QProcess::NotRunning) {
                read_available();
                for (const ProbeLine& line : lines_)
                    if (line.event == event) return line;
                return std::nullopt;
            }
            process_.waitForReadyRead(50);
        }
    }

    // Every line read so far whose event is `event` (details only).
    QStringList details_of(const QString& event) {
        read_available();
        QStringList out;
        for (const ProbeLine& line : lines_)
            if (line.event == event) out << line.details;
        return out;
    }

    QString transcript() {
        read_available();
        QString out;
        for (const ProbeLine& line : lines_)
            out += QString::number(line.at, 'f', 3) + ' ' + line.event + ' ' + line.details + '\n';
        return out;
    }

    // Waits for the end; the exit code, or -1 when it did not end in time.
    int finish(double timeout_s = 15.0) {
        if (!process_.waitForFinished(static_cast<int>(timeout_s * 1000))) return -1;
        read_available();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // SIGKILL, then reaped: from here on its pid is dead.
    void kill_hard() {
        process_.kill();
        EXPECT_TRUE(process_.waitForFinished(10000));
    }
    // SIGTERM: the stop request that ends a robot in order.
    void terminate() { process_.terminate(); }

private:
    void read_available() {
        while (process_.canReadLine()) {
            const QString text = QString::fromUtf8(process_.readLine()).trimmed();
            const int first = text.indexOf(' ');
            if (first < 0) continue;
            const int second = text.indexOf(' ', first + 1);
            ProbeLine line;
            line.at = text.left(first).toDouble();
            line.event = second < 0 ? text.mid(first + 1) : text.mid(first + 1, second - first - 1);
            line.details = second < 0 ? QString() : text.mid(second + 1);
            lines_.push_back(line);
        }
    }

    QProcess process_;
    std::vector<ProbeLine> lines_;
};

}  // namespace scheduler_test
