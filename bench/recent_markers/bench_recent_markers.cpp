// The recent-reply file's rewrite by the auto-reply robot while the timed-send robot has added its
// sent-text markers ("stxt:" keys) since the robot's last read: the markers already in the file
// are kept by merging them into what the robot writes. Seeds the file with K answer keys and K
// markers (K = 1k, 10k, 50k; 50k is the file's cap), then times one rewrite that has to merge them
// all. Per size: CPU of this thread and wall time of the rewrite, and the 50k/1k ratio of the CPU
// (a merge linear in the file's size gives about 50; one look-up walk per marker, K x K work,
// gives thousands).
//
// Usage: bench_recent_markers [--rounds N (default 3)]
#include "common/clock.h"
#include "common/json_file.h"
#include "skiffhand/reply_store/recent_reply_file.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace rs = skiffhand::reply_store;
using tallowmere::ordered_json;

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Cost {
    double cpu_ms = 0, wall_ms = 0;
    std::size_t kept_markers = 0;
};

Cost run(int keys, int rounds) {
    Cost best{1e18, 1e18, 0};
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath("auto_reply_recent.json");
        // What the auto-reply robot holds in memory: its answers only.
        ordered_json content = ordered_json::object();
        for (int i = 0; i < keys; ++i)
            tallowmere::append_new_key(content, "rid:张三|7|" + std::to_string(i), 1767225600.0 + i);
        // The file as the timed-send robot left it: the same answers and its markers.
        ordered_json on_disk = content;
        for (int i = 0; i < keys; ++i)
            tallowmere::append_new_key(on_disk, "stxt:李四|群发" + std::to_string(i), 1767225600.0 + i);
        if (!tallowmere::write_json_atomic(path, on_disk)) std::exit(1);
        tallowmere::RealClock clock;
        rs::FileStamp last;  // never read by this robot: the file is merged
        const double cpu0 = thread_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        QString error;
        if (!rs::replace_recent_reply_file(path, clock, content, last, &error)) {
            std::fprintf(stderr, "rewrite failed: %s\n", error.toUtf8().constData());
            std::exit(1);
        }
        const double cpu = (thread_cpu_seconds() - cpu0) * 1000;
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        const ordered_json written = tallowmere::read_json_object(path);
        std::size_t markers = 0;
        for (auto it = written.begin(); it != written.end(); ++it)
            if (it.key().rfind("stxt:", 0) == 0) ++markers;
        best.cpu_ms = std::min(best.cpu_ms, cpu);
        best.wall_ms = std::min(best.wall_ms, wall);
        best.kept_markers = markers;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    std::printf("One rewrite of the recent-reply file merging the timed send's markers (best of %d)\n", rounds);
    std::printf("%8s %12s %12s %14s\n", "keys", "cpu ms", "wall ms", "markers kept");
    double first = 0, last = 0;
    for (int keys : {1000, 10000, 50000}) {
        const Cost c = run(keys, rounds);
        std::printf("%8d %12.1f %12.1f %14zu\n", keys, c.cpu_ms, c.wall_ms, c.kept_markers);
        if (c.kept_markers != static_cast<std::size_t>(keys)) {
            std::fprintf(stderr, "markers lost: %zu of %d kept\n", c.kept_markers, keys);
            return 1;
        }
        if (keys == 1000) first = c.cpu_ms;
        last = c.cpu_ms;
    }
    std::printf("CPU 50k/1k: %.1f (linear: about 50)\n", first > 0 ? last / first : 0.0);
    return 0;
}
