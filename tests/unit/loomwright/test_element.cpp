/*
 * Runs element lookup, clicking, typing and window finding against an in-memory desktop that
 * records input and counts its calls. The fixture builds a small main window; a test adds or
 * removes items, looks them up through locators, and compares the recorded input, the call
 * counters or the time slept on the virtual clock. Much of it turns on the difference between a
 * lazy element, which is searched for when used, and a resolved one, which is tied to one item.
 * Other tests cover lookups that bring children, descriptions or a whole subtree along, and what
 * such a reading still answers after the tree has changed.
 */
#include "fake_desktop.h"

#include "loomwright/Errors.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/element/element.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace lp = loomwright::platform;
using loomwright::Automation;
using loomwright::Element;
using loomwright::Locator;
using lp::ControlType;

// The shared tree is one top-level window with three lists: the sessions with three rows of 60
// pixels each, and two search lists. Some tests rely on these counts, so a further item added here
// changes what they expect.
class ElementTest : public ::testing::Test {
protected:
    ElementTest() : automation(desktop, clock) {
        main = desktop.add(desktop.root(), ControlType::Window, "微信", "mmui::MainWindow", "",
                           {0, 0, 800, 600});
        // The handle is what the window-handle locator and the window finder are compared with
        // below.
        main->props.window = 0x1234;
        sessions = desktop.add(main, ControlType::List, "会话", "", "", {0, 60, 250, 600});
        for (int i = 0; i < 3; ++i)
            desktop.add(sessions, ControlType::ListItem, "联系人" + std::to_string(i), "mmui::ChatSessionCell",
                        "session_item_联系人" + std::to_string(i), {0, 60 + 60 * i, 250, 120 + 60 * i});
        // Both search lists have the same type and automation id and differ just in their name, so
        // a lookup that ignored an empty title would find two.
        search = desktop.add(main, ControlType::List, "", "", "search_list", {0, 0, 1, 1});
        desktop.add(main, ControlType::List, "搜索结果", "", "search_list", {0, 0, 1, 1});
    }

    // Builds a new lazy element at each call, so a test never holds on to an earlier lookup of the
    // window.
    Element main_window() const { return automation.desktop().window(main_window_locators.MainWindow); }

    // Members are built in declaration order, and automation is constructed from desktop and
    // clock, so these two have to stay above it.
    fake::FakeDesktop desktop;
    tallowmere::VirtualClock clock;
    Automation automation;
    loomwright::Main_window main_window_locators;
    loomwright::Buttons buttons;
    std::shared_ptr<fake::Item> main, sessions, search;
};

TEST_F(ElementTest, EmptyTitleMatchesOnlyAnEmptyName) {
    const Locator& locator = loomwright::Lists().SearchResult;
    // The optional must hold an empty string. If the query dropped the empty title, the list named
    // 搜索结果 would match as well.
    ASSERT_TRUE(locator.query(lp::Scope::Descendants).name.has_value())
        << "an empty title is a criterion, not an absent one";
    // One result proves the name was compared, and the runtime id proves it is the unnamed list
    // that was found.
    const auto found = main_window().find_all(locator);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name(), "");
    EXPECT_EQ(found[0].runtime_id(), search->props.runtime_id);
    EXPECT_EQ(main_window().find(locator).runtime_id(), search->props.runtime_id);
}

TEST_F(ElementTest, LazyElementIsLookedUpAgainAfterAClick) {
    auto opener = desktop.add(main, ControlType::Button, "快捷操作", "", "", {300, 10, 341, 31});
    opener->on_click = [&] { desktop.add(main, ControlType::Button, "发消息", "", "", {400, 400, 500, 440}); };

    // Made before the button exists. Nothing is searched yet, so this does not fail, and the same
    // object finds the button once the click has added it.
    const Element send = main_window().find(buttons.SendMessageButton);
    EXPECT_FALSE(send.exists(0.1));
    main_window().find(buttons.QuickActionsButton).click();
    // The button spans 300 to 341 and 10 to 31, so its centre is 320.5,20.5 and the halves are
    // dropped.
    EXPECT_EQ(desktop.input.back(), "click L1 320,20") << "clicked at the integer mid point";
    // A grown counter shows that the second exists() searched again instead of repeating the
    // earlier negative answer.
    const auto finds_before = desktop.counters().get(lp::CallKind::Find);
    EXPECT_TRUE(send.exists(0.1));  // the same lazy element, not rebuilt
    EXPECT_GT(desktop.counters().get(lp::CallKind::Find), finds_before);
    send.click();
    EXPECT_EQ(desktop.input.back(), "click L1 450,420");
}

