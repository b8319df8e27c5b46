#pragma once
// The console's heartbeat to the service: every 60 s while the client holds a token. The request
// runs on a worker thread; while it is in flight the UI thread leaves the client alone, and a tick
// that comes meanwhile is skipped.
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

    ApiHeartbeat(quaystone::QuaystoneClient& client, QObject* parent = nullptr);
    // Waits for a request in flight: the client must not be left to a thread nobody owns.
    ~ApiHeartbeat() override;

    // Starts the timer when the client holds a token (a console without one never sends).
    void start();
    // Stops the timer for good; a request in flight still reports `idle` but no outcome.
    void stop();
    bool active() const { return timer_.isActive(); }
    bool in_flight() const { return worker_ != nullptr; }
    int interval_ms() const { return timer_.interval(); }
    void set_interval_ms(int ms) { timer_.setInterval(ms); }
    // One tick now (what the timer does).
    void tick();
    // Ticks skipped because a request was still in flight.
    int skipped_ticks() const { return skipped_; }

signals:
    // The service rejected the session (401) or the client had no token left: "API 心跳失效: ...".
    void rejected(const QString& message);
    // Any other failure (network, 403, 5xx, malformed answer): "API 心跳失败: ...".
    void failed(const QString& message);
    // No request in flight any more: the UI thread may use the client again.
    void idle();

private:
    void on_finished();

    quaystone::QuaystoneClient& client_;
    QTimer timer_;
    QPointer<ApiRequestWorker> worker_;
    bool stopped_ = false;
    QString pending_failure_;
    bool pending_rejected_ = false;
    int skipped_ = 0;
};

}  // namespace tallowmere::ui
