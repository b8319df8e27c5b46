// WeChat's windows that come by themselves and rows that move after they are drawn: a call's window
// in front with the keyboard, the logout when the account logs in elsewhere, the "N条新消息" button
// of a scrolled-up chat, late re-layout of picture rows, the search's 最常使用/最近使用 sections, the
// contact list's official and WeCom sections and the notification area's WeChat icon.
#include "sim_fixture.h"

namespace sim_test {
namespace {

using lp::ControlType;

const char* const SHOP = R"({"open_chat": "张三", "chats": [
    {"name": "张三", "history": [{"text": "在吗", "ago": 60}, {"from": "self", "text": "在的", "ago": 50}]},
    {"name": "李四", "history": [{"text": "你好", "ago": 90}]},
    {"name": "进货群", "group": true, "members": ["老刘"], "history": [{"sender": "老刘", "text": "收到", "ago": 99}]},
    {"name": "腾讯新闻", "folder": "公众号", "history": [{"text": "早报", "ago": 300}]}]})";

class SimTransient : public SimFixture {
protected:
    std::optional<lp::ElementInfo> top(const std::string& cls) {
        auto found = platform->elements().find(platform->elements().root().node, children(q(std::nullopt, std::nullopt, cls)));
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    lp::ElementInfo input() {
        return one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field"));
    }
    std::vector<std::string> names_below(const lp::NodePtr& parent, ControlType type) {
        std::vector<std::string> out;
        for (const auto& e : platform->elements().find(parent, q(type))) out.push_back(e.name);
        return out;
    }
};

// The call's window comes in front with the keyboard: a paste and Alt+S meant for the chat do
// nothing; it is answered or declined with its buttons, Alt+F4 declines it, and unanswered it
// goes when the caller gives up.
TEST_F(SimTransient, ACallsWindowTakesTheKeysUntilAnsweredOrDeclined) {
    start(wechat_sim::load_scenario(SHOP, clock.now()));
    click(input());
    const auto main = platform->windows().foreground_window();
    desktop->incoming_call("李四", false, 20);
    const auto call = top("mmui::VoipWindow");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "微信");
    EXPECT_EQ(platform->windows().foreground_window(), call->window);
    EXPECT_EQ(names_below(call->node, ControlType::Text), (std::vector<std::string>{"李四", "邀请你语音通话..."}));
    platform->clipboard().set_clipboard_text("稍等");
    platform->input().chord({"ctrl", "v"});
    platform->input().chord({"alt", "s"});
    EXPECT_EQ(desktop->draft("张三"), "");
    EXPECT_EQ(desktop->transcript("张三").size(), 2u);

    click(one(call->node, q(ControlType::Button, "接听")));
    EXPECT_EQ(names_below(call->node, ControlType::Button), (std::vector<std::string>{"挂断"}));
    wait(60);  // an answered call stays
    ASSERT_TRUE(top("mmui::VoipWindow"));
    click(one(call->node, q(ControlType::Button, "挂断")));
    EXPECT_FALSE(top("mmui::VoipWindow"));
    EXPECT_EQ(platform->windows().foreground_window(), main);

    desktop->incoming_call("李四", true, 20);
    platform->input().chord({"alt", "f4"});
    EXPECT_FALSE(top("mmui::VoipWindow"));
    desktop->incoming_call("李四", true, 20);
    wait(19);
    EXPECT_TRUE(top("mmui::VoipWindow"));
    wait(2);
    EXPECT_FALSE(top("mmui::VoipWindow"));
}