TEST_F(ElementTest, ResolvedHandlesOfOneItemCompareEqualByRuntimeId) {
    const Element list = main_window().find(main_window_locators.SessionList);
    // Two separate readings give different Element objects for the same rows, so equality has to
    // come from the runtime id and not from object identity.
    const auto first = list.children();
    const auto second = list.children();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(first[1] == second[1]);
    EXPECT_FALSE(first[0] == second[1]);
    EXPECT_FALSE(first[1].is_lazy());

    // The row re-created by WeChat has a new runtime id: the stored handle is stale and differs.
    auto old_row = sessions->children[1];
    // The new row repeats the old one's name and class, so the runtime id is what tells them
    // apart. It is appended, which is why it is compared through back().
    desktop.remove(old_row);
    desktop.add(sessions, ControlType::ListItem, "联系人1", "mmui::ChatSessionCell");
    EXPECT_FALSE(first[1].exists(0));
    EXPECT_FALSE(first[1] == list.children().back());

    // An absent lazy element equals nothing, not even itself.
    const Element absent = main_window().find(buttons.OffLineButton);
    // Equality needs a runtime id on both sides, and an element that cannot be found has none.
    EXPECT_FALSE(absent == absent);
}

TEST_F(ElementTest, ALookupCanBringTheDescriptionAndTheChildrenAlong) {
    sessions->children[0]->full_description = "[2条]";
    const auto before = desktop.counters().snapshot();
    // resolved() performs the lookup now and ties the element to that reading. The rows come along
    // with the list, so children_as_read() costs no further find.
    const Element list = main_window().find(main_window_locators.SessionList.reading_children()).resolved();
    const auto items = list.children_as_read(Locator().with_control_type(ControlType::ListItem));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].automation_id(), "session_item_联系人2");
    const Element first = list.find(Locator().with_automation_id("session_item_联系人0").reading_full_description());
    EXPECT_EQ(first.full_description(), "[2条]");
    const auto after = desktop.counters().snapshot();
    // Three finds cover everything since the snapshot: filtering the rows by type was done on what
    // had been read, without asking the desktop.
    EXPECT_EQ(after[static_cast<int>(lp::CallKind::Find)] - before[static_cast<int>(lp::CallKind::Find)], 3u)
        << "the window, the list with its page, the item with its description";
    // The description came with the item's own lookup, so no separate description call was made.
    EXPECT_EQ(after[static_cast<int>(lp::CallKind::FullDescription)], before[static_cast<int>(lp::CallKind::FullDescription)]);

    // What was read stays as read; children() and an element looked up without the reading ask again.
    desktop.add(sessions, ControlType::ListItem, "联系人3", "mmui::ChatSessionCell", "session_item_联系人3");
    // The older reading still has three rows although the list now holds four. Code that needs the
    // present state has to use children() or look the list up again.
    EXPECT_EQ(list.children_as_read().size(), 3u);
    EXPECT_EQ(list.children().size(), 4u);
    const Element plain = main_window().find(main_window_locators.SessionList).resolved();
    EXPECT_EQ(plain.children_as_read().size(), 4u);
    EXPECT_EQ(plain.find(Locator().with_automation_id("session_item_联系人0")).full_description(), "[2条]");
    // One call more than before: the element found without reading_full_description() had to ask
    // for its text.
    EXPECT_EQ(desktop.counters().get(lp::CallKind::FullDescription), before[static_cast<int>(lp::CallKind::FullDescription)] + 1);
}

