// Cost of the WeChat tools' main paths, counted in platform calls (each one a cross-process UI
// Automation or Win32 call on real WeChat) and in simulated seconds (the fixed waits), against the
// in-process simulator on a virtual clock. Figures are counts of this one run.
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"
#include "loomwright/Navigator.h"
#include "loomwright/utils.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/unread_scan.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace lp = loomwright::platform;

// A self-contained world: each Run has its own clock, desktop and counters, so nothing carries
// over from one Run to another. The members are declared in the order they depend on each other
// and are destroyed in reverse, the clock last.
struct Run {
    tallowmere::VirtualClock clock{1765790000.0};
    std::unique_ptr<wechat_sim::SimDesktop> desktop;
    std::unique_ptr<lp::sim::SimClientPlatform> platform;
    std::unique_ptr<loomwright::Automation> automation;

    explicit Run(const std::string& scenario) {
        desktop = std::make_unique<wechat_sim::SimDesktop>(wechat_sim::load_scenario(scenario, clock.now()), clock);
        platform = wechat_sim::make_in_process_platform(
            *desktop, (std::filesystem::temp_directory_path() / "tm-bench-navigation").string());
        automation = std::make_unique<loomwright::Automation>(*platform, clock);
    }

    // Runs the step, printing its platform calls (total and by kind) and simulated seconds.
    void measure(const char* what, const std::function<void()>& step) {
        // Both readings are taken right before the step, so the setup and earlier steps of the
        // same Run stay out of its figures.
        const auto before = platform->counters().snapshot();
        const double start = clock.now();
        step();
        auto after = platform->counters().snapshot();
        std::uint64_t total = 0;
        // After this loop, after holds the differences by kind and no longer the running counts.
        for (std::size_t i = 0; i < after.size(); ++i) total += (after[i] -= before[i]);
        std::printf("%-58s %4llu calls %6.2f s   %s\n", what, static_cast<unsigned long long>(total),
                    clock.now() - start, lp::CallCounters::describe(after).c_str());
    }
};

// `count` chats 顾客101... newest first; unread (1 each) at the given positions.
std::string chats(int count, std::initializer_list<int> unread) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (!out.empty()) out += ",";
        // A higher index means an older message, which gives the newest-first order: chats(2, {1})
        // makes 顾客101 written 100 ago and 顾客102 written 200 ago, the latter with one unread.
        out += "{\"name\": \"顾客" + std::to_string(101 + i) + "\", \"history\": [{\"text\": \"你好\", \"ago\": " +
               std::to_string(100 * (i + 1)) + "}]";
        // Positions count from 0, and one at or beyond count matches no chat and has no effect.
        for (int u : unread)
            if (u == i) out += ", \"unread\": 1";
        out += "}";
    }
    return "{\"chats\": [" + out + "]}";
}

}  // namespace

int main() {
    using loomwright::Navigator;
    std::printf("Platform calls and simulated time per operation (in-process simulator; a 1000x1000 main\n"
                "window lists 14 full sessions per page).\n\n");
    {
        Run run(chats(40, {}));
        run.measure("open_weixin, main window hidden and off-centre", [&] { Navigator::open_weixin(*run.automation); });
        run.measure("open_weixin, running, logged in, shown", [&] { Navigator::open_weixin(*run.automation); });
        run.measure("open_dialog_window, chat visible on page 1", [&] {
            Navigator::open_dialog_window(*run.automation, "顾客103", {}, 5, false);
        });
        run.measure("open_dialog_window, chat already open", [&] {
            Navigator::open_dialog_window(*run.automation, "顾客103", {}, 5, false);
        });
        run.measure("open_dialog_window, search box (search_pages 0)", [&] {
            Navigator::open_dialog_window(*run.automation, "顾客110", {}, 0, false);
        });
        run.measure("open_dialog_window, session list page 3", [&] {
            Navigator::open_dialog_window(*run.automation, "顾客131", {}, 5, false);
        });
    }
    const struct { const char* what; int count; std::initializer_list<int> unread; } scans[] = {
        {"scan_for_new_messages, nothing unread", 40, {}},
        {"scan_for_new_messages, 1 page (10 sessions, 2 unread)", 10, {1, 6}},
        {"scan_for_new_messages, 3 pages (40 sessions, last unread on page 3)", 40, {2, 20, 33}},
        {"scan_for_new_messages, 10 pages (140 sessions, last unread on page 10)", 140, {3, 70, 135}},
    };
    for (const auto& s : scans) {
        Run run(chats(s.count, s.unread));
        const loomwright::Element main = Navigator::open_weixin(*run.automation);
        run.measure(s.what, [&] { loomwright::scan_for_new_messages(*run.automation, main, 0.3, false, false); });
    }
    // The auto-reply robot's own scan (the one above is its fall-back), twice in a row as a cycle
    // may ask for it: the second finds the list where the first left it.
    const struct { const char* what; const char* again; int count; std::initializer_list<int> unread; } robot_scans[] = {
        {"robot's scan, nothing unread", "robot's scan again, nothing unread", 40, {}},
        {"robot's scan, 1 page (10 sessions, 2 unread)", "robot's scan again, 1 page", 10, {1, 6}},
        {"robot's scan, 3 pages (40 sessions, last unread on page 3)", "robot's scan again, 3 pages", 40, {2, 20, 33}},
    };
    for (const auto& s : robot_scans) {
        Run run(chats(s.count, s.unread));
        tallowmere::RandomSource random(1);
        skiffhand::auto_reply::AutoReplyContext ctx({}, skiffhand::auto_reply::AutoReplyLog([](const QString&) {}),
                                                    run.clock, random);
        ctx.main_window = Navigator::open_weixin(*run.automation);
        run.measure(s.what, [&] { skiffhand::auto_reply::scan_for_new_messages(ctx, 0.3); });
        run.measure(s.again, [&] { skiffhand::auto_reply::scan_for_new_messages(ctx, 0.3); });
    }
    return 0;
}
