// Windows, processes, the registry, commands and the screen of the simulated machine.
#include "desktop.h"

#include <QString>

#include <algorithm>
#include <functional>

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Sits below the 0x7F000000 threshold in pid_alive, so that method has to test for it before the
// threshold check. start_process hands out this same pid and processes lists it.
constexpr lp::ProcessId NARRATOR_PID = 0x7E000010u;

// Windows treats image names, paths and registry names without regard to case, so the comparisons
// with caller input in this code go through here. Beyond case nothing is normalised: a forward
// slash does not equal a backslash.
bool same_text_ci(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Cuts after the last separator of either kind, so "C:/a\b.exe" gives "b.exe". A bare name comes
// back whole, and a path that ends in a separator gives an empty string.
std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// start_process and file_version compare caller paths with this exact join, so a path spelled
// differently, other than in case, is not taken for the installed client.
std::string exe_path(const World& w, const char* image) {
    return w.install.install_path + "\\" + image;
}

}  // namespace

// Takes no lock itself; callers hold mu_ already, and a std::mutex must not be locked twice by one
// thread.
std::vector<TopWindow> SimDesktop::windows() const { return top_windows(world_, z_order_); }

// Maps a handle to the mutable state behind it, or null if that window does not exist at present.
// It does not lock, and the pointer reaches into world_, several times into an optional member, so
// use it under mu_ and drop it once the window may have been closed or reset.
WindowState* SimDesktop::window_state(lp::WindowHandle window) {
    for (OtherWindow& o : world_.other_windows)
        if (!o.closed && o.window.handle == window) return &o.window;
    // Windows of other programs were matched above, so they resolve while WeChat is stopped.
    // Handle 0 is turned away here so that it cannot match a WeChat window below.
    if (!world_.install.running || window == 0) return nullptr;
    // The main and login windows exclude each other: the main handle resolves while logged in, the
    // login handle while logged out. Code that changes logged_in must do so before it looks up the
    // new window.
    if (world_.install.logged_in && window == main_window_handle(world_)) return &world_.main_window;
    if (!world_.install.logged_in && window == login_window_handle(world_)) return &world_.login_window;
    if (world_.install.logged_in && world_.add_friend && window == world_.add_friend->window.handle)
        return &world_.add_friend->window;
    if (world_.install.logged_in && world_.verify && window == world_.verify->window.handle)
        return &world_.verify->window;
    if (ChatWindowState* c = world_.chat_window(window); c && world_.install.logged_in) return &c->window;
    if (world_.install.logged_in && world_.history && window == world_.history->window.handle)
        return &world_.history->window;
    // A nested picker is skipped, so its handle does not resolve through this branch.
    if (world_.install.logged_in && world_.picker && !world_.picker->nested && window == world_.picker->window.handle)
        return &world_.picker->window;
    if (world_.install.logged_in && world_.mini && window == world_.mini->window.handle) return &world_.mini->window;
    if (world_.install.logged_in && world_.call && window == world_.call->window.handle) return &world_.call->window;
    return nullptr;
}

std::vector<lp::WindowInfo> SimDesktop::top_level_windows() {
    Lock lock(mu_);
    sync();
    std::vector<lp::WindowInfo> out;
    for (const TopWindow& w : windows()) out.push_back({w.handle, w.win32_class, w.title, w.pid, w.visible});
    return out;
}

// Returns the first match in the order of windows(), or 0 if there is none. Class and title must
// match exactly, case included, and no title means any title. Visibility is not checked, so a
// hidden window can be found.
lp::WindowHandle SimDesktop::find_window(const std::string& class_name, const std::optional<std::string>& title) {
    Lock lock(mu_);
    for (const TopWindow& w : windows())
        if (w.win32_class == class_name && (!title || *title == w.title)) return w.handle;
    return 0;
}

