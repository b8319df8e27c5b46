// Forwarding a mini-program in the simulator, driven through the platform interface only: a short
// link that opens nothing until WeChat has made it a card, a history record that opens on a double
// click only, a page that loads, and a picker whose keys stay in its own search box.
#include "sim_fixture.h"

#include "scenario.h"

namespace sim_test {
namespace {

using lp::ControlType;

const char* const WORLD = R"({"open_chat": "顾客A",
  "mini_programs": [{"app": "门店小程序", "title": "本店会员卡", "link": "#小程序://门店小程序/vip", "load": 2}],
  "chats": [{"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 60}]},
            {"name": "顾客B", "history": [{"from": "peer", "text": "在吗", "ago": 90}]}]})";

class SimForward : public SimFixture {
protected:
    void SetUp() override { start(wechat_sim::load_scenario(WORLD, clock.now())); }

    // The top-level window of this UI class, if open.
    std::optional<lp::ElementInfo> top(const std::string& cls) {
        auto found = platform->elements().find(platform->elements().root().node, children(q(std::nullopt, std::nullopt, cls)));
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    void send_text(const std::string& text) {
        const auto input = one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field"));
        click(input);
        platform->elements().set_value(input.node, text);
        platform->input().press_key("enter");
    }
    // The history window of the open chat, on its 聊天记录 list; its first (newest) record.
    std::pair<lp::ElementInfo, lp::ElementInfo> history_newest() {
        click(one(main_window().node, q(ControlType::Button, "聊天记录")));
        wait();
        const auto window = *top("mmui::SearchMsgUniqueChatWindow");
        const auto list = one(window.node, q(ControlType::List, "聊天记录"));
        return {window, platform->elements().find(list.node, children(q(ControlType::ListItem))).front()};
    }
};

TEST_F(SimForward, ShortLinkOpensTheMiniProgramOnlyOnceResolvedAndOnADoubleClick) {
    send_text("#小程序://门店小程序/vip");
    EXPECT_EQ(rows().back().class_name, "mmui::ChatTextItemView");  // still plain text
    auto [window, record] = history_newest();
    platform->input().click(record.rect.mid_point(), lp::MouseButton::Left, 2);
    wait();
    EXPECT_FALSE(top("Chrome_WidgetWin_0")) << "an unresolved link opens nothing";

    wait(1.0);
    EXPECT_EQ(rows().back().class_name, "mmui::ChatBubbleItemView");
    record = history_newest().second;
    click(record);  // one click selects
    wait();
    EXPECT_FALSE(top("Chrome_WidgetWin_0"));
    EXPECT_TRUE(platform->elements().is_selected(platform->elements().refresh(record.node)->node));
    platform->input().click(record.rect.mid_point(), lp::MouseButton::Left, 2);
    wait();
    const auto splash = top("Chrome_WidgetWin_0");
    ASSERT_TRUE(splash);
    EXPECT_LT(splash->rect.width(), 320);
    EXPECT_TRUE(platform->elements().find(splash->node, q(std::nullopt, std::nullopt, std::nullopt, "capsule")).empty());
    wait(2.0);
    const auto page = top("Chrome_WidgetWin_0");
    EXPECT_GE(page->rect.width(), 320);
    EXPECT_GE(page->rect.height(), 480);
    EXPECT_EQ(platform->elements().find(page->node, q(std::nullopt, std::nullopt, std::nullopt, "capsule")).size(), 1u);
}

TEST_F(SimForward, PickerKeysStayInItsBoxAndSendGoesToTheTickedChat) {
    send_text("#小程序://门店小程序/vip");
    wait(1.5);
    const auto [window, record] = history_newest();
    click(one(window.node, q(ControlType::Button, std::nullopt, "mmui::XMouseEventView")));
    click(one(window.node, q(ControlType::TabItem, "小程序")));
    const auto list = one(window.node, q(ControlType::List, "小程序"));
    const auto card = platform->elements().find(list.node, children(q(ControlType::ListItem))).front();
    EXPECT_EQ(card.name, "本店会员卡\n门店小程序");
    click(card, lp::MouseButton::Right);
    wait();
    click(one(window.node, q(ControlType::MenuItem, "转发...")));
    wait();
    const auto picker = *top("mmui::SessionPickerWindow");
    EXPECT_EQ(picker.name, "微信发送给");

    platform->input().type_text("顾客B");  // the search box has the focus
    const auto send = one(picker.node, q(ControlType::Button, std::nullopt, std::nullopt, "confirm_btn"));
    click(send);  // nothing ticked: nothing happens
    wait();
    auto rows_now = platform->elements().find(picker.node, q(ControlType::CheckBox));
    ASSERT_EQ(rows_now.size(), 1u);
    EXPECT_EQ(rows_now[0].name, "顾客B");
    EXPECT_EQ(platform->elements().toggle_state(rows_now[0].node), std::optional<bool>(false));
    click(rows_now[0]);
    EXPECT_EQ(platform->elements().toggle_state(rows_now[0].node), std::optional<bool>(true));
    click(one(picker.node, q(ControlType::Button, std::nullopt, std::nullopt, "confirm_btn")));
    EXPECT_FALSE(top("mmui::SessionPickerWindow"));

    const auto b = desktop->transcript("顾客B");
    EXPECT_EQ(b.back()["kind"], "miniprogram");
    EXPECT_EQ(b.back()["text"], "本店会员卡");
    EXPECT_EQ(b.back()["app"], "门店小程序");
    EXPECT_EQ(desktop->snapshot().find_chat("顾客A")->draft, "");
    EXPECT_EQ(desktop->transcript("顾客A").size(), 2u);  // 你好 and the link only
}

}  // namespace
}  // namespace sim_test
