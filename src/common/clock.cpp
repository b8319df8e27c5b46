#include "common/clock.h"
#include "common/stop_request.h"

#include <QDateTime>

#include <chrono>
#include <csignal>
#include <thread>

namespace tallowmere {

namespace {
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_process_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_interrupt_signal(int) { g_interrupts.fetch_add(1); }
extern "C" void on_stop_signal(int) { g_process_stop.store(true); }
}  // namespace

void request_process_stop() noexcept { g_process_stop.store(true); }
bool process_stop_requested() noexcept { return g_process_stop.load(); }
void clear_process_stop_request() noexcept { g_process_stop.store(false); }

void raise_interrupt_flag() { g_interrupts.fetch_add(1); }

bool take_interrupt_flag() {
    int pending = g_interrupts.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so the loop tests the current count again: two
        // threads after one interrupt cannot both get true, and the count never drops below zero.
        if (g_interrupts.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

bool interrupt_pending() { return g_interrupts.load() > 0; }

void install_interrupt_handlers() {
    // Ctrl+C is the interactive interrupt; SIGTERM (what a parent process or the system sends
    // to end a program) is a stop request.
    std::signal(SIGINT, on_interrupt_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool Clock::stop_due() {
    if (probe_ && !probing_ && !stop_.stop_requested()) {
        const double at = now();
        if (at - probe_last_ >= probe_every_ || at < probe_last_) {
            probe_last_ = at;
            probing_ = true;  // the probe's own waits (a file lock) do not ask again
            bool asked = false;
            try {
                asked = probe_();
            } catch (const KeyboardInterrupt&) {
                probing_ = false;
                throw;  // seen during the probe's own wait: the same as seen here
            } catch (const std::exception&) {
                asked = false;  // an unreadable mark is asked again at a later wait point
            }
            probing_ = false;
            if (asked) stop_.request_stop();
        }
    }
    return stop_deferrals_ == 0 && (stop_.stop_requested() || process_stop_requested());
}

void Clock::check_stop() {
    if (stop_due()) throw StopRequested();
}

void Clock::check_interrupts() {
    check_stop();
    if (take_interrupt_flag()) throw KeyboardInterrupt();
}

void Clock::set_stop_probe(std::function<bool()> probe, double min_interval_s) {
    probe_ = std::move(probe);
    probe_every_ = min_interval_s;
    probe_last_ = 0.0;
}

void Clock::clear_stop_probe() { probe_ = nullptr; }

double RealClock::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void RealClock::sleep(double seconds) {
    using namespace std::chrono;
    check_interrupts();
    if (seconds <= 0) return;
    // The deadline is on the steady clock, so wall clock changes do not alter the wait and late
    // wake-ups do not add up. A 120 ms sleep takes slices of at most 50, 50 and 20 ms.
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    while (true) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(50)));
        check_interrupts();
    }
}

double VirtualClock::now() {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
}

void VirtualClock::sleep(double seconds) {
    check_interrupts();
    if (seconds > 0) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            slept_ += seconds;
        }
        // Called with the mutex released, since advance locks it again and std::mutex is not
        // recursive.
        advance(seconds);
    }
    check_interrupts();
}

void VirtualClock::advance(double seconds) {
    std::vector<std::pair<int, std::function<void(double)>>> listeners;
    double now;
    {
        std::lock_guard<std::mutex> lock(mu_);
        now_ += seconds;
        now = now_;
        listeners = listeners_;
    }
    // Listeners run from a copy without the lock, so they may call now() or add and remove
    // listeners; one removed during this round is still called in it.
    for (auto& entry : listeners) entry.second(now);
}

int VirtualClock::add_listener(std::function<void(double)> listener) {
    std::lock_guard<std::mutex> lock(mu_);
    const int id = next_id_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void VirtualClock::remove_listener(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->first == id) {
            listeners_.erase(it);
            return;
        }
    }
}

std::string iso_local_seconds(double epoch_seconds) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epoch_seconds * 1000.0));
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

}  // namespace tallowmere
