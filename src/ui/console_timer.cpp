/*
 * Emits timeout() at a fixed interval from one of two sources, picked once in the constructor: a
 * child QTimer, or a listener on a virtual clock. On the virtual path start() notes the base time
 * and zeroes a count, and each advance emits as many ticks as whole intervals have passed beyond
 * that count.
 */
#include "ui/console_timer.h"

#include "common/clock.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace tallowmere::ui {

ConsoleTimer::ConsoleTimer(std::shared_ptr<Clock> clock, int interval_ms, QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      virtual_clock_(dynamic_cast<VirtualClock*>(clock_.get())),
      interval_ms_(interval_ms),
      self_(std::make_shared<ConsoleTimer*>(this)) {
    if (!virtual_clock_) {
        real_ = new QTimer(this);
        real_->setInterval(interval_ms_);
        connect(real_, &QTimer::timeout, this, &ConsoleTimer::timeout);
        return;
    }
    std::weak_ptr<ConsoleTimer*> weak = self_;
    listener_ = virtual_clock_->add_listener([weak](double now) {
        const std::shared_ptr<ConsoleTimer*> self = weak.lock();
        if (!self || !*self) return;
        ConsoleTimer* timer = *self;
        if (QThread::currentThread() == timer->thread()) {
            timer->on_virtual_advance(now);
            return;
        }
        // The queued call may run after the timer is gone, so it tests a QPointer on the timer's
        // own thread.
        QPointer<ConsoleTimer> guarded(timer);
        QMetaObject::invokeMethod(timer, [guarded, now]() {
            if (guarded) guarded->on_virtual_advance(now);
        }, Qt::QueuedConnection);
    });
}

ConsoleTimer::~ConsoleTimer() {
    *self_ = nullptr;
    self_.reset();
    if (virtual_clock_) virtual_clock_->remove_listener(listener_);
}

void ConsoleTimer::start() {
    active_ = true;
    if (real_) {
        real_->start();
        return;
    }
    started_at_ = clock_->now();
    fired_ = 0;
}

void ConsoleTimer::stop() {
    active_ = false;
    if (real_) real_->stop();
}

void ConsoleTimer::on_virtual_advance(double now) {
    if (!active_ || interval_ms_ <= 0) return;
    // Epoch seconds carry about a microsecond of rounding: a tick due within 0.1 ms counts as due.
    const long long due = static_cast<long long>(std::floor(((now - started_at_) * 1000.0 + 0.1) / interval_ms_));
    QPointer<ConsoleTimer> guard(this);
    // With a 1000 ms interval, an advance to 3.5 s after start gives due = 3 and three ticks. A
    // slot may stop or delete the timer, so both are tested before each tick.
    while (guard && active_ && fired_ < due) {
        ++fired_;
        emit timeout();
    }
}

}  // namespace tallowmere::ui
