// The control interface: what happens in the world besides the robot (friends writing, the owner
// writing from the phone, WeChat being closed or going offline), and reading the world back.
#include "desktop.h"

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;
using Json = nlohmann::ordered_json;

}  // namespace

// The three flags logged_in, ui_exposed and elevated are combined with running, so a stopped
// WeChat reports them as false whatever the install still holds; offline and locked are reported
// as stored. open_chat is null unless WeChat runs, is logged in and has a chat open.
Json SimDesktop::state() {
    Lock lock(mu_);
    sync();
    const bool running = world_.install.running;
    Json chats = Json::array();
    const auto add = [&](const Chat& c) {
        chats.push_back({{"name", c.name}, {"unread", c.unread}, {"muted", c.muted}, {"group", c.group}});
    };
    // The array is filled in two passes: first what session_chats() returns, then the chats that
    // carry a folder, in the order of world_.chats. A chat's position in the array is therefore
    // not its position in world_.chats.
    for (const Chat* c : world_.session_chats()) add(*c);
    for (const Chat& c : world_.chats)
        if (!c.folder.empty()) add(c);
    return {{"running", running},
            {"logged_in", running && world_.install.logged_in},
            {"ui_exposed", running && world_.install.ui_exposed},
            {"offline", world_.install.offline},
            {"elevated", running && world_.install.elevated},
            {"locked", world_.desktop_locked},
            {"open_chat", running && world_.install.logged_in && world_.open_chat ? Json(*world_.open_chat)
                                                                                   : Json(nullptr)},
            {"chats", chats}};
}

// Keeps world_.schedule sorted by time. It takes mu_, a std::mutex that one thread cannot lock
// twice, so a caller must have released it before.
void SimDesktop::schedule(ScheduledMessage message) {
    Lock lock(mu_);
    // upper_bound finds the place after entries of equal time, so messages due together keep the
    // order they were scheduled in: with times 5, 8, 9 a new 8 goes between the old 8 and the 9.
    auto it = std::upper_bound(world_.schedule.begin(), world_.schedule.end(), message.at,
                               [](double at, const ScheduledMessage& s) { return at < s.at; });
    world_.schedule.insert(it, std::move(message));
    sync();
}

// The arguments are checked before anything is changed, so a ControlError leaves the world as it
// was. The two sender checks apply to a chat that exists already; a name not found passes them.
void SimDesktop::incoming(const std::string& chat, const std::string& text, MessageKind kind,
                          const std::string& sender, std::optional<Quote> quote, const std::string& transcript) {
    if (chat.empty()) throw ControlError("--chat 不能为空");
    {
        // The lock covers just this block, because the System branch and schedule() further down
        // lock mu_ themselves.
        Lock lock(mu_);
        const Chat* existing = world_.find_chat(chat);
        if (existing && existing->group && sender.empty() && kind != MessageKind::System)
            throw ControlError("群聊消息需要 --sender: " + chat);
        // Naming the other side is accepted: in the one-to-one chat "A", the sender "A" passes and
        // "B" throws.
        if (existing && !existing->group && !sender.empty() && sender != chat)
            throw ControlError("单聊 " + chat + " 只有对方能发消息，--sender 不适用");
    }
    ScheduledMessage m;
    m.at = clock_.now();
    m.chat = chat;
    m.text = text;
    if (quote && kind != MessageKind::Text) throw ControlError("--quote 只用于文字消息");
    if (!transcript.empty() && kind != MessageKind::Voice) throw ControlError("--transcript 只用于语音消息");
    m.quote = std::move(quote);
    m.transcript = transcript;
    m.kind = kind;
    // A sender equal to the chat's name is stored as empty, so leaving it out and spelling it out
    // give the same message.
    m.sender = sender == chat ? std::string() : sender;
    if (kind == MessageKind::System) {
        // System lines are WeChat's own; they arrive like any message but belong to nobody.
        Lock lock(mu_);
        Message line = new_message(MessageFrom::System, "", MessageKind::System, text);
        world_.add_message(chat, std::move(line));
        changed();
        return;
    }
    schedule(std::move(m));  // delivered at once unless WeChat is closed or offline
}

