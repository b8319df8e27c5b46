// Processes, installation facts, windows and states of the simulated WeChat.
#include "sim_fixture.h"

namespace sim_test {
namespace {

using lp::ControlType;

// Each fact leads to the next: the process list gives the main process, its pid gives the mapped
// files, and the registry gives the install folder under which the executable's version is read.
TEST_F(SimFixture, ProcessesInstallAndAccountFolderFacts) {
    start_default();
    const auto procs = platform->system().processes({true, true});
    std::vector<lp::ProcessInfo> weixin;
    for (const auto& p : procs)
        if (p.name == "Weixin.exe") weixin.push_back(p);
    ASSERT_GE(weixin.size(), 2u);
    // The main process is told apart by its arguments: none of them contains "--type". The result
    // is an iterator into weixin, so that vector must not change while main is in use.
    const auto main = std::find_if(weixin.begin(), weixin.end(), [](const lp::ProcessInfo& p) {
        return std::none_of(p.command_line->begin(), p.command_line->end(),
                            [](const std::string& a) { return a.find("--type") != std::string::npos; });
    });
    // This must be an ASSERT, because main is dereferenced below and an end iterator would be
    // undefined behaviour.
    ASSERT_NE(main, weixin.end());
    // The size check keeps at(1) from throwing on a bare command line, and rfind with position 0
    // is a prefix test. With three processes, two must match, which leaves exactly one main
    // process.
    EXPECT_EQ(std::count_if(weixin.begin(), weixin.end(), [](const lp::ProcessInfo& p) {
                  return p.command_line->size() > 1 && p.command_line->at(1).rfind("--type=", 0) == 0;
              }),
              static_cast<long>(weixin.size()) - 1);
    EXPECT_TRUE(platform->system().pid_alive(main->pid));

    // The mmkv.empty() condition keeps the first matching path and ignores later ones.
    std::string mmkv;
    for (const auto& f : platform->system().mapped_files(main->pid))
        if (f.find("MMKV") != std::string::npos && mmkv.empty()) mmkv = f;
    EXPECT_EQ(mmkv, "C:\\Users\\demo\\Documents\\xwechat_files\\wxid_demo0001\\db_storage\\MMKV\\mmkv.default");

    const auto install = platform->system().registry_string(lp::RegistryHive::CurrentUser, "Software\\Tencent\\Weixin", "InstallPath");
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ(platform->system().file_version(*install + "\\Weixin.exe"), (lp::FileVersion{4, 1, 8, 0}));
    EXPECT_EQ(main->executable_path, *install + "\\Weixin.exe");
    // The five fields are running, logged in, UI exposed, offline and version; nullopt leaves a
    // field as it is. The same path must then report the new version, so the version is looked up
    // on each call.
    desktop->set({std::nullopt, std::nullopt, std::nullopt, std::nullopt, lp::FileVersion{4, 1, 7, 99}});
    EXPECT_EQ(platform->system().file_version(*install + "\\Weixin.exe"), (lp::FileVersion{4, 1, 7, 99}));
}

struct StateCase {
    const char* what;
    bool running, logged_in, ui_exposed;
    const char* uia_class;  // class of the WeChat window seen through UI Automation; "" = none
    bool has_children;
};

// Each case finds the window by its window class, which is the same in every running state, then
// looks at that handle through UI Automation, where the class and the children depend on the
// state.
TEST_F(SimFixture, WindowsOfEachClientState) {
    const StateCase cases[] = {
        {"logged in", true, true, true, "mmui::MainWindow", true},
        {"login window only", true, false, true, "mmui::LoginWindow", true},
        {"UI not exposed", true, true, false, "Qt51514QWindowIcon", false},
        {"not running", false, false, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting over in each round keeps the state set for one case out of the next.
        start_default();
        desktop->set({c.running, c.logged_in, c.ui_exposed, std::nullopt, std::nullopt});
        std::vector<lp::WindowInfo> qt;
        for (const auto& w : platform->windows().top_level_windows())
            if (w.class_name == "Qt51514QWindowIcon") qt.push_back(w);
        // This tests the first character, so "" means no window is expected, and the rest of the
        // round, which needs one, is skipped.
        if (!*c.uia_class) {
            EXPECT_TRUE(qt.empty());
            EXPECT_TRUE(platform->system().processes({}).size() < 5);
            continue;
        }
        // ASSERT because qt[0] is read next; it also rules out a second window of the same class.
        ASSERT_EQ(qt.size(), 1u);
        EXPECT_EQ(qt[0].title, "微信");
        const auto element = platform->elements().element_from_window(qt[0].handle);
        ASSERT_TRUE(element.has_value());
        EXPECT_EQ(element->class_name, c.uia_class);
        EXPECT_EQ(platform->elements().find(element->node, children(lp::Query{})).empty(), !c.has_children);
    }
}

TEST_F(SimFixture, OfflineShowsTheNetworkButtonAndHoldsSends) {
    start_default();
    desktop->set({std::nullopt, std::nullopt, std::nullopt, true, std::nullopt});
    EXPECT_EQ(one(main_window().node, q(ControlType::Button, "当前网络不可用")).name, "当前网络不可用");
    open_by_search("张三");
    // No element is named here, so the text reaches the chat only because opening it left the
    // focus in its input field.
    platform->input().type_text("离线消息");
    platform->input().press_key("enter");
    // Offline, the message still enters the transcript, but marked as failed.
    EXPECT_EQ(desktop->transcript("张三").back()["failed"], true);
    EXPECT_EQ(desktop->state()["offline"], true);
}

TEST_F(SimFixture, KillingWeChatAndStartingItWithNarratorExposesTheUi) {
    start_default();
    // Exposure is switched off first, so the true value seen after the restart must come from
    // Narrator.
    desktop->set({std::nullopt, std::nullopt, false, std::nullopt, std::nullopt});
    const auto taskkill = platform->system().run_command({"taskkill", "/F", "/IM", "Weixin.exe"}, 10);
    EXPECT_EQ(taskkill.exit_code, 0);
    // taskkill exits with 128 when no process has the given image name.
    EXPECT_EQ(platform->system().run_command({"taskkill", "/F", "/IM", "WeChat.exe"}, 10).exit_code, 128);
    EXPECT_EQ(desktop->state()["running"], false);

    // Narrator has to be running before the login completes, since exposure is settled then.
    platform->system().start_process({"Narrator.exe"});
    const auto install = *platform->system().registry_string(lp::RegistryHive::CurrentUser, "Software\\Tencent\\Weixin", "InstallPath");
    platform->system().start_process({install + "\\Weixin.exe"});
    auto state = desktop->state();
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["logged_in"], false);
    EXPECT_EQ(state["ui_exposed"], true);
    // The user confirms the login on the login window.
    const auto login = one(platform->elements().root().node, children(q(ControlType::Window, std::nullopt, "mmui::LoginWindow")));
    click(one(login.node, q(ControlType::Button, "进入微信")));
    // The two waits bracket the login time: not done after one second, done after two.
    wait(1.0);
    EXPECT_EQ(desktop->state()["logged_in"], false) << "logging in takes a while";
    wait(1.0);
    EXPECT_EQ(desktop->state()["logged_in"], true);
    EXPECT_EQ(main_window().class_name, "mmui::MainWindow");
    EXPECT_THROW(platform->system().start_process({"C:\\nowhere\\tool.exe"}), lp::PlatformError);
}

TEST_F(SimFixture, WhetherTheUiIsExposedIsDecidedAtLogin) {
    start_default();
    platform->system().run_command({"taskkill", "/F", "/IM", "Weixin.exe"}, 10);
    const auto install = *platform->system().registry_string(lp::RegistryHive::CurrentUser, "Software\\Tencent\\Weixin", "InstallPath");
    platform->system().start_process({install + "\\Weixin.exe"});
    // Without Narrator the restarted client reports its UI as not exposed, which is the baseline
    // for the change below.
    EXPECT_EQ(desktop->state()["ui_exposed"], false);
    // Narrator comes up after WeChat started but before the user logs in (Enter on the login window).
    platform->system().start_process({"Narrator.exe"});
    platform->input().press_key("enter");
    wait(2.0);
    EXPECT_EQ(desktop->state()["logged_in"], true);
    EXPECT_EQ(desktop->state()["ui_exposed"], true);

    // Started and logged in without Narrator: starting it afterwards does not help.
    platform->system().kill_image("Narrator.exe");
    // Narrator is killed before WeChat is started again; if it were still running, this login
    // would expose the UI as well.
    platform->system().kill_image("Weixin.exe");
    platform->system().start_process({install + "\\Weixin.exe"});
    platform->input().press_key("enter");
    wait(2.0);
    platform->system().start_process({"Narrator.exe"});
    EXPECT_EQ(desktop->state()["logged_in"], true);
    EXPECT_EQ(desktop->state()["ui_exposed"], false);
}

TEST_F(SimFixture, TheTaskBarStaysInFrontOfWeChat) {
    // Top 300 plus height 780 puts the window's bottom edge at 1080, so a click at y = 1060 falls
    // inside both the window and the task bar.
    start(wechat_sim::load_scenario(R"({"window": {"top": 300, "height": 780}})", clock.now()));
    const auto main = main_window();
    click(main);  // WeChat comes to the front ...
    EXPECT_EQ(platform->windows().top_level_windows().front().class_name, "Shell_TrayWnd");  // ... behind the task bar
    platform->input().click({main.rect.left + 300, 1060});  // where both are: the task bar takes it
    // The click took the foreground away from WeChat, although the point lies within its window.
    EXPECT_EQ(desktop->snapshot().foreground, 0u);
}

TEST_F(SimFixture, ScenarioErrorsNameTheField) {
    // Each pair holds a scenario and a fragment its error must contain: usually the path of the
    // bad field, with list indexes, but just "JSON" for text that does not parse.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"chats": [{"name": "甲", "history": [{"from": "friend"}]}]})", "chats[0].history[0].from"},
        {R"({"install": {"version": "4.1"}})", "install.version"},
        {R"({"chats": [{"name": "群", "group": true, "history": [{"text": "hi"}]}]})", "chats[0].history[0].sender"},
        {R"({"colour": 1})", ".colour"},
        {"[", "JSON"},
        {R"({"latency": {"search": -1}})", "latency.search"},
        {R"({"latency": {"typing": 1}})", "latency.typing"},
        {R"({"busy": {"vanish_every": 1.5}})", "busy.vanish_every"},
        {R"({"busy": {"read_delay": "slow"}})", "busy.read_delay"},
    };
    for (const auto& [text, field] : cases) {
        try {
            wechat_sim::load_scenario(text, 0);
            // Reached only when loading did not throw. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const wechat_sim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace sim_test
