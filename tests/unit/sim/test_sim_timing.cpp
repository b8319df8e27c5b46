// WeChat's answers take time in the simulator: effects of input come after their latency on the
// clock, and a busy WeChat answers reads slowly and re-creates its lists.
#include "sim_fixture.h"

namespace sim_test {
namespace {

using lp::ControlType;

const char* const TWO_FRIENDS = R"("chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 60}]},
                                            {"name": "李四", "history": [{"text": "你好", "ago": 120}]}])";

class SimTiming : public SimFixture {
protected:
    lp::ElementInfo search_box() { return one(main_window().node, q(ControlType::Edit, "搜索")); }
    std::size_t result_count() {
        const auto lists = platform->elements().find(main_window().node,
                                                     q(ControlType::List, "", std::nullopt, "search_list"));
        if (lists.empty()) return 0;
        return platform->elements().find(lists.front().node, children(q(ControlType::ListItem))).size();
    }
    bool menu_shown() { return !platform->elements().find(main_window().node, q(ControlType::Menu)).empty(); }
    lp::ElementInfo session_item(const std::string& name) {
        return one(main_window().node, q(ControlType::ListItem, std::nullopt, std::nullopt, "session_item_" + name));
    }
};

TEST_F(SimTiming, EachEffectComesAfterItsLatencyAndNotBefore) {
    start_default();
    // Search: the list is there at once but empty; the results come after 0.3 s.
    click(search_box());
    platform->elements().set_value(search_box().node, "张");
    EXPECT_EQ(result_count(), 0u);
    wait(0.29);
    EXPECT_EQ(result_count(), 0u);
    wait(0.02);
    EXPECT_GT(result_count(), 0u);
    // The results that come are those of what the box holds then.
    platform->input().press_key("backspace");
    platform->input().type_text("文件传输");
    wait(0.3);
    const auto list = one(main_window().node, q(ControlType::List, "", std::nullopt, "search_list"));
    bool helper = false;
    for (const auto& item : platform->elements().find(list.node, children(q(ControlType::ListItem))))
        helper = helper || item.name == "文件传输助手";
    EXPECT_TRUE(helper);
    platform->input().press_key("esc");

    // A chat opens 0.1 s after the click.
    click(session_item("李四"));
    EXPECT_EQ(open_chat_title(), "");
    wait(0.1);
    EXPECT_EQ(open_chat_title(), "李四");

    // A context menu comes 0.1 s after the right-click on a bubble.
    const auto bubble = one(rows().back().node, q(ControlType::Text));
    click(bubble, lp::MouseButton::Right);
    EXPECT_FALSE(menu_shown());
    wait(0.1);
    EXPECT_TRUE(menu_shown());
    platform->input().press_key("esc");

    // A window shown again is bare until WeChat has drawn it.
    const auto main = main_window();
    platform->elements().window_action(main.node, lp::WindowAction::Close);
    platform->windows().show_window(main.window, lp::ShowCommand::ShowNormal);
    EXPECT_TRUE(platform->elements().find(main_window().node, children(q(std::nullopt))).empty());
    wait(0.1);
    EXPECT_FALSE(platform->elements().find(main_window().node, children(q(std::nullopt))).empty());
}

TEST_F(SimTiming, ScenarioLatenciesReplaceTheDefaults) {
    start(wechat_sim::load_scenario(std::string(R"({"latency": {"open_chat": 0, "search": 2, "menu": 0}, )") +
                                        TWO_FRIENDS + "}",
                                    clock.now()));
    click(session_item("张三"));
    EXPECT_EQ(open_chat_title(), "张三") << "no latency: at once";
    click(one(rows().back().node, q(ControlType::Text)), lp::MouseButton::Right);
    EXPECT_TRUE(menu_shown());
    platform->input().press_key("esc");
    click(search_box());
    platform->input().type_text("李四");
    wait(1.9);
    EXPECT_EQ(result_count(), 0u);
    wait(0.1);
    EXPECT_GT(result_count(), 0u);
}

