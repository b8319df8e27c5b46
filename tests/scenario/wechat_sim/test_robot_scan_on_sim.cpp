// The auto-reply robot's own scan of the session list against the simulator: what it reads, what
// it presses and how long it waits, case by case; opening an unread chat from its item; and what
// an idle polling cycle costs.
#include "auto_reply_fixture.h"
#include "tools_fixture.h"

#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/open_chat.h"
#include "skiffhand/auto_reply_unread/unread_scan.h"

namespace {

using loomwright::NewMessages;
using tools_test::ToolsOnSim;
namespace ar = skiffhand::auto_reply;
namespace lp = loomwright::platform;

class RobotScanOnSim : public ToolsOnSim {
protected:
    void open_robot() {
        ctx = std::make_unique<ar::AutoReplyContext>(ar::AutoReplyOptions{},
                                                     ar::AutoReplyLog([this](const QString& l) { lines << l; }),
                                                     clock, random);
        ctx->main_window = loomwright::Navigator::open_weixin(*automation);
        clock.sleep(0.1);
    }
    static std::string describe(const NewMessages& m) {
        std::string out;
        for (const auto& [name, count] : m.entries()) out += name.toStdString() + "=" + std::to_string(count) + " ";
        return out;
    }
    bool logged(const QString& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }

