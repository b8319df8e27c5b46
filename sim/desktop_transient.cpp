// WeChat's windows that come and go by themselves: an incoming voice or video call in front with
// the keyboard, the logout when the account logs in on another device, the "N条新消息" button of
// a scrolled-up chat, and the taskbar's notification area with WeChat's icon and hover window.
#include "desktop.h"

#include <algorithm>
#include <cmath>

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;

bool inside(const lp::Rect& r, lp::Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

const char* const LOGIN_ELSEWHERE_NOTICE = "你的微信已在其他设备登录，当前设备已退出登录。如非本人操作，请尽快修改密码。";

lp::Rect call_window_rect(const World& world) {
    // WeChat rings at the bottom right of the work area, above the task bar.
    const lp::Rect wa = work_area(world);
    return {wa.right - CALL_WINDOW_WIDTH - 16, wa.bottom - CALL_WINDOW_HEIGHT - 16, wa.right - 16, wa.bottom - 16};
}

lp::Rect tray_button_rect(const World& world) {
    const int top = world.screen.height - world.taskbar_height;
    return {world.screen.width - 300, top + 4, world.screen.width - 268, world.screen.height - 4};
}

lp::Rect tray_overflow_rect(const World& world) {
    const lp::Rect b = tray_button_rect(world);
    const int bottom = world.screen.height - world.taskbar_height - 12;
    return {b.left - 84, bottom - 112, b.left + 116, bottom};
}

lp::Rect tray_icon_rect(const World& world) {
    const lp::Rect o = tray_overflow_rect(world);
    return {o.left + 12, o.top + 12, o.left + 52, o.top + 52};
}

std::vector<const Chat*> tray_hover_chats(const World& world) {
    std::vector<const Chat*> out;
    for (const Chat* c : world.session_chats())
        if (c->unread > 0 && !c->muted && out.size() < 5) out.push_back(c);
    return out;
}

lp::Rect tray_hover_rect(const World& world) {
    const lp::Rect o = tray_overflow_rect(world);
    const int height = 48 + 56 * static_cast<int>(tray_hover_chats(world).size()) + 40;
    return {o.left - 60, o.top - 8 - height, o.left + 220, o.top - 8};
}

void SimDesktop::spawn_call(const std::string& chat, bool video, double ring) {
    if (!world_.install.running || !world_.install.logged_in) return;
    if (world_.call) return;  // WeChat shows one call at a time: a second caller gets 忙线
    CallWindowState c;
    c.chat = chat;
    c.video = video;
    c.window.handle = new_window_handle();
    c.window.rect = call_window_rect(world_);
    c.window.topmost = true;
    c.until = moment() + ring;
    world_.call = c;
    // WeChat brings the ringing window in front and gives it the keyboard.
    if (!world_.desktop_locked) focus_window(c.window.handle);
    later(ring, [] {});  // it stops ringing then
    changed();
}

void SimDesktop::incoming_call(const std::string& chat, bool video, double ring) {
    Lock lock(mu_);
    sync();
    if (chat.empty()) throw ControlError("--chat 不能为空");
    if (ring <= 0) throw ControlError("--ring 必须大于 0");
    if (!world_.install.running || !world_.install.logged_in) throw ControlError("微信未登录，没有来电");
    if (world_.call) throw ControlError("已有一个通话窗口");
    const Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    if (c->group) throw ControlError("群聊的来电不在模拟范围内: " + chat);
    spawn_call(chat, video, ring);
}

void SimDesktop::answer_call() {
    if (!world_.call || world_.call->answered) return;
    world_.call->answered = true;
    world_.call->until = 0;  // the call's window stays until hung up
}

void SimDesktop::hang_up() {
    if (world_.call) destroy_window(world_.call->window.handle);
}

void SimDesktop::log_out_elsewhere() {
    if (!world_.install.running || !world_.install.logged_in) return;
    world_.install.logged_in = false;
    world_.open_chat.reset();
    world_.menu.reset();
    world_.search_text.clear();
    world_.search_shown.clear();
    close_independent_windows();
    world_.login_window = WindowState{};
    world_.login_notice = LOGIN_ELSEWHERE_NOTICE;
    // The main window is gone; WeChat shows its login window with the notice, in front.
    request_foreground(login_window_handle(world_));
    changed();
}

void SimDesktop::logout_elsewhere() {
    Lock lock(mu_);
    sync();
    if (!world_.install.running || !world_.install.logged_in) throw ControlError("微信未登录，无法被其他设备挤下线");
    log_out_elsewhere();
}

void SimDesktop::transients_due() {
    const double now = clock_.now();
    if (world_.logout_elsewhere_at > 0 && now >= world_.logout_elsewhere_at) {
        world_.logout_elsewhere_at = 0;
        log_out_elsewhere();
    }
    if (world_.call && !world_.call->answered && now >= world_.call->until) {
        destroy_window(world_.call->window.handle);  // the caller gave up
        changed();
    }
    const IncomingCalls& ic = world_.incoming_calls;
    if (ic.every <= 0 || !world_.install.running || !world_.install.logged_in) return;
    if (next_call_at_ <= 0) next_call_at_ = now + -std::log(1.0 - draw()) * ic.every;
    while (now >= next_call_at_) {
        const double at = next_call_at_;
        next_call_at_ += -std::log(1.0 - draw()) * ic.every;
        std::vector<std::string> callers = ic.from;
        if (callers.empty())
            for (const Chat& c : world_.chats)
                if (!c.group && c.folder.empty() && c.name != "文件传输助手") callers.push_back(c.name);
        if (callers.empty() || at + ic.ring <= now) continue;
        const std::size_t i = std::min(callers.size() - 1, static_cast<std::size_t>(draw() * callers.size()));
        const bool video = draw() < ic.video_chance;
        const double ring = at + ic.ring - now;
        spawn_call(callers[i], video, ring);
    }
}

bool SimDesktop::call_window_key(const std::vector<std::string>& mods, const std::string& key) {
    if (!world_.call || world_.foreground != world_.call->window.handle) return false;
    // The call's window takes the keyboard: a paste or Alt+S meant for a chat does nothing here;
    // Alt+F4 hangs up (declines a ringing call).
    if (std::find(mods.begin(), mods.end(), "alt") != mods.end() && key == "f4") hang_up();
    return true;
}

void SimDesktop::tray_click(const SimElement& e) {
    if (e.action == Action::TrayOverflow) {
        world_.tray.overflow_open = !world_.tray.overflow_open;
        if (!world_.tray.overflow_open) world_.tray.hover_open = false;
    } else if (e.action == Action::TrayIcon) {
        // A click on WeChat's icon: its window comes back, shown and in front.
        world_.tray.overflow_open = false;
        world_.tray.hover_open = false;
        if (!world_.install.running) return;
        WindowState& w = world_.install.logged_in ? world_.main_window : world_.login_window;
        w.visible = true;
        w.minimized = false;
        shown_window(w);
        focus_window(world_.install.logged_in ? main_window_handle(world_) : login_window_handle(world_));
    }
    changed();
}

void SimDesktop::tray_icon_hovered() {
    // WeChat's icon in the overflow window notices the cursor once it moves on it; its hover
    // window lists the chats with unread messages (none: it does not show).
    const lp::Rect icon = tray_icon_rect(world_);
    const bool on_icon = world_.tray.overflow_open && world_.install.running && inside(icon, world_.cursor);
    if (!on_icon) {
        world_.tray.moves_on_icon = 0;
        const lp::Rect hover = tray_hover_rect(world_);
        if (world_.tray.hover_open && !inside(hover, world_.cursor)) world_.tray.hover_open = false, changed();
        return;
    }
    if (++world_.tray.moves_on_icon >= 2 && !world_.tray.hover_open && world_.install.logged_in &&
        world_.total_unread() > 0) {
        world_.tray.hover_open = true;
        changed();
    }
}

}  // namespace wechat_sim
