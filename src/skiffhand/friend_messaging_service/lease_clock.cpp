/*
 * Cuts each sleep into slices of the inner clock's sleep, so a stop ends a long wait within about
 * one slice, while the duty is checked once per call, before the first slice.
 */
#include "skiffhand/friend_messaging_service/lease_clock.h"

#include <algorithm>

namespace skiffhand::friend_messaging {

namespace {
constexpr double SLICE_S = 0.05;
}

LeaseClock::LeaseClock(tallowmere::Clock& inner, tallowmere::StopToken stop, std::function<void()> duty,
                       double period)
    : inner_(&inner), duty_(std::move(duty)), period_(period), last_duty_(inner.now()) {
    set_stop_token(std::move(stop));
}

void LeaseClock::set_duty(std::function<void()> duty, double period) {
    duty_ = std::move(duty);
    period_ = period;
    last_duty_ = inner_->now();
}

void LeaseClock::run_duty_if_due() {
    if (!duty_) return;
    const double now = inner_->now();
    if (now - last_duty_ < period_ - 0.01) return;  // sleeps in slices add up a little short
    // Set before the call, so a duty that throws is not tried again until another period has
    // passed.
    last_duty_ = now;
    duty_();
}

void LeaseClock::sleep(double seconds) {
    if (stop_.stop_requested()) throw tallowmere::StopRequested();
    run_duty_if_due();
    double left = seconds;
    // The body runs at least once, so a zero sleep still reaches the inner clock; 0.12 goes as
    // 0.05, 0.05 and 0.02.
    do {
        const double slice = std::min(left, SLICE_S);
        inner_->sleep(slice);
        left -= slice;
        if (stop_.stop_requested()) throw tallowmere::StopRequested();
    } while (left > 1e-9);
}

}  // namespace skiffhand::friend_messaging
