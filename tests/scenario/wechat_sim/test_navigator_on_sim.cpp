// Navigation against the simulator: bringing up the main window and opening chats.
#include "tools_fixture.h"

#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"

namespace {

using loomwright::Element;
using loomwright::Navigator;
using tools_test::ToolsOnSim;
namespace lp = loomwright::platform;

// Title of the chat open in the main window, empty when none.
QString open_chat_title(const Element& main) {
    // A limit of 0 takes the title as it stands, with no wait for one to appear. With no chat open
    // the result is null and an empty string goes back, so a caller's comparison fails instead of
    // dereferencing null.
    const auto title = loomwright::resolve_within(main.find(loomwright::Texts().CurrentChatText), 0);
    return title ? title->name() : QString();
}

TEST_F(ToolsOnSim, OpenWeixinShapesTheWindowAndIsCheapOnceInShape) {
    start_json(R"({"window": {"left": 100, "top": 50, "width": 1000, "height": 760, "visible": false}})");
    Element main = Navigator::open_weixin(*automation);
    auto world = desktop->snapshot();
    EXPECT_TRUE(world.main_window.visible);  // a hidden (closed) main window is shown again
    EXPECT_FALSE(world.main_window.topmost);
    EXPECT_EQ(main.rectangle(), (lp::Rect{460, 20, 1460, 1020}));  // 1000×1000, centred in the work area

    const auto before = snap();
    main = Navigator::open_weixin(*automation);
    EXPECT_LE(calls_since(before), 3u) << describe_since(before);
    EXPECT_EQ(main.rectangle(), (lp::Rect{460, 20, 1460, 1020}));

    Navigator::open_weixin(*automation, true);
    EXPECT_TRUE(desktop->snapshot().main_window.maximized);
    EXPECT_FALSE(desktop->snapshot().main_window.topmost);
}

// On every screen the window fits the work area: the wanted 1000×1000 where there is room, cut
// down where there is not, never with its title bar above the screen or its foot under the task
// bar. The display scale leaves physical pixels as they are (the robots are DPI-aware).
TEST_F(ToolsOnSim, OpenWeixinFitsTheWindowIntoTheWorkAreaOfEveryScreen) {
    struct Screen {
        const char* name;
        const char* scenario;
        lp::Rect expected;
    };
    const Screen screens[] = {
        {"1366x768 laptop", R"({"screen": {"width": 1366, "height": 768}})", {183, 0, 1183, 728}},
        {"1366x768, task bar 48 px", R"({"screen": {"width": 1366, "height": 768, "taskbar": 48}})",
         {183, 0, 1183, 720}},
        {"1920x1080 at 100 %", R"({"screen": {"width": 1920, "height": 1080}})", {460, 20, 1460, 1020}},
        // At 150 % WeChat keeps at least 1050×750 (700×500 logical) and the task bar is 60 px high:
        // the window is centred at the size it kept, its title bar on the screen.
        {"1920x1080 at 150 %", R"({"screen": {"width": 1920, "height": 1080}, "scale": 1.5})",
         {435, 10, 1485, 1010}},
        {"1366x768 at 150 %, lower than WeChat's least height",
         R"({"screen": {"width": 1366, "height": 768}, "scale": 1.5})", {158, 0, 1208, 750}},
        {"1280x720, no task bar", R"({"screen": {"width": 1280, "height": 720, "taskbar": 0}})",
         {140, 0, 1140, 720}},
        {"800x600", R"({"screen": {"width": 800, "height": 600}})", {0, 0, 800, 560}},
        {"WeChat on a 1366x768 monitor right of a 1920x1080 one",
         R"({"screen": {"width": 1920, "height": 1080,
                        "second": {"left": 1920, "top": 0, "width": 1366, "height": 768, "taskbar": 40}},
             "window": {"left": 2000, "top": 50, "width": 1000, "height": 700}})",
         {2103, 0, 3103, 728}},
        {"WeChat on the primary one, a second monitor left of it",
         R"({"screen": {"width": 1366, "height": 768, "second": {"left": -1920, "top": 0}}})",
         {183, 0, 1183, 728}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        start_json(screen.scenario);
        const Element main = Navigator::open_weixin(*automation);
        EXPECT_EQ(main.rectangle(), screen.expected);
        const lp::Rect area = desktop->monitor_work_area(main.window_handle());
        const lp::Rect got = desktop->snapshot().main_window.rect;
        // Inside the work area; only a WeChat that cannot be that low stands out at the bottom.
        EXPECT_TRUE(got.left >= area.left && got.top >= area.top && got.right <= area.right &&
                    (got.bottom <= area.bottom || got.height() == 750))
            << got.left << "," << got.top << "," << got.right << "," << got.bottom;

        const auto before = snap();  // in shape: the next call moves nothing
        Navigator::open_weixin(*automation);
        EXPECT_LE(calls_since(before), 3u) << describe_since(before);
    }
}

