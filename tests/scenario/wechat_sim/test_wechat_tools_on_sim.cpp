// The WeChat process, install and window tools against the simulator.
#include "tools_fixture.h"

#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/WeChatTools.h"

#include <functional>

namespace {

using loomwright::Element;
using loomwright::Locator;
using loomwright::Rect;
using loomwright::Tools;
using loomwright::WxWindowManage;
using tools_test::ToolsOnSim;
namespace lp = loomwright::platform;

// Expected paths are built from these two prefixes. ACCOUNT_ROOT ends in a backslash, so a folder
// name is appended to it directly; INSTALL_DIR has none, so each use adds its own separator.
const char* const INSTALL_DIR = "C:\\Program Files\\Tencent\\Weixin";
const char* const ACCOUNT_ROOT = "C:\\Users\\demo\\Documents\\xwechat_files\\";

TEST_F(ToolsOnSim, ARunningClientGivesItsPathsAndAccount) {
    start_json(R"({"account": {"wxid": "wxid_shop2024a1", "folder": "wxid_shop2024a1_7c3e"}})");
    EXPECT_TRUE(Tools::is_weixin_running(*automation));
    EXPECT_EQ(Tools::where_weixin(*automation), QString(INSTALL_DIR) + "\\Weixin.exe");
    const QString folder = QString(ACCOUNT_ROOT) + "wxid_shop2024a1_7c3e";
    EXPECT_EQ(Tools::where_wxid_folder(*automation), folder);
    EXPECT_EQ(Tools::where_msg_folder(*automation), folder + "\\msg");
    EXPECT_EQ(Tools::where_chatfile_folder(*automation), folder + "\\msg\\file");
    // The second argument also opens the folder in the shell. The list compared below holds
    // exactly one entry, so the folder lookups made earlier without that argument must have opened
    // nothing.
    EXPECT_EQ(Tools::where_video_folder(*automation, true), folder + "\\msg\\video");
    EXPECT_EQ(desktop->snapshot().shell_opened, std::vector<std::string>{(folder + "\\msg\\video").toStdString()});
    // The id is cut from the folder name, not taken from the "wxid" of the world:
    // "wxid_shop2024a1_7c3e" loses the "e" after its last digit and keeps "_7c3", although the
    // account's wxid is "wxid_shop2024a1".
    EXPECT_EQ(Tools::get_current_wxid(*automation), "wxid_shop2024a1_7c3");

    // Here the flag copies the path to the clipboard, and the next line checks that side effect,
    // so the returned path is not needed. An empty clipboard would read as "" and fail the
    // comparison.
    Tools::where_weixin(*automation, true);
    EXPECT_EQ(platform->clipboard().clipboard_text().value_or(""), std::string(INSTALL_DIR) + "\\Weixin.exe");
}

TEST_F(ToolsOnSim, TheAccountIdRunsToTheLastDigitOfTheFolderName) {
    // A name ending in a digit is kept whole; "wxid_ab12_c3df" drops the trailing "df" and gives
    // "wxid_ab12_c3".
    const std::pair<const char*, const char*> cases[] = {
        {"wxid_ab12_c3d4", "wxid_ab12_c3d4"},
        {"wxid_ab12_c3df", "wxid_ab12_c3"},
        {"shopowner_main", ""},  // an account folder not named after a wxid
    };
    for (const auto& [folder, wxid] : cases) {
        start_json(std::string(R"({"account": {"folder": ")") + folder + "\"}}");
        EXPECT_EQ(Tools::get_current_wxid(*automation), wxid) << folder;
    }
    // Works on a plain path, with no client involved. Characters outside ASCII are kept up to the
    // last digit: "wxid_店铺8号" loses only "号", and the "\\msg" part after it is not taken in.
    EXPECT_EQ(Tools::wxid_in_path("D:\\微信\\wxid_店铺8号\\msg"), "wxid_店铺8");
}

TEST_F(ToolsOnSim, NotRunningReadsTheRegistryAndNotInstalledRaises) {
    start_json(R"({"state": {"running": false}})");
    EXPECT_FALSE(Tools::is_weixin_running(*automation));
    // The install path is still found with no process to ask, whereas the account folder on the
    // next line comes back empty until the client runs.
    EXPECT_EQ(Tools::where_weixin(*automation), QString(INSTALL_DIR) + "\\Weixin.exe");
    EXPECT_EQ(Tools::where_wxid_folder(*automation), "");

    start_json(R"({"install": {"installed": false}})");
    EXPECT_FALSE(Tools::is_weixin_running(*automation));
    // Only the program path lookup throws when nothing is installed. The folder and id lookups
    // below return an empty string instead, so callers have to test for empty rather than catch.
    EXPECT_THROW(Tools::where_weixin(*automation), loomwright::NotInstalledError);
    EXPECT_EQ(Tools::where_wxid_folder(*automation), "");
    EXPECT_EQ(Tools::where_msg_folder(*automation), "");
    EXPECT_EQ(Tools::get_current_wxid(*automation), "");
}

TEST_F(ToolsOnSim, TheWindowFinderTellsMainLoginAndHiddenUi) {
    start_default();
    {
        // The braces end this manager before start_json sets up another world, so each world is
        // examined by a finder made for it.
        WxWindowManage manager(*automation);
        EXPECT_NE(manager.find_wx_window(), 0u);
        EXPECT_EQ(manager.window_type, 1);
        // ASSERT rather than EXPECT, because the next line dereferences the element.
        ASSERT_TRUE(manager.element);
        EXPECT_EQ(manager.element->class_name, "mmui::MainWindow");
    }
    start_json(R"({"window": {"visible": false}})");  // closed: only hidden, still found
    EXPECT_NE(WxWindowManage(*automation).find_wx_window(), 0u);

    start_json(R"({"state": {"logged_in": false}})");
    {
        WxWindowManage manager(*automation);
        EXPECT_NE(manager.find_wx_window(), 0u);
        // Type 0 goes with the login window, type 1 with the main window above. The handle is
        // nonzero in both cases, so a caller needs the type to tell them apart.
        EXPECT_EQ(manager.window_type, 0);
    }
    start_json(R"({"state": {"ui_exposed": false}})");
    {
        WxWindowManage manager(*automation);
        EXPECT_EQ(manager.find_wx_window(), 0u);
        // The type reads 1 here although no window was found, so window_type means something only
        // after the returned handle has been checked against 0.
        EXPECT_EQ(manager.window_type, 1);
        EXPECT_FALSE(manager.possible_windows.empty());  // WeChat's Win32 window is there
    }
    start_json(R"({"state": {"running": false}})");
    EXPECT_EQ(WxWindowManage(*automation).find_wx_window(), 0u);

    // Started as administrator: only the frame shows, and the reason is told instead of "not found"
    // (which would send the user to the Narrator steps).
    start_json(R"({"state": {"elevated": true}})");
    // Both ways in must report the same cause. std::function gives the two lambdas one common
    // type, which the braced list needs.
    for (auto attempt : {std::function<void()>([&] { WxWindowManage(*automation).find_wx_window(); }),
                         std::function<void()>([&] { loomwright::Navigator::open_weixin(*automation); })}) {
        try {
            attempt();
            // Reached only when the call returns without throwing. ADD_FAILURE does not stop the
            // test, so the second way is still tried.
            ADD_FAILURE() << "WeChat run as administrator was not reported";
        } catch (const lp::PlatformError& e) {
            EXPECT_NE(std::string(e.what()).find("Weixin.exe 以管理员身份运行"), std::string::npos) << e.what();
        }
    }
}

TEST_F(ToolsOnSim, CentringRoundsDownAndAWindowAsWideAsTheScreenStays) {
    // 81 px wider than the 1920 px screen: left = floor(-81 / 2) = -41.
    start_json(R"({"window": {"left": 10, "top": 20, "width": 2001, "height": 800}})");
    Element window = Tools::move_window_to_center(*automation);
    // The other edges follow from the size: right = -41 + 2001 = 1960, top = (1080 - 800) / 2 =
    // 140, bottom = 140 + 800 = 940. Plain integer division would round -81 / 2 towards zero and
    // give -40.
    EXPECT_EQ(window.rectangle(), (lp::Rect{-41, 140, 1960, 940}));
    EXPECT_TRUE(desktop->snapshot().main_window.topmost);
    // Centring leaves the window on top of all others; the pin stays until it is cancelled
    // explicitly.
    Tools::cancel_pin(window);
    EXPECT_FALSE(desktop->snapshot().main_window.topmost);

    start_json(R"({"window": {"left": 0, "top": 20, "width": 1920, "height": 800}})");
    window = Tools::move_window_to_center(*automation);
    // With the width equal to the 1920 px screen nothing is moved, not even vertically: top stays
    // 20 instead of becoming 140. The window is not pinned either.
    EXPECT_EQ(window.rectangle(), (lp::Rect{0, 20, 1920, 820}));
    EXPECT_FALSE(desktop->snapshot().main_window.topmost);

    EXPECT_EQ(Tools::centred_offset(1920, 1000), 460);
    // (1080 - 1001) / 2 = 39.5, rounded down to 39.
    EXPECT_EQ(Tools::centred_offset(1080, 1001), 39);
}

TEST_F(ToolsOnSim, SearchResultsAreChosenBySectionAndExactName) {
    start_default();
    const Element main = automation->desktop().window(loomwright::Main_window().MainWindow);
    const Element search = main.find(loomwright::Edits().SearchEdit);
    const Element results = main.find(loomwright::Lists().SearchResult);
    search.click();

    // Results come a moment after the box changes: read them after the robots' wait.
    search.set_text("张");
    automation->clock().sleep(0.8);
    // The box holds only "张", but the lookup is given the full name, which must equal the name of
    // a result. The same list then yields nothing for "张".
    auto found = Tools::get_search_result("张三", results);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->class_name(), "mmui::SearchContentCellView");
    EXPECT_FALSE(Tools::get_search_result("张", results));  // a prefix is not a match

