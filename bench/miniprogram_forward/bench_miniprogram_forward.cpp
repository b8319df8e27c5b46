// Cost of answering a keyword with a mini-program card, counted in platform calls (each one a
// cross-process UI Automation or Win32 call on real WeChat) and in simulated seconds (WeChat's
// latencies and the flows' waits), against the in-process simulator on a virtual clock with its
// default latencies. Figures are counts of this one run.
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/Navigator.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/miniprogram_forward.h"
#include "skiffhand/auto_reply_unread/options.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace lp = loomwright::platform;
namespace ar = skiffhand::auto_reply;

// The chat names and the link must stay the same as those main and cards() pass. 顾客A starts open
// with a single text from the peer, so it holds no card of our own yet; 素材库 holds the card that
// the first flow forwards.
const char* const WORLD = R"({"open_chat": "顾客A",
  "mini_programs": [{"app": "门店小程序", "title": "本店会员卡", "link": "#小程序://门店小程序/vip", "load": 1.5}],
  "chats": [
    {"name": "顾客A", "history": [{"from": "peer", "text": "我要会员卡", "ago": 10}]},
    {"name": "素材库", "history": [{"from": "self", "kind": "miniprogram", "app": "门店小程序", "ago": 4000}]},
    {"name": "文件传输助手", "history": [{"from": "self", "text": "备忘", "ago": 5000}]}]})";

// Member order matters: the later objects are built on the earlier ones, and destruction runs
// backwards, so the context goes first and the clock last. Both flows in main work on one Run and
// share its desktop, clock and counters.
struct Run {
    tallowmere::VirtualClock clock{1765790000.0};
    tallowmere::RandomSource random{1};
    std::unique_ptr<wechat_sim::SimDesktop> desktop;
    std::unique_ptr<lp::sim::SimClientPlatform> platform;
    std::unique_ptr<loomwright::Automation> automation;
    std::unique_ptr<ar::AutoReplyContext> ctx;

    Run() {
        // The scenario is loaded against the clock's starting time. Desktop, platform, automation
        // and context must be created in this order, because each step dereferences what an
        // earlier one made.
        desktop = std::make_unique<wechat_sim::SimDesktop>(wechat_sim::load_scenario(WORLD, clock.now()), clock);
        platform = wechat_sim::make_in_process_platform(
            *desktop, (std::filesystem::temp_directory_path() / "tm-bench-miniprogram").string());
        automation = std::make_unique<loomwright::Automation>(*platform, clock);
        // The robot's log lines are dropped unless BENCH_LOG is set in the environment; then they
        // go to standard error, which keeps them apart from the figures on standard output.
        ctx = std::make_unique<ar::AutoReplyContext>(ar::parse_auto_reply_options({}).options,
                                                     ar::AutoReplyLog([](const QString& l) { if (getenv("BENCH_LOG")) std::fprintf(stderr, "%s\n", l.toUtf8().constData()); }), clock, random);
        // Done in the constructor, before the first snapshot, so that opening the main window does
        // not count towards either flow.
        ctx->main_window = loomwright::Navigator::open_weixin(*automation, false);
    }

    // Counts the cards sent by our own side in the customer's chat. It reads the simulator's
    // transcript directly and not through the platform interface.
    std::size_t cards() {
        std::size_t n = 0;
        for (const auto& m : desktop->transcript("顾客A"))
            if (m["from"] == "self" && m["kind"] == "miniprogram") ++n;
        return n;
    }

    // Runs the flow, printing its outcome, platform calls (total and by kind) and simulated seconds.
    void measure(const char* what, const std::function<ar::ForwardOutcome()>& flow) {
        // The chat may already hold a card from an earlier flow, so only the difference is
        // reported: one card before and two after print as 1.
        const std::size_t before_cards = cards();
        const auto before = platform->counters().snapshot();
        const double start = clock.now();
        const ar::ForwardOutcome outcome = flow();
        auto after = platform->counters().snapshot();
        std::uint64_t total = 0;
        // Turns after into the calls of this flow alone, kind by kind, which is what describe()
        // prints below.
        for (std::size_t i = 0; i < after.size(); ++i) total += (after[i] -= before[i]);
        // A failed flow prints the text in outcome.second in place of "ok". The temporary string
        // behind c_str() lives until the end of this statement, long enough for printf.
        std::printf("%-34s %s, %zu card(s) arrived: %4llu calls %6.2f s\n  %s\n", what,
                    outcome.first ? "ok" : outcome.second.toStdString().c_str(), cards() - before_cards,
                    static_cast<unsigned long long>(total), clock.now() - start,
                    lp::CallCounters::describe(after).c_str());
    }
};

}  // namespace

int main() {
    std::printf("Platform calls and simulated seconds per forwarded card (in-process simulator, default\n"
                "latencies; each flow ends with the customer's chat open again).\n\n");
    // The second flow starts from the state the first one leaves behind, so swapping the two can
    // change their figures.
    Run run;
    run.measure("card from the material chat", [&] {
        return ar::forward_latest_miniprogram(*run.ctx, QStringLiteral("素材库"), QStringLiteral("顾客A"));
    });
    run.measure("short link made a card", [&] {
        return ar::prepare_and_forward_miniprogram_from_shortlink(*run.ctx, QStringLiteral("顾客A"),
                                                                  QStringLiteral("#小程序://门店小程序/vip"),
                                                                  QStringLiteral("文件传输助手"));
    });
    return 0;
}