// The message is added to the chat directly, without send_input() or the schedule, and neither
// running nor offline is looked at. The name is checked only for being empty, not for belonging to
// a known chat.
void SimDesktop::self_send(const std::string& chat, const std::string& text) {
    if (chat.empty()) throw ControlError("--chat 不能为空");
    Lock lock(mu_);
    Message m = new_message(MessageFrom::Self, world_.account.nickname, MessageKind::Text, text);
    world_.add_message(chat, std::move(m));
    changed();
}

void SimDesktop::recreate_rows(const std::string& chat) {
    Lock lock(mu_);
    sync();
    if (!world_.find_chat(chat)) throw ControlError("没有这个会话: " + chat);
    // Both counters move only when this chat is the open one; the comma keeps the second increment
    // under the if as well. For another chat the call changes neither of them.
    if (world_.open_chat == chat) ++world_.view_generation, ++world_.views_recreated;
    changed();
}

// Searches from the newest message back and turns the first match into a system line in place, so
// it keeps its id and its position among the messages.
void SimDesktop::recall(const std::string& chat, const std::string& text) {
    Lock lock(mu_);
    sync();
    Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    for (auto it = c->messages.rbegin(); it != c->messages.rend(); ++it) {
        // A recalled message is no longer from Peer, so repeating the call reaches the next older
        // one: with "hi" sent twice, the first call takes the later, the second the earlier, and a
        // third throws.
        if (it->from != MessageFrom::Peer || it->text != text || !it->recalled.empty()) continue;
        // An empty recalled field means "not recalled", here and in transcript(), so a message
        // without text stores a single space instead. This has to happen before the text is
        // overwritten.
        it->recalled = it->text.empty() ? std::string(" ") : it->text;
        it->text = c->group ? "\"" + it->sender + "\" 撤回了一条消息" : std::string("对方撤回了一条消息");
        it->from = MessageFrom::System;
        it->kind = MessageKind::System;
        it->quote.reset();
        it->long_text = false;
        // A menu open on this message was opened for its former content, so it closes; a menu on
        // another message stays.
        if (world_.menu && world_.menu->message_id == it->id) world_.menu.reset();
        changed();
        return;
    }
    throw ControlError("没有对方发来的这条消息: " + text);
}

// Picks the newest own message with exactly this text and leaves the change to
// recall_own_message(). The loop ends right after that call, so the iterator is not used again,
// whatever the call did to the list.
void SimDesktop::recall_own(const std::string& chat, const std::string& text) {
    Lock lock(mu_);
    sync();
    Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    for (auto it = c->messages.rbegin(); it != c->messages.rend(); ++it) {
        if (it->from != MessageFrom::Self || it->text != text) continue;
        recall_own_message(*c, it->id);
        changed();
        return;
    }
    throw ControlError("没有本账号发出的这条消息: " + text);
}

std::string SimDesktop::draft(const std::string& chat) {
    Lock lock(mu_);
    sync();
    const Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    return c->draft;
}

// Entries follow the order of the chat's messages. The first six keys are present in each entry,
// while the later ones are added only when they apply, so a reader must treat a missing key as
// false or empty.
Json SimDesktop::transcript(const std::string& chat) {
    Lock lock(mu_);
    sync();
    const Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    Json out = Json::array();
    for (const Message& m : c->messages) {
        // A voice message without text shows its length as text, so voice_seconds of 7 gives "7".
        Json entry{{"from", message_from_name(m.from)},
                   {"sender", m.sender},
                   {"text", m.kind == MessageKind::Voice && m.text.empty() ? std::to_string(m.voice_seconds) : m.text},
                   {"kind", message_kind_name(m.kind)},
                   {"quote", m.quote ? Json{{"sender", m.quote->sender}, {"text", m.quote->text}} : Json(nullptr)},
                   {"time", m.time}};
        if (m.kind == MessageKind::MiniProgram) entry["app"] = m.app;
        if (m.failed) entry["failed"] = true;
        if (m.long_text) entry["long"] = true;
        if (!m.recalled.empty()) entry["recalled"] = m.recalled;
        if (m.kind == MessageKind::Voice && !m.transcript.empty()) entry["transcript"] = m.transcript;
        if (m.mentions_me) entry["mentions_me"] = true;
        out.push_back(std::move(entry));
    }
    return out;
}