// nullopt means there is no such window, while a listed window without a WindowState yields an
// empty rectangle. The taskbar is handled first because its rectangle comes from the screen size
// and taskbar height: a 1080 high screen with a 40 high taskbar gives top 1040.
std::optional<lp::Rect> SimDesktop::window_rect(lp::WindowHandle window) {
    Lock lock(mu_);
    for (const TopWindow& w : windows()) {
        if (w.handle != window) continue;
        if (window == TASKBAR_HANDLE)
            return lp::Rect{0, world_.screen.height - world_.taskbar_height, world_.screen.width, world_.screen.height};
        const WindowState* s = window_state(window);
        if (!s) return lp::Rect{0, 0, 0, 0};
        // Windows parks minimized windows far off screen at -32000, and this is a 160 by 28
        // rectangle there. The real rectangle stays untouched in s->rect for a later restore.
        if (s->minimized) return lp::Rect{-32000, -32000, -31840, -31972};
        if (window == main_window_handle(world_)) return main_window_rect(world_);
        if (window == login_window_handle(world_)) return login_window_rect(world_);
        return s->rect;
    }
    return std::nullopt;
}

bool SimDesktop::set_window_pos(lp::WindowHandle window, lp::ZOrder z, std::optional<lp::Point> position,
                                std::optional<lp::Size> size) {
    Lock lock(mu_);
    WindowState* s = window_state(window);
    // The taskbar has no WindowState, so the call reports success for it and changes nothing; any
    // other unknown handle fails.
    if (!s) return window == TASKBAR_HANDLE;
    if (z == lp::ZOrder::Topmost) s->topmost = true, request_foreground(window);
    if (z == lp::ZOrder::NoTopmost) s->topmost = false;
    // Moves the corner and keeps the size. The whole rectangle is built from the old values before
    // it is assigned: left 100, right 900 moved to x 300 gives 300 to 1100.
    if (position) s->rect = {position->x, position->y, position->x + s->rect.width(), position->y + s->rect.height()};
    // Runs after the move, so the new size is measured from the new corner when both are given.
    if (size) s->rect.right = s->rect.left + size->width, s->rect.bottom = s->rect.top + size->height;
    // The minimum applies to the main window alone and must follow both changes above, since
    // either the old or the requested size could be too small.
    if (window == main_window_handle(world_)) keep_least_size(s->rect);
    changed();
    return true;
}

// WeChat refuses to be smaller than its least size (WM_GETMINMAXINFO): the window keeps its
// corner and is that large.
void SimDesktop::keep_least_size(lp::Rect& rect) const {
    const lp::Size least = min_main_size(world_);
    rect.right = rect.left + std::max(rect.width(), least.width);
    rect.bottom = rect.top + std::max(rect.height(), least.height);
}

// Replaces the whole rectangle and ends the maximized state, but leaves visible and minimized as
// they were. Unlike set_window_pos and show_window it returns false for the taskbar.
bool SimDesktop::move_window(lp::WindowHandle window, const lp::Rect& to, bool /*repaint*/) {
    Lock lock(mu_);
    WindowState* s = window_state(window);
    if (!s) return false;
    s->rect = to;
    if (window == main_window_handle(world_)) keep_least_size(s->rect);
    s->maximized = false;
    changed();
    return true;
}