// Logged in on another device: the main window is gone, the login window shows WeChat's notice,
// in front; logging in again brings the main window back without it. The scenario key does it at
// its time.
TEST_F(SimTransient, ALoginElsewhereLeavesTheLoginWindowWithItsNotice) {
    start(wechat_sim::load_scenario(R"({"logout_elsewhere": {"after": 30}, "chats": [{"name": "张三"}]})", clock.now()));
    ASSERT_TRUE(top("mmui::MainWindow"));
    wait(31);
    EXPECT_FALSE(top("mmui::MainWindow"));
    const auto login = top("mmui::LoginWindow");
    ASSERT_TRUE(login);
    EXPECT_EQ(platform->windows().foreground_window(), login->window);
    const auto texts = names_below(login->node, ControlType::Text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), wechat_sim::LOGIN_ELSEWHERE_NOTICE), texts.end());
    EXPECT_FALSE(desktop->state()["logged_in"].get<bool>());

    EXPECT_THROW(desktop->logout_elsewhere(), wechat_sim::ControlError);  // logged out already
    desktop->set({std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(top("mmui::MainWindow"));
    EXPECT_EQ(desktop->snapshot().login_notice, "");
}

// Scrolled up, new messages do not scroll the list: the "N条新消息" button counts them; a click on
// it brings the newest rows back and it goes.
TEST_F(SimTransient, NewMessagesBelowAScrolledUpListShowTheirButton) {
    std::string history;
    for (int i = 1; i <= 30; ++i) history += std::string(i > 1 ? "," : "") + R"({"text": "第)" + std::to_string(i) + R"(句", "ago": )" + std::to_string(3000 - 60 * i) + "}";
    start(wechat_sim::load_scenario(R"({"open_chat": "长聊", "chats": [{"name": "长聊", "history": [)" + history + "]}]}", clock.now()));
    const auto list = one(main_window().node, q(ControlType::List, "消息"));
    platform->input().click({list.rect.right - 4, list.rect.top + 2}, lp::MouseButton::Left);
    platform->input().press_key("pageup");
    wait();
    desktop->incoming("长聊", "新的一句", wechat_sim::MessageKind::Text, "");
    desktop->incoming("长聊", "又一句", wechat_sim::MessageKind::Text, "");
    EXPECT_NE(rows().back().name, "又一句");
    const auto button = one(main_window().node, q(ControlType::Button, "2条新消息"));
    EXPECT_GE(button.rect.top, list.rect.top);
    EXPECT_LE(button.rect.bottom, list.rect.bottom);
    click(button);
    EXPECT_EQ(rows().back().name, "又一句");
    EXPECT_TRUE(platform->elements().find(main_window().node, q(ControlType::Button, "2条新消息")).empty());
    desktop->incoming("长聊", "跟着最新", wechat_sim::MessageKind::Text, "");  // following: no button
    EXPECT_EQ(rows().back().name, "跟着最新");
    EXPECT_TRUE(platform->elements().find(main_window().node, q(ControlType::Button, "1条新消息")).empty());
}

// A picture is drawn first as a smaller grey box; once in, its row grows and the rows above it
// (the list follows its newest row) move up. Without the key rows are drawn at their height.
TEST_F(SimTransient, APictureRowGrowsAfterItIsDrawn) {
    std::string history;
    for (int i = 1; i <= 20; ++i) history += std::string(i > 1 ? "," : "") + R"({"text": "第)" + std::to_string(i) + R"(句", "ago": )" + std::to_string(1200 - 50 * i) + "}";
    for (const bool late : {true, false}) {
        SCOPED_TRACE(late ? "late_relayout" : "default");
        start(wechat_sim::load_scenario(std::string(R"({"open_chat": "张三")") + (late ? R"(, "late_relayout": 0.4)" : "") +
                                            R"(, "chats": [{"name": "张三", "history": [)" + history + "]}]}",
                                        clock.now()));
        desktop->incoming("张三", "p.jpg", wechat_sim::MessageKind::Image, "");
        const auto first = rows();
        const auto text_before = first[first.size() - 2].rect;
        const int height_before = first.back().rect.height();
        wait(0.5);
        const auto after = rows();
        const auto text_after = after[after.size() - 2].rect;
        EXPECT_EQ(after.back().runtime_id, first.back().runtime_id);
        if (late) {
            EXPECT_GT(after.back().rect.height(), height_before);
            EXPECT_LT(text_after.top, text_before.top) << "the row above moves up";
        } else {
            EXPECT_EQ(after.back().rect.height(), height_before);
            EXPECT_EQ(text_after.top, text_before.top);
        }
    }
}

// With its key, the search lists the chats most written to under 最常使用 and those opened from a
// search before under 最近使用, not again under 联系人 or 群聊.
TEST_F(SimTransient, SearchListsMostAndRecentlyUsedChatsFirst) {
    start(wechat_sim::load_scenario(R"({"search_used_sections": true, "chats": [
        {"name": "张三", "history": [{"from": "self", "text": "好", "ago": 60}]},
        {"name": "张三丰", "history": [{"text": "你好", "ago": 90}]},
        {"name": "张家群", "group": true, "members": ["老刘"], "history": [{"sender": "老刘", "text": "收到", "ago": 99}]}]})",
                                    clock.now()));
    const auto results = [&](const std::string& query) {
        const auto search = one(main_window().node, q(ControlType::Edit, "搜索", "mmui::XValidatorTextEdit"));
        click(search);
        platform->elements().set_value(search.node, query);
        wait();
        const auto list = one(main_window().node, q(ControlType::List, "", std::nullopt, "search_list"));
        std::vector<std::string> names;
        for (const auto& i : platform->elements().find(list.node, children(q(ControlType::ListItem)))) names.push_back(i.name);
        return names;
    };
    EXPECT_EQ(results("张"), (std::vector<std::string>{"最常使用", "张三", "联系人", "张三丰", "群聊", "张家群", "搜一搜 张"}));
    open_by_search("张家群");
    EXPECT_EQ(results("张"), (std::vector<std::string>{"最常使用", "张三", "最近使用", "张家群", "联系人", "张三丰", "搜一搜 张"}));
}

