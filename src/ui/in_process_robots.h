#pragma once
// The robots a console window runs on threads of its own process. Each robot's clock observes the
// worker's stop flag between units and inside every wait (in slices of 50 ms), so a stop request
// ends it within 0.2 s; the window asks all of them to stop and waits for their threads, bounded
// and logged, before it goes (switch of account, rejected session, close).
#include "robot/embedded_script_worker.h"
#include "ui/log_channel.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tallowmere::ui {

class InProcessRobots : public QObject {
    Q_OBJECT
public:
    static constexpr int STOP_WAIT_MS = 1000;
    using LogFn = std::function<void(const QString&)>;

    explicit InProcessRobots(LogFn log, QObject* parent = nullptr);
    // Stops what still runs (bounded); a robot that outlives the wait is handed to the process.
    ~InProcessRobots() override;

    // Takes the worker, routes its lines to the log, logs its start and end in the staff's words
    // (the command line goes to the debug log) and calls `on_done` with the code; the worker is
    // dropped when its thread has finished.
    void start(EmbeddedScriptWorker* worker, std::function<void(int)> on_done = {});

    // Sets every running robot's stop flag, then waits for their threads, `wait_ms` in all.
    // Returns how many were still running at the end; those are left to end by themselves (their
    // threads are kept alive until then, see wait_for_strays).
    int stop_all(int wait_ms = STOP_WAIT_MS);
    // The same for one robot of this runner; true when it has ended within `wait_ms`.
    bool stop(EmbeddedScriptWorker* worker, int wait_ms);

    int running() const;
    // Where command lines go (the run log's debug file); none by default.
    void set_debug_log(LogFn debug) { debug_ = std::move(debug); }

    // At the application's end: waits up to `wait_ms` for robots that outlived their window;
    // returns how many are still running.
    static int wait_for_strays(int wait_ms);

private:
    // Sets the stop flags, waits `wait_ms` in all; returns how many outlived the wait.
    int stop_workers(const QList<QPointer<EmbeddedScriptWorker>>& live, int wait_ms);

    LogFn log_;
    LogFn debug_;
    LogChannel* lines_;
    QList<QPointer<EmbeddedScriptWorker>> workers_;
};

}  // namespace tallowmere::ui
