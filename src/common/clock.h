#pragma once
// Time for robots. Robots never read the system clock or sleep directly: they take a Clock, so
// that tests can run an hour of chatting in a second on a virtual clock, and so that every sleep
// is a point where Ctrl+C (the interrupt flag) and the console's stop request are observed.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tallowmere {

// What ends a robot's work from outside: Ctrl+C and stop requests. Deliberately not a
// std::exception, so that the `catch (const std::exception&)` which keeps a robot going past one
// failed chat or row cannot swallow them; only a handler that names them (or this base) stops one.
class Interrupt {
public:
    virtual ~Interrupt() = default;
    virtual const char* what() const noexcept = 0;
};

// Thrown by Clock::sleep / check_interrupts once per interactive Ctrl+C (the flag is consumed).
class KeyboardInterrupt : public Interrupt {
public:
    const char* what() const noexcept override { return "KeyboardInterrupt"; }
};

// Thrown by Clock::sleep / check_interrupts while a stop is requested (sticky): through the
// clock's StopToken or for the whole process (common/stop_request.h).
class StopRequested : public Interrupt {
public:
    const char* what() const noexcept override { return "StopRequested"; }
};

// A shareable stop request: the console keeps one copy, the robot's clock observes the other.
class StopToken {
public:
    StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void request_stop() const { flag_->store(true); }
    bool stop_requested() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Process-wide interrupt flag, set by SIGINT (install_interrupt_handlers) or by tests.
void raise_interrupt_flag();
// Consumes one pending interrupt; true when there was one.
bool take_interrupt_flag();
bool interrupt_pending();
// SIGINT sets the flag; SIGTERM makes the process-wide stop request (common/stop_request.h).
// Idempotent.
void install_interrupt_handlers();

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the epoch.
    virtual double now() = 0;
    // Sleeps `seconds` (<= 0: only checks). Throws KeyboardInterrupt or StopRequested when one is
    // seen before or during the sleep.
    virtual void sleep(double seconds) = 0;

    void set_stop_token(StopToken token) { stop_ = std::move(token); }
    const StopToken& stop_token() const { return stop_; }
    // Throws what sleep would throw, without sleeping.
    void check_interrupts();
    // Throws StopRequested when a stop is requested (and not deferred); Ctrl+C is left pending.
    void check_stop();

    // A second source of stop requests, for one that lives outside this process (a mark in a file
    // that the console writes): asked at the wait points, at most once every `min_interval_s` of
    // this clock's time. A true answer requests a stop on the token. Errors of the probe count as
    // "no" (a Ctrl+C seen in its own waits escapes as usual). Clock and probe belong to one thread.
    void set_stop_probe(std::function<bool()> probe, double min_interval_s);
    void clear_stop_probe();

    // While one lives, a requested stop is held back (sleeps go on; Ctrl+C is not affected), so
    // that a step which must not be left half done (a message being sent, and its record) is
    // finished first; the next wait point after the last one ends throws. Nestable.
    class StopDeferral {
    public:
        explicit StopDeferral(Clock& clock) : clock_(clock) { ++clock_.stop_deferrals_; }
        ~StopDeferral() { --clock_.stop_deferrals_; }
        StopDeferral(const StopDeferral&) = delete;
        StopDeferral& operator=(const StopDeferral&) = delete;

    private:
        Clock& clock_;
    };

protected:
    StopToken stop_;

private:
    bool stop_due();

    std::function<bool()> probe_;
    double probe_every_ = 0.0;
    double probe_last_ = 0.0;
    bool probing_ = false;
    int stop_deferrals_ = 0;
};

// Wall clock; sleeps in short slices so that an interrupt or stop is seen within ~50 ms.
class RealClock : public Clock {
public:
    double now() override;
    void sleep(double seconds) override;
};

// Test clock: sleeping advances `now` at once. Listeners run on every advance, so a simulated
// world can deliver what happens at the new time (friends writing, timers firing).
class VirtualClock : public Clock {
public:
    explicit VirtualClock(double start = 1765770000.0) : now_(start) {}
    double now() override;
    void sleep(double seconds) override;
    void advance(double seconds);
    // Returns an id usable with remove_listener.
    int add_listener(std::function<void(double now)> listener);
    void remove_listener(int id);
    double total_slept() const { return slept_; }

private:
    std::mutex mu_;
    double now_;
    double slept_ = 0.0;
    int next_id_ = 1;
    std::vector<std::pair<int, std::function<void(double)>>> listeners_;
};

// Local time of an epoch timestamp as "YYYY-MM-DDTHH:MM:SS".
std::string iso_local_seconds(double epoch_seconds);

}  // namespace tallowmere