bool SimDesktop::show_window(lp::WindowHandle window, lp::ShowCommand command) {
    Lock lock(mu_);
    WindowState* s = window_state(window);
    if (!s) return window == TASKBAR_HANDLE;
    // Returned at the end as ShowWindow does: the visibility before the call, not success. A
    // minimized window counts as visible here, which is why was_shown is tracked separately.
    const bool was_visible = s->visible;
    const bool was_shown = s->visible && !s->minimized;
    switch (command) {
    case lp::ShowCommand::Hide: s->visible = false; break;
    case lp::ShowCommand::ShowNormal:
    case lp::ShowCommand::Restore: s->visible = true, s->minimized = false, s->maximized = false; break;
    // Show leaves minimized alone, so a minimized window stays minimized and does not ask for the
    // foreground below.
    case lp::ShowCommand::Show: s->visible = true; break;
    case lp::ShowCommand::ShowMinimized:
    case lp::ShowCommand::Minimize: s->visible = true, s->minimized = true; break;
    case lp::ShowCommand::Maximize: s->visible = true, s->minimized = false, s->maximized = true; break;
    }
    if (s->visible && !s->minimized && command != lp::ShowCommand::Minimize) request_foreground(window);
    // shown_window runs on the change from hidden or minimized to shown, so repeating Restore on a
    // window already on screen does not trigger it again.
    if (!was_shown && s->visible && !s->minimized) shown_window(*s);
    // Both menus belong to the main window, so they must not outlive its disappearance, whichever
    // command caused it.
    if (!world_.main_window_shown()) world_.menu.reset(), world_.quick_menu.reset();
    changed();
    return was_visible;
}

// Searches windows() instead of window_state, because the taskbar is a real window without a
// WindowState.
bool SimDesktop::is_window(lp::WindowHandle window) {
    Lock lock(mu_);
    const auto all = windows();
    return std::any_of(all.begin(), all.end(), [&](const TopWindow& w) { return w.handle == window; });
}

bool SimDesktop::is_iconic(lp::WindowHandle window) {
    Lock lock(mu_);
    const WindowState* s = window_state(window);
    return s && s->minimized;
}

void SimDesktop::send_syscommand(lp::WindowHandle window, lp::SysCommand command) {
    Lock lock(mu_);
    WindowState* s = window_state(window);
    if (!s) return;
    const bool was_shown = s->visible && !s->minimized;
    // destroy_window gets the first chance at a close. When it returns true the method leaves at
    // once, because s pointed at the state of a window that is now gone.
    if (command == lp::SysCommand::Close && destroy_window(window)) return;
    switch (command) {
    // Reached when destroy_window declined. Closing the login window ends the client, while any
    // other window left here is hidden and keeps its state.
    case lp::SysCommand::Close:
        if (window == login_window_handle(world_)) stop_wechat();
        else s->visible = false;  // WeChat's main window only hides
        break;
    case lp::SysCommand::Minimize: s->minimized = true; break;
    case lp::SysCommand::Maximize: s->visible = true, s->minimized = false, s->maximized = true; break;
    case lp::SysCommand::Restore: s->visible = true, s->minimized = false, s->maximized = false; break;
    }
    if (s->visible && !s->minimized) request_foreground(window);
    if (!was_shown && s->visible && !s->minimized) shown_window(*s);
    if (!world_.main_window_shown()) world_.menu.reset(), world_.quick_menu.reset();
    changed();
}

lp::Size SimDesktop::screen_size() {
    Lock lock(mu_);
    return world_.screen;
}

lp::Rect SimDesktop::work_area() {
    Lock lock(mu_);
    // The qualifier is needed: inside the class the plain name would find this member, which takes
    // no arguments, instead of the free function.
    return wechat_sim::work_area(world_);
}

