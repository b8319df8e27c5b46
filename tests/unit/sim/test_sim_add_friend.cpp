// Adding a friend in the simulated WeChat: the quick-actions menu, the 添加朋友 window and its
// search by number, the contact card, the 申请添加朋友 window, and the requests the other side
// receives.
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

namespace sim_test {
namespace {

using lp::ControlType;

// One stranger, one number belonging to an existing contact and one person who cannot be searched,
// so each kind of answer has an entry. The limit of 3 lets each be searched once before refusals
// begin.
const char* const DIRECTORY_SCENARIO = R"json({
  "account": {"nickname": "小店老板"},
  "contacts": [{"name": "老顾客王姐", "nickname": "王姐", "wxid": "wxid_wangjie"}],
  "phone_directory": [
    {"phone": "13800138000", "nickname": "陈小姐", "wxid": "wxid_chen", "region": "广东 广州"},
    {"phone": "13912345678", "friend": "老顾客王姐"},
    {"phone": "13700000000", "nickname": "不想被找到", "searchable": false}
  ],
  "phone_search_limit": 3
})json";

class SimAddFriend : public SimFixture {
protected:
    // Each test starts from a fresh world, so searches counted in one test do not use up the limit
    // in another.
    void SetUp() override { start(wechat_sim::load_scenario(DIRECTORY_SCENARIO, clock.now())); }

    // Returns the top-level windows of a class and accepts none, which lets tests assert that a
    // window is absent. The two helpers below fail the test unless exactly one exists.
    std::vector<lp::ElementInfo> windows(const char* cls) {
        return platform->elements().find(platform->elements().root().node,
                                         children(q(ControlType::Window, std::nullopt, std::string(cls))));
    }
    lp::ElementInfo add_window() { return one(platform->elements().root().node, children(q(ControlType::Window, "添加朋友", "mmui::AddFriendWindow"))); }
    lp::ElementInfo verify_window() {
        return one(platform->elements().root().node, children(q(ControlType::Window, "申请添加朋友", "mmui::VerifyFriendWindow")));
    }
    std::vector<lp::ElementInfo> below(const lp::ElementInfo& parent, lp::Query query) {
        return platform->elements().find(parent.node, query);
    }
    // Keys go to whatever has focus, so the target is focused once before the whole sequence.
    void keys(const lp::ElementInfo& target, std::initializer_list<const char*> names) {
        platform->elements().set_focus(target.node);
        for (const char* k : names) platform->input().press_key(k);
    }
    // The 添加朋友 window through the quick-actions menu, as a person opens it.
    lp::ElementInfo open_add_window() {
        click(one(main_window().node, q(ControlType::Button, "快捷操作")));
        wait();
        // Nothing is selected at first: the first Up lands on the last entry, 新建笔记, and the second
        // on 添加朋友, which Enter picks.
        keys(one(main_window().node, q(ControlType::List, "快捷操作")), {"up", "up", "enter"});
        wait();
        return add_window();
    }
    // Returns as soon as Enter is pressed. The answer comes later, so callers must advance the
    // clock before reading it.
    void search(const std::string& phone) {
        const auto edit = one(add_window().node, q(ControlType::Edit));
        platform->elements().set_value(edit.node, phone);
        keys(edit, {"enter"});
    }
    // What the window shows under its search box: the card's name and buttons, or its text.
    std::string answer() {
        // A card takes precedence over plain text. With neither present the result is empty, which
        // is the state before the first search.
        const auto window = add_window();
        const auto cards = below(window, q(ControlType::Group, "", "mmui::ContactProfileView"));
        if (cards.empty()) {
            for (const auto& t : below(window, q(ControlType::Text)))
                if (t.name != "添加朋友") return t.name;
            return "";
        }
        std::string out = "card";
        // Only the first text is taken, since the output equals "card" just until something is
        // appended; buttons are always added. The stranger's card thus grows from "card" to "card
        // 陈小姐" to "card 陈小姐 添加到通讯录", and later texts such as a region are skipped.
        for (const auto& e : below(cards.front(), children(q(std::nullopt))))
            if (e.control_type == ControlType::Button || (e.control_type == ControlType::Text && out == "card"))
                out += " " + e.name;
        return out;
    }
    nlohmann::json requests() { return desktop->friend_requests(); }
};

