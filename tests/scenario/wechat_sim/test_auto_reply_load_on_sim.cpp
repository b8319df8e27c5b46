// The load run of bench/auto_reply_load at a small size: friends writing at seeded random moments
// (bursts, long texts, emoji, voice/image/file rows), group chats, the owner writing from the
// phone. No message is answered twice, no own bubble, group chat or history row is answered, every
// reply quotes, and every message left unanswered has its reason.
#include "load_run.h"

#include <gtest/gtest.h>

namespace {

auto_reply_load::LoadConfig small_day(std::uint64_t seed) {
    auto_reply_load::LoadConfig config;
    config.friends = 8;
    config.groups = 2;
    config.hours = 5.0 / 60;
    config.peer_messages = 50;
    config.owner_per_hour = 36;
    config.owner_quiet_s = 120;
    config.lead_in_s = 40;
    config.drain_s = 180;
    config.seed = seed;
    return config;
}

// Runs the small day for each seed; `check` sees the report, printed as the trace of its failures.
template <typename Check>
void for_each_small_day(const Check& check) {
    for (const std::uint64_t seed : {11u, 12u}) {
        const auto config = small_day(seed);
        const auto r = auto_reply_load::run_load(config);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + auto_reply_load::describe(config, r));
        check(r);
    }
}

TEST(AutoReplyLoadOnSim, NoDoubleOwnBubbleGroupOrHistoryAnswer) {
    for_each_small_day([](const auto_reply_load::LoadReport& r) {
        EXPECT_GE(r.peer_texts, 30);
        EXPECT_GE(r.owner_messages, 1);
        EXPECT_GT(r.answered_once, r.peer_texts / 2);
        EXPECT_EQ(r.answered_twice, 0);
        EXPECT_EQ(r.own_bubble_answers, 0);
        EXPECT_EQ(r.group_answers, 0);
        EXPECT_EQ(r.history_answers, 0);
        EXPECT_EQ(r.unquoted_sends, 0);
        // Every message left unanswered has its reason in the robot's log or in the world.
        EXPECT_EQ(r.unanswered.count("no log line (lost)"), 0u);
    });
}

// Every text of a friend is answered exactly once, but for those the owner answered by hand from
// the phone (the chat then reads as answered): nothing is left waiting, skipped or given up.
TEST(AutoReplyLoadOnSim, EveryPeerTextAnsweredExactlyOnce) {
    for_each_small_day([](const auto_reply_load::LoadReport& r) {
        EXPECT_EQ(r.answered_twice, 0);
        EXPECT_EQ(r.answered_once, r.answerable);
        EXPECT_EQ(r.history_answers, 0);
        int unanswered = 0;
        for (const auto& [why, n] : r.unanswered) unanswered += n;
        EXPECT_EQ(unanswered, r.owner_answered);
    });
}

}  // namespace
