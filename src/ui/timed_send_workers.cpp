#include "ui/timed_send_workers.h"

#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/desktop.h"
#include "loomwright/desktop_platform.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/timed_send.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>

#include <exception>

namespace tallowmere::ui {

namespace {

// Entries become null when their thread object is deleted. The list has no lock, so its users must
// share one thread.
QList<QPointer<QThread>>& retired() {
    static QList<QPointer<QThread>> list;
    return list;
}

}  // namespace

FriendListWorker::FriendListWorker(Fetch fetch, bool force, QObject* parent)
    : QThread(parent), force_refresh(force), fetch_(std::move(fetch)) {}

void FriendListWorker::run() {
    try {
        const QStringList names = fetch_([this](const QString& line) { emit log(line); }, force_refresh, stop_);
        emit loaded(names);
        emit done(0);
    } catch (const std::exception& e) {
        emit log(QStringLiteral("加载好友列表失败: %1").arg(QString::fromUtf8(e.what())));
        emit done(1);
    } catch (const tallowmere::Interrupt& e) {
        emit log(QStringLiteral("加载好友列表失败: %1").arg(QString::fromUtf8(e.what())));
        emit done(1);
    } catch (...) {
        emit log(QStringLiteral("加载好友列表失败: 未知错误"));
        emit done(1);
    }
}

FriendListWorker::Fetch FriendListWorker::default_fetch() {
    return [](const LineFn& log, bool force_refresh, StopToken stop) {
        // The run holds plain pointers to these locals, so the fetch must be done with them when
        // it returns.
        RealClock clock;
        RandomSource random;
        const loomwright::Automation automation(loomwright::desktop_platform(), clock);
        skiffhand::friend_messaging::FriendListRun run;
        run.automation = &automation;
        run.clock = &clock;
        run.random = &random;
        run.pid_alive = loomwright::process_running;
        run.stop = stop;
        return skiffhand::friend_messaging::fetch_friend_names(run, log, force_refresh);
    };
}

TimedSendWorker::TimedSendWorker(Loop loop, QStringList f, QString m, QObject* parent)
    : QThread(parent), friends(std::move(f)), message(std::move(m)), loop_(std::move(loop)) {}

void TimedSendWorker::run() {
    try {
        const int code = loop_(friends, message, interval_min, interval_max, stop_,
                               [this](const QString& line) { emit log(line); });
        emit done(code);
    } catch (const std::exception& e) {
        emit log(QStringLiteral("定时群发异常: %1").arg(QString::fromUtf8(e.what())));
        emit done(1);
    } catch (const tallowmere::Interrupt& e) {
        emit log(QStringLiteral("定时群发异常: %1").arg(QString::fromUtf8(e.what())));
        emit done(1);
    } catch (...) {
        emit log(QStringLiteral("定时群发异常: 未知错误"));
        emit done(1);
    }
}

namespace {

// The product's round on the process's WeChat desktop and the real clock, new or continued.
TimedSendWorker::Loop product_loop(const QString& progress_file, bool resume) {
    // Captured by value, because the loop runs after the caller's path is gone.
    return [progress_file, resume](const QStringList& friends, const QString& message, double interval_min,
                                   double interval_max, StopToken stop, const LineFn& log) {
        RealClock clock;
        RandomSource random;
        const loomwright::Automation automation(loomwright::desktop_platform(), clock);
        skiffhand::friend_messaging::TimedSendRun run;
        run.automation = &automation;
        run.clock = &clock;
        run.random = &random;
        run.pid_alive = loomwright::process_running;
        run.progress_file = progress_file;
        // Friends and message are not used here; the progress file supplies them.
        if (resume)
            return skiffhand::friend_messaging::resume_timed_send(run, interval_min, interval_max, stop, log);
        return skiffhand::friend_messaging::run_timed_send_loop(run, friends, message, interval_min, interval_max,
                                                                stop, log);
    };
}

}  // namespace

TimedSendWorker::Loop TimedSendWorker::default_loop(const QString& progress_file) {
    return product_loop(progress_file, false);
}

TimedSendWorker::Loop TimedSendWorker::default_resume_loop(const QString& progress_file) {
    return product_loop(progress_file, true);
}

bool retire_worker(QThread* worker, int wait_ms) {
    if (!worker) return true;
    if (worker->wait(QDeadlineTimer(wait_ms))) return true;
    // Without this, the parent's destruction would delete a running QThread and abort the process.
    worker->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    retired().append(worker);
    return false;
}

int wait_for_retired_workers(int wait_ms) {
    // One deadline for all: three threads with 1000 ms take at most about 1000 ms together, not
    // 3000.
    const QDeadlineTimer deadline(wait_ms);
    int left = 0;
    for (const auto& w : retired()) {
        if (!w) continue;
        if (!w->wait(deadline)) ++left;
    }
    return left;
}

}  // namespace tallowmere::ui