TEST_F(ToolsOnSim, OpenWeixinFailsByCause) {
    start_json(R"({"state": {"running": false}})");
    EXPECT_THROW(Navigator::open_weixin(*automation), loomwright::NotStartError);
    start_json(R"({"state": {"ui_exposed": false}})");
    try {
        Navigator::open_weixin(*automation);
        ADD_FAILURE() << "no error";
    } catch (const loomwright::NotFoundError& e) {
        EXPECT_TRUE(e.message().contains("讲述人"));
    }
    start_json(R"({"state": {"logged_in": false}})");
    EXPECT_THROW(Navigator::open_weixin(*automation), loomwright::NotLoginError);

    for (const char* window : {R"("visible": true)", R"("visible": true, "left": 460, "top": 20, "height": 1000)"}) {
        start_json(std::string(R"({"state": {"offline": true}, "window": {)") + window + "}}");
        try {
            Navigator::open_weixin(*automation);
            ADD_FAILURE() << "no error";
        } catch (const loomwright::NetWorkError& e) {
            EXPECT_EQ(e.message(), "当前网络不可用,无法进行UI自动化!");
        }
        EXPECT_FALSE(desktop->snapshot().main_window.visible) << "the main window is closed first";
    }
}

TEST_F(ToolsOnSim, AnOpenChatIsRecognisedByItsTitle) {
    // many_chats numbers its names from 顾客101, so 顾客103 is the third of the five and is already
    // open when the call is made.
    start_json("{\"chats\": " + many_chats(5) + ", \"open_chat\": \"顾客103\"}");
    const auto before = snap();
    const Element main = Navigator::open_dialog_window(*automation, "顾客103", {}, 5);
    EXPECT_EQ(open_chat_title(main), "顾客103");
    EXPECT_EQ(calls_since(before, lp::CallKind::SetValue), 0u);
    EXPECT_EQ(calls_since(before, lp::CallKind::PressKey), 0u) << "no paging for an open chat";
}

TEST_F(ToolsOnSim, TheSessionListIsPagedBeforeTheSearchBox) {
    // 14 items fit a 1000 px window's list and a 15th shows partly; Page Down moves 14.
    start_json("{\"chats\": " + many_chats(40) + "}");
    auto before = snap();
    // With pages starting at items 0, 14 and 28, customer(30) is the third item of page 3, well
    // inside the limit of five pages.
    Element main = Navigator::open_dialog_window(*automation, QString::fromStdString(customer(30)), {}, 5);
    EXPECT_EQ(open_chat_title(main), QString::fromStdString(customer(30)));
    EXPECT_EQ(calls_since(before, lp::CallKind::SetValue), 0u) << "found on page 3 without searching";
    EXPECT_EQ(desktop->snapshot().session_offset, 0) << "the list is left at its top";

    // The last item of a page is cut off: not clicked; the search box opens it instead.
    before = snap();
    // customer(14) is the 15th item, the partly shown one. A Page Down would bring it fully into
    // view, but search_pages 1 allows just the first page, so exactly one text is set, in the
    // search box.
    main = Navigator::open_dialog_window(*automation, QString::fromStdString(customer(14)), {}, 1);
    EXPECT_EQ(open_chat_title(main), QString::fromStdString(customer(14)));
    EXPECT_EQ(calls_since(before, lp::CallKind::SetValue), 1u);

    // search_pages 0 goes straight to the search box.
    before = snap();
    // This chat stands near the top of the list as loaded, so the single SetValue proves that the
    // list was passed over. The zero PressKey count shows that the result is opened without a key
    // press.
    main = Navigator::open_dialog_window(*automation, QString::fromStdString(customer(1)), {}, 0);
    EXPECT_EQ(open_chat_title(main), QString::fromStdString(customer(1)));
    EXPECT_EQ(calls_since(before, lp::CallKind::SetValue), 1u);
    EXPECT_EQ(calls_since(before, lp::CallKind::PressKey), 0u);
}

TEST_F(ToolsOnSim, NoSuchFriendHidesTheMainWindowOnlyWhenAsked) {
    start_default();
    // The case that keeps the window comes first, because the next call hides it and its
    // visibility could no longer tell the two apart.
    EXPECT_THROW(Navigator::open_dialog_window(*automation, "13800000000", {}, 0, false),
                 loomwright::NoSuchFriendError);
    EXPECT_TRUE(desktop->snapshot().main_window.visible) << "close_weixin false keeps it shown";
    EXPECT_THROW(Navigator::open_dialog_window(*automation, "13800000000", {}, 0), loomwright::NoSuchFriendError);
    EXPECT_FALSE(desktop->snapshot().main_window.visible) << "GlobalConfig.close_weixin is true";

    EXPECT_THROW(Navigator::open_dialog_window(*automation, "没有这个人", {}, 3, false),
                 loomwright::NoSuchFriendError);
    // An empty name is a caller's mistake and is reported as std::invalid_argument, apart from the
    // error for a name that was looked up and not found.
    EXPECT_THROW(Navigator::open_dialog_window(*automation, "", {}, 3), std::invalid_argument);
}

