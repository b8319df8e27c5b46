// How WeChat's lists behave under a robot's feet: item views recycled with their runtime ids,
// history loaded a page at a time, unread counts capped at "99+" and messages that stay unread
// while the open chat is not on screen.
#include "sim_fixture.h"

#include <map>
#include <set>

namespace sim_test {
namespace {

using lp::ControlType;

// A chat "长聊" with `count` short messages of the other party, one a minute ("第1句" oldest),
// open on the chat page, with further top-level keys `more` (starting with a comma).
std::string long_chat(int count, const std::string& more) {
    std::string history;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) history += ",";
        history += R"({"text": "第)" + std::to_string(i) + R"(句", "ago": )" + std::to_string(60 * (count - i + 1)) + "}";
    }
    return R"({"open_chat": "长聊")" + more + R"(, "chats": [{"name": "长聊", "history": [)" + history +
           R"(]}, {"name": "别的人", "history": [{"text": "在吗", "ago": 30}]}]})";
}

class SimLists : public SimFixture {
protected:
    // Presses a key on the message list as a person does: click its blank margin, then the key.
    void key_on_messages(const std::string& key) {
        const auto list = one(main_window().node, q(ControlType::List, "消息"));
        platform->input().click({list.rect.right - 4, list.rect.top + 2}, lp::MouseButton::Left);
        platform->input().press_key(key);
        wait();
    }
    std::map<lp::RuntimeId, std::string> names_by_id() {
        std::map<lp::RuntimeId, std::string> out;
        for (const auto& r : rows()) out[r.runtime_id] = r.name;
        return out;
    }
};

// With recycling views a row's runtime id belongs to the view showing it: scrolled out and
// another row scrolled in, the id comes back on another message; the other chat opened in the
// same list shows its messages under the ids of the first chat's rows. Without it (the default)
// an id names one row for good.
TEST_F(SimLists, RecycledViewsGiveARowsRuntimeIdToAnotherMessage) {
    for (const bool recycle : {true, false}) {
        SCOPED_TRACE(recycle ? "recycling" : "default");
        start(wechat_sim::load_scenario(long_chat(40, recycle ? R"(, "recycle_row_ids": true)" : ""), clock.now()));
        const auto before = names_by_id();
        ASSERT_GT(before.size(), 4u);
        key_on_messages("pageup");
        key_on_messages("pageup");
        const auto after = names_by_id();
        int renamed = 0;
        for (const auto& [id, name] : after)
            if (before.count(id) && before.at(id) != name) ++renamed;
        if (recycle) EXPECT_GT(renamed, 0) << "no id came back on another message";
        else EXPECT_EQ(renamed, 0);

        open_by_search("别的人");
        std::set<lp::RuntimeId> other;
        for (const auto& r : rows()) other.insert(r.runtime_id);
        bool shared = false;
        for (const auto& [id, name] : after) shared = shared || other.count(id) > 0;
        EXPECT_EQ(shared, recycle);

        // A row kept in the viewport keeps its view.
        const auto first = rows();
        EXPECT_EQ(rows().back().runtime_id, first.back().runtime_id);
    }
}

TEST_F(SimLists, RecycledSessionItemsAndRecreatedViews) {
    start(wechat_sim::load_scenario(long_chat(3, R"(, "recycle_row_ids": true)"), clock.now()));
    const auto rows_before = rows();
    desktop->recreate_rows("长聊");  // views destroyed and made anew: ids never seen before
    std::set<lp::RuntimeId> old;
    for (const auto& r : rows_before) old.insert(r.runtime_id);
    for (const auto& r : rows()) EXPECT_EQ(old.count(r.runtime_id), 0u) << r.name;
    // Session items of one list keep their ids while shown.
    const auto a = session_items(), b = session_items();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].runtime_id, b[i].runtime_id);
}

// Lazy history: a chat opens with its newest page; at the list's top WeChat loads the previous
// page after its latency, above the rows shown (which stay where they were).
TEST_F(SimLists, OlderHistoryLoadsAPageAtATimeAtTheTop) {
    start(wechat_sim::load_scenario(
        long_chat(30, R"(, "lazy_history": {"page": 10, "latency": 1.0})"), clock.now()));
    open_by_search("别的人");
    open_by_search("长聊");
    const auto has = [&](const std::string& name) {
        for (const auto& r : rows())
            if (r.name == name) return true;
        return false;
    };
    key_on_messages("home");
    EXPECT_TRUE(has("第21句"));
    EXPECT_FALSE(has("第20句"));
    const auto top_row = rows().front();
    clock.advance(0.3);  // not yet
    EXPECT_FALSE(has("第20句"));
    clock.advance(0.5);
    EXPECT_FALSE(has("第15句")) << "the older page is above the viewport";
    bool kept = false;
    for (const auto& r : rows()) kept = kept || (r.runtime_id == top_row.runtime_id && r.rect.top == top_row.rect.top);
    EXPECT_TRUE(kept) << "the rows shown stay in place";
    key_on_messages("home");
    EXPECT_TRUE(has("第20句"));
    EXPECT_TRUE(has("第11句"));
    EXPECT_FALSE(has("第10句"));
    // Opened again, the chat starts from its newest page once more.
    open_by_search("别的人");
    open_by_search("长聊");
    key_on_messages("home");
    EXPECT_FALSE(has("第20句"));
}

