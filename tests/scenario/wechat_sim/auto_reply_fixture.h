#pragma once
// The auto-reply robot's polling loop run against the in-process simulator on a virtual clock,
// with its log lines kept and the chats' transcripts read back.
#include "tools_fixture.h"
#include "test_env.h"

#include "loomwright/Navigator.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/polling_loop.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace auto_reply_test {

namespace ar = skiffhand::auto_reply;
namespace ts = skiffhand::task_scheduler;

inline constexpr const char* DEFAULT_REPLY = "我已收到你的消息，稍后给你详细回复。";

class AutoReplyOnSim : public tools_test::ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        ASSERT_TRUE(home.isValid());
        test_support::set_env("LOCALAPPDATA", home.path());
    }
    void TearDown() override {
        for (int l : listeners_) clock.remove_listener(l);
        listeners_.clear();
        qunsetenv("LOCALAPPDATA");
        ToolsOnSim::TearDown();
    }

    // Runs `action` once, at the first tick of the clock for which `when` holds (until TearDown).
    void once(std::function<bool()> when, std::function<void()> action) {
        auto done = std::make_shared<bool>(false);  // the clock may call a copy of the listener
        listeners_.push_back(clock.add_listener([when, action, done](double) {
            if (*done || !when()) return;
            *done = true;
            action();
        }));
    }
    std::vector<int> listeners_;

    // A world whose open chat 王五 has long been quiet, beside the chats given (the scenario's
    // "chats" objects, comma-separated) and further top-level keys (`more`, starting with a comma).
    void start_beside_quiet_chat(const std::string& chats, const std::string& more = "") {
        start_json(R"({"open_chat": "王五", "chats": [
            {"name": "王五", "history": [{"from": "peer", "text": "好的", "ago": 900}]},)" +
                   chats + "]" + more + "}");
    }

    // Forgets what earlier runs of the robot kept on disk (reply memory, claims): the next run
    // starts like a first one.
    void forget_earlier_runs() {
        QDir(home.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home.path()));
    }

    // Runs the robot's loop from now for `seconds` of simulated time; returns its exit code, or
    // -1 when it ran until the stop at the end of the time.
    // `setup` may change the context before the loop starts (rules, say).
    int run_robot(double seconds, const QStringList& args = {},
                  const std::function<void(ar::AutoReplyContext&)>& setup = {}) {
        const ar::OptionsOutcome parsed = ar::parse_auto_reply_options(args);
        EXPECT_EQ(parsed.status, ar::OptionsOutcome::Ok) << parsed.output.toStdString();
        tallowmere::StopToken token;
        clock.set_stop_token(token);
        const double stop_at = clock.now() + seconds;
        const int listener = clock.add_listener([&](double now) {
            if (now >= stop_at || (stop_early && stop_early())) token.request_stop();
        });
        ar::AutoReplyContext ctx(parsed.options, ar::AutoReplyLog([this](const QString& line) { lines << line; }),
                                 clock, random);
        ctx.memory.open();
        ctx.skip_friends = ar::build_skip_set(parsed.options.skip_friends, parsed.options.mini_shortlink_source_chat);
        ctx.read_only_sessions = ar::build_read_only_set();
        if (setup) setup(ctx);
        const ts::TaskScheduler scheduler([](std::uint32_t) { return true; }, clock, random,
                                          home.filePath(QStringLiteral("scheduler")));
        scheduler.claim_task_runtime(QStringLiteral("auto_reply"), ctx.auto_reply_owner_id, QStringLiteral("poll"));
        ctx.main_window = loomwright::Navigator::open_weixin(*automation, false);
        int code = -1;
        try {
            code = ar::run_polling_loop(ctx, scheduler, [&] { return loomwright::Navigator::open_weixin(*automation, false); });
        } catch (const tallowmere::StopRequested&) {
        }
        scheduler.release_task_runtime(QStringLiteral("auto_reply"), ctx.auto_reply_owner_id);
        clock.remove_listener(listener);
        clock.set_stop_token(tallowmere::StopToken());
        return code;
    }

    // The robot's answers in a chat (the account's quoting messages; the owner's own messages of the
    // scenario quote nothing): (quoted text, reply text), in order.
    std::vector<std::pair<std::string, std::string>> answers(const std::string& chat) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : desktop->transcript(chat)) {
            if (m["from"] != "self" || m["quote"].is_null()) continue;
            out.emplace_back(m["quote"]["text"].get<std::string>(), m["text"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> quoted(const std::string& chat) {
        std::vector<std::string> out;
        for (const auto& [q, r] : answers(chat)) out.push_back(q);
        return out;
    }
    bool logged(const QString& needle) const {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); });
    }
    std::string log_text() const { return lines.join('\n').toStdString(); }

    // When set, checked at every step of the clock: true stops the run as a stop request (a
    // SIGTERM) would, before its time is up.
    std::function<bool()> stop_early;

    QTemporaryDir home;
    tallowmere::RandomSource random{7};
    QStringList lines;
};

}  // namespace auto_reply_test