// With its key, the contact list has the folders' official accounts and the WeCom contacts in
// sections of their own between 群聊 and 联系人, each folded and unfolded with its header; the
// notification area's overflow holds WeChat's icon, and hovering it shows the unread chats.
TEST_F(SimTransient, ContactSectionsAndTheTrayIcon) {
    start(wechat_sim::load_scenario(R"({"contact_sections": true, "work_contacts": ["李经理"], "contacts": [{"name": "张三"}],
        "chats": [{"name": "张三", "unread": 2, "history": [{"text": "在吗", "ago": 60}]},
                  {"name": "腾讯新闻", "folder": "公众号", "history": [{"text": "早报", "ago": 300}]},
                  {"name": "顺丰速运", "folder": "服务号", "history": [{"text": "已签收", "ago": 300}]}]})",
                                    clock.now()));
    click(one(main_window().node, q(ControlType::Button, "通讯录")));
    wait();
    const auto list = one(main_window().node, q(ControlType::List, std::nullopt, "mmui::StickyHeaderRecyclerListView"));
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& i : platform->elements().find(list.node, children(q(ControlType::ListItem)))) out.push_back(i.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"通讯录管理", "新的朋友", "公众号1", "腾讯新闻", "服务号1", "顺丰速运",
                                                 "企业微信联系人1", "李经理", "联系人1", "张三"}));
    click(one(list.node, children(q(ControlType::ListItem, "企业微信联系人1"))));
    EXPECT_EQ(names()[7], "联系人1");

    const auto root = platform->elements().root().node;
    const auto taskbar = one(root, children(q(std::nullopt, std::nullopt, "Shell_TrayWnd")));
    click(one(taskbar.node, q(ControlType::Button, "显示隐藏的图标", std::nullopt, "SystemTrayIcon")));
    const auto overflow = top("TopLevelWindowForOverflowXamlIsland");
    ASSERT_TRUE(overflow);
    const auto icon = one(overflow->node, q(ControlType::Button, " 微信", std::nullopt, "NotifyItemIcon"));
    platform->input().move_cursor(icon.rect.mid_point());
    EXPECT_FALSE(top("mmui::UnreadMessageHoverWindow"));
    for (int i = 0; i < 3; ++i) platform->input().move_cursor_by(1, 0);
    const auto hover = top("mmui::UnreadMessageHoverWindow");
    ASSERT_TRUE(hover);
    EXPECT_EQ(names_below(hover->node, ControlType::ListItem), (std::vector<std::string>{"张三\n2"}));
}

}  // namespace
}  // namespace sim_test