namespace {

// Each side is clamped at 0, otherwise two negative gaps would multiply into a positive area. For
// example, x ranges 0 to 100 and 80 to 200 with a shared height of 50 give 20 * 50 = 1000.
long long overlap(const lp::Rect& a, const lp::Rect& b) {
    const long long w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
    const long long h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
    return w * h;
}

// How far the rectangle's centre is from the monitor (0 inside it).
long long distance(const lp::Rect& window, const lp::Rect& monitor) {
    // The result is a squared distance, which orders the monitors the same way without a root.
    // Right and bottom are exclusive, hence the + 1: on a monitor spanning 0 to 1920, x = 1919
    // gives 0, x = 1920 gives 1 and x = 2000 gives 81.
    const int x = (window.left + window.right) / 2, y = (window.top + window.bottom) / 2;
    const long long dx = x < monitor.left ? monitor.left - x : x >= monitor.right ? x - monitor.right + 1 : 0;
    const long long dy = y < monitor.top ? monitor.top - y : y >= monitor.bottom ? y - monitor.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

}  // namespace

// The monitor the window overlaps most, else the nearest (as MONITOR_DEFAULTTONEAREST).
lp::Rect SimDesktop::monitor_work_area(lp::WindowHandle window) {
    // window_rect locks mu_ itself, so it has to be called before the lock below; the other order
    // would lock the mutex twice on one thread.
    const std::optional<lp::Rect> rect = window_rect(window);
    Lock lock(mu_);
    const lp::Rect primary = wechat_sim::work_area(world_);
    // An unknown window or a single monitor settles the answer without any geometry.
    if (!rect || !world_.second_monitor) return primary;
    const World::Monitor& second = *world_.second_monitor;
    const lp::Rect whole{0, 0, world_.screen.width, world_.screen.height};
    const lp::Rect second_area{second.rect.left, second.rect.top, second.rect.right,
                               second.rect.bottom - second.taskbar_height};
    // Overlap is measured against the whole monitors, taskbars included; the work area is used for
    // the result alone. A window lying over a taskbar therefore still counts for that monitor.
    const long long on_primary = overlap(*rect, whole), on_second = overlap(*rect, second.rect);
    if (on_primary != on_second) return on_second > on_primary ? second_area : primary;
    // Reached on equal overlap, including 0 and 0 for a window off both screens, such as a
    // minimized one. The comparison is strict, so a tie in distance goes to the primary monitor.
    return distance(*rect, second.rect) < distance(*rect, whole) ? second_area : primary;
}

lp::Point SimDesktop::cursor_pos() {
    Lock lock(mu_);
    return world_.cursor;
}

bool SimDesktop::input_desktop_locked() {
    Lock lock(mu_);
    return world_.desktop_locked;
}

lp::WindowHandle SimDesktop::foreground_window() {
    Lock lock(mu_);
    sync();
    return world_.foreground;
}

// ---- processes and installation ----------------------------------------------------------

std::vector<lp::ProcessInfo> SimDesktop::processes(const lp::ProcessQuery& query) {
    Lock lock(mu_);
    struct Proc { lp::ProcessId pid; std::string name, path; std::vector<std::string> args; };
    std::vector<Proc> all{{4, "System", "", {}},
                          {EXPLORER_PID, "explorer.exe", "C:\\Windows\\explorer.exe", {}},
                          {1024, "svchost.exe", "C:\\Windows\\System32\\svchost.exe", {"-k", "netsvcs"}}};
    // The client's processes take consecutive pids from the main one: pid + 1 and pid + 2 are
    // helpers and pid + 3 is WeChatAppEx.exe while appex_running_ is set. pid_alive relies on the
    // same numbering, so change both together.
    if (world_.install.running) {
        const lp::ProcessId pid = weixin_main_pid(world_);
        const std::string weixin = exe_path(world_, "Weixin.exe");
        all.push_back({pid, "Weixin.exe", weixin, {}});
        all.push_back({pid + 1, "Weixin.exe", weixin, {"--type=gpu-process", "--lang=zh-CN"}});
        all.push_back({pid + 2, "Weixin.exe", weixin, {"--type=utility", "--utility-sub-type=network.mojom.NetworkService"}});
        if (appex_running_)
            all.push_back({pid + 3, "WeChatAppEx.exe",
                           world_.install.install_path + "\\RadiumWMPF\\runtime\\WeChatAppEx.exe",
                           {"--type=browser", "--wmpf_extra_config=..."}});
    }
    for (const OtherWindow& o : world_.other_windows)
        if (!o.closed) all.push_back({o.pid, o.process, "C:\\Program Files\\" + o.process, {}});
    if (world_.install.narrator_running)
        all.push_back({NARRATOR_PID, "Narrator.exe", "C:\\Windows\\System32\\Narrator.exe", {}});
    std::vector<lp::ProcessInfo> out;
    for (const Proc& p : all) {
        lp::ProcessInfo info;
        info.pid = p.pid;
        info.name = p.name;
        // The System process has neither a readable path nor a readable command line.
        if (query.executable_paths) info.executable_path = p.path;
        if (query.command_lines && p.pid != 4) {
            // The command line is a full argv with the executable path as element zero, even when
            // the process has no further arguments.
            std::vector<std::string> argv{p.path};
            argv.insert(argv.end(), p.args.begin(), p.args.end());
            info.command_line = argv;
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Only the client's main process reports files; its helper pids and all other processes give an
// empty list.
std::vector<std::string> SimDesktop::mapped_files(lp::ProcessId pid) {
    Lock lock(mu_);
    if (!world_.install.running || pid != weixin_main_pid(world_)) return {};
    std::vector<std::string> files{exe_path(world_, "Weixin.exe"), "C:\\Windows\\System32\\ntdll.dll",
                                   exe_path(world_, "Weixin.dll")};
    const std::string root = world_.install.documents + "\\xwechat_files";
    // Logged in, the list holds files inside the account's own folder; before login it holds just
    // a file shared by all users, so a caller cannot derive an account folder from it yet.
    if (world_.install.logged_in) {
        files.push_back(world_.account_folder() + "\\db_storage\\message\\message_0.db-shm");
        files.push_back(world_.account_folder() + "\\db_storage\\MMKV\\mmkv.default");
    } else {
        files.push_back(root + "\\all_users\\config\\global_config");
    }
    files.push_back("C:\\Windows\\Fonts\\msyh.ttc");
    return files;
}

// Has three answers: true, false, and nullopt for a pid this method does not track, such as the
// 0x7E000100 that start_process returns for cmd.
std::optional<bool> SimDesktop::pid_alive(lp::ProcessId pid) {
    Lock lock(mu_);
    if (pid == NARRATOR_PID) return world_.install.narrator_running;
    if (pid == 4 || pid == EXPLORER_PID || pid == 1024) return true;
    if (pid < 0x7F000000u) return std::nullopt;
    const lp::ProcessId main = weixin_main_pid(world_);
    // The upper bound follows the numbering in processes: main through main + 2, or main + 3 while
    // WeChatAppEx runs. The pid of an earlier client run counts as dead once it falls outside this
    // range.
    return world_.install.running && pid >= main && pid <= main + (appex_running_ ? 3 : 2);
}

std::optional<std::string> SimDesktop::registry_string(lp::RegistryHive hive, const std::string& key,
                                                       const std::string& value) {
    Lock lock(mu_);
    // The value exists only under the current user hive and while WeChat is installed; otherwise
    // the answer is the same nullopt as for a missing key.
    if (!world_.install.installed || hive != lp::RegistryHive::CurrentUser) return std::nullopt;
    if (!same_text_ci(key, "Software\\Tencent\\Weixin")) return std::nullopt;
    if (same_text_ci(value, "InstallPath")) return world_.install.install_path;
    if (same_text_ci(value, "Version")) return std::nullopt;  // WeChat keeps it as a DWORD
    return std::nullopt;
}

std::optional<lp::FileVersion> SimDesktop::file_version(const std::string& path) {
    Lock lock(mu_);
    if (world_.install.installed && same_text_ci(path, exe_path(world_, "Weixin.exe")))
        return world_.install.version;
    return std::nullopt;
}

// Resets the client to a fresh login screen. The caller holds mu_ and has checked that no client
// is running.
void SimDesktop::start_wechat() {
    ++world_.process_generation;
    world_.install.running = true;
    world_.install.logged_in = false;
    // The UI is exposed to UI Automation only when an accessibility client ran before login.
    world_.install.ui_exposed = world_.install.narrator_running;
    // Drops whatever the last run left in the login window, such as a hidden or minimized state.
    world_.login_window = WindowState{};
    // The main window may have been hidden or minimized in the last run; it is made ready here
    // although its handle does not resolve until login.
    world_.main_window.visible = true;
    world_.main_window.minimized = false;
    world_.open_chat.reset();
    world_.search_text.clear();
    world_.search_shown.clear();
    world_.menu.reset();
    close_independent_windows();
    world_.focus = Focus::None;
    world_.session_offset = 0;
    login_pending_ = false;
    appex_running_ = true;
    // Must come after running and logged_in are set, because window_state finds the login window
    // only for a running, logged out client.
    focus_window(login_window_handle(world_));
    changed();
}

// Ends the client as a whole and expects mu_ to be held. logged_in keeps its value, so readers
// have to check running first; start_wechat clears it on the next start.
void SimDesktop::stop_wechat() {
    world_.install.running = false;
    login_pending_ = false;
    effects_.clear();  // what the closed WeChat was about to show never comes
    world_.menu.reset();
    close_independent_windows();
    world_.open_chat.reset();
    world_.focus = Focus::None;
    // The foreground is given up only if the main or login window held it, so another program's
    // window keeps it.
    if (world_.foreground == main_window_handle(world_) || world_.foreground == login_window_handle(world_))
        world_.foreground = 0;
    changed();
}

// Recognises programs by the file name in argv[0] and applies their effect to world_. An empty
// argv or an unknown program throws PlatformError. It locks mu_, so it must not be called with the
// lock held.
lp::ProcessId SimDesktop::start_process(const std::vector<std::string>& argv, const std::string& /*working_dir*/) {
    Lock lock(mu_);
    if (argv.empty()) throw lp::PlatformError("没有要启动的程序");
    const std::string image = base_name(argv[0]);
    if (same_text_ci(image, "Narrator.exe") || same_text_ci(image, "Narrator")) {
        world_.install.narrator_running = true;
        return NARRATOR_PID;
    }
    if (same_text_ci(image, "explorer.exe") || same_text_ci(image, "explorer")) {
        // Opens nothing; the first argument is recorded in shell_opened.
        if (argv.size() > 1) world_.shell_opened.push_back(argv[1]);
        return EXPLORER_PID + 1;
    }
    if (same_text_ci(image, "cmd.exe") || same_text_ci(image, "cmd")) {
        // An argument has to be exactly the program name: "start", "narrator" as separate
        // arguments matches, the single argument "start narrator" does not. Other cmd calls
        // succeed without effect.
        const bool narrator = std::any_of(argv.begin(), argv.end(), [](const std::string& a) {
            return same_text_ci(a, "narrator") || same_text_ci(a, "narrator.exe");
        });
        if (narrator) world_.install.narrator_running = true;
        return 0x7E000100u;
    }
    // Unlike the programs above, the client needs its full installed path. A bare Weixin.exe or a
    // copy elsewhere falls through to the exception.
    if (same_text_ci(image, "Weixin.exe") && world_.install.installed &&
        same_text_ci(argv[0], exe_path(world_, "Weixin.exe"))) {
        if (world_.install.running) {
            // A second start only brings the running client to the front.
            WindowState* s = window_state(world_.install.logged_in ? main_window_handle(world_)
                                                                   : login_window_handle(world_));
            if (s && !(s->visible && !s->minimized)) {
                // maximized is left alone, so a maximized window returns maximized, unlike with
                // ShowNormal or Restore.
                s->visible = true, s->minimized = false;
                shown_window(*s);
            }
            focus_window(world_.install.logged_in ? main_window_handle(world_) : login_window_handle(world_));
            changed();
            // Stands for the second process, which hands over and exits: main + 8 lies outside the
            // main to main + 3 range that pid_alive accepts.
            return weixin_main_pid(world_) + 8;
        }
        start_wechat();
        return weixin_main_pid(world_);
    }
    throw lp::PlatformError("系统找不到指定的文件: " + argv[0]);
}

// Returns whether such a process was running, which run_command turns into the exit code of
// taskkill. Killing Weixin.exe stops the whole client, helpers included, since processes lists
// them only while it runs.
bool SimDesktop::kill_image(const std::string& image_name) {
    Lock lock(mu_);
    if (same_text_ci(image_name, "Weixin.exe")) {
        if (!world_.install.running) return false;
        stop_wechat();
        return true;
    }
    if (same_text_ci(image_name, "WeChatAppEx.exe")) {
        // Read before the flag is cleared, so a second kill returns false. The flag stays off
        // until start_wechat sets it again.
        const bool was = world_.install.running && appex_running_;
        appex_running_ = false;
        return was;
    }
    if (same_text_ci(image_name, "Narrator.exe")) {
        const bool was = world_.install.narrator_running;
        world_.install.narrator_running = false;
        return was;
    }
    return false;  // WeChat.exe (3.x) and anything else: no such process here
}

// Takes no lock of its own, because kill_image and start_process each lock mu_.
lp::CommandResult SimDesktop::run_command(const std::vector<std::string>& argv, double /*timeout_s*/) {
    lp::CommandResult result;
    if (argv.empty()) throw lp::PlatformError("没有要运行的命令");
    const std::string image = base_name(argv[0]);
    if (same_text_ci(image, "taskkill") || same_text_ci(image, "taskkill.exe")) {
        std::string target;
        // The bound i + 1 leaves room for the value after /IM, so a trailing /IM without a name
        // ends in the syntax error below. If /IM is repeated, the last name wins.
        for (std::size_t i = 1; i + 1 < argv.size(); ++i)
            if (same_text_ci(argv[i], "/IM")) target = argv[i + 1];
        if (target.empty()) {
            result.exit_code = 1;
            result.error_output = "错误: 无效语法。\r\n";
            return result;
        }
        if (kill_image(target)) {
            result.exit_code = 0;
            result.output = "成功: 已终止进程 \"" + target + "\"。\r\n";
        } else {
            // 128 is the exit code taskkill gives when no process matches, which lets callers tell
            // it apart from the syntax error's 1.
            result.exit_code = 128;
            result.error_output = "错误: 没有找到进程 \"" + target + "\"。\r\n";
        }
        return result;
    }
    if (same_text_ci(image, "cmd") || same_text_ci(image, "cmd.exe")) {
        start_process(argv, std::string());
        result.exit_code = 0;
        return result;
    }
    result.exit_code = 1;
    result.error_output = "'" + argv[0] + "' 不是内部或外部命令，也不是可运行的程序\r\n或批处理文件。\r\n";
    return result;
}

lp::Image SimDesktop::capture_screen(const lp::Rect& region) {
    Lock lock(mu_);
    sync();
    // Sides worked out wide: a region from INT_MIN to INT_MAX must not wrap around.
    const long long width = static_cast<long long>(region.right) - region.left;
    const long long height = static_cast<long long>(region.bottom) - region.top;
    if (width <= 0 || height <= 0) throw lp::PlatformError("截图区域无效");
    // At most an 8K screen's worth of pixels, so one request cannot hold the simulator for minutes.
    constexpr long long MAX_SIDE = 16384, MAX_PIXELS = 7680LL * 4320;
    // The sides are tested first, so their product stays small. Both limits count: a strip 16384
    // wide may be at most 2025 high, which is exactly 7680 * 4320 pixels.
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
        throw lp::PlatformError("截图区域过大（最多 7680×4320 像素，每边不超过 16384）");
    lp::Image image;
    image.width = region.width();
    image.height = region.height();
    image.bgra.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
    const auto fill = [&](const lp::Rect& r, std::uint32_t rgb) {
        // Clips to the captured region, so elements partly or wholly outside it write nothing out
        // of bounds.
        for (int y = std::max(r.top, region.top); y < std::min(r.bottom, region.bottom); ++y)
            for (int x = std::max(r.left, region.left); x < std::min(r.right, region.right); ++x) {
                // Converts screen coordinates to a byte offset: with the region's corner at 100,
                // 50 and a width of 200, pixel 110, 52 lands at (2 * 200 + 10) * 4 = 1640.
                std::uint8_t* px = &image.bgra[(static_cast<std::size_t>(y - region.top) * image.width +
                                                (x - region.left)) * 4];
                // Bytes go in blue, green, red, alpha order, so 0x2D5A88 is stored as 88, 5A, 2D,
                // FF.
                px[0] = rgb & 0xFF, px[1] = (rgb >> 8) & 0xFF, px[2] = (rgb >> 16) & 0xFF, px[3] = 0xFF;
            }
    };
    fill(region, 0x2D5A88);  // wallpaper
    const Tree& t = tree();
    // Paint back to front: windows in reverse z-order, then every visible element over its parent.
    std::function<void(int)> paint = [&](int i) {
        const SimElement& e = t.nodes[i];
        // Skips the whole subtree, so a visible child of an invisible element is not drawn either.
        if (!e.visible) return;
        // 0 means no fill: types not listed below and texts without a name let their parent show
        // through, but their children are still painted.
        std::uint32_t colour = 0;
        switch (e.type) {
        case lp::ControlType::Window: colour = 0xF5F5F5; break;
        case lp::ControlType::Pane: colour = 0x202020; break;
        case lp::ControlType::ListItem: colour = e.selected ? 0xDEDEDE : 0xEDEDED; break;
        case lp::ControlType::Menu: colour = 0xFFFFFF; break;
        case lp::ControlType::Edit: colour = 0xFFFFFF; break;
        case lp::ControlType::Button:
        case lp::ControlType::Image:
            // Avatars and icons: a colour of their own, stable per name (or per picture).
            colour = static_cast<std::uint32_t>(std::hash<std::string>{}(e.picture.empty() ? e.name + e.class_name
                                                                                           : e.picture)) &
                     0xFFFFFF;
            break;
        case lp::ControlType::Text: colour = e.name.empty() ? 0 : 0x95EC69; break;
        default: break;
        }
        if (colour) fill(e.rect, colour);
        if (!e.picture.empty()) {
            // A picture: an inner square of a second colour of its own, so two avatars of one
            // colour still differ.
            const std::uint32_t inner =
                static_cast<std::uint32_t>(std::hash<std::string>{}(e.picture + "/inner")) & 0xFFFFFF;
            const int w = e.rect.width(), h = e.rect.height();
            // Insets each side by a quarter: a 40 by 40 picture gets its inner square from 10 to
            // 30 in both directions.
            fill({e.rect.left + w / 4, e.rect.top + h / 4, e.rect.right - w / 4, e.rect.bottom - h / 4}, inner | 0x1);
        }
        for (int child : e.children) paint(child);
    };
    // Node 0 is the root and is not painted itself. Its children are stored front to back, so the
    // reverse walk lets the front window cover the rest.
    const auto& top = t.nodes[0].children;
    for (auto it = top.rbegin(); it != top.rend(); ++it) paint(*it);
    return image;
}

std::uint32_t SimDesktop::set_execution_state(std::uint32_t flags) {
    Lock lock(mu_);
    // The continuous bit is kept out of the stored state and added back here, so passing the
    // returned value in again restores the earlier state.
    const std::uint32_t previous = world_.execution_state | lp::EXECUTION_CONTINUOUS;
    // Without the continuous bit a request leaves the stored state unchanged.
    if (flags & lp::EXECUTION_CONTINUOUS) world_.execution_state = flags & ~lp::EXECUTION_CONTINUOUS;
    return previous;
}

std::optional<double> SimDesktop::master_volume() {
    Lock lock(mu_);
    return world_.master_volume;
}

void SimDesktop::set_master_volume(double scalar, bool unmute) {
    Lock lock(mu_);
    // With unmute false an existing mute stays in force, while the volume still changes.
    if (unmute) world_.muted_volume = false;
    // Out of range input is clamped, not refused: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    world_.master_volume = std::clamp(scalar, 0.0, 1.0);
}

}  // namespace wechat_sim
