// The WeChat simulator driven through the element layer alone (locators of Uielements, lazy and
// resolved elements, key sequences), the way the robots will drive WeChat.
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"
#include "loomwright/Uielements.h"
#include "loomwright/element/element.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using loomwright::Automation;
using loomwright::Element;
using loomwright::Locator;
using loomwright::platform::ControlType;

// A test calls start() once before anything else, since the three pointers are null until then. It
// acts through automation and its elements, then checks the outcome either through elements again
// or in the simulator's own record (transcript, state).
class ElementLayerOnSim : public ::testing::Test {
protected:
    // Builds from the bottom up, because each object is constructed on the one before it: desktop,
    // then platform, then automation. Desktop and automation get the same virtual clock, so a
    // sleep in a test also moves the simulated WeChat forward.
    void start(wechat_sim::World world) {
        desktop = std::make_unique<wechat_sim::SimDesktop>(std::move(world), clock);
        platform = wechat_sim::make_in_process_platform(*desktop, (key_dir_.path() + "/config").toStdString());
        automation = std::make_unique<Automation>(*platform, clock);
    }
    Element main_window() { return automation->desktop().window(main.MainWindow); }
    Locator list_items() const { return Locator().with_control_type(ControlType::ListItem); }

    // Opens a chat only through an exact search result, as a robot must.
    bool open_chat_strict(const QString& name) {
        const Element win = main_window();
        const Element chats = win.find(sidebar.Chats);
        if (chats.exists(0.2)) chats.click();
        // If the title already shows this exact name, the chat is open and no search is made.
        if (win.find(texts.CurrentChatText.with_title(name)).exists(0.3)) return true;
        const Element search = win.find(edits.SearchEdit);
        search.click();
        // Ctrl+A and Backspace empty the field first, so an earlier query cannot mix with the new
        // one.
        search.type_keys("^a{BACKSPACE}");
        search.set_text(name);
        // Gives the results virtual time to appear before they are read; no real waiting is
        // involved.
        clock.sleep(0.6);
        const Element results = win.find(lists.SearchResult);
        if (!results.exists(0.5)) return false;
        for (const Element& item : results.children(list_items())) {
            // Both the row's class and the whole name must match. Searching 张三, a row named 张三丰
            // with the id search_item_张三丰 is passed over, because neither comparison accepts a
            // mere prefix.
            if (item.class_name() == "mmui::SearchContentCellView" &&
                (item.automation_id() == "search_item_" + name || item.name() == name)) {
                item.click();
                // The click alone does not count as success: the chat's title has to show the name
                // within 0.8 s.
                return win.find(texts.CurrentChatText.with_title(name)).exists(0.8);
            }
        }
        // Results were listed but none was exact, so nothing is opened. The query is not cleared
        // here.
        return false;
    }

    // Members are destroyed in reverse order of declaration, so automation goes first, then
    // platform, then desktop, and the clock they were built with goes last. Keep this order when
    // adding members.
    tallowmere::VirtualClock clock{1765790000.0};
    QTemporaryDir key_dir_;  // this test's own data-protection key
    std::unique_ptr<wechat_sim::SimDesktop> desktop;
    std::unique_ptr<loomwright::platform::sim::SimClientPlatform> platform;
    std::unique_ptr<Automation> automation;
    loomwright::Main_window main;
    loomwright::SideBar sidebar;
    loomwright::Edits edits;
    loomwright::Texts texts;
    loomwright::Lists lists;
    loomwright::MenuItems menu_items;
};