// Only the settings that are given are applied, and asking for the present state of running or
// logged_in does nothing. The order matters: running comes before logged_in, and offline before
// the closing sync().
void SimDesktop::set(const Settings& s) {
    Lock lock(mu_);
    // First: a WeChat started on a locked workstation does not come to the front either.
    if (s.locked) world_.desktop_locked = *s.locked;
    Install& in = world_.install;
    if (s.running && *s.running != in.running) {
        if (*s.running) {
            // Starting without further settings means logged in, with ui_exposed as it was. Both
            // values are worked out before start_wechat() and written after it, so they hold
            // whatever that call does to the fields.
            const bool logged_in = s.logged_in.value_or(true);
            const bool exposed = s.ui_exposed.value_or(in.ui_exposed);
            start_wechat();
            in.logged_in = logged_in;
            in.ui_exposed = exposed;
            focus_window(logged_in ? main_window_handle(world_) : login_window_handle(world_));
        } else {
            stop_wechat();
        }
    }
    // After a start just above, in.logged_in already equals the requested value, so this block is
    // skipped and the window is not brought forward twice.
    if (s.logged_in && *s.logged_in != in.logged_in) {
        in.logged_in = *s.logged_in;
        if (in.logged_in) {
            world_.login_notice.clear();
            world_.main_window.visible = true;
            focus_window(main_window_handle(world_));
        } else {
            world_.open_chat.reset();
            world_.menu.reset();
            // Destroying the front window hands the foreground to the next shown one, so the login
            // window is focused only after all of these are gone.
            close_independent_windows();
            world_.login_window = WindowState{};
            focus_window(login_window_handle(world_));
        }
    }
    if (s.ui_exposed) in.ui_exposed = *s.ui_exposed;
    if (s.offline) in.offline = *s.offline;
    if (s.version) in.version = *s.version;
    changed();
    sync();  // messages held while closed or offline arrive now
}

// Acts on the main window when logged in, otherwise on the login window, which allows only
// minimize and restore.
void SimDesktop::user_window(const std::string& action, std::optional<int> a, std::optional<int> b) {
    Lock lock(mu_);
    sync();
    if (!world_.install.running) throw ControlError("微信没有运行，没有窗口可操作");
    const bool main = world_.install.logged_in;
    const lp::WindowHandle handle = main ? main_window_handle(world_) : login_window_handle(world_);
    WindowState& w = main ? world_.main_window : world_.login_window;
    // Taken before any change, so that the end of the method can tell a window that has just
    // appeared from one that was already shown.
    const bool was_shown = w.visible && !w.minimized;
    if (action == "move" || action == "resize") {
        if (!a || !b) throw ControlError(action == "move" ? "move 需要 --left 和 --top" : "resize 需要 --width 和 --height");
        if (!main) throw ControlError("登录窗口大小和位置固定");
        if (!was_shown) throw ControlError("窗口已隐藏或最小化，先 restore-window");
        // Dragging a maximised window's title bar or edge brings it back to its normal state.
        w.rect = main_window_rect(world_);
        w.maximized = false;
        if (action == "move") {
            // The right side is computed from the old rect before the assignment, so the size is
            // kept: 100, 50, 900, 650 moved to 0, 0 becomes 0, 0, 800, 600.
            w.rect = {*a, *b, *a + w.rect.width(), *b + w.rect.height()};
        } else {
            // The top left corner stays, and a size below the minimum is raised to it: with left
            // 100 and a minimum width of 700, asking for 500 puts right at 800.
            w.rect.right = w.rect.left + std::max(*a, min_main_size(world_).width);
            w.rect.bottom = w.rect.top + std::max(*b, min_main_size(world_).height);
        }
        focus_window(handle);
    } else if (action == "minimize") {
        w.minimized = true;
        // The foreground becomes 0 and no other window is activated, unlike in destroy_window().
        if (world_.foreground == handle) world_.foreground = 0;
    } else if (action == "maximize") {
        if (!main) throw ControlError("登录窗口不能最大化");
        w.visible = true, w.minimized = false, w.maximized = true;
        focus_window(handle);
    } else if (action == "hide") {
        if (!main) throw ControlError("关闭登录窗口会退出微信，请用 set --running false");
        w.visible = false;
        if (world_.foreground == handle) world_.foreground = 0;
    } else if (action == "restore") {
        w.visible = true;
        w.minimized = false;
        focus_window(handle);
    } else {
        throw ControlError("不认识的窗口操作: " + action);
    }
    // Reached by maximize and restore on a hidden or minimized window; move and resize have
    // already thrown in that case.
    if (!was_shown && w.visible && !w.minimized) shown_window(w);
    if (!world_.main_window_shown()) world_.menu.reset(), world_.quick_menu.reset();
    changed();
}

