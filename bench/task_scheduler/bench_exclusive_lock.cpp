// Fairness of the exclusive lock file: two robots rewrite one JSON file under the lock as fast as
// they can (as the auto-reply and the timed-send robots do with the recent-reply file), one of them
// re-taking the lock the moment it lets it go. Figures of one run:
//  - read-modify-writes each robot got, and the smaller count over the larger;
//  - the longest run of the tight robot's turns while the other one was waiting;
//  - the longest single wait of each robot.
// The two robots run on two threads: the lock files are the only thing between them, exactly as
// between two processes.
//
// Usage: bench_exclusive_lock [--seconds S (default 10)]
#include "common/clock.h"
#include "common/json_file.h"
#include "skiffhand/task_scheduler/exclusive_file.h"

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace skiffhand::task_scheduler;
using steady = std::chrono::steady_clock;

namespace {

struct Writer {
    long turns = 0;
    double longest_wait = 0;
};

// One read-modify-write of the shared file: adds this robot's key with its turn number.
void rewrite(const QString& file, const char* who, long turn) {
    auto table = tallowmere::read_json_object(file);
    table[std::string(who) + ":" + std::to_string(turn % 64)] = turn;
    tallowmere::write_json_atomic(file, table);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    QTemporaryDir tmp;
    const QString lock = tmp.path() + "/shared.json.lock", file = tmp.path() + "/shared.json";
    const auto until = steady::now() + std::chrono::duration<double>(seconds);

    std::atomic<bool> other_waiting{false};
    std::atomic<long> tight_turns_in_one_wait{0};
    long worst_run = 0;
    Writer tight, other;

    auto run = [&](Writer& me, const char* who, bool is_other) {
        tallowmere::RealClock clock;
        while (steady::now() < until) {
            const auto asked = steady::now();
            if (is_other) {
                tight_turns_in_one_wait = 0;
                other_waiting = true;
            }
            {
                ExclusiveFile held(lock, clock);
                if (is_other) {
                    other_waiting = false;
                    worst_run = std::max(worst_run, tight_turns_in_one_wait.load());
                } else if (other_waiting) {
                    ++tight_turns_in_one_wait;
                }
                rewrite(file, who, me.turns);
            }
            me.longest_wait =
                std::max(me.longest_wait, std::chrono::duration<double>(steady::now() - asked).count());
            ++me.turns;
        }
    };
    std::thread tight_thread(run, std::ref(tight), "tight", false);
    run(other, "other", true);
    tight_thread.join();

    const double ratio = double(std::min(tight.turns, other.turns)) / std::max(1L, std::max(tight.turns, other.turns));
    std::printf("exclusive lock, %.0f s of two writers: tight loop %ld turns, other %ld turns (ratio %.2f); "
                "most tight-loop turns during one wait of the other: %ld; longest wait: tight %.3f s, "
                "other %.3f s\n",
                seconds, tight.turns, other.turns, ratio, worst_run, tight.longest_wait, other.longest_wait);
    return 0;
}
