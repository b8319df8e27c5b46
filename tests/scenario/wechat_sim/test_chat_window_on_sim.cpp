// A chat opened in its own window against the simulator: found by search, popped out of the
// session list by a double-click, centred; keys reach it only while it is in front.
#include "tools_fixture.h"

#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"

namespace {

using loomwright::Element;
using loomwright::Navigator;
using tools_test::ToolsOnSim;
namespace lp = loomwright::platform;

const wechat_sim::Chat& chat(const wechat_sim::World& world, const char* name) { return *world.find_chat(name); }

std::string last_text(const wechat_sim::World& world, const char* name) {
    const auto& messages = chat(world, name).messages;
    return messages.empty() ? std::string() : messages.back().text;
}

TEST_F(ToolsOnSim, AChatOpensInItsOwnWindowThatTakesTheKeysOnlyInFront) {
    start_default();
    const Element window = Navigator::open_seperate_dialog_window(*automation, "张三", {}, false, false);
    EXPECT_EQ(window.class_name(), "mmui::ChatSingleWindow");
    EXPECT_EQ(window.name(), "张三");
    EXPECT_EQ(window.rectangle(), (lp::Rect{640, 240, 1280, 840})) << "640×600, centred on 1920×1080";
    const auto listed = desktop->window_list();
    ASSERT_EQ(listed[0]["kind"], "chat");
    EXPECT_EQ(listed[0]["foreground"], true);
    EXPECT_TRUE(desktop->snapshot().main_window.visible);

    // Its own message list and input box; what is typed there is sent into its chat.
    EXPECT_TRUE(window.find(loomwright::Lists().FriendChatList).exists()) << "drawn a moment after it opened";
    window.find(loomwright::Edits().CurrentChatEdit).click();
    automation->type_text("在的");
    automation->press("enter");
    EXPECT_EQ(last_text(desktop->snapshot(), "张三"), "在的");

    // A message that comes while the window is shown is read there.
    desktop->incoming("张三", "还在吗", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(chat(desktop->snapshot(), "张三").unread, 0);
    const auto rows = window.find(loomwright::Lists().FriendChatList).children();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().name(), "还在吗");

    // With the main window in front the keys go to it, not to the chat window behind.
    const Element main = Navigator::open_weixin(*automation);
    main.find(loomwright::Edits().SearchEdit).click();
    automation->type_text("李");
    automation->press("enter");
    auto world = desktop->snapshot();
    EXPECT_EQ(world.search_text, "李");
    EXPECT_EQ(chat(world, "张三").draft, "");
    EXPECT_EQ(last_text(world, "张三"), "还在吗");

    // In front again, its input box has the keys as before.
    window.focus();
    automation->type_text("好的");
    world = desktop->snapshot();
    EXPECT_EQ(chat(world, "张三").draft, "好的");
    EXPECT_EQ(world.search_text, "李");

    // Closed, the window is gone for good and keys reach the chat no more.
    window.close();
    automation->type_text("再见");
    world = desktop->snapshot();
    EXPECT_TRUE(world.chat_windows.empty());
    EXPECT_EQ(chat(world, "张三").draft, "好的");
    EXPECT_FALSE(window.exists(0));
}

TEST_F(ToolsOnSim, AChatWindowCanBeMinimisedAndTheMainWindowHidden) {
    start_default();
    Navigator::open_seperate_dialog_window(*automation, "李四", {}, true, true);
    auto world = desktop->snapshot();
    ASSERT_EQ(world.chat_windows.size(), 1u);
    EXPECT_EQ(world.chat_windows[0].chat, "李四");
    EXPECT_TRUE(world.chat_windows[0].window.minimized);
    EXPECT_FALSE(world.main_window.visible);
    // A minimised window reads nothing: what comes is unread.
    desktop->incoming("李四", "在吗", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(chat(desktop->snapshot(), "李四").unread, 1);

    // Opened again, the one window of the chat comes back.
    const lp::WindowHandle first = world.chat_windows[0].window.handle;
    Navigator::open_seperate_dialog_window(*automation, "李四", {}, false, false);
    world = desktop->snapshot();
    ASSERT_EQ(world.chat_windows.size(), 1u);
    EXPECT_EQ(world.chat_windows[0].window.handle, first);
    EXPECT_FALSE(world.chat_windows[0].window.minimized);
}

TEST_F(ToolsOnSim, NoChatWindowForANameNobodyHas) {
    start_default();
    EXPECT_THROW(Navigator::open_seperate_dialog_window(*automation, "没有这个人", {}, false, false),
                 loomwright::NoSuchFriendError);
    const auto world = desktop->snapshot();
    EXPECT_TRUE(world.chat_windows.empty());
    EXPECT_TRUE(world.main_window.visible) << "close_weixin false keeps it shown";
}

}  // namespace
