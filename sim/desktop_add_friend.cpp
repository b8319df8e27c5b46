// Adding friends: the quick-actions menu, the independent 添加朋友 window with its search by
// number, the contact card, and the 申请添加朋友 window that sends the request.
#include "desktop.h"

#include <QString>

#include <algorithm>
#include <iterator>

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;
using Json = nlohmann::ordered_json;

constexpr int QUICK_ACTION_COUNT = static_cast<int>(std::size(QUICK_ACTIONS));

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace

void SimDesktop::toggle_quick_menu(std::uint64_t click) {
    if (world_.quick_menu) {
        world_.quick_menu.reset();
        return;
    }
    // The menu comes a moment later; a click meanwhile closes it as it opens.
    later(world_.latency.menu, [this, click] {
        if (clicks_ == click && world_.install.logged_in && world_.main_window_shown() && world_.page == Page::Chats)
            world_.quick_menu = QuickMenuState{};
    });
}

// The open menu holds the keyboard: the arrows move through its entries (round, from the last one
// for Up when none is chosen), Enter picks, Esc closes, every other key is lost.
void SimDesktop::quick_menu_key(const std::string& key) {
    int& sel = world_.quick_menu->selected;
    if (key == "up") sel = sel <= 0 ? QUICK_ACTION_COUNT - 1 : sel - 1;
    else if (key == "down") sel = sel < 0 || sel >= QUICK_ACTION_COUNT - 1 ? 0 : sel + 1;
    else if (key == "esc") world_.quick_menu.reset();
    else if (key == "enter" && sel >= 0) quick_item(QUICK_ACTIONS[sel]);
}

void SimDesktop::quick_item(const std::string& title) {
    world_.quick_menu.reset();
    // 发起群聊 and 新建笔记 open windows that are not modelled: the menu just closes.
    if (title == "添加朋友")
        later(world_.latency.window_open, [this] { open_add_friend_window(std::nullopt); });
}

// WeChat keeps one 添加朋友 window: opening it again brings the open one to the front as it is.
// With a query (the search results' "网络查找手机/QQ号："), the number is searched at once.
void SimDesktop::open_add_friend_window(const std::optional<std::string>& query) {
    if (!world_.install.running || !world_.install.logged_in) return;
    if (!world_.add_friend) {
        AddFriendWindowState a;
        a.window.handle = 0x30A00 + 0x100 * static_cast<lp::WindowHandle>(++world_.windows_opened);
        a.window.rect = cascade_rect(world_, ADD_FRIEND_WIDTH, ADD_FRIEND_HEIGHT);
        world_.add_friend = a;
        shown_window(world_.add_friend->window);
    } else if (!world_.add_friend->window.visible || world_.add_friend->window.minimized) {
        world_.add_friend->window.visible = true;
        world_.add_friend->window.minimized = false;
        shown_window(world_.add_friend->window);
    }
    focus_window(world_.add_friend->window.handle);
    world_.focus = Focus::AddFriendSearch;
    world_.select_all = false;
    if (query) {
        world_.add_friend->search_text = *query;
        search_phone();
    }
    changed();
}

// Enter in the search box: the number goes to WeChat's server, and the answer comes after the
// round trip. What was shown stays until then. Too many searches are refused.
void SimDesktop::search_phone() {
    const std::string query = trimmed(world_.add_friend->search_text);
    if (query.empty()) return;
    ++world_.phone_searches;
    const lp::WindowHandle window = world_.add_friend->window.handle;
    PhoneAnswer answer = PhoneAnswer::NotFound;
    std::string phone;
    const PhoneEntry* entry = world_.find_phone(query);
    if (world_.phone_search_limit && world_.phone_searches > *world_.phone_search_limit) {
        answer = PhoneAnswer::TooOften;
    } else if (entry && entry->searchable) {
        // An account whose owner turned off being found by number answers as an unknown number.
        answer = PhoneAnswer::Profile;
        phone = entry->phone;
    }
    if (world_.install.offline) return;  // the request never gets an answer
    later(world_.latency.phone_search, [this, window, answer, phone] {
        if (!world_.add_friend || world_.add_friend->window.handle != window) return;
        world_.add_friend->answer = answer;
        world_.add_friend->answer_phone = phone;
        world_.add_friend->notice.clear();
        ++world_.add_friend->generation;
    });
}

void SimDesktop::open_verify_window(const std::string& phone) {
    if (!world_.install.running || !world_.install.logged_in) return;
    const PhoneEntry* entry = world_.find_phone(phone);
    if (!entry) return;
    if (world_.verify && world_.verify->phone != phone) destroy_window(world_.verify->window.handle);
    if (!world_.verify) {
        VerifyWindowState v;
        v.window.handle = 0x30A00 + 0x100 * static_cast<lp::WindowHandle>(++world_.windows_opened);
        v.window.rect = cascade_rect(world_, VERIFY_WIDTH, VERIFY_HEIGHT);
        v.phone = phone;
        v.greeting = "我是" + world_.account.nickname;
        v.remark = entry->nickname;
        world_.verify = v;
        shown_window(world_.verify->window);
    }
    world_.verify->window.visible = true;
    world_.verify->window.minimized = false;
    focus_window(world_.verify->window.handle);
    world_.focus = Focus::VerifyGreeting;
    world_.select_all = false;
    changed();
}

