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

void ApiHeartbeat::set_interval_ms(int ms) {
    interval_ms_ = ms;
    if (failures_in_row_ == 0 && !disconnected_) timer_.setInterval(ms);
}

void ApiHeartbeat::set_retry_delays(int retry_delay_ms, int reconnect_interval_ms) {
    retry_delay_ms_ = retry_delay_ms;
    reconnect_interval_ms_ = reconnect_interval_ms;
}

void ApiHeartbeat::start() {
    if (!stopped_ && client_.is_authenticated()) schedule(interval_ms_);
}

void ApiHeartbeat::stop() {
    stopped_ = true;
    timer_.stop();
}

void ApiHeartbeat::schedule(int ms) {
    if (stopped_) return;
    timer_.start(ms);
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
    connect(worker, &ApiRequestWorker::error, this, [this, worker](const QString& text) {
        pending_failure_ = worker->failed_on_authentication()
                               ? QStringLiteral("API 心跳失效: %1").arg(text)
                               : QStringLiteral("API 心跳失败: %1").arg(text);
        pending_rejected_ = worker->failed_on_authentication();
        pending_transient_ = worker->failed_transiently();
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
    const bool transient = pending_transient_;
    pending_failure_.clear();
    pending_rejected_ = false;
    pending_transient_ = false;
    emit idle();
    if (stopped_) return;
    if (failure.isEmpty()) {
        failures_in_row_ = 0;
        schedule(interval_ms_);
        if (disconnected_) {
            disconnected_ = false;
            emit restored();
        }
        if (account_wanted_ && !worker_) launch_account_fetch();
        return;
    }
    if (rejected_session) {
        stop();
        emit rejected(failure);
        return;
    }
    if (!transient) {
        stop();
        emit failed(failure, false);
        return;
    }
    if (disconnected_) {
        schedule(reconnect_interval_ms_);
        return;
    }
    ++failures_in_row_;
    if (failures_in_row_ <= RETRIES) {
        schedule(retry_delay_ms_);
        return;
    }
    failures_in_row_ = 0;
    disconnected_ = true;
    schedule(reconnect_interval_ms_);
    emit failed(failure, true);
}

void ApiHeartbeat::fetch_account() {
    if (stopped_) return;
    account_wanted_ = true;
    if (!worker_) launch_account_fetch();
}

void ApiHeartbeat::launch_account_fetch() {
    if (stopped_ || worker_) return;
    if (!client_.is_authenticated()) {
        account_wanted_ = false;
        return;
    }
    quaystone::QuaystoneClient* client = &client_;
    auto* worker = new ApiRequestWorker([client]() { return client->get_me(); });
    worker_ = worker;
    connect(worker, &ApiRequestWorker::success, this, [this](const nlohmann::ordered_json& envelope) {
        const auto data = envelope.is_object() ? envelope.find("data") : envelope.end();
        account_data_ = data != envelope.end() && data->is_object() ? *data : nlohmann::ordered_json::object();
    });
    connect(worker, &ApiRequestWorker::error, this, [this, worker](const QString& text) {
        account_failure_ = text.isEmpty() ? QStringLiteral("未知错误") : text;
        account_rejected_ = worker->failed_on_authentication();
        account_transient_ = worker->failed_transiently();
    });
    connect(worker, &QThread::finished, this, &ApiHeartbeat::on_account_finished);
    worker->start();
}

void ApiHeartbeat::on_account_finished() {
    ApiRequestWorker* worker = worker_;
    worker_.clear();
    if (worker) worker->deleteLater();
    const nlohmann::ordered_json data = std::move(account_data_);
    const QString failure = account_failure_;
    const bool rejected_session = account_rejected_, transient = account_transient_;
    account_data_ = nlohmann::ordered_json();
    account_failure_.clear();
    account_rejected_ = account_transient_ = false;
    emit idle();
    if (stopped_) return;
    if (failure.isEmpty()) {
        account_wanted_ = false;
        emit account_fetched(data);
        return;
    }
    // Asked again after the next beat the service answers; anything else is final.
    if (!transient) account_wanted_ = false;
    emit account_fetch_failed(failure, rejected_session, transient);
}

}  // namespace tallowmere::ui
