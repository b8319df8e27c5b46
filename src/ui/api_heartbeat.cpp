/*
 * A tick turns into one worker whose error handler only stores the outcome; on_finished then frees
 * the worker slot, emits idle and reports the stored failure last. worker_ doubles as the
 * in-flight flag, so the next request can go out only after on_finished has run on the UI thread.
 * Stopping is permanent because start() checks stopped_.
 */
#include "ui/api_heartbeat.h"

#include "client_api/client.h"
#include "ui/api_request_worker.h"

namespace tallowmere::ui {

ApiHeartbeat::ApiHeartbeat(quaystone::QuaystoneClient& client, QObject* parent)
    : QObject(parent), client_(client) {
    timer_.setInterval(INTERVAL_MS);
    connect(&timer_, &QTimer::timeout, this, &ApiHeartbeat::tick);
}

ApiHeartbeat::~ApiHeartbeat() {
    if (worker_) {
        // Destroying a QThread that still runs aborts the program, so the wait must come before
        // the delete.
        worker_->wait();
        delete worker_;
    }
}

void ApiHeartbeat::start() {
    if (!stopped_ && client_.is_authenticated()) timer_.start();
}

void ApiHeartbeat::stop() {
    stopped_ = true;
    timer_.stop();
}

void ApiHeartbeat::tick() {
    if (stopped_) return;
    if (worker_) {
        ++skipped_;
        return;
    }
    if (!client_.is_authenticated()) {
        timer_.stop();
        return;
    }
    quaystone::QuaystoneClient* client = &client_;
    auto* worker = new ApiRequestWorker([client]() { return client->heartbeat(); });
    worker_ = worker;
    // With this as context the handler is queued to the UI thread, ahead of the later finished
    // signal, so the pending fields are filled before on_finished reads them.
    connect(worker, &ApiRequestWorker::error, this, [this, worker](const QString& text) {
        pending_failure_ = worker->failed_on_authentication()
                               ? QStringLiteral("API 心跳失效: %1").arg(text)
                               : QStringLiteral("API 心跳失败: %1").arg(text);
        pending_rejected_ = worker->failed_on_authentication();
    });
    connect(worker, &QThread::finished, this, &ApiHeartbeat::on_finished);
    worker->start();
}

void ApiHeartbeat::on_finished() {
    ApiRequestWorker* worker = worker_;
    worker_.clear();
    if (worker) worker->deleteLater();
    // The outcome is reported only now that the worker has let go of the client.
    const QString failure = pending_failure_;
    const bool rejected_session = pending_rejected_;
    pending_failure_.clear();
    pending_rejected_ = false;
    emit idle();
    if (stopped_ || failure.isEmpty()) return;
    if (rejected_session)
        emit rejected(failure);
    else
        emit failed(failure);
}

}  // namespace tallowmere::ui