TEST_F(ElementLayerOnSim, SearchOpenReadQuotePasteAndSendAnOwnQuoteReply) {
    start(wechat_sim::default_world(clock.now()));
    ASSERT_TRUE(open_chat_strict("张三"));
    const Element win = main_window();
    const Element list = win.find(lists.FriendChatList);

    // Read the rows from the newest: skip bare times, take the other party's newest text.
    const std::vector<Element> rows = list.children(list_items());
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(rows.empty());
    // Anchored at both ends: a row reading just 09:30 matches, while a message that merely
    // contains a time does not.
    const QRegularExpression bare_time("^\\d{2}:\\d{2}$");
    Element target = rows.back();
    EXPECT_FALSE(bare_time.match(target.name()).hasMatch());
    EXPECT_EQ(target.name(), "几点开门？");
    EXPECT_EQ(target.class_name(), "mmui::ChatTextItemView");
    // The other party's avatar is at the left half of the list.
    const auto avatar = target.find_all(Locator().with_control_type(ControlType::Button));
    ASSERT_EQ(avatar.size(), 1u);
    EXPECT_LT(avatar[0].rectangle().mid_point().x, list.rectangle().mid_point().x);
    // Two lookups of one row compare equal.
    EXPECT_TRUE(list.children(list_items()).back() == target);

    const auto r = target.rectangle();
    // Clicks 100 pixels in from the row's left edge, the side where the other party's avatar was
    // just found, instead of at the row's centre.
    automation->right_click_at(r.left + 100, r.mid_point().y);
    const Element quote = win.find(menu_items.QuoteMeunItem);
    ASSERT_TRUE(quote.exists(0.2));
    quote.click();
    const Element input = win.find(edits.CurrentChatEdit);
    input.click();
    // The answer goes in by clipboard and Ctrl+V, not by typed keys.
    platform->clipboard().set_clipboard_text("周末早上9点开门");
    automation->hotkey({"ctrl", "v"});
    clock.sleep(0.05);
    automation->hotkey({"alt", "s"});

    // Read from the simulator itself, so the check of what was sent does not depend on the element
    // layer under test.
    const auto transcript = desktop->transcript("张三");
    EXPECT_EQ(transcript.back()["from"], "self");
    EXPECT_EQ(transcript.back()["text"], "周末早上9点开门");
    EXPECT_EQ(transcript.back()["quote"]["sender"], "张三");
    EXPECT_EQ(transcript.back()["quote"]["text"], "几点开门？");
    // The rows are fetched anew, because the vector read earlier was taken before the reply was
    // sent.
    const Element newest = list.children(list_items()).back();
    EXPECT_EQ(newest.class_name(), "mmui::ChatBubbleReferItemView");
    // Mirror of the earlier avatar check: an own message has its avatar in the right half.
    EXPECT_GT(newest.find_all(Locator().with_control_type(ControlType::Button))[0].rectangle().mid_point().x,
              list.rectangle().mid_point().x);
    EXPECT_FALSE(win.find(menu_items.QuoteMeunItem).exists(0.1));
}

TEST_F(ElementLayerOnSim, SessionListShowsAndClearsUnreadCounts) {
    start(wechat_sim::default_world(clock.now()));
    const Element win = main_window();
    const Element chats = win.find(sidebar.Chats);
    // unread_line wants the count on a line of its own: a name ending in "\n[2条]" yields 2.
    const QRegularExpression digits("\\d+"), unread_line("\\n\\[(\\d+)条\\]");
    // The tab's total of 3 is the sum of the two chats counted below, 2 for 张三 and 1 for 李四.
    EXPECT_EQ(digits.match(chats.full_description()).captured(0), "3");

    const Element session_list = win.find(main.SessionList);
    ASSERT_TRUE(session_list.exists(0.1));
    session_list.type_keys("{HOME}");
    std::map<QString, int> unread;
    for (const Element& item : session_list.children(list_items())) {
        const QString id = item.automation_id();
        // Public and service accounts and muted chats are left out of the count.
        if (id == "session_item_公众号" || id == "session_item_服务号" || item.name().contains("消息免打扰")) continue;
        const auto m = unread_line.match(item.name());
        // Cutting the prefix turns session_item_张三 into the plain chat name 张三.
        if (m.hasMatch()) unread[id.mid(QString("session_item_").size())] = m.captured(1).toInt();
    }
    EXPECT_EQ(unread, (std::map<QString, int>{{"张三", 2}, {"李四", 1}}));

    session_list.find(Locator().with_automation_id("session_item_李四")).click();
    EXPECT_TRUE(win.find(texts.CurrentChatText.with_title("李四")).exists(0.3));
    // Opening 李四 takes its one unread message off the total, 3 - 1 = 2. The same element is read
    // again and gives the new text.
    EXPECT_EQ(digits.match(chats.full_description()).captured(0), "2");
    const Element item = session_list.find(Locator().with_automation_id("session_item_李四"));
    EXPECT_FALSE(unread_line.match(item.name()).hasMatch());
    EXPECT_TRUE(item.is_selected());
}