    search.set_text("文件传输");
    automation->clock().sleep(0.8);
    found = Tools::get_search_result("文件传输助手", results);
    ASSERT_TRUE(found);
    // This hit has a different cell class from the contact found above, so a lookup tied to one
    // class would miss one of the two.
    EXPECT_EQ(found->class_name(), "mmui::XTableCell");
}

TEST_F(ToolsOnSim, NextItemAndScrollability) {
    start_json("{\"chats\": " + many_chats(30) + "}");
    const Element main = automation->desktop().window(loomwright::Main_window().MainWindow);
    const Element list = main.find(loomwright::Main_window().SessionList);
    const auto items = list.children(Locator().with_control_type(lp::ControlType::ListItem));
    ASSERT_GE(items.size(), 3u);
    // Runtime ids identify the element itself, so two rows with the same name could not be
    // confused. The size check above guarantees that a second row exists.
    EXPECT_EQ(Tools::get_next_item(list, items[0])->runtime_id(), items[1].runtime_id());
    EXPECT_FALSE(Tools::get_next_item(list, items.back()));

    // The check works by scrolling, so it moves the list. With "end" it is left at the bottom,
    // where the last row is customer 29 of 0 to 29; the call without an argument must bring it
    // back to customer 0.
    EXPECT_TRUE(Tools::is_scrollable(list, "end"));
    EXPECT_EQ(list.children().back().automation_id(), "session_item_" + QString::fromStdString(customer(29)));
    EXPECT_TRUE(Tools::is_scrollable(list));
    EXPECT_EQ(list.children().front().automation_id(), "session_item_" + QString::fromStdString(customer(0)));

    start_json("{\"chats\": " + many_chats(3) + "}");
    const Element short_list =
        automation->desktop().window(loomwright::Main_window().MainWindow).find(loomwright::Main_window().SessionList);
    // Three chats fit without scrolling. The list was looked up again because start_json has set
    // up a new world.
    EXPECT_FALSE(Tools::is_scrollable(short_list));
}