// A list read with its subtree: what lies below each child (at any depth) is answered from that
// one read, in the order a lookup gives, and stays as read; a backend that brings only the
// children has it looked up instead, with the same answer.
TEST_F(ElementTest, ALookupCanBringTheWholeSubtreeAlong) {
    // The row holds a button, a pane with two texts, and an image. The texts lie one level deeper,
    // so they show whether a reading goes below direct children and whether the pane's contents
    // come before the image.
    auto messages = desktop.add(main, ControlType::List, "消息", "", "", {260, 60, 800, 540});
    auto row = desktop.add(messages, ControlType::ListItem, "", "mmui::ChatTextItemView", "", {260, 60, 800, 120});
    desktop.add(row, ControlType::Button, "顾客A", "", "", {270, 70, 300, 100});
    auto bubble = desktop.add(row, ControlType::Pane, "", "", "", {310, 70, 500, 110});
    desktop.add(bubble, ControlType::Text, "第一行", "", "", {320, 75, 490, 90});
    desktop.add(bubble, ControlType::Text, "第二行", "", "", {320, 92, 490, 108});
    desktop.add(row, ControlType::Image, "", "", "", {510, 70, 560, 110});
    const auto names = [](const std::vector<Element>& found) {
        std::vector<QString> out;
        for (const Element& e : found) out.push_back(e.name() + "@" + e.control_type_name());
        return out;
    };
    const Locator list_locator = Locator().with_control_type(ControlType::List).with_title("消息");
    const Locator texts = Locator().with_control_type(ControlType::Text);
    // The index counts among the matches of the other criteria, from zero, so 1 is the second
    // text.
    const Locator second_text = texts.with_index(1);

    // The same expectations run against both kinds of backend. Just the number of finds and the
    // freshness of the answer may differ, never the elements or their order.
    for (const bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "the backend reads the subtree" : "the backend reads the children only");
        desktop.reads_subtrees = deep;
        const Element list = main_window().find(list_locator.reading_subtree()).resolved();
        const std::vector<Element> rows = list.children_as_read(Locator().with_control_type(ControlType::ListItem));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].subtree_as_read(), deep);
        const std::uint64_t finds = desktop.counters().get(lp::CallKind::Find);
        const auto all = names(rows[0].find_all_as_read());
        const auto only_texts = names(rows[0].find_all_as_read(texts));
        const auto second = names(rows[0].find_all_as_read(second_text));
        // With the subtree at hand the three calls cost nothing. Without it each of them falls
        // back to one find.
        EXPECT_EQ(desktop.counters().get(lp::CallKind::Find) - finds, deep ? 0u : 3u);
        EXPECT_EQ(all, names(rows[0].find_all(Locator()))) << "the order of a lookup";
        EXPECT_EQ(all, (std::vector<QString>{"顾客A@Button", "@Pane", "第一行@Text", "第二行@Text", "@Image"}));
        EXPECT_EQ(only_texts, (std::vector<QString>{"第一行@Text", "第二行@Text"}));
        EXPECT_EQ(second, (std::vector<QString>{"第二行@Text"}));
        // Read below the list, a row's bubble answers from the same read.
        const auto in_bubble = rows[0].find_all_as_read(Locator().with_control_type(ControlType::Pane));
        // The pane itself came out of the stored reading, and it can be searched in turn: it
        // yields the two texts below it.
        ASSERT_EQ(in_bubble.size(), 1u);
        EXPECT_EQ(names(in_bubble[0].find_all_as_read(texts)).size(), 2u);

        // What was read stays as read; a plain lookup sees the change.
        auto added = desktop.add(bubble, ControlType::Text, "第三行", "", "", {320, 110, 490, 118});
        // The stored reading still has two texts. The backend without subtrees searches at this
        // moment and so sees the third.
        EXPECT_EQ(rows[0].find_all_as_read(texts).size(), deep ? 2u : 3u);
        EXPECT_EQ(rows[0].find_all(texts).size(), 3u);
        // Takes the extra text away so that the next pass, and the check after the loop, start
        // from two texts again.
        desktop.remove(added);
    }
    // A lazy element, and one read without its subtree, are looked up.
    const Element plain = main_window().find(list_locator).resolved();
    EXPECT_FALSE(plain.subtree_as_read());
    // Asking for the subtree in the locator is not enough: until the element is resolved there is
    // no reading to answer from.
    EXPECT_FALSE(main_window().find(list_locator.reading_subtree()).subtree_as_read()) << "lazy";
    EXPECT_EQ(plain.find_all_as_read(texts).size(), 2u);
}