TEST_F(ElementLayerOnSim, PagingTheSessionListFindsAChatOnPageThree) {
    std::string chats;
    // Makes 顾客101 to 顾客136, each 100 seconds older than the one before, so 顾客101 is the most
    // recent. Only i = 25, 顾客125, has unread messages.
    for (int i = 1; i <= 36; ++i) {
        if (!chats.empty()) chats += ",";
        chats += "{\"name\": \"顾客" + std::to_string(100 + i) + "\", \"history\": [{\"text\": \"你好\", \"ago\": " +
                 std::to_string(100 * i) + "}]" + (i == 25 ? ", \"unread\": 2" : "") + "}";
    }
    start(wechat_sim::load_scenario("{\"chats\": [" + chats + "]}", clock.now()));
    const Element win = main_window();
    const Element session_list = win.find(main.SessionList);
    // Jumps to the end to learn the last row's name, which later tells the paging loop that the
    // list is exhausted, then returns to the top.
    session_list.type_keys("{END}");
    const QString last = session_list.children(list_items()).back().name();
    session_list.type_keys("{HOME}");

    int page = 0, found_on = 0;
    while (found_on == 0 && page < 10) {
        ++page;
        const auto items = session_list.children(list_items());
        for (const Element& item : items)
            if (item.automation_id() == "session_item_顾客125") found_on = page;
        // Stops on the page that holds the chat, so its row is still listed for the lookup after
        // the loop. Without the comparison with the last row, a missing chat would cost all ten
        // pages.
        if (found_on || items.back().name() == last) break;
        session_list.type_keys("{PGDN}");
    }
    EXPECT_EQ(found_on, 3);
    const Element target = session_list.find(Locator().with_automation_id("session_item_顾客125"));
    EXPECT_TRUE(target.name().contains("\n[2条]"));
    target.click();
    EXPECT_TRUE(win.find(texts.CurrentChatText.with_title("顾客125")).exists(0.3));
    EXPECT_EQ(desktop->state()["chats"][0]["unread"], 0);
}

// The title element is created while another chat is open and kept throughout. It turns from
// absent to present without a new find, because the lookup happens at each use.
TEST_F(ElementLayerOnSim, ALazyElementAbsentBeforeAClickIsFoundAfterIt) {
    start(wechat_sim::default_world(clock.now()));
    const Element win = main_window();
    const Element title = win.find(texts.CurrentChatText.with_title("王五"));
    EXPECT_FALSE(title.exists(0.1));
    ASSERT_TRUE(open_chat_strict("王五"));
    EXPECT_TRUE(title.exists(0.1));
    // A friend writes while the robot sleeps on the virtual clock.
    desktop->schedule({clock.now() + 5, "王五", "在吗", wechat_sim::MessageKind::Text, ""});
    const Element list = win.find(lists.FriendChatList);
    EXPECT_NE(list.children(list_items()).back().name(), "在吗");
    // Moves the virtual clock to the moment the message was scheduled for, so it arrives during
    // the sleep.
    clock.sleep(5);
    EXPECT_EQ(list.children(list_items()).back().name(), "在吗");
}

}  // namespace