// Lists the windows from windows() that match one of the known kinds and skips the rest.
Json SimDesktop::window_list() {
    Lock lock(mu_);
    sync();
    Json out = Json::array();
    for (const TopWindow& tw : windows()) {
        const bool main = tw.handle == main_window_handle(world_) && world_.install.logged_in;
        const bool login = tw.handle == login_window_handle(world_) && !world_.install.logged_in;
        const bool add = world_.add_friend && tw.handle == world_.add_friend->window.handle;
        const bool verify = world_.verify && tw.handle == world_.verify->window.handle;
        const bool chat = world_.install.logged_in && world_.chat_window(tw.handle);
        const bool history = world_.history && tw.handle == world_.history->window.handle;
        // A nested picker has no entry of its own; it goes away together with the mini program
        // window in destroy_window().
        const bool picker = world_.picker && !world_.picker->nested && tw.handle == world_.picker->window.handle;
        const bool mini = world_.mini && tw.handle == world_.mini->window.handle;
        const bool call = world_.call && tw.handle == world_.call->window.handle;
        if (!main && !login && !add && !verify && !chat && !history && !picker && !mini && !call) continue;
        // The pointer is dereferenced as it is, so a kind added to the filter above must also be
        // known to window_state().
        const WindowState& w = *window_state(tw.handle);
        lp::Rect r = main ? main_window_rect(world_) : login ? login_window_rect(world_) : w.rect;
        // Windows parks minimized windows at -32000, -32000; the rect here is 160 by 28 there,
        // whatever size the window had.
        if (w.minimized) r = {-32000, -32000, -31840, -31972};
        // The last name is the fallback, which works because the filter above lets nothing else
        // through. A new kind needs its flag in the filter and in both chains, or it is reported
        // as a mini program.
        const char* kind = main ? "main" : login ? "login" : add ? "add_friend" : verify ? "verify" : chat ? "chat"
                         : history ? "history" : picker ? "picker" : call ? "call" : "miniprogram";
        const char* ui_class = main      ? "mmui::MainWindow"
                               : login   ? "mmui::LoginWindow"
                               : add     ? "mmui::AddFriendWindow"
                               : verify  ? "mmui::VerifyFriendWindow"
                               : chat    ? "mmui::ChatSingleWindow"
                               : history ? "mmui::SearchMsgUniqueChatWindow"
                               : picker  ? (world_.select_contact_picker ? "SelectContactWnd" : "mmui::SessionPickerWindow")
                               : call    ? "mmui::VoipWindow"
                                         : MINI_WINDOW_CLASS;
        // With ui_exposed off, ui_class repeats the Win32 class, except for a mini program window,
        // which keeps its own.
        out.push_back({{"kind", kind},
                       {"handle", tw.handle},
                       {"title", tw.title},
                       {"class", tw.win32_class},
                       {"ui_class", !world_.install.ui_exposed && !mini ? tw.win32_class : ui_class},
                       {"rect", {r.left, r.top, r.right, r.bottom}},
                       {"visible", w.visible},
                       {"minimized", w.minimized},
                       {"maximized", w.maximized},
                       {"topmost", w.topmost},
                       {"foreground", world_.foreground == tw.handle}});
    }
    return out;
}

}  // namespace wechat_sim
