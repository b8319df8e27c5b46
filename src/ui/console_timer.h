#pragma once
// A repeating timer of the console window (dock, Narrator countdown, WeChat start-up poll) that
// runs on the console's clock: a QTimer on the real clock; on a virtual clock (tests) it fires
// as the clock is advanced, once per interval passed, so a five-minute countdown takes no real
// time. Fires on the thread it lives in.
#include <QObject>

#include <memory>

class QTimer;

namespace tallowmere {
class Clock;
class VirtualClock;
}  // namespace tallowmere

namespace tallowmere::ui {

class ConsoleTimer : public QObject {
    Q_OBJECT
public:
    ConsoleTimer(std::shared_ptr<Clock> clock, int interval_ms, QObject* parent = nullptr);
    ~ConsoleTimer() override;

    void start();
    void stop();
    bool is_active() const { return active_; }
    int interval() const { return interval_ms_; }

signals:
    void timeout();

private:
    void on_virtual_advance(double now);

    std::shared_ptr<Clock> clock_;
    VirtualClock* virtual_clock_ = nullptr;
    int interval_ms_;
    bool active_ = false;
    QTimer* real_ = nullptr;
    int listener_ = 0;
    double started_at_ = 0.0;
    long long fired_ = 0;
    // Lets a listener call that raced with this object's end find it gone.
    std::shared_ptr<ConsoleTimer*> self_;
};

}  // namespace tallowmere::ui
