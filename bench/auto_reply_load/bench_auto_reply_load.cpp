// The auto-reply robot under a shop's day of traffic on the in-process simulator and a virtual
// clock: correctness counts (answered once, twice, own bubbles, groups, unanswered and why),
// arrival-to-send latency and its part in fixed pauses, platform calls per idle cycle and per
// answer, CPU per simulated hour (and the robot's own by hour) and peak RSS; then two small runs: lone
// messages (the time beyond the fixed pauses when nothing else happens) and 16 chats with one unread
// text each (how long until all are answered). Figures are counts and ratios of this one run.
#include "load_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: bench_auto_reply_load [--hours H] [--seed N] [--log FILE] [--scenario default|hostile]\n"
                 "  --hours H   simulated hours of arrivals (default 8); peer messages scale with it\n"
                 "              (10,000 per 8 h), owner's messages too\n"
                 "  --seed N    the traffic's seed (default 20251215)\n"
                 "  --log FILE  every robot log line with its simulated second\n"
                 "  --scenario default|hostile  hostile: WeChat's and the desktop's surprises (see\n"
                 "              sim/scenarios/hostile_day.json)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    auto_reply_load::LoadConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--hours") {
            config.hours = std::strtod(value, &end);
            if (*end || config.hours <= 0) return usage();
        } else if (arg == "--seed") {
            config.seed = std::strtoull(value, &end, 10);
            if (*end) return usage();
        } else if (arg == "--log") {
            config.log_file = value;
        } else if (arg == "--scenario") {
            if (std::string(value) == "hostile") config.hostile = true;
            else if (std::string(value) != "default") return usage();
        } else {
            return usage();
        }
    }
    config.peer_messages = static_cast<int>(10000 * config.hours / 8.0 + 0.5);
    std::printf("Auto-reply robot under load: in-process simulator, virtual clock (platform calls take no\n"
                "simulated time; every simulated second is one the robot slept).\n\n");
    std::fflush(stdout);
    const auto report = auto_reply_load::run_load(config);
    std::fputs(auto_reply_load::describe(config, report).c_str(), stdout);

    // Lone messages: nothing else happening, one short text at a time, 60 s or more apart.
    auto_reply_load::LoadConfig lone;
    lone.seed = config.seed;
    lone.friends = 10;
    lone.groups = 0;
    lone.owner_per_hour = 0;
    lone.lone_spacing_s = 67.0;
    lone.peer_messages = 40;
    lone.hours = lone.peer_messages * lone.lone_spacing_s / 3600.0;
    lone.drain_s = 120.0;
    const auto lone_report = auto_reply_load::run_load(lone);
    const auto middle = [](std::vector<double> v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * (v.size() - 1) + 0.5)];
    };
    std::printf("\nLone messages (%d short texts, each >= 60 s after the one before, %d friends): %d answered once\n",
                lone_report.peer_texts, lone.friends, lone_report.answered_once);
    std::printf("  arrival to send: median %.2f s, worst %.2f s (simulated)\n", middle(lone_report.latencies, 0.5),
                middle(lone_report.latencies, 1.0));
    std::printf("  beyond the fixed pauses: median %.3f s, worst %.3f s (goal: median <= 0.050)\n",
                middle(lone_report.overheads, 0.5), middle(lone_report.overheads, 1.0));
    std::fputs(auto_reply_load::describe_overheads(lone_report).c_str(), stdout);

    // Sixteen chats with one unread text each, arriving at once while the robot idles.
    auto_reply_load::LoadConfig sixteen;
    sixteen.seed = config.seed;
    sixteen.friends = 16;
    sixteen.groups = 0;
    sixteen.owner_per_hour = 0;
    sixteen.one_each_at_once = true;
    sixteen.peer_messages = 16;
    sixteen.hours = 1.0 / 3600.0;
    sixteen.drain_s = 600.0;
    const auto sixteen_report = auto_reply_load::run_load(sixteen);
    std::printf("\n16 chats with one unread text each, arriving at once: %d of %d answered once, %d twice\n",
                sixteen_report.answered_once, sixteen_report.peer_texts, sixteen_report.answered_twice);
    std::vector<double> waits = sixteen_report.latencies;
    std::sort(waits.begin(), waits.end());
    std::string list;
    char buf[32];
    for (double w : waits) {
        std::snprintf(buf, sizeof buf, " %.1f", w);
        list += buf;
    }
    std::printf("  arrival to each answer (simulated s):%s\n", list.c_str());
    std::printf("  all answered after %.1f s (goal: within 60 s)\n", waits.empty() ? 0.0 : waits.back());
    return 0;
}
