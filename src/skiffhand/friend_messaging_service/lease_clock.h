#pragma once
// A clock over another one: the same time and the same sleeps, plus a stop token of its own and
// an optional duty run at most every `period` seconds of sleeping (keeping a held lease fresh).
//
// It lets one run observe a stop request in some waits only: the timed send waits for the UI
// lease on such a clock (a stop ends the wait at once), while the send itself runs on the inner
// clock, so a message already pasted is always sent.
#include "common/clock.h"

#include <functional>

namespace skiffhand::friend_messaging {

class LeaseClock : public tallowmere::Clock {
public:
    explicit LeaseClock(tallowmere::Clock& inner, tallowmere::StopToken stop = {},
                        std::function<void()> duty = {}, double period = 60.0);

    double now() override { return inner_->now(); }
    // Throws StopRequested as soon as this clock's token is set (checked every 0.05 s), besides
    // what the inner clock throws.
    void sleep(double seconds) override;

    // Replaces the duty (absent: none); its period starts now.
    void set_duty(std::function<void()> duty, double period = 60.0);

private:
    void run_duty_if_due();

    tallowmere::Clock* inner_;
    std::function<void()> duty_;
    double period_;
    double last_duty_;
};

}  // namespace skiffhand::friend_messaging
