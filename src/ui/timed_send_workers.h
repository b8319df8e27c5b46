#pragma once
// The two threads of the timed-send page: the friend-list fetch and the timed-send round. Each
// runs one function (the product's by default, a stand-in in tests) with the thread's log signal
// and its stop request, and reports through signals that arrive on the UI thread.
//
// Threads outlive their page when they must: `retire` asks a worker to stop, waits a bounded
// time and, when it is still running, keeps the worker alive until its thread has finished, so
// closing the console never destroys a running thread.
#include "common/clock.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace tallowmere::ui {

using LineFn = std::function<void(const QString&)>;

class FriendListWorker : public QThread {
    Q_OBJECT
public:
    using Fetch = std::function<QStringList(const LineFn& log, bool force_refresh, StopToken stop)>;
    FriendListWorker(Fetch fetch, bool force_refresh, QObject* parent = nullptr);

    const bool force_refresh;
    void stop() { stop_.request_stop(); }

    // The product's fetch: the process's WeChat desktop, the real clock.
    static Fetch default_fetch();

signals:
    void log(const QString& text);
    void loaded(const QStringList& names);
    void done(int code);

protected:
    void run() override;

private:
    Fetch fetch_;
    StopToken stop_;
};

class TimedSendWorker : public QThread {
    Q_OBJECT
public:
    using Loop = std::function<int(const QStringList& friends, const QString& message, double interval_min,
                                   double interval_max, StopToken stop, const LineFn& log)>;
    TimedSendWorker(Loop loop, QStringList friends, QString message, QObject* parent = nullptr);

    const QStringList friends;
    const QString message;
    const double interval_min = 5.0;
    const double interval_max = 10.0;
    void stop() { stop_.request_stop(); }
    bool stop_requested() const { return stop_.stop_requested(); }

    // The product's round: the process's WeChat desktop, the real clock, its progress kept in
    // `progress_file` (empty: not kept).
    static Loop default_loop(const QString& progress_file = QString());
    // The product's continuation of the round kept in `progress_file`; the friends and message it
    // is given are only what the page shows: the file decides.
    static Loop default_resume_loop(const QString& progress_file);

signals:
    void log(const QString& text);
    void done(int code);

protected:
    void run() override;

private:
    Loop loop_;
    StopToken stop_;
};

// Waits up to `wait_ms` for the thread; when it still runs, it is detached from its parent and
// kept alive until it ends. Returns true when it has ended within the wait.
bool retire_worker(QThread* worker, int wait_ms);
// At the application's end: waits up to `wait_ms` for retired workers; returns how many still run.
int wait_for_retired_workers(int wait_ms);

}  // namespace tallowmere::ui