void SimDesktop::confirm_request() {
    if (!world_.verify) return;
    const VerifyWindowState v = *world_.verify;
    destroy_window(v.window.handle);
    if (world_.install.offline) return;  // WeChat cannot deliver it
    const PhoneEntry* entry = world_.find_phone(v.phone);
    world_.friend_requests.push_back({v.phone, entry ? entry->wxid : std::string(),
                                      entry ? entry->nickname : std::string(), v.greeting, v.remark,
                                      v.chat_only, clock_.now()});
}

// "发消息" on a friend's card: the main window comes to the front with the chat (after the
// open_chat latency); the 添加朋友 window stays open behind it.
void SimDesktop::send_message_to(const std::string& name) {
    later(world_.latency.open_chat, [this, name] {
        if (!world_.install.logged_in) return;
        world_.ensure_chat(name);
        world_.page = Page::Chats;
        world_.main_window.visible = true;
        world_.main_window.minimized = false;
        focus_window(main_window_handle(world_));
        open_chat(name);
    });
}

bool SimDesktop::destroy_window(lp::WindowHandle window) {
    bool gone = false;
    if (world_.add_friend && world_.add_friend->window.handle == window) {
        world_.add_friend.reset();
        gone = true;
    } else if (world_.verify && world_.verify->window.handle == window) {
        world_.verify.reset();
        gone = true;
    } else if (world_.chat_window(window)) {
        auto& chats = world_.chat_windows;
        chats.erase(std::remove_if(chats.begin(), chats.end(),
                                   [&](const ChatWindowState& c) { return c.window.handle == window; }),
                    chats.end());
        gone = true;
    } else if (world_.history && world_.history->window.handle == window) {
        world_.history.reset();
        gone = true;
    } else if (world_.picker && !world_.picker->nested && world_.picker->window.handle == window) {
        world_.picker.reset();
        gone = true;
    } else if (world_.call && world_.call->window.handle == window) {
        world_.call.reset();
        gone = true;
    } else if (OtherWindow* o = other(window)) {
        o->closed = true;
        gone = true;
    } else if (world_.mini && world_.mini->window.handle == window) {
        world_.mini.reset();
        if (world_.picker && world_.picker->nested) world_.picker.reset();
        gone = true;
    }
    if (!gone) return false;
    z_order_.erase(std::remove(z_order_.begin(), z_order_.end(), window), z_order_.end());
    if (world_.foreground == window) {
        // Windows activates the next of WeChat's shown windows.
        world_.foreground = 0;
        for (lp::WindowHandle h : z_order_) {
            const WindowState* s = window_state(h);
            if (s && s->visible && !s->minimized) {
                world_.foreground = h;
                break;
            }
        }
        if (world_.foreground == main_window_handle(world_)) world_.focus = Focus::None;
        if (const ChatWindowState* c = world_.chat_window(world_.foreground)) world_.focus = c->focus;
    }
    changed();
    return true;
}

void SimDesktop::close_independent_windows() {
    world_.quick_menu.reset();
    if (world_.add_friend) destroy_window(world_.add_friend->window.handle);
    if (world_.verify) destroy_window(world_.verify->window.handle);
    while (!world_.chat_windows.empty()) destroy_window(world_.chat_windows.back().window.handle);
    if (world_.history) destroy_window(world_.history->window.handle);
    if (world_.mini) destroy_window(world_.mini->window.handle);
    if (world_.picker && !world_.picker->nested) destroy_window(world_.picker->window.handle);
    if (world_.call) destroy_window(world_.call->window.handle);
}

bool SimDesktop::independent_window_key(const std::vector<std::string>& mods, const std::string& key) {
    const lp::WindowHandle front = world_.foreground;
    const bool add = world_.add_friend && front == world_.add_friend->window.handle;
    const bool verify = world_.verify && front == world_.verify->window.handle;
    if (!add && !verify) return false;
    const WindowState& state = add ? world_.add_friend->window : world_.verify->window;
    if (!state.visible || state.minimized || !world_.install.ui_exposed) return true;
    const bool alt = std::find(mods.begin(), mods.end(), "alt") != mods.end();
    if (key == "esc" || (alt && key == "f4")) {
        destroy_window(front);
        return true;
    }
    std::string* text = nullptr;
    if (add && world_.focus == Focus::AddFriendSearch) text = &world_.add_friend->search_text;
    if (verify && world_.focus == Focus::VerifyGreeting) text = &world_.verify->greeting;
    if (verify && world_.focus == Focus::VerifyRemark) text = &world_.verify->remark;
    if (!text) return true;
    if (key == "enter" && mods.empty()) {
        if (add) search_phone();
        else if (world_.focus == Focus::VerifyGreeting) insert_text("\n");  // a text of several lines
        return true;
    }
    edit_key(*text, mods, key);
    return true;
}

Json SimDesktop::friend_requests() {
    Lock lock(mu_);
    sync();
    Json out = Json::array();
    for (const FriendRequestSent& r : world_.friend_requests)
        out.push_back({{"phone", r.phone},
                       {"wxid", r.wxid},
                       {"nickname", r.nickname},
                       {"greeting", r.greeting},
                       {"remark", r.remark},
                       {"chat_only", r.chat_only},
                       {"time", r.time}});
    return out;
}

}  // namespace wechat_sim