TEST_F(ToolsOnSim, OwnBubblesAreToldByTheMenuOfARightClickBesideTheAvatar) {
    start_default();
    const Element main = loomwright::Navigator::open_dialog_window(*automation, "张三", {}, 0, false);
    const auto rows = main.find(loomwright::Lists().FriendChatList)
                          .children(Locator().with_control_type(lp::ControlType::ListItem));
    const Element input = main.find(loomwright::Edits().CurrentChatEdit);
    std::vector<std::pair<QString, bool>> seen;
    // Rows of other classes are skipped. The comparison below covers order and count too, so an
    // extra or missing text row fails as well as a wrong owner.
    for (const Element& row : rows)
        if (row.class_name() == "mmui::ChatTextItemView") seen.emplace_back(row.name(), Tools::is_my_bubble(main, row, input));
    EXPECT_EQ(seen, (std::vector<std::pair<QString, bool>>{
                        {"您好，有什么可以帮您？", true}, {"你们周末营业吗", false}, {"几点开门？", false}}));
    EXPECT_FALSE(desktop->snapshot().menu) << "the menu it opened is dismissed";

    // The right-click beside an own bubble (blank row space) opens nothing; on its text it does.
    const auto own_row = std::find_if(rows.begin(), rows.end(), [](const Element& row) {
        return row.name() == "您好，有什么可以帮您？";
    });
    // The iterator is dereferenced next, so a missing row has to stop the test here.
    ASSERT_NE(own_row, rows.end());
    const Element own = *own_row;
    const Rect r = own.rectangle();
    // 100 px from the row's left edge lies inside the row but off an own bubble. That difference
    // in response is what tells the two sides apart.
    automation->right_click_at(r.left + 100, r.mid_point().y);
    automation->clock().sleep(0.5);  // longer than any menu takes to appear
    EXPECT_FALSE(desktop->snapshot().menu);
    const Element text = own.find(Locator().with_control_type(lp::ControlType::Text));
    automation->right_click_at(text.rectangle().mid_point().x, text.rectangle().mid_point().y);
    EXPECT_FALSE(desktop->snapshot().menu) << "a menu comes a moment after the click";
    automation->clock().sleep(0.5);
    EXPECT_TRUE(desktop->snapshot().menu);
}