TEST_F(ToolsOnSim, ANewCustomerWhoWroteFirstIsFoundByTheSearchBox) {
    start_default();
    desktop->incoming("新客户小王", "你好，请问还有货吗", wechat_sim::MessageKind::Text, "");
    // The incoming message may put this chat in the session list as well; search_pages 0 leaves
    // that list out, so the search box alone has to find it.
    const Element main = Navigator::open_dialog_window(*automation, "新客户小王", {}, 0, false);
    EXPECT_EQ(open_chat_title(main), "新客户小王");
}

TEST_F(ToolsOnSim, TheAddFriendPanelComesCentredAndPinnedThroughTheQuickActionsMenu) {
    start_default();
    const auto [window, main] = Navigator::open_add_friend_panel(*automation);
    EXPECT_EQ(window.name(), "添加朋友");
    // Centred means (1920 - 380) / 2 = 770 and (1080 - 520) / 2 = 280; adding the size gives the
    // right edge 1150 and the bottom edge 800.
    EXPECT_EQ(window.rectangle(), (lp::Rect{770, 280, 1150, 800}));  // 380×520 on 1920×1080
    const auto listed = desktop->window_list();
    EXPECT_EQ(listed[0]["kind"], "add_friend");
    EXPECT_EQ(listed[0]["topmost"], true);
    EXPECT_EQ(listed[0]["foreground"], true);
    // The menu is just the way to the panel and must be gone once the panel is returned.
    EXPECT_FALSE(desktop->snapshot().quick_menu.has_value());
}

// A number typed into the main search box with no chat of that name goes through the phone/QQ
// entry: a friend's number opens the friend's chat through 发消息, any other fails and hides the
// main window; the 添加朋友 window is closed either way.
TEST_F(ToolsOnSim, ANumberInTheSearchBoxGoesThroughThePhoneEntry) {
    const struct {
        const char* number;
        const char* chat;  // nullptr: NoSuchFriendError
    } cases[] = {{"13912345678", "张三"}, {"13800138000", nullptr}, {"13600000000", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // A new world for each case keeps phone_searches a count for that case alone, and gives
        // the next case a visible main window after one that hid it.
        start_default();
        if (c.chat) {
            const Element main = Navigator::open_dialog_window(*automation, c.number, {}, 0);
            EXPECT_EQ(open_chat_title(main), QString::fromUtf8(c.chat));
            EXPECT_TRUE(desktop->snapshot().main_window.visible);
        } else {
            EXPECT_THROW(Navigator::open_dialog_window(*automation, c.number, {}, 0), loomwright::NoSuchFriendError);
            EXPECT_FALSE(desktop->snapshot().main_window.visible);
        }
        EXPECT_FALSE(desktop->snapshot().add_friend.has_value());
        // Exactly one search, also for the numbers that fail: a failure isn't tried again.
        EXPECT_EQ(desktop->snapshot().phone_searches, 1);
    }
}

TEST_F(ToolsOnSim, TheContactListIsFoundAndScrolledToItsTop) {
    start_default();
    const auto [list, main] = Navigator::open_contacts(*automation);
    EXPECT_EQ(list.class_name(), "mmui::StickyHeaderRecyclerListView");
    // The simulator's own page is checked too, so the result doesn't rest on the list's class name
    // alone.
    EXPECT_EQ(desktop->snapshot().page, wechat_sim::Page::Contacts);
}

TEST_F(ToolsOnSim, ChatsAreOpenedOnABusyWeChat) {
    // Every read takes 0.1 s and every fourth re-creates the lists: session items, results and
    // rows read before are gone by the time they are used again.
    start_json("{\"busy\": {\"read_delay\": 0.1, \"vanish_every\": 4}, \"chats\": " + many_chats(40) + "}");
    // The three pairs take the three ways to a chat: customer(30) by paging, customer(3) straight
    // through the search box, and customer(14) through the search box after the first page shows
    // it cut off. Each has to cope with elements that vanish between being read and being used.
    for (const auto& [name, pages] : {std::pair{customer(30), 5}, std::pair{customer(3), 0}, std::pair{customer(14), 1}}) {
        const Element main = Navigator::open_dialog_window(*automation, QString::fromStdString(name), {}, pages);
        EXPECT_EQ(open_chat_title(main), QString::fromStdString(name)) << "search_pages " << pages;
    }
}

}  // namespace