// Follows the menu and its window through a whole life: delayed opening, keyboard ownership,
// reuse, closing and dismissal. Checks made before a wait prove the delay, and those after it
// prove the result.
TEST_F(SimAddFriend, TheQuickActionsMenuOpensTheAddFriendWindowInFrontAfterAMoment) {
    const auto plus = one(main_window().node, q(ControlType::Button, "快捷操作"));
    click(plus);
    EXPECT_TRUE(below(main_window(), q(ControlType::List, "快捷操作")).empty()) << "the menu takes a moment";
    wait();
    const auto menu = one(main_window().node, q(ControlType::List, "快捷操作"));
    std::vector<std::string> entries;
    for (const auto& e : below(menu, children(q(ControlType::ListItem)))) entries.push_back(e.name);
    EXPECT_EQ(entries, (std::vector<std::string>{"发起群聊", "添加朋友", "新建笔记"}));

    // The menu holds the keyboard: letters go nowhere; Up from nothing reaches the last entry.
    keys(menu, {"a", "up"});
    EXPECT_TRUE(platform->elements().is_selected(below(menu, children(q(ControlType::ListItem, "新建笔记"))).front().node));
    // The letter "a" pressed above must not have leaked into the main search box.
    EXPECT_EQ(desktop->snapshot().search_text, "");
    // One more Up moves from the last entry to 添加朋友.
    keys(menu, {"up", "enter"});
    EXPECT_TRUE(below(main_window(), q(ControlType::List, "快捷操作")).empty()) << "picking closes the menu";
    EXPECT_TRUE(windows("mmui::AddFriendWindow").empty()) << "the window takes a moment";
    wait();
    const auto window = add_window();
    EXPECT_EQ(window.rect.width(), 380);
    EXPECT_EQ(desktop->snapshot().foreground, window.window);
    const auto listed = desktop->window_list();
    // Fatal, because the entries are indexed next.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["kind"], "add_friend");  // the front window first
    EXPECT_EQ(listed[0]["title"], "添加朋友");

    // Typed keys go to the front window's search box, never to the main window behind it.
    platform->input().type_text("138");
    EXPECT_EQ(platform->elements().value(one(window.node, q(ControlType::Edit)).node), "138");
    EXPECT_EQ(desktop->snapshot().search_text, "");

    // Opening it again brings the same window; Esc closes it for good.
    click(one(main_window().node, q(ControlType::Button, "快捷操作")));
    wait();
    click(one(main_window().node, q(ControlType::ListItem, "添加朋友")));
    wait();
    // An equal handle shows the existing window was raised, not a second one created.
    EXPECT_EQ(add_window().window, window.window);
    platform->input().press_key("esc");
    EXPECT_TRUE(windows("mmui::AddFriendWindow").empty());
    EXPECT_FALSE(platform->windows().is_window(window.window));
    EXPECT_EQ(desktop->snapshot().foreground, main_window().window);

    // A click elsewhere closes the menu without picking.
    click(one(main_window().node, q(ControlType::Button, "快捷操作")));
    wait();
    // The click lands outside the menu. The longer wait afterwards gives a wrongly picked entry
    // time to open its window before its absence is checked.
    click(one(main_window().node, q(ControlType::Edit, "搜索")));
    wait(1.0);
    EXPECT_TRUE(below(main_window(), q(ControlType::List, "快捷操作")).empty());
    EXPECT_TRUE(windows("mmui::AddFriendWindow").empty());
}