TEST_F(ElementTest, AbsentLazyElementFailsAfterTheFindTimeoutNamingItsCriteria) {
    const double start = clock.total_slept();
    try {
        // find() itself does not fail here. The click needs a real item, so the wait and the
        // exception belong to it.
        main_window().find(buttons.ConfirmButton).click();
        FAIL() << "expected ElementNotFoundError";
    } catch (const loomwright::ElementNotFoundError& e) {
        EXPECT_TRUE(e.message().contains("控件类型=Button")) << e.what();
        EXPECT_TRUE(e.message().contains("标题=\"确定\"")) << e.what();
    }
    // The whole timeout is spent on the virtual clock, so a missing button costs the caller
    // DEFAULT_FIND_TIMEOUT_S but the test no real time.
    EXPECT_NEAR(clock.total_slept() - start, loomwright::DEFAULT_FIND_TIMEOUT_S, 1e-9);
    EXPECT_EQ(desktop.input.size(), 0u) << "nothing was clicked";
}

TEST_F(ElementTest, ExistsWaitsOnTheClockAndNeverThrows) {
    const Element ok = main_window().find(buttons.ConfirmButton);
    // The button appears 0.25 s from now.
    const double appear_at = clock.now() + 0.25;
    // The listener adds the button as time passes. The main window starts with three lists, so the
    // size check keeps a second button from being added at later ticks.
    const int listener = clock.add_listener([&](double now) {
        if (now >= appear_at && main->children.size() == 3)
            desktop.add(main, ControlType::Button, "确定");
    });
    const double start = clock.total_slept();
    EXPECT_TRUE(ok.exists(1.0, 0.1));
    // The tries at 0.1 and 0.2 come too early for a button that appears at 0.25, and the one at
    // 0.3 finds it.
    EXPECT_NEAR(clock.total_slept() - start, 0.3, 1e-9) << "found at the first retry after it appeared";
    clock.remove_listener(listener);

    const double before = clock.total_slept();
    EXPECT_FALSE(main_window().find(buttons.OffLineButton).exists(0.35, 0.1));
    // The limit is not a multiple of the interval: after waits of 0.1, 0.2 and 0.3 the last one is
    // cut to 0.05, so the total is 0.35 and not 0.4.
    EXPECT_NEAR(clock.total_slept() - before, 0.35, 1e-9);

    // The button is present by now, so the false answers come from the failing lookups. exists()
    // reports them as absence, with a wait and without one.
    desktop.fail_finds = true;
    EXPECT_NO_THROW(EXPECT_FALSE(ok.exists(0.1)));
    EXPECT_FALSE(ok.exists(0));
}

TEST_F(ElementTest, PatternIndexHandleAndTopLevelCriteria) {
    const Element list = main_window().find(main_window_locators.SessionList);
    const Locator rows = Locator().with_control_type(ControlType::ListItem).with_title_pattern("联系人\\d+");
    EXPECT_EQ(list.find_all(rows).size(), 3u);
    EXPECT_EQ(list.find(rows.with_index(2)).name(), "联系人2");
    // Three rows match, so index 3 is one past the end. That counts as absent and is no error.
    EXPECT_FALSE(list.find(rows.with_index(3)).exists(0));
    EXPECT_EQ(list.children(Locator().with_index(1)).at(0).name(), "联系人1");

    const Element desktop_root = automation.desktop();
    EXPECT_EQ(desktop_root.window(Locator().with_window(0x1234)).name(), "微信");
    EXPECT_FALSE(desktop_root.window(Locator().with_window(0x9999)).exists(0));

    // A window inside the main window is not top-level.
    auto picker = desktop.add(main, ControlType::Window, "微信发送给", "mmui::SessionPickerWindow");
    // The picker's parent is the main window and not the desktop root, so window() passes over it
    // until the top-level restriction is lifted.
    const Locator picker_locator = loomwright::Windows().SessionPickerWindow;
    EXPECT_FALSE(desktop_root.window(picker_locator).exists(0));
    EXPECT_TRUE(desktop_root.window(picker_locator.with_not_only_top_level()).exists(0));
    EXPECT_EQ(desktop_root.windows().size(), 1u);
    const auto parent = desktop_root.window(picker_locator.with_not_only_top_level()).parent();
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(parent->class_name(), "mmui::MainWindow");
    // The desktop root is the end of the chain, which callers walking upwards see as an empty
    // optional.
    EXPECT_FALSE(desktop_root.parent().has_value());
}

