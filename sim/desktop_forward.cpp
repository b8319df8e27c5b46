// Forwarding mini-programs: a chat's history window (tabs, records, their menu), the send-to
// picker (微信发送给) that sends a card to the chats ticked, the mini-program's own window (a page
// that takes its time to load, its capsule and menu), and short links that WeChat resolves into
// cards a moment after they were sent.
#include "desktop.h"

#include <algorithm>
#include <limits>

namespace wechat_sim {

namespace {

bool has(const std::vector<std::string>& mods, const char* m) {
    return std::find(mods.begin(), mods.end(), m) != mods.end();
}

}  // namespace

lp::WindowHandle SimDesktop::new_window_handle() {
    return 0x30A00 + 0x100 * static_cast<lp::WindowHandle>(++world_.windows_opened);
}

void SimDesktop::resolve_short_link(const std::string& /*chat*/, Message& message) {
    if (message.kind != MessageKind::Text) return;
    const MiniProgram* mp = world_.find_mini_program_by_link(message.text);
    if (!mp) return;  // an unknown link stays text
    message.app = mp->app;
    message.card_at = moment() + world_.latency.shortlink_card;
    later(world_.latency.shortlink_card, [] {});  // the records change then
}

// "聊天记录" in the chat's tool bar: WeChat keeps one history window; opening it for another chat
// replaces it.
void SimDesktop::open_history(const std::string& chat) {
    later(world_.latency.window_open, [this, chat] {
        if (!world_.install.logged_in || !world_.find_chat(chat)) return;
        if (world_.history && world_.history->chat != chat) destroy_window(world_.history->window.handle);
        if (!world_.history) {
            HistoryWindowState h;
            h.window.handle = new_window_handle();
            h.window.rect = cascade_rect(world_, HISTORY_WIDTH, HISTORY_HEIGHT);
            h.chat = chat;
            world_.history = h;
            shown_window(world_.history->window);
        }
        world_.history->window.visible = true;
        world_.history->window.minimized = false;
        focus_window(world_.history->window.handle);
        world_.focus = Focus::None;
        changed();
    });
}

// A click selects a record; a double click opens it (a mini-program card or a resolved short
// link opens the mini-program; other records are not modelled and open nothing).
void SimDesktop::history_record(std::int64_t id, int clicks) {
    if (!world_.history) return;
    world_.history->selected = id;
    if (clicks >= 2) open_record(id);
}

void SimDesktop::open_record(std::int64_t id) {
    const Message* m = world_.find_message(id);
    if (!m || !m->opens_miniprogram(moment())) return;
    std::string title = m->text;
    if (m->kind != MessageKind::MiniProgram) {
        const MiniProgram* mp = world_.find_mini_program(m->app);
        title = mp ? mp->title : m->app;
    }
    const std::string app = m->app;
    later(world_.latency.window_open, [this, app, title] { open_miniprogram(app, title); });
}

void SimDesktop::history_menu_command(const std::string& title) {
    if (!world_.history || !world_.history->menu) return;
    const std::int64_t id = world_.history->menu->message_id;
    world_.history->menu.reset();
    const Message* m = world_.find_message(id);
    if (!m || title != "转发...") return;  // 收藏, 定位到聊天位置, 删除: not modelled, the menu closes
    // Only cards (and resolved links) are forwarded as cards; other records are not modelled.
    if (!m->opens_miniprogram(moment())) return;
    std::string card = m->text;
    if (m->kind != MessageKind::MiniProgram) {
        const MiniProgram* mp = world_.find_mini_program(m->app);
        card = mp ? mp->title : m->app;
    }
    const std::string app = m->app;
    later(world_.latency.window_open, [this, app, card] { open_picker(app, card, false); });
}

// The picker opens with its search box focused, listing the recent chats. A nested one sits in
// the mini-program's window; a top-level one is a window of its own, in front.
void SimDesktop::open_picker(const std::string& app, const std::string& title, bool nested) {
    if (!world_.install.logged_in) return;
    if (nested && !world_.mini) return;
    if (world_.picker) {
        if (!world_.picker->nested) destroy_window(world_.picker->window.handle);
        world_.picker.reset();
    }
    PickerState p;
    p.nested = nested;
    p.app = app;
    p.title = title;
    if (!nested) {
        p.window.handle = new_window_handle();
        const lp::Rect main = main_window_rect(world_);
        const int left = main.left + (main.width() - PICKER_WIDTH) / 2;
        const int top = main.top + (main.height() - PICKER_HEIGHT) / 2;
        p.window.rect = {left, top, left + PICKER_WIDTH, top + PICKER_HEIGHT};
    }
    world_.picker = p;
    if (!nested) shown_window(world_.picker->window);
    focus_window(nested ? world_.mini->window.handle : world_.picker->window.handle);
    world_.focus = Focus::PickerSearch;
    world_.select_all = false;
    changed();
}

void SimDesktop::toggle_picker_row(const std::string& name) {
    if (!world_.picker) return;
    auto& checked = world_.picker->checked;
    const auto it = std::find(checked.begin(), checked.end(), name);
    if (it == checked.end()) checked.push_back(name);
    else checked.erase(it);
}

// "发送": the card goes to every chat ticked and the picker closes; with none ticked the button
// does nothing.
void SimDesktop::picker_send() {
    if (!world_.picker || world_.picker->checked.empty()) return;
    const PickerState p = *world_.picker;
    if (p.nested) {
        world_.picker.reset();
        world_.focus = Focus::None;
    } else {
        destroy_window(p.window.handle);
    }
    for (const std::string& name : p.checked) {
        Message m = new_message(MessageFrom::Self, world_.account.nickname, MessageKind::MiniProgram, p.title);
        m.app = p.app;
        m.failed = world_.install.offline;
        if (name == world_.open_chat) world_.message_view_top.reset();
        world_.add_message(name, std::move(m));
    }
}

void SimDesktop::picker_search_changed() {
    if (!world_.picker) return;
    if (world_.picker->search_text.empty()) {
        world_.picker->search_shown.clear();
        return;
    }
    later(world_.latency.search, [this] {
        if (world_.picker) world_.picker->search_shown = world_.picker->search_text;
    });
}

// WeChat keeps one mini-program window: the same mini-program comes to the front as it is,
// another replaces it. The page is drawn after the mini-program's load time (never for a
// negative one); until then the window is a small splash.
void SimDesktop::open_miniprogram(const std::string& app, const std::string& title) {
    if (!world_.install.logged_in) return;
    if (world_.mini && world_.mini->app != app) destroy_window(world_.mini->window.handle);
    if (!world_.mini) {
        MiniProgramWindowState m;
        m.window.handle = new_window_handle();
        m.app = app;
        m.title = title;
        const MiniProgram* mp = world_.find_mini_program(app);
        const double load = mp ? mp->load : 1.5;
        m.loaded_at = load < 0 ? std::numeric_limits<double>::infinity() : moment() + load;
        // Beside the main window's right edge, kept on the screen.
        const lp::Rect main = main_window_rect(world_);
        const int left = std::clamp(main.right + 10, 0, std::max(0, world_.screen.width - MINI_WIDTH));
        const int top = std::clamp(main.top, 0, std::max(0, world_.screen.height - world_.taskbar_height - MINI_HEIGHT));
        m.window.rect = {left, top, left + MINI_SPLASH_WIDTH, top + MINI_SPLASH_HEIGHT};
        world_.mini = m;
        if (load >= 0) {
            const lp::WindowHandle handle = m.window.handle;
            later(load, [this, handle, left, top] {
                if (world_.mini && world_.mini->window.handle == handle)
                    world_.mini->window.rect = {left, top, left + MINI_WIDTH, top + MINI_HEIGHT};
            });
        }
    }
    world_.mini->window.visible = true;
    world_.mini->window.minimized = false;
    focus_window(world_.mini->window.handle);
    world_.focus = Focus::None;
    changed();
}

void SimDesktop::mini_menu_item(const std::string& title) {
    if (!world_.mini) return;
    world_.mini->menu_open = false;
    if (title == "转发给朋友") {
        const std::string app = world_.mini->app, card = world_.mini->title;
        later(world_.latency.window_open, [this, app, card] { open_picker(app, card, true); });
    } else if (title == "重新进入小程序") {
        const std::string app = world_.mini->app, card = world_.mini->title;
        destroy_window(world_.mini->window.handle);
        later(world_.latency.window_open, [this, app, card] { open_miniprogram(app, card); });
    }
}

OtherWindow* SimDesktop::other(lp::WindowHandle window) {
    for (OtherWindow& o : world_.other_windows)
        if (!o.closed && o.window.handle == window) return &o;
    return nullptr;
}

bool SimDesktop::forward_window_key(const std::vector<std::string>& mods, const std::string& key) {
    const lp::WindowHandle front = world_.foreground;
    const bool alt_f4 = has(mods, "alt") && key == "f4";
    const bool picker_front = world_.picker && ((!world_.picker->nested && front == world_.picker->window.handle) ||
                                                (world_.picker->nested && world_.mini && front == world_.mini->window.handle));
    if (world_.history && front == world_.history->window.handle) {
        if (!world_.install.ui_exposed) return true;
        if (world_.history->menu) {  // the record's menu holds the keyboard
            if (key == "esc" || alt_f4) world_.history->menu.reset();
            return true;
        }
        if (key == "esc" || alt_f4) destroy_window(front);
        else if (key == "enter" && mods.empty() && world_.history->selected) open_record(world_.history->selected);
        return true;  // Page Up and the arrows scroll the records (not modelled: they all fit)
    }
    if (picker_front) {
        if (world_.picker->nested && alt_f4) {
            destroy_window(front);  // Alt+F4 closes the mini-program's window, picker and all
            return true;
        }
        if (key == "esc" || alt_f4) {
            if (world_.picker->nested) world_.picker.reset();
            else destroy_window(front);
            world_.focus = Focus::None;
            return true;
        }
        if (world_.focus == Focus::PickerSearch) {
            const std::string before = world_.picker->search_text;
            edit_key(world_.picker->search_text, mods, key);
            if (world_.picker && world_.picker->search_text != before) picker_search_changed();
        }
        return true;
    }
    if (world_.mini && front == world_.mini->window.handle) {
        if (alt_f4) destroy_window(front);
        else if (key == "esc") world_.mini->menu_open = false;
        return true;
    }
    return false;
}

}  // namespace wechat_sim