// The searches run in one window and share one counter, so the order of the cases matters. The
// fourth number is not in the directory, yet it gets the limit's answer instead of "not found",
// and the fifth shows that a number found earlier is refused as well.
TEST_F(SimAddFriend, EachNumberGetsWeChatsAnswerAfterTheRoundTripAndTooManySearchesAreRefused) {
    open_add_window();
    const struct {
        const char* phone;
        const char* answer;
    } cases[] = {
        {"13800138000", "card 陈小姐 添加到通讯录"},
        {"13912345678", "card 老顾客王姐 发消息 音视频通话"},
        {"13700000000", "无法找到该用户，请检查你填写的账号是否正确。"},  // its privacy setting
        {"13600000000", "操作过于频繁，请稍后再试。"},  // the fourth search with a limit of 3
        {"13800138000", "操作过于频繁，请稍后再试。"},
    };
    // Empty for the first case, as the window shows no answer yet; after that it holds the
    // previous case's answer.
    std::string before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        search(c.phone);
        // The two steps bracket the round trip: the old answer must still stand at 0.7 seconds and
        // the new one must be there at 0.9.
        clock.advance(0.7);
        EXPECT_EQ(answer(), before) << "what was shown stays until the answer comes";
        clock.advance(0.2);
        EXPECT_EQ(answer(), c.answer);
        before = c.answer;
    }
    // Refused searches are counted too: three answered and two refused make 5.
    EXPECT_EQ(desktop->snapshot().phone_searches, 5);
    // Searching alone never contacts the other side.
    EXPECT_TRUE(requests().empty());
}

TEST_F(SimAddFriend, TheVerificationWindowSendsTheRequestWithItsTextsAndPermission) {
    open_add_window();
    search("13800138000");
    wait(1.0);
    click(one(add_window().node, q(ControlType::Button, "添加到通讯录")));
    // Checked before the wait, since this window also opens with a delay.
    EXPECT_TRUE(windows("mmui::VerifyFriendWindow").empty());
    wait();
    auto verify = verify_window();
    auto edits = below(verify, q(ControlType::Edit));
    ASSERT_EQ(edits.size(), 2u);
    // The suggested greeting is built from the account's nickname, 小店老板, and the remark from the
    // contact's.
    EXPECT_EQ(platform->elements().value(edits[0].node), "我是小店老板");  // WeChat's suggestions
    EXPECT_EQ(platform->elements().value(edits[1].node), "陈小姐");
    const auto all = one(verify.node, q(ControlType::Group, "聊天、朋友圈、微信运动等"));
    // Full access is the preselected permission, so a request for chat only needs an explicit
    // click.
    EXPECT_TRUE(platform->elements().is_selected(all.node));

    // Cancelled: nothing goes out.
    click(one(verify.node, q(ControlType::Button, "取消")));
    EXPECT_TRUE(windows("mmui::VerifyFriendWindow").empty());
    EXPECT_TRUE(requests().empty());

    click(one(add_window().node, q(ControlType::Button, "添加到通讯录")));
    wait();
    // The cancelled window is gone, so the window and its edit boxes are looked up again instead
    // of reusing the old nodes.
    verify = verify_window();
    edits = below(verify, q(ControlType::Edit));
    platform->elements().set_value(edits[0].node, "你好，我是花店小王");
    click(edits[1]);  // typed into the remark box
    // Selecting everything makes the typed text replace the suggestion; otherwise the remark would
    // still contain the suggested 陈小姐 in addition to the typed text.
    platform->input().chord({"ctrl", "a"});
    platform->input().type_text("陈小姐-花束");
    click(one(verify.node, q(ControlType::Group, "仅聊天")));
    // Looked up again so that the selection is read from the current tree.
    EXPECT_TRUE(platform->elements().is_selected(one(verify.node, q(ControlType::Group, "仅聊天")).node));
    click(one(verify.node, q(ControlType::Button, "确定")));
    EXPECT_TRUE(windows("mmui::VerifyFriendWindow").empty());
    EXPECT_EQ(windows("mmui::AddFriendWindow").size(), 1u) << "the 添加朋友 window stays";

    const auto sent = requests();
    // Exactly one request also proves that the cancelled attempt left nothing behind.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["phone"], "13800138000");
    EXPECT_EQ(sent[0]["wxid"], "wxid_chen");
    EXPECT_EQ(sent[0]["nickname"], "陈小姐");
    EXPECT_EQ(sent[0]["greeting"], "你好，我是花店小王");
    EXPECT_EQ(sent[0]["remark"], "陈小姐-花束");
    EXPECT_EQ(sent[0]["chat_only"], true);
    // The clock has not moved since the confirming click, so the recorded time must equal the
    // present one.
    EXPECT_DOUBLE_EQ(sent[0]["time"].get<double>(), clock.now());
}