TEST(ToolsDuration, SecondsMinutesAndHours) {
    EXPECT_EQ(Tools::match_duration("30s"), 30.0);
    EXPECT_EQ(Tools::match_duration("1.5s"), 1.5);
    EXPECT_EQ(Tools::match_duration("2min"), 120.0);
    EXPECT_EQ(Tools::match_duration("1h"), 3600.0);
    // The unit must be one of the known ones, a number must stand before it, and a bare number is
    // refused; each failure gives an empty result, not 0.
    EXPECT_FALSE(Tools::match_duration("3 days"));
    EXPECT_FALSE(Tools::match_duration("mins"));
    EXPECT_FALSE(Tools::match_duration("12"));
}

TEST(ToolsWindowsPaths, NormaliseJoinAndFolder) {
    using namespace loomwright::winpath;
    // The doubled separator collapses, "." vanishes, "c\\.." cancels out and the trailing
    // separator is dropped. The next line shows forward slashes turned into backslashes.
    EXPECT_EQ(normalize("C:\\a\\\\b\\.\\c\\..\\d\\"), "C:\\a\\b\\d");
    EXPECT_EQ(normalize("C:/x/y/../z"), "C:\\x\\z");
    EXPECT_EQ(dirname("C:\\a\\b\\mmkv.default"), "C:\\a\\b");
    // The root keeps its backslash, since on Windows "C:" alone means the current directory of
    // that drive.
    EXPECT_EQ(dirname("C:\\x"), "C:\\");
    // A separator is added only if the first part does not already end in one.
    EXPECT_EQ(join("C:\\Program Files\\Tencent\\Weixin\\", "Weixin.exe"), "C:\\Program Files\\Tencent\\Weixin\\Weixin.exe");
    EXPECT_EQ(join("C:\\a", "b"), "C:\\a\\b");
}

}  // namespace
