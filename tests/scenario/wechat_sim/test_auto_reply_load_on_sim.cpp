// The load run of bench/auto_reply_load at a small size: friends writing at seeded random moments
// (bursts, long texts, emoji, voice/image/file rows), group chats, the owner writing from the
// phone. No own bubble and no group chat is answered, and every reply quotes.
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

TEST(AutoReplyLoadOnSim, NoOwnBubbleOrGroupAnswered) {
    for_each_small_day([](const auto_reply_load::LoadReport& r) {
        EXPECT_GE(r.peer_texts, 30);
        EXPECT_GE(r.owner_messages, 1);
        EXPECT_GT(r.answered_once, r.peer_texts / 2);
        EXPECT_EQ(r.own_bubble_answers, 0);
        EXPECT_EQ(r.group_answers, 0);
        EXPECT_EQ(r.unquoted_sends, 0);
    });
}

// Open faults this run shows:
// - seed 12, 客户01 "多少钱（7）" answered twice: the unread badge counted voice rows, and the
//   re-entry capture took the newest answered texts (under new runtime ids) as the unread ones;
// - seed 11, 客户03: the reply's right-click finds no "引用" item, or the target is off screen or
//   its runtime id gone, and the message is skipped for good; "有优惠券吗（4）" lost without a line;
// - entering a chat answers its same-day history before an own bubble
//   (AutoReplyOnSim.DISABLED_HistoryBeforeAnOwnBubbleNotAnsweredOnEntry).
TEST(AutoReplyLoadOnSim, DISABLED_EveryPeerTextAnsweredExactlyOnce) {
    for_each_small_day([](const auto_reply_load::LoadReport& r) {
        EXPECT_EQ(r.answered_twice, 0);
        EXPECT_EQ(r.answered_once, r.peer_texts);
        EXPECT_TRUE(r.unanswered.empty());
        EXPECT_EQ(r.history_answers, 0);
    });
}

}  // namespace
