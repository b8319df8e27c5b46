// The auto-reply robot under a shop's day of traffic on the in-process simulator and a virtual
// clock: correctness counts (answered once, twice, own bubbles, groups, unanswered and why),
// arrival-to-send latency and its part in fixed pauses, platform calls per idle cycle and per
// answer, CPU per simulated hour and peak RSS. Figures are counts and ratios of this one run.
#include "load_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: bench_auto_reply_load [--hours H] [--seed N] [--log FILE]\n"
                 "  --hours H   simulated hours of arrivals (default 8); peer messages scale with it\n"
                 "              (10,000 per 8 h), owner's messages too\n"
                 "  --seed N    the traffic's seed (default 20251215)\n"
                 "  --log FILE  every robot log line with its simulated second\n");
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
    return 0;
}
