// Scanning the session list for unread chats against the simulator.
#include "tools_fixture.h"

#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/utils.h"

namespace {

using loomwright::Element;
using loomwright::NewMessages;
using tools_test::ToolsOnSim;
namespace lp = loomwright::platform;

NewMessages expected(std::initializer_list<std::pair<const char*, int>> entries) {
    NewMessages out;
    for (const auto& [name, count] : entries) out.set(QString::fromUtf8(name), count);
    return out;
}

std::string describe(const NewMessages& m) {
    std::string out;
    for (const auto& [name, count] : m.entries()) out += name.toStdString() + "=" + std::to_string(count) + " ";
    return out;
}

class ScanOnSim : public ToolsOnSim {
protected:
    // The main window in shape; the scan is measured from here.
    Element open() { return loomwright::Navigator::open_weixin(*automation); }
    NewMessages scan(const Element& main, bool close = false, int max_pages = loomwright::SCAN_MAX_PAGES) {
        return loomwright::scan_for_new_messages(*automation, main, 0.3, false, close, max_pages);
    }
    std::uint64_t page_reads(const lp::CallCounters::Snapshot& before) {
        // The chats button is one lookup; the list comes with its current page, and every other
        // page is one children read of it.
        return calls_since(before, lp::CallKind::Find) - 1;
    }
};

TEST_F(ScanOnSim, NothingUnreadEndsAfterOneRead) {
    start_json("{\"chats\": " + many_chats(20) + "}");
    const Element main = open();
    const auto before = snap();
    EXPECT_TRUE(scan(main).empty());
    EXPECT_EQ(calls_since(before, lp::CallKind::Find), 1u) << "the button with its total; no session-list read";
    EXPECT_EQ(calls_since(before), 2u) << "and the click on it: " << describe_since(before);

    // With the close flag the main window is hidden all the same.
    scan(main, true);
    EXPECT_FALSE(desktop->snapshot().main_window.visible);
}

TEST_F(ScanOnSim, MutedChatsAndAccountFoldersAreLeftOut) {
    start_default();  // 张三 2, 李四 1; the muted 快递小哥 and the 公众号 folder have unread too
    const Element main = open();
    const auto before = snap();
    const NewMessages found = scan(main);
    EXPECT_EQ(found, expected({{"张三", 2}, {"李四", 1}})) << describe(found);
    EXPECT_EQ(page_reads(before), 1u) << "a one-page list is read once";
    EXPECT_EQ(calls_since(before), 3u) << "the button, its click and the list: " << describe_since(before);
    EXPECT_EQ(loomwright::get_new_message_num(*automation, main, false, false), 3);
}

TEST_F(ScanOnSim, WhenTheTotalCountsMutedChatsTheWalkGoesToTheEnd) {
    // 40 chats, three pages: unread at positions 2 and 20; a muted chat with unread on page 3
    // is in the button's total but never in the result.
    start_json("{\"badge_counts_muted\": true, \"chats\": " +
               many_chats(40, {{2, 1}, {20, 2}, {35, 4}}, {{35, "\"muted\": true"}}) + "}");
    const Element main = open();
    const auto before = snap();
    const NewMessages found = scan(main);
    EXPECT_EQ(found, expected({{"顾客103", 1}, {"顾客121", 2}})) << describe(found);
    EXPECT_EQ(page_reads(before), 5u) << "the page the list was on, three pages from the top and the Page Down "
                                         "that changed nothing";
    clock.sleep(0.1);  // the list scrolls a moment after the last Home
    EXPECT_EQ(desktop->snapshot().session_offset, 0) << "the list is left at its top";
}

TEST_F(ScanOnSim, TheWalkStopsOnceTheCountsReachTheTotal) {
    start_json("{\"chats\": " + many_chats(60, {{1, 2}, {16, 1}, {50, 3}}) + "}");
    const Element main = open();
    auto before = snap();
    EXPECT_EQ(scan(main), expected({{"顾客102", 2}, {"顾客117", 1}, {"顾客151", 3}}));
    EXPECT_EQ(page_reads(before), 5u);

    // Only the first two are unread now: the walk ends on page 2.
    desktop->self_send("顾客151", "收到");
    before = snap();
    EXPECT_EQ(scan(main), expected({{"顾客102", 2}, {"顾客117", 1}}));
    EXPECT_EQ(page_reads(before), 3u);
}

TEST_F(ScanOnSim, AChatOnTwoPagesIsListedOnceWhereFirstMet) {
    // While page 1 is read a message moves 顾客126 to the top: everything above it shifts down
    // one place, so 顾客114 (last full item of page 1) is met again on page 2.
    start_json("{\"chats\": " + many_chats(30, {{13, 1}, {24, 2}}) + "}");
    const Element main = open();
    desktop->schedule({clock.now() + 1.1, "顾客126", "还在吗", wechat_sim::MessageKind::Text, ""});
    const NewMessages found = scan(main);
    EXPECT_EQ(found, expected({{"顾客114", 1}, {"顾客125", 2}})) << describe(found);
}

TEST(NewMessagesMap, AChatMetAgainKeepsItsPlaceAndTakesTheLaterCount) {
    NewMessages m;
    m.set("甲", 1);
    m.set("乙", 2);
    m.set("甲", 3);
    EXPECT_EQ(m.entries(), (std::vector<std::pair<QString, int>>{{"甲", 3}, {"乙", 2}}));
    EXPECT_EQ(m.total(), 5);
    EXPECT_EQ(loomwright::session_unread_count("张三\n[12条]\n你好"), 12);
    EXPECT_FALSE(loomwright::session_unread_count("张三\n你好 [12条]"));
    EXPECT_EQ(loomwright::first_number("共3条未读消息"), 3);
    EXPECT_FALSE(loomwright::first_number(""));
}

// Above 99 WeChat writes "99+" on the item and the button: the chat is found all the same, counted
// as the 99 that can be read, and the walk ends once the others are met.
TEST_F(ScanOnSim, AChatWithMoreThan99UnreadIsFound) {
    start_json("{\"chats\": " + many_chats(30, {{3, 150}, {20, 2}}) + "}");
    const Element main = open();
    const NewMessages found = scan(main);
    EXPECT_EQ(found, expected({{"顾客104", 99}, {"顾客121", 2}})) << describe(found);
    EXPECT_EQ(loomwright::session_unread_count("张三\n[99+条]\n你好"), 99);
}

TEST_F(ScanOnSim, TheWalkIsBoundedWhateverTheListDoes) {
    // The total can never be reached (muted chats count) and the list is long: the cap ends it.
    start_json("{\"badge_counts_muted\": true, \"chats\": " +
               many_chats(120, {{119, 5}}, {{119, "\"muted\": true"}}) + "}");
    const Element main = open();
    const auto before = snap();
    EXPECT_TRUE(scan(main, false, 3).empty());
    EXPECT_EQ(page_reads(before), 4u);
}

TEST_F(ScanOnSim, AListLeftScrolledIsReadFromItsTop) {
    // Two pages, the list left at its end by the user: the unread chat at the top is found.
    start_json("{\"chats\": " + many_chats(20, {{0, 1}}) + "}");
    const Element main = open();
    main.find(loomwright::Main_window().SessionList).type_keys("{END}");
    clock.sleep(0.1);
    ASSERT_GT(desktop->snapshot().session_offset, 0);
    EXPECT_EQ(scan(main), expected({{"顾客101", 1}}));
}

}  // namespace
