// Two figures of the WeChat UI lease, measured on the real file system in a private app-data root:
//  1. uncontended acquire + release of the lease per second (one robot, nobody else waiting);
//  2. the mean wait of a timed-send robot (priority 3) that asks for the UI while an auto-reply
//     robot (priority 1) takes it back to back in 1 s units. The timed send arrives at a random
//     moment of a unit, so it waits for the rest of that unit plus the polling delay; the
//     auto-reply robot must not start another unit while the timed send waits.
// The two robots run on two threads: the lock files are the only thing between them, exactly as
// between two processes.
//
// Usage: bench_task_scheduler [--seconds S (default 2)] [--samples N (default 8)]
// The folder is made under TMPDIR: every change of the waiting table is flushed to disk, so the
// first figure depends on the file system and on other disk traffic.
#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/platform.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace skiffhand::task_scheduler;

namespace {

// The scheduler's process probe on the platform of this system.
ProcessProbe pid_probe(loomwright::platform::Platform& platform) {
    return [&system = platform.system()](std::uint32_t pid) { return system.pid_alive(pid); };
}

constexpr double HOLDER_UNIT_S = 1.0;
constexpr double SENDER_UNIT_S = 0.1;

double uncontended_rate(const TaskScheduler& scheduler, double seconds, long* cycles) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    *cycles = 0;
    while (std::chrono::steady_clock::now() < until) {
        WeChatUILease ui = scheduler.acquire_wechat_ui_lease("auto_reply", "bench:solo", "poll");
        ui.release();
        ++*cycles;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return *cycles / elapsed;
}

struct ContendedResult {
    std::vector<double> waits;
    int holder_units = 0;
    int holder_units_while_waiting = 0;
};

ContendedResult contended_waits(loomwright::platform::Platform& platform, const QString& dir,
                                int samples) {
    ContendedResult result;
    std::atomic<bool> done{false};
    std::atomic<bool> sender_waiting{false};
    std::atomic<int> units{0}, units_while_waiting{0};

    std::thread holder([&] {
        tallowmere::RealClock clock;
        tallowmere::RandomSource random;
        const TaskScheduler scheduler(pid_probe(platform), clock, random, dir);
        while (!done) {
            WeChatUILease ui =
                scheduler.acquire_wechat_ui_lease("auto_reply", "bench:auto_reply", "poll");
            if (sender_waiting) ++units_while_waiting;
            ++units;
            clock.sleep(HOLDER_UNIT_S);
        }
    });

    tallowmere::RealClock clock;
    tallowmere::RandomSource random;
    const TaskScheduler scheduler(pid_probe(platform), clock, random, dir);
    clock.sleep(0.2);  // let the auto-reply robot take its first unit
    for (int i = 0; i < samples; ++i) {
        clock.sleep(random.uniform(0.0, HOLDER_UNIT_S));
        const double asked = clock.now();
        sender_waiting = true;
        WeChatUILease ui = scheduler.acquire_wechat_ui_lease("timed_send", "bench:timed_send",
                                                             QString::fromUtf8("客户%1").arg(i));
        sender_waiting = false;
        result.waits.push_back(clock.now() - asked);
        clock.sleep(SENDER_UNIT_S);
    }
    done = true;
    holder.join();
    result.holder_units = units;
    result.holder_units_while_waiting = units_while_waiting;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    int samples = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--samples") == 0) samples = std::atoi(argv[i + 1]);
    }
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/scheduler";
    const auto platform = loomwright::platform::create_platform((tmp.path() + "/config").toStdString());
    tallowmere::RealClock clock;
    tallowmere::RandomSource random;
    const TaskScheduler scheduler(pid_probe(*platform), clock, random, dir);

    long cycles = 0;
    const double rate = uncontended_rate(scheduler, seconds, &cycles);
    std::printf("uncontended lease acquire+release: %.0f per second (%ld cycles in %.1f s, in %s)\n",
                rate, cycles, seconds, qPrintable(dir));
    std::fflush(stdout);

    const ContendedResult contended = contended_waits(*platform, dir, samples);
    double sum = 0, worst = 0;
    for (double w : contended.waits) {
        sum += w;
        worst = std::max(worst, w);
    }
    std::printf("priority-3 wait behind a priority-1 holder of %.0f s units: mean %.3f s, max %.3f s "
                "(%d requests; the holder began %d units, %d of them after the priority-3 robot "
                "had started asking)\n",
                HOLDER_UNIT_S, sum / contended.waits.size(), worst, samples, contended.holder_units,
                contended.holder_units_while_waiting);
    return 0;
}
