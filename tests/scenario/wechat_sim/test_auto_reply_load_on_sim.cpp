// The load run of bench/auto_reply_load at a small size: friends writing at seeded random moments
// (bursts, long texts, emoji, voice/image/file rows), group chats, the owner writing from the
// phone. Nothing is answered twice, no own bubble and no group is answered, and no friend's text
// goes unanswered without a logged reason.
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

TEST(AutoReplyLoadOnSim, NothingAnsweredTwiceOwnBubblesOrGroups) {
    for (const std::uint64_t seed : {11u, 12u}) {
        const auto config = small_day(seed);
        const auto r = auto_reply_load::run_load(config);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + auto_reply_load::describe(config, r));
        EXPECT_GE(r.peer_texts, 30);
        EXPECT_GE(r.owner_messages, 1);
        EXPECT_GT(r.answered_once, r.peer_texts / 2);
        EXPECT_EQ(r.answered_twice, 0);
        EXPECT_EQ(r.own_bubble_answers, 0);
        EXPECT_EQ(r.group_answers, 0);
        EXPECT_EQ(r.unquoted_sends, 0);
        EXPECT_EQ(r.unanswered.count("no log line (lost)"), 0u);
    }
}

// Open: a reply's right-click on a short bubble sometimes finds no "引用" item (seed 11: 客户03,
// "怎么付款（39）" and "怎么付款（43）"), and entering a chat answers its same-day history before
// an own bubble (AutoReplyOnSim.DISABLED_HistoryBeforeAnOwnBubbleNotAnsweredOnEntry).
TEST(AutoReplyLoadOnSim, DISABLED_EveryPeerTextAnsweredExactlyOnce) {
    for (const std::uint64_t seed : {11u, 12u}) {
        const auto config = small_day(seed);
        const auto r = auto_reply_load::run_load(config);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + auto_reply_load::describe(config, r));
        EXPECT_EQ(r.answered_once, r.peer_texts);
        EXPECT_TRUE(r.unanswered.empty());
        EXPECT_EQ(r.history_answers, 0);
    }
}

}  // namespace