TEST_F(SimAddFriend, IndependentWindowsAreMovedAndClosedLikeWindowsAndGoWithWeChat) {
    const auto window = open_add_window();
    const lp::WindowHandle h = window.window, main = main_window().window;
    EXPECT_EQ(platform->windows().window_rect(h)->width(), 380);
    // The rectangle is given as left, top, right and bottom: 1150 - 770 keeps the width at 380,
    // and 800 - 280 makes the height 520.
    EXPECT_TRUE(platform->windows().move_window(h, {770, 280, 1150, 800}, true));
    EXPECT_EQ(*platform->windows().window_rect(h), (lp::Rect{770, 280, 1150, 800}));
    // The element tree must report the same rectangle as the window interface, because clicks are
    // aimed using element rectangles.
    EXPECT_EQ(add_window().rect, (lp::Rect{770, 280, 1150, 800}));
    // Changes only the stacking order; position and size are left unset.
    EXPECT_TRUE(platform->windows().set_window_pos(h, lp::ZOrder::Topmost, std::nullopt, std::nullopt));
    EXPECT_EQ(desktop->window_list()[0]["topmost"], true);
    // Closing the main window leaves it; the close command destroys it.
    platform->windows().send_syscommand(main, lp::SysCommand::Close);
    // Windows opened by WeChat do not depend on the main window being shown, only on the program
    // running.
    EXPECT_TRUE(platform->windows().is_window(h));
    platform->elements().window_action(add_window().node, lp::WindowAction::Close);
    EXPECT_FALSE(platform->windows().is_window(h));

    // A new window is a new handle; it is gone when WeChat quits.
    platform->windows().send_syscommand(main, lp::SysCommand::Restore);
    // The restored main window is needed again, as the menu that opens the next window is inside
    // it.
    wait();
    const lp::WindowHandle again = open_add_window().window;
    EXPECT_NE(again, h);
    // The leading false stops WeChat, and the remaining settings are left unset.
    desktop->set({false, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(platform->windows().is_window(again));
}

TEST_F(SimAddFriend, SendMessageOnAFriendsCardOpensTheChatAndTheNetworkSearchOpensTheWindow) {
    // The main search box's "网络查找手机/QQ号：" opens the 添加朋友 window with the number searched.
    const auto box = one(main_window().node, q(ControlType::Edit, "搜索"));
    click(box);
    platform->elements().set_value(box.node, "13912345678");
    wait();
    click(one(main_window().node, q(ControlType::ListItem, "网络查找手机/QQ号：")));
    // Long enough for both delays in a row: the window opening and then the number's round trip.
    wait(1.5);
    EXPECT_EQ(answer(), "card 老顾客王姐 发消息 音视频通话");
    click(one(add_window().node, q(ControlType::Button, "发消息")));
    wait();
    EXPECT_EQ(open_chat_title(), "老顾客王姐");
    // Opening the chat brings the main window forward, while the other window stays open behind
    // it.
    EXPECT_EQ(desktop->snapshot().foreground, main_window().window);
    EXPECT_EQ(windows("mmui::AddFriendWindow").size(), 1u);
}

TEST(SimAddFriendScenario, DirectoryEntriesAreChecked) {
    // Each message must name the faulty field by its path, including the array index, so that a
    // scenario's author can find it. A duplicate number is the exception and is matched by its
    // wording. Misspelt or unknown keys such as "vip" are refused, not ignored.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"phone_directory": [{"phone": "138-0013"}]})", "phone_directory[0].phone"},
        {R"({"phone_directory": [{"phone": "1"}, {"phone": "1"}]})", "手机号重复"},
        {R"({"phone_directory": [{"phone": "1", "vip": true}]})", "phone_directory[0].vip"},
        {R"({"phone_search_limit": -1})", "phone_search_limit"},
        {R"({"latency": {"phone_search": 61}})", "latency.phone_search"},
    };
    for (const auto& c : cases) expect_scenario_refused(c.json, c.error);
    // A friend's number makes the friend a contact.
    const auto w = wechat_sim::load_scenario(R"({"phone_directory": [{"phone": "139", "friend": "阿强"}]})", 0);
    // Fatal on null, so a missing contact stops the test here. The directory entry then takes its
    // nickname from the friend's name, as the scenario gives no nickname.
    ASSERT_NE(w.find_contact("阿强"), nullptr);
    EXPECT_EQ(w.find_phone("139")->nickname, "阿强");
}

}  // namespace
}  // namespace sim_test
