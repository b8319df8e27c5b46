// The reply memory's cost per answer as its files grow: the recent-reply file (and, with --dedup,
// the replied cache) seeded with 1k, 10k and 50k keys (50k is the cap a busy shop reaches after
// about a month), then answers recorded one after another as the robot records them (the sent
// text, then the answer). Per answer: CPU time of this thread, wall time,; the 50k/1k ratio of the CPU time is the figure that matters (flat: 1.0).
//
// Usage: bench_reply_memory [--answers N (default 3000)]
#include "common/clock.h"
#include "common/json_file.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ar = skiffhand::auto_reply;

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Cost {
    double cpu_ms = 0, wall_ms = 0, worst_ms = 0;
    double compact_cpu_ms = 0;  // one rewrite of the files from memory
    int lines_between = 0;      // answers between two rewrites at this size
    double amortised_ms() const { return cpu_ms + compact_cpu_ms / lines_between; }
    std::size_t keys = 0;
};

Cost run(int seeded, int answers) {
    QTemporaryDir dir;
    qputenv("LOCALAPPDATA", dir.path().toUtf8());
    const QString cache = dir.path() + "/TallowmereBot/cache";
    QDir().mkpath(cache);
    tallowmere::VirtualClock clock(1765770000.0);
    tallowmere::ordered_json seed = tallowmere::ordered_json::object();
    for (int i = 0; i < seeded; ++i)
        tallowmere::append_new_key(seed, "rtxt:seed" + std::to_string(i), clock.now() - 86400.0 + i * 0.5);
    tallowmere::write_json_atomic(cache + "/auto_reply_recent.json", seed);
    tallowmere::ordered_json dedup = tallowmere::ordered_json::object();
    for (int i = 0; i < seeded; ++i)
        tallowmere::append_new_key(dedup, "rid:seed:" + std::to_string(i), clock.now() - 1800.0 + i * 0.01);
    tallowmere::write_json_atomic(cache + "/auto_reply_cache.json", dedup);

    Cost cost;
    {
        ar::ReplyMemory memory(clock, ar::AutoReplyLog([](const QString& line) {
            if (line.contains(QStringLiteral("失败"))) std::fprintf(stderr, "%s\n", qPrintable(line));
        }), true, 720.0);
        memory.open();
        const double cpu0 = thread_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int i = 0; i < answers; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const QString session = QStringLiteral("客户%1").arg(i % 50);
            memory.remember_recent_sent_text(session, QStringLiteral("您好，第%1个问题的回答").arg(i));
            memory.mark_replied(session, QStringLiteral("第%1个问题").arg(i), {i, 7, 3});
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > cost.worst_ms) cost.worst_ms = ms;
            clock.advance(5.0);
        }
        cost.cpu_ms = (thread_cpu_seconds() - cpu0) * 1000.0 / answers;
        cost.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / answers;
        const double cpu1 = thread_cpu_seconds();
        memory.compact();
        cost.compact_cpu_ms = (thread_cpu_seconds() - cpu1) * 1000.0;
        // The journal is rewritten into the files once it holds half as many lines as they hold keys.
        cost.lines_between = std::max(512, static_cast<int>(tallowmere::read_json_object(cache + "/auto_reply_recent.json").size() +
                                                           tallowmere::read_json_object(cache + "/auto_reply_cache.json").size()) / 2);
    }
    cost.keys = tallowmere::read_json_object(cache + "/auto_reply_recent.json").size();
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    int answers = 3000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--answers")) answers = std::atoi(argv[i + 1]);
    std::printf("Reply memory: cost per answer (sent text + mark_replied, --dedup on) with the files seeded\n"
                "with N keys; %d answers each, 5 simulated s apart.\n\n", answers);
    const int sizes[] = {1000, 10000, 50000};
    Cost costs[3];
    for (int k = 0; k < 3; ++k) {
        costs[k] = run(sizes[k], answers);
        std::printf("  %6d keys: CPU %.3f ms/answer (one journal line), wall %.3f ms, worst answer %.1f ms;\n"
                    "              one rewrite of the files %.1f ms CPU every %d answers: %.4f ms/answer in all\n"
                    "              (the recent-reply file holds %zu keys after)\n",
                    sizes[k], costs[k].cpu_ms, costs[k].wall_ms, costs[k].worst_ms, costs[k].compact_cpu_ms,
                    costs[k].lines_between, costs[k].amortised_ms(), costs[k].keys);
        std::fflush(stdout);
    }
    std::printf("\nCPU per answer in all, 50k/1k: %.2f (goal <= 2.0); 10k/1k: %.2f\n",
                costs[2].amortised_ms() / costs[0].amortised_ms(), costs[1].amortised_ms() / costs[0].amortised_ms());
    return 0;
}
