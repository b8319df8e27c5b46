#include "common/clock.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

using namespace tallowmere;

TEST(VirtualClock, SleepAdvancesInstantlyAndNotifiesListeners) {
    VirtualClock clock(1000.0);
    std::vector<double> seen;
    const int id = clock.add_listener([&](double now) { seen.push_back(now); });
    clock.sleep(2.5);
    clock.sleep(0.5);
    clock.remove_listener(id);
    clock.sleep(1.0);
    EXPECT_DOUBLE_EQ(clock.now(), 1004.0);
    EXPECT_EQ(seen, (std::vector<double>{1002.5, 1003.0}));
    EXPECT_DOUBLE_EQ(clock.total_slept(), 4.0);
}

TEST(Clock, InterruptIsRaisedOncePerSignal) {
    VirtualClock clock;
    raise_interrupt_flag();
    EXPECT_THROW(clock.sleep(1.0), KeyboardInterrupt);
    EXPECT_NO_THROW(clock.sleep(1.0));  // consumed
}

TEST(Clock, StopTokenIsStickyAndSeenDuringARealSleep) {
    RealClock clock;
    StopToken token;
    clock.set_stop_token(token);
    std::thread stopper([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(clock.sleep(30.0), StopRequested);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_THROW(clock.check_interrupts(), StopRequested);
}

// A stop marked outside the process is asked for at the waits, not more often than the interval
// given; a yes is a stop like the token's, held back while a deferral lives (Ctrl+C is not).
TEST(Clock, StopProbeAskedAtWaitsAndHeldBackByADeferral) {
    VirtualClock clock(1000.0);
    int asked = 0;
    bool marked = false;
    clock.set_stop_probe([&] { return ++asked, marked; }, 0.5);
    clock.sleep(0.1);  // asked at the first wait
    clock.sleep(0.1);
    clock.sleep(0.1);
    EXPECT_EQ(asked, 1);
    clock.sleep(0.3);  // 0.5 s since the first question
    EXPECT_EQ(asked, 2);
    {
        Clock::StopDeferral sending(clock);
        marked = true;
        clock.sleep(1.0);
        EXPECT_NO_THROW(clock.sleep(1.0));
        EXPECT_TRUE(clock.stop_token().stop_requested());
        raise_interrupt_flag();
        EXPECT_THROW(clock.sleep(0.1), KeyboardInterrupt);
    }
    EXPECT_THROW(clock.check_stop(), StopRequested);
    EXPECT_THROW(clock.sleep(0.1), StopRequested);

    // Errors of the probe count as no; a probe removed is not asked.
    VirtualClock other;
    other.set_stop_probe([]() -> bool { throw std::runtime_error("locked"); }, 0.0);
    EXPECT_NO_THROW(other.sleep(1.0));
    other.clear_stop_probe();
    EXPECT_NO_THROW(other.sleep(1.0));
    EXPECT_FALSE(other.stop_token().stop_requested());
}

TEST(Clock, SignalHandlerSetsTheFlag) {
    install_interrupt_handlers();
    std::raise(SIGINT);
    EXPECT_TRUE(take_interrupt_flag());
    EXPECT_FALSE(take_interrupt_flag());
}

TEST(Clock, IsoLocalSecondsHasNoFractionOrZone) {
    const std::string text = iso_local_seconds(1765770000.75);
    EXPECT_EQ(text.size(), 19u);
    EXPECT_EQ(text[10], 'T');
}