TEST_F(SimTiming, AClickBeforeTheMenuAppearsClosesItAsItOpens) {
    start_default();
    click(session_item("张三"));
    wait();
    const auto bubble = one(rows().back().node, q(ControlType::Text));
    click(bubble, lp::MouseButton::Right);
    click(one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field")));
    wait();
    EXPECT_FALSE(menu_shown());
    EXPECT_FALSE(desktop->snapshot().menu);
}

TEST_F(SimTiming, ALoginUnderWayIsLostWhenWeChatIsKilled) {
    start(wechat_sim::load_scenario(R"({"state": {"logged_in": false}})", clock.now()));
    const auto login = one(platform->elements().root().node,
                           children(q(ControlType::Window, std::nullopt, "mmui::LoginWindow")));
    click(one(login.node, q(ControlType::Button, "进入微信")));
    platform->input().press_key("enter");  // a second confirmation changes nothing
    EXPECT_EQ(desktop->pending_effects(), 1u);
    platform->system().kill_image("Weixin.exe");
    EXPECT_EQ(desktop->pending_effects(), 0u);
    const auto install = *platform->system().registry_string(lp::RegistryHive::CurrentUser,
                                                             "Software\\Tencent\\Weixin", "InstallPath");
    platform->system().start_process({install + "\\Weixin.exe"});
    wait(3);
    EXPECT_EQ(desktop->state()["logged_in"], false);
}

TEST_F(SimTiming, ABusyWeChatAnswersSlowlyAndRecreatesItsLists) {
    start(wechat_sim::load_scenario(std::string(R"({"busy": {"read_delay": 0.25, "vanish_every": 3},
                                                    "open_chat": "张三", )") + TWO_FRIENDS + "}",
                                    clock.now()));
    const double before = clock.now();
    const auto main = main_window();  // root and find: two reads
    EXPECT_DOUBLE_EQ(clock.now() - before, 0.5);

    // Every third read re-creates the rows: a row read by the fourth read is there for the fifth
    // and gone by the sixth.
    const auto list = one(main.node, q(ControlType::List, "消息"));
    const auto first = platform->elements().find(list.node, children(q(ControlType::ListItem)));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(platform->elements().refresh(first.back().node).has_value());
    EXPECT_THROW(platform->elements().find(first.back().node, q(ControlType::Text)), lp::ElementGoneError);
    EXPECT_FALSE(platform->elements().refresh(first.back().node).has_value());

    // Effects due meanwhile happen while the reads take their time.
    click(session_item("李四"));
    EXPECT_EQ(open_chat_title(), "李四") << "the read itself took longer than the chat needs";
}

TEST_F(SimTiming, TheUserMovesMinimisesAndRestoresWeChatsWindow) {
    start_default();
    const auto main = main_window();
    desktop->user_window("move", 100, 50);
    EXPECT_EQ(platform->windows().window_rect(main.window), (lp::Rect{100, 50, 1100, 810}));
    desktop->user_window("minimize", std::nullopt, std::nullopt);
    EXPECT_TRUE(platform->windows().is_iconic(main.window));
    EXPECT_EQ(desktop->snapshot().foreground, 0u);
    EXPECT_THROW(desktop->user_window("resize", 800, 600), wechat_sim::ControlError);

    // Restored from the task bar: in front at once, its content drawn a moment later.
    desktop->user_window("restore", std::nullopt, std::nullopt);
    EXPECT_EQ(desktop->snapshot().foreground, main.window);
    EXPECT_TRUE(platform->elements().find(main_window().node, children(q(std::nullopt))).empty());
    wait(0.1);
    EXPECT_FALSE(platform->elements().find(main_window().node, children(q(std::nullopt))).empty());

    // Resizing a maximised window brings it back to its normal state first.
    desktop->user_window("maximize", std::nullopt, std::nullopt);
    desktop->user_window("resize", 640, 480);
    const wechat_sim::World world = desktop->snapshot();
    EXPECT_FALSE(world.main_window.maximized);
    EXPECT_EQ(platform->windows().window_rect(main.window), (lp::Rect{0, 0, 700, 500}));

    desktop->set({std::nullopt, false, std::nullopt, std::nullopt, std::nullopt});  // logged out
    EXPECT_THROW(desktop->user_window("hide", std::nullopt, std::nullopt), wechat_sim::ControlError);
    EXPECT_THROW(desktop->user_window("move", 1, 1), wechat_sim::ControlError);
    desktop->user_window("minimize", std::nullopt, std::nullopt);
    EXPECT_TRUE(desktop->snapshot().login_window.minimized);
}

}  // namespace
}  // namespace sim_test