TEST_F(ElementTest, TypeKeysParsesBracesAndModifiers) {
    auto edit = desktop.add(main, ControlType::Edit, "", "", "chat_input_field");
    const Element input = main_window().find(loomwright::Edits().CurrentChatEdit);

    // A caret holds ctrl and a percent sign alt for the next key, and braces name a special key.
    // With no pause the plain characters go out together, as one piece of text.
    input.type_keys("^a{BACKSPACE}你好{PGDN}%{F4}", 0);
    EXPECT_EQ(desktop.input, (std::vector<std::string>{"focus ", "chord ctrl+a", "key backspace x1",
                                                       "type 你好", "key pagedown x1", "chord alt+f4"}));
    EXPECT_DOUBLE_EQ(clock.total_slept(), 0.0);

    desktop.input.clear();
    // With a pause, characters are typed one by one. A brace that is never closed is typed as it
    // stands, and the false leaves out the focus step seen above.
    input.type_keys("ab{", 0.05, false);
    EXPECT_EQ(desktop.input, (std::vector<std::string>{"type a", "type b", "type {"}));
    // Three characters with 0.05 after each make 0.15, the last one included.
    EXPECT_NEAR(clock.total_slept(), 0.15, 1e-9);

    input.set_text("整段替换");
    EXPECT_EQ(edit->value, "整段替换");
}

TEST_F(ElementTest, DesktopInputPacesThroughTheClock) {
    automation.press("Down", 3, 0.2);
    EXPECT_EQ(desktop.input, (std::vector<std::string>{"key down x1", "key down x1", "key down x1"}));
    // Three presses have two gaps, so the wait is 0.4 and not 0.6: press() pauses between keys,
    // not after the last.
    EXPECT_NEAR(clock.total_slept(), 0.4, 1e-9);
    desktop.input.clear();
    // Without an interval the repeat count is handed on in one call, recorded as x2 and not as two
    // presses.
    automation.press("enter", 2);
    automation.hotkey({"ctrl", "v"});
    automation.type_text("hi", 0.1);
    EXPECT_EQ(desktop.input, (std::vector<std::string>{"key enter x2", "chord ctrl+v", "type h", "type i"}));

    const QImage image = main_window().find(main_window_locators.SessionList).capture();
    // The picture has the size of the list's rectangle: 250 - 0 wide and 600 - 60 = 540 high.
    EXPECT_EQ(image.width(), 250);
    EXPECT_EQ(image.height(), 540);
}

}  // namespace

namespace {

// A window whose reading is refused (another program started as administrator) does not hide
// WeChat's window behind it; with no WeChat window found, the refusal is the answer.
TEST_F(ElementTest, WindowFinderPassesARefusedWindowAndReportsItWhenWeChatIsNotFound) {
    auto other = desktop.add(desktop.root(), ControlType::Window, "别的程序", "QWidget", "", {0, 0, 300, 200});
    other->props.window = 0x99;
    // The refused window comes first in z-order.
    auto& top = desktop.root()->children;
    // Moves the window just added from the end of the root's children to the front, so the finder
    // meets the refusal before it reaches the main window.
    std::rotate(top.begin(), top.end() - 1, top.end());
    desktop.refused_windows.insert(0x99);

    loomwright::WxWindowManage manager(automation);
    EXPECT_EQ(manager.find_wx_window(), 0x1234u);
    EXPECT_EQ(manager.window_type, 1);

    // With the main window gone, the refused one is all that is left. Its error must surface,
    // since a plain not-found answer would hide the reason from the user.
    desktop.remove(main);
    try {
        loomwright::WxWindowManage(automation).find_wx_window();
        ADD_FAILURE() << "the refusal was not reported";
    } catch (const lp::PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("以管理员身份运行"), std::string::npos);
    }
}

}  // namespace
