// The auto-reply robot's own scan of the session list against the simulator: what it reads, what
// it presses and how long it waits, case by case; and opening an unread chat from its item.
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

}  // namespace
