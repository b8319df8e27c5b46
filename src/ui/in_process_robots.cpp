#include "ui/in_process_robots.h"

#include "ui/staff_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace tallowmere::ui {

namespace {

// Robots whose window went before their thread ended; deleted when they finish.
QList<QPointer<EmbeddedScriptWorker>>& strays() {
    static QList<QPointer<EmbeddedScriptWorker>> list;
    return list;
}

}  // namespace

InProcessRobots::InProcessRobots(LogFn log, QObject* parent)
    : QObject(parent), log_(std::move(log)), lines_(new LogChannel(log_, this)) {}

InProcessRobots::~InProcessRobots() {
    if (running() > 0) stop_all();
}

void InProcessRobots::start(EmbeddedScriptWorker* worker, std::function<void(int)> on_done) {
    worker->setParent(this);
    // Lines go through the channel (posted on the robot's thread), so a chatty robot cannot
    // flood the UI thread; its end line comes after all of them.
    LogChannel* lines = lines_;
    connect(worker, &EmbeddedScriptWorker::log, lines, [lines](const QString& line) { lines->post(line); },
            Qt::DirectConnection);
    connect(worker, &EmbeddedScriptWorker::done, this, [this, on_done](const QString& name, int code) {
        lines_->drain_all();
        log_(robot_end_line(name, code));
        if (on_done) on_done(code);
    });
    connect(worker, &QThread::finished, this, [this, worker]() { workers_.removeAll(worker); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    workers_.append(worker);
    if (debug_)
        debug_(QStringLiteral("已启动(内嵌): %1 %2").arg(worker->script_name, worker->script_args.join(QLatin1Char(' '))));
    log_(QStringLiteral("%1已启动").arg(robot_display_name(worker->script_name)));
    worker->start();
}

int InProcessRobots::running() const {
    int n = 0;
    for (const auto& w : workers_)
        if (w && !w->isFinished()) ++n;
    return n;
}

int InProcessRobots::stop_all(int wait_ms) {
    QList<QPointer<EmbeddedScriptWorker>> live;
    for (const auto& w : workers_)
        if (w && !w->isFinished()) live.append(w);
    if (live.isEmpty()) return 0;
    return stop_workers(live, wait_ms);
}

bool InProcessRobots::stop(EmbeddedScriptWorker* worker, int wait_ms) {
    if (!worker || !workers_.contains(worker) || worker->isFinished()) return true;
    return stop_workers({worker}, wait_ms) == 0;
}

int InProcessRobots::stop_workers(const QList<QPointer<EmbeddedScriptWorker>>& live, int wait_ms) {
    QStringList names;
    for (const auto& w : live) {
        w->request_stop();
        w->requestInterruption();
        names.append(robot_display_name(w->script_name));
    }
    log_(QStringLiteral("正在停止: %1").arg(names.join(QStringLiteral("、"))));

    const QDeadlineTimer deadline(wait_ms);
    int left = 0;
    for (const auto& w : live) {
        if (!w) continue;
        if (w->wait(deadline)) continue;
        ++left;
        log_(QStringLiteral("%1未在 %2 秒内结束，将在当前步骤完成后自行结束")
                 .arg(robot_display_name(w->script_name))
                 .arg(wait_ms / 1000.0, 0, 'f', 1));
        // It must not be destroyed with this window while its thread runs.
        workers_.removeAll(w);
        w->setParent(nullptr);
        strays().append(w);
    }
    // Deliver the robots' last lines and end notices while the log is still there.
    QCoreApplication::sendPostedEvents(this);
    lines_->drain_all();
    return left;
}

int InProcessRobots::wait_for_strays(int wait_ms) {
    const QDeadlineTimer deadline(wait_ms);
    int left = 0;
    for (const auto& w : strays()) {
        if (!w) continue;
        if (w->wait(deadline)) continue;
        ++left;
    }
    return left;
}

}  // namespace tallowmere::ui