TEST_F(SimLists, UnreadCountsAbove99ShowAs99Plus) {
    start(wechat_sim::load_scenario(R"({"chats": [{"name": "老客户", "unread": 120, "history": [{"text": "在吗"}]},
        {"name": "新客户", "unread": 3, "history": [{"text": "你好"}]}]})", clock.now()));
    std::map<std::string, std::string> items;
    for (const auto& i : session_items()) items[i.automation_id] = i.name;
    EXPECT_NE(items["session_item_老客户"].find("\n[99+条]"), std::string::npos) << items["session_item_老客户"];
    EXPECT_NE(items["session_item_新客户"].find("\n[3条]"), std::string::npos);
    const auto tab = one(main_window().node, q(ControlType::Button, "微信", "mmui::XTabBarItem"));
    EXPECT_EQ(platform->elements().full_description(tab.node), "99+条未读消息");
    const auto state = desktop->state();
    for (const auto& c : state["chats"])
        if (c["name"] == "老客户") EXPECT_EQ(c["unread"], 120);
}

// The open chat is on screen only on the chat page of a shown main window: a message coming
// while the contacts page is shown, or the window is minimised or hidden, stays unread and badged
// until the chat is opened.
TEST_F(SimLists, MessagesToTheOpenChatStayUnreadWhileItIsNotOnScreen) {
    start_default();
    open_by_search("王五");
    const auto unread = [&] {
        const auto state = desktop->state();
        for (const auto& c : state["chats"])
            if (c["name"] == "王五") return c["unread"].get<int>();
        return -1;
    };
    desktop->incoming("王五", "看得见", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(unread(), 0);
    click(one(main_window().node, q(ControlType::Button, "通讯录", "mmui::XTabBarItem")));
    desktop->incoming("王五", "在通讯录页时来的", wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(unread(), 1);
    click(one(main_window().node, q(ControlType::Button, "微信", "mmui::XTabBarItem")));
    wait();
    desktop->user_window("minimize", std::nullopt, std::nullopt);
    desktop->incoming("王五", "最小化时来的", wechat_sim::MessageKind::Text, "");
    desktop->user_window("restore", std::nullopt, std::nullopt);
    wait();
    desktop->user_window("hide", std::nullopt, std::nullopt);
    desktop->incoming("王五", "隐藏时来的", wechat_sim::MessageKind::Text, "");
    desktop->user_window("restore", std::nullopt, std::nullopt);
    wait();
    EXPECT_EQ(unread(), 3);
    bool badged = false;
    for (const auto& i : session_items())
        if (i.automation_id == "session_item_王五") badged = i.name.find("\n[3条]") != std::string::npos;
    EXPECT_TRUE(badged);
    open_by_search("王五");
    EXPECT_EQ(unread(), 0);
}

// WeChat lays out in logical pixels: at 150 % the contacts page's rows, a friend's card and the
// popup menus are half as large again as at 100 %, like the rest of the window.
TEST_F(SimLists, TheContactsPageTheProfileCardAndTheMenusGrowWithTheDisplayScale) {
    struct Measured {
        int header_h, contact_h, button_w, button_h, menu_w, menu_item_h;
    };
    const auto measure = [&](const char* scale) {
        start(wechat_sim::load_scenario(std::string(R"({"window": {"width": 1500, "height": 1000}, )") + scale +
                                            R"(, "contacts": [{"name": "张三"}, {"name": "李四"}],
            "chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 60}]}]})",
                                        clock.now()));
        Measured m{};
        open_by_search("张三");
        click(one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field")));
        const auto row = rows().back();
        platform->input().click(one(row.node, q(ControlType::Text)).rect.mid_point(), lp::MouseButton::Right);
        wait();
        const auto menu = one(main_window().node, q(ControlType::Menu));
        m.menu_w = menu.rect.right - menu.rect.left;
        const auto item = one(menu.node, children(q(ControlType::MenuItem, "复制")));
        m.menu_item_h = item.rect.bottom - item.rect.top;
        platform->input().press_key("esc");
        click(one(main_window().node, q(ControlType::Button, "通讯录", "mmui::XTabBarItem")));
        wait();
        const auto list = one(main_window().node, q(ControlType::List, std::nullopt, "mmui::StickyHeaderRecyclerListView"));
        const auto header = one(list.node, children(q(ControlType::ListItem, "新的朋友")));
        m.header_h = header.rect.bottom - header.rect.top;
        const auto contact = one(list.node, children(q(ControlType::ListItem, "李四")));
        m.contact_h = contact.rect.bottom - contact.rect.top;
        click(contact);
        wait();
        const auto send = one(main_window().node, q(ControlType::Button, "发消息"));
        m.button_w = send.rect.right - send.rect.left;
        m.button_h = send.rect.bottom - send.rect.top;
        return m;
    };
    const Measured at_100 = measure(R"("scale": 1)");
    const Measured at_150 = measure(R"("scale": 1.5)");
    EXPECT_EQ(at_100.contact_h, 56);
    EXPECT_EQ(at_100.menu_w, 128);
    const std::pair<int, int> pairs[] = {{at_100.header_h, at_150.header_h},   {at_100.contact_h, at_150.contact_h},
                                         {at_100.button_w, at_150.button_w},   {at_100.button_h, at_150.button_h},
                                         {at_100.menu_w, at_150.menu_w},       {at_100.menu_item_h, at_150.menu_item_h}};
    for (const auto& [small, large] : pairs) EXPECT_EQ(large, small * 3 / 2) << small;
}

}  // namespace
}  // namespace sim_test

namespace sim_test {
namespace {

// The hostile day loads with every surprise on; its 130 unread show as 99+.
TEST_F(SimLists, TheHostileDayLoadsWithItsSurprisesOn) {
    const wechat_sim::World w = wechat_sim::load_scenario_file(HOSTILE_DAY_SCENARIO, clock.now());
    EXPECT_TRUE(w.recycle_row_ids);
    EXPECT_GT(w.lazy_history.page, 0);
    EXPECT_DOUBLE_EQ(w.scale, 1.5);
    EXPECT_GT(w.clipboard_noise.chance, 0);
    EXPECT_GT(w.focus_thieves.every, 0);
    EXPECT_TRUE(w.foreground_lock);
    EXPECT_GT(w.send_failures.every, 0);
    EXPECT_GT(w.late_relayout, 0);
    EXPECT_GT(w.incoming_calls.every, 0);
    EXPECT_TRUE(w.search_used_sections);
    EXPECT_TRUE(w.contact_sections);
    EXPECT_GT(w.new_messages_divider, 0);
    EXPECT_TRUE(w.voice_to_text);
    std::set<std::string> kinds;
    for (const auto& s : w.schedule) kinds.insert(wechat_sim::message_kind_name(s.kind));
    for (const char* k : {"pat", "red_packet", "transfer", "location", "contact_card", "chat_record", "voice"})
        EXPECT_TRUE(kinds.count(k)) << k;
    start(w);
    bool capped = false;
    for (const auto& i : session_items()) capped = capped || i.name.find("[99+条]") != std::string::npos;
    EXPECT_TRUE(capped);
    expect_scenario_refused(R"({"scale": 3})", "scale");
    expect_scenario_refused(R"({"clipboard_noise": {"chance": 2}})", "clipboard_noise.chance");
    expect_scenario_refused(R"({"focus_thieves": {"often": 1}})", "focus_thieves.often");
    expect_scenario_refused(R"({"incoming_calls": {"ring": 0}})", "incoming_calls.ring");
    expect_scenario_refused(R"({"logout_elsewhere": {"after": 0}})", "logout_elsewhere.after");
    expect_scenario_refused(R"({"picker_style": "old"})", "picker_style");
    expect_scenario_refused(R"({"work_contacts": [""]})", "work_contacts");
}

// A notification comes in front and takes the keys; under the foreground lock a program's
// request for the foreground is refused, a click still brings WeChat back.
TEST_F(SimLists, NotificationsTakeTheKeysAndTheForegroundLockRefusesFocusRequests) {
    start(wechat_sim::load_scenario(R"({"foreground_lock": true, "open_chat": "张三", "chats": [
        {"name": "张三", "history": [{"text": "在吗"}]}]})", clock.now()));
    const auto input = one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field"));
    click(input);
    const auto main = platform->windows().foreground_window();
    const auto toast = desktop->pop_up("toast", "QQ", 2.0);
    EXPECT_EQ(platform->windows().foreground_window(), toast);
    platform->input().type_text("丢了");
    EXPECT_EQ(desktop->draft("张三"), "");
    platform->elements().set_focus(input.node);  // refused: another program has the foreground
    EXPECT_EQ(platform->windows().foreground_window(), toast);
    click(input);
    EXPECT_EQ(platform->windows().foreground_window(), main);
    platform->input().type_text("到了");
    EXPECT_EQ(desktop->draft("张三"), "到了");
    // A toast goes by itself; the window behind it has the foreground again.
    desktop->pop_up("toast", "QQ", 2.0);
    clock.advance(2.5);
    EXPECT_EQ(platform->windows().foreground_window(), main);
}

}  // namespace
}  // namespace sim_test
