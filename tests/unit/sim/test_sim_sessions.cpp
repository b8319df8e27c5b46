// The session list, unread counts and time of the simulator.
#include "sim_fixture.h"

#include <regex>

namespace sim_test {
namespace {

using lp::ControlType;

std::string many_chats_scenario(int count) {
    std::string chats;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "客户%02d", i);
        if (!chats.empty()) chats += ",";
        // 客户01 is the newest, so the list shows them in order.
        chats += std::string(R"({"name": ")") + name + R"(", "history": [{"from": "peer", "text": "在吗", "ago": )" +
                 std::to_string(60 * i) + "}]" + (i == 27 ? R"(, "unread": 4)" : "") + "}";
    }
    return R"({"chats": [)" + chats + "]}";
}

TEST_F(SimFixture, UnreadCountsAreShownOnItemsAndTheChatsButtonAndClearedByOpening) {
    start_default();
    const auto main = main_window();
    const auto button = one(main.node, q(ControlType::Button, "微信", "mmui::XTabBarItem"));
    EXPECT_EQ(platform->elements().full_description(button.node), "3条未读消息");  // not the muted chat, not the folder

    std::map<std::string, lp::ElementInfo> items;
    for (const auto& item : session_items()) items[item.automation_id] = item;
    ASSERT_TRUE(items.count("session_item_张三"));
    EXPECT_EQ(items["session_item_张三"].class_name, "mmui::ChatSessionCell");
    EXPECT_TRUE(std::regex_search(items["session_item_张三"].name, std::regex("^张三\n\\[2条\\]\n")));
    EXPECT_NE(items["session_item_快递小哥"].name.find("消息免打扰"), std::string::npos);
    EXPECT_TRUE(items.count("session_item_公众号"));
    EXPECT_FALSE(items.count("session_item_腾讯新闻"));  // listed inside its folder only

    click(items["session_item_张三"]);
    EXPECT_EQ(open_chat_title(), "") << "the chat page comes a moment after the click";
    wait();
    EXPECT_EQ(open_chat_title(), "张三");
    EXPECT_EQ(platform->elements().full_description(button.node), "1条未读消息");
    for (const auto& item : session_items())
        if (item.automation_id == "session_item_张三") {
            EXPECT_EQ(item.name.find("条]"), std::string::npos) << item.name;
            EXPECT_TRUE(platform->elements().is_selected(item.node));
        }

    // A message to the open chat is read at once; with the window hidden it counts as unread.
    desktop->incoming("张三", "还在吗", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(platform->elements().full_description(button.node), "1条未读消息");
    platform->elements().window_action(main.node, lp::WindowAction::Close);
    EXPECT_TRUE(platform->elements().find(platform->elements().root().node, children(q(ControlType::Window, "微信"))).empty());
    desktop->incoming("张三", "人呢", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(platform->elements().full_description(button.node), "2条未读消息");
    // Closing only hid it: the handle stays and SC_RESTORE shows it again.
    EXPECT_TRUE(platform->windows().is_window(main.window));
    platform->windows().send_syscommand(main.window, lp::SysCommand::Restore);
    EXPECT_EQ(main_window().runtime_id, main.runtime_id);
    wait();  // its content is drawn a moment after it shows

    // A new chat from a stranger appears at the top.
    desktop->incoming("新客户", "你好", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(session_items().front().automation_id, "session_item_新客户");
}

TEST_F(SimFixture, PagingTheSessionListFindsAChatOnPageThree) {
    start(wechat_sim::load_scenario(many_chats_scenario(40), clock.now()));
    const auto main = main_window();
    const auto list = one(main.node, q(ControlType::List, "会话"));
    EXPECT_EQ(list.framework_id, "Qt");
    const auto page1 = session_items();
    const int page = static_cast<int>(list.rect.height() / 64);
    ASSERT_GE(page1.size(), static_cast<std::size_t>(page));
    EXPECT_EQ(page1.front().automation_id, "session_item_客户01");

    platform->elements().set_focus(list.node);
    platform->input().press_key("home");
    wait(0.1);
    std::string found_on;
    for (int p = 1; p <= 5 && found_on.empty(); ++p) {
        for (const auto& item : session_items())
            if (item.automation_id == "session_item_客户27") found_on = std::to_string(p);
        if (found_on.empty()) {
            const auto before = session_items();
            platform->input().press_key("pagedown");
            EXPECT_EQ(session_items().front().runtime_id, before.front().runtime_id) << "the list scrolls a moment later";
            wait(0.1);
        }
    }
    EXPECT_EQ(found_on, "3");
    lp::ElementInfo target;
    for (const auto& item : session_items())
        if (item.automation_id == "session_item_客户27") target = item;
    EXPECT_NE(target.name.find("\n[4条]"), std::string::npos);
    click(target);
    wait();
    EXPECT_EQ(open_chat_title(), "客户27");

    // End shows the last page; Home goes back to the top.
    platform->elements().set_focus(list.node);
    platform->input().press_key("end");
    wait(0.1);
    EXPECT_EQ(session_items().back().automation_id, "session_item_客户40");
    platform->input().press_key("home");
    wait(0.1);
    EXPECT_EQ(session_items().front().automation_id, "session_item_客户01");
}

TEST_F(SimFixture, ScheduledFriendsWriteWhenTheVirtualClockPassesTheirTime) {
    const std::string scenario = R"({
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "早", "ago": 100}]}],
      "schedule": [{"after": 30, "chat": "张三", "text": "在吗"},
                   {"after": 90, "chat": "李四", "text": "你好", "kind": "text"}]})";
    start(wechat_sim::load_scenario(scenario, clock.now()));
    EXPECT_EQ(desktop->state()["chats"].size(), 1u);
    clock.sleep(31);
    auto state = desktop->state();
    EXPECT_EQ(state["chats"][0]["name"], "张三");
    EXPECT_EQ(state["chats"][0]["unread"], 1);
    // Offline: the message waits and arrives, with its own time, once WeChat is back online.
    desktop->set({std::nullopt, std::nullopt, std::nullopt, true, std::nullopt});
    clock.sleep(100);
    EXPECT_EQ(desktop->state()["chats"].size(), 1u);
    desktop->set({std::nullopt, std::nullopt, std::nullopt, false, std::nullopt});
    state = desktop->state();
    ASSERT_EQ(state["chats"].size(), 2u);
    EXPECT_EQ(state["chats"][0]["name"], "李四");
    EXPECT_DOUBLE_EQ(desktop->transcript("李四")[0]["time"].get<double>(), 1765790000.0 + 90);
}

TEST_F(SimFixture, DividersNameTheDayRelativeToNow) {
    start_default();
    open_by_search("李四");
    std::vector<std::string> dividers;
    for (const auto& r : rows())
        if (r.class_name == "mmui::ChatItemView") dividers.push_back(r.name);
    // Yesterday's two messages are more than five minutes apart: each gets its divider.
    ASSERT_EQ(dividers.size(), 3u);
    EXPECT_TRUE(std::regex_match(dividers[0], std::regex("昨天 \\d{2}:\\d{2}"))) << dividers[0];
    EXPECT_TRUE(std::regex_match(dividers[2], std::regex("\\d{2}:\\d{2}"))) << dividers[2];
}

}  // namespace
}  // namespace sim_test
