#pragma once
// The console's heartbeat to the service: every 60 s while the client holds a token. The request
// runs on a worker thread; while it is in flight the UI thread leaves the client alone, and a tick
// that comes meanwhile is skipped.
//
// A failure that may pass by itself (no answer, or a 5xx) is tried again RETRIES times,
// RETRY_DELAY_MS apart, before it is reported; after that report the heartbeat keeps trying every
// RECONNECT_INTERVAL_MS and says when the service answers again. A rejected session (401) is
// reported at once and ends the heartbeat, as does any other failure (403, 4xx).
#include "ui/api_request_worker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace quaystone {
class QuaystoneClient;
}

namespace tallowmere::ui {


class ApiHeartbeat : public QObject {
    Q_OBJECT
public:
    static constexpr int INTERVAL_MS = 60000;
    static constexpr int RETRIES = 2;
    static constexpr int RETRY_DELAY_MS = 10000;
    static constexpr int RECONNECT_INTERVAL_MS = 30000;

    ApiHeartbeat(quaystone::QuaystoneClient& client, QObject* parent = nullptr);
    // Waits for a request in flight: the client must not be left to a thread nobody owns.
    ~ApiHeartbeat() override;

    // Starts the timer when the client holds a token (a console without one never sends).
    void start();
    // Stops the timer for good; a request in flight still reports `idle` but no outcome.
    void stop();
    // Whether a heartbeat is still due: the regular tick, a retry or the reconnect attempts.
    bool active() const { return timer_.isActive(); }
    bool in_flight() const { return worker_ != nullptr; }
    // True between a reported loss of the service and the next answer.
    bool disconnected() const { return disconnected_; }
    // Failures in a row not yet reported (retries under way).
    int failures_in_row() const { return failures_in_row_; }
    int interval_ms() const { return interval_ms_; }
    void set_interval_ms(int ms);
    void set_retry_delays(int retry_delay_ms, int reconnect_interval_ms);
    // One tick now (what the timer does).
    void tick();
    // Ticks skipped because a request was still in flight.
    int skipped_ticks() const { return skipped_; }

    // Asks the service whose session the client holds (its account call), on a worker thread as
    // a beat is; after a heartbeat in flight when there is one. A failure that may pass by itself
    // leaves the question open: it is asked again after the next beat the service answers.
    void fetch_account();
    // Whether an account question is open (asked, or waiting for the service).
    bool account_wanted() const { return account_wanted_; }

signals:
    // The service rejected the session (401) or the client had no token left: "API 心跳失效: ...".
    void rejected(const QString& message);
    // A failure that ends the work: "API 心跳失败: ...". With `retrying` the heartbeat goes on
    // trying to reach the service (and emits `restored` when it answers).
    void failed(const QString& message, bool retrying);
    // The service answered again after `failed` with retrying.
    void restored();
    // No request in flight any more: the UI thread may use the client again.
    void idle();
    // The account call's `data` object (the staff member: name, nickname, phone, ...).
    void account_fetched(const nlohmann::ordered_json& data);
    // The account call failed: `rejected` when the session is no longer valid (401), `transient`
    // when it may pass by itself (the question stays open then).
    void account_fetch_failed(const QString& message, bool rejected, bool transient);

private:
    void on_finished();
    void on_account_finished();
    void launch_account_fetch();
    void schedule(int ms);

    quaystone::QuaystoneClient& client_;
    QTimer timer_;
    QPointer<ApiRequestWorker> worker_;
    bool stopped_ = false;
    bool disconnected_ = false;
    int interval_ms_ = INTERVAL_MS;
    int retry_delay_ms_ = RETRY_DELAY_MS;
    int reconnect_interval_ms_ = RECONNECT_INTERVAL_MS;
    int failures_in_row_ = 0;
    QString pending_failure_;
    bool pending_rejected_ = false;
    bool pending_transient_ = false;
    int skipped_ = 0;
    bool account_wanted_ = false;
    nlohmann::ordered_json account_data_;
    QString account_failure_;
    bool account_rejected_ = false;
    bool account_transient_ = false;
};

}  // namespace tallowmere::ui