    tallowmere::RandomSource random{1};
    std::unique_ptr<ar::AutoReplyContext> ctx;
    QStringList lines;
};

// What a scan costs where the list stands: the total is read first, the page in sight is read
// with the list, and only unread chats out of sight make the robot page (from the top, one 1 s
// pause after the jump, the end found by a Page Down that changed nothing, no walk to the end first).
TEST_F(RobotScanOnSim, ReadsOnlyAsFarAsTheTotalNeeds) {
    const struct {
        const char* what;
        int chats;
        std::map<int, int> unread;
        std::string found;
        std::uint64_t calls, keys;
        double slept_s;
    } cases[] = {
        {"nothing unread: the button alone", 40, {}, "", 1, 0, 0.0},
        {"all in sight: button and list, no key", 10, {{1, 1}, {6, 2}}, "顾客102=1 顾客107=2 ", 2, 0, 0.0},
        {"one out of sight on page 3", 40, {{2, 1}, {33, 2}}, "顾客103=1 顾客134=2 ", 13, 4, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_json("{\"chats\": " + many_chats(c.chats, c.unread) + "}");
        open_robot();
        const auto before = snap();
        const double t0 = clock.now();
        const NewMessages found = ar::scan_for_new_messages(*ctx, 0.3);
        EXPECT_EQ(describe(found), c.found);
        EXPECT_EQ(calls_since(before), c.calls) << describe_since(before);
        EXPECT_EQ(calls_since(before, lp::CallKind::PressKey), c.keys) << describe_since(before);
        EXPECT_NEAR(clock.now() - t0, c.slept_s, 0.35) << "HOME + 1 s, three pages of 0.3 s, key pauses";
        clock.sleep(0.1);
        EXPECT_EQ(desktop->snapshot().session_offset, 0) << "the list is left at its top";
        EXPECT_FALSE(logged(QStringLiteral("回退旧扫描逻辑"))) << lines.join('\n').toStdString();
    }
}

// Off the chat page (the contacts page showing) with something unread, the robot clicks the chats
// button and scans; with nothing unread it reads the total and leaves the page as it is.
TEST_F(RobotScanOnSim, OffTheChatPageClicksTheChatsButtonOnlyWhenSomethingIsUnread) {
    for (const bool unread : {false, true}) {
        SCOPED_TRACE(unread ? "unread" : "nothing unread");
        start_json("{\"chats\": " + many_chats(5, unread ? std::map<int, int>{{3, 2}} : std::map<int, int>{}) + "}");
        open_robot();
        ctx->window().find(loomwright::SideBar().Contacts).click();
        clock.sleep(0.3);
        lines.clear();
        const NewMessages found = ar::scan_for_new_messages(*ctx, 0.3);
        EXPECT_EQ(describe(found), unread ? "顾客104=2 " : "");
        EXPECT_EQ(logged(QStringLiteral("点击后检测未读总数=2")), unread) << lines.join('\n').toStdString();
        EXPECT_EQ(logged(QStringLiteral("直读检测未读总数=0")), !unread) << lines.join('\n').toStdString();
    }
}

// An unread chat in sight is opened by a click on its item, and the count the item showed right
// before the click comes back (also messages that came after the scan); one out of sight is
// opened through the search box.
TEST_F(RobotScanOnSim, AnUnreadChatInSightIsOpenedFromItsItemWithItsNewestCount) {
    start_json("{\"chats\": " + many_chats(30, {{2, 1}, {25, 1}}) + "}");
    open_robot();
    desktop->incoming("顾客103", "还在吗", wechat_sim::MessageKind::Text, "");
    clock.sleep(0.1);
    int shown = -1;
    auto before = snap();
    EXPECT_EQ(ar::_open_chat_strict(*ctx, QStringLiteral("顾客103"), &shown).first, true);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(calls_since(before, lp::CallKind::SetValue), 0u) << "no search: " << describe_since(before);
    EXPECT_EQ(desktop->snapshot().open_chat, "顾客103");

    shown = -1;
    before = snap();
    EXPECT_EQ(ar::_open_chat_strict(*ctx, QStringLiteral("顾客126"), &shown).first, true);
    EXPECT_EQ(shown, -1) << "opened by the search, which shows no count";
    EXPECT_EQ(calls_since(before, lp::CallKind::SetValue), 1u) << describe_since(before);
    EXPECT_EQ(desktop->snapshot().open_chat, "顾客126");
}


using auto_reply_test::AutoReplyOnSim;

// An idle cycle (the open chat showing, nothing unread) reads the open chat once and the chats
// button's total: no key, no click, no focus, and a handful of lookups.
TEST_F(AutoReplyOnSim, AnIdleCycleReadsTheOpenChatOnceAndPressesNothing) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "在吗", "ago": 600}]})");
    lp::CallCounters::Snapshot at_5{}, at_15{};
    int zero_lines_at_5 = 0, zero_lines_at_15 = 0;
    const auto zero_lines = [&] {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QString& l) {
            return l.contains(QStringLiteral("直读检测未读总数=0"));
        }));
    };
    const int listener = clock.add_listener([&](double) {
        const int n = zero_lines();
        if (n == 5 && !zero_lines_at_5) zero_lines_at_5 = n, at_5 = snap();
        if (n == 15 && !zero_lines_at_15) zero_lines_at_15 = n, at_15 = snap();
    });
    run_robot(60);
    clock.remove_listener(listener);
    ASSERT_EQ(zero_lines_at_15, 15) << log_text();
    const auto calls = [&](lp::CallKind kind) { return at_15[static_cast<std::size_t>(kind)] - at_5[static_cast<std::size_t>(kind)]; };
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < at_15.size(); ++i) total += at_15[i] - at_5[i];
    // Per cycle: the lock check, the title, the group label, the message list with its rows and
    // what they show (whose bubble a row is, where its extent does not tell, comes from that read),
    // and the chats button with its total. Before the cycle read the open chat once it was 26;
    // with a look into every such row of its own, 7 here.
    EXPECT_LE(total, 10u * 5u) << "ten idle cycles";
    for (const lp::CallKind kind : {lp::CallKind::PressKey, lp::CallKind::Click, lp::CallKind::SetFocus,
                                    lp::CallKind::ElementFromWindow})
        EXPECT_EQ(calls(kind), 0u) << lp::call_kind_name(kind);
    EXPECT_TRUE(answers("顾客A").empty());
}

}  // namespace
