// What the simulated desktop does on input: clicks, keys, typing, paste and the clipboard, and
// what WeChat does in answer (open a chat, send, menu commands, scrolling).
#include "desktop.h"

#include <QString>
#include <QVector>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;

const char* const KEY_NAMES[] = {
    "enter", "esc", "tab", "space", "backspace", "delete", "insert", "home", "end", "pageup",
    "pagedown", "up", "down", "left", "right", "ctrl", "alt", "shift", "win"};

// Accepts one lower-case letter or digit, f1 to f12, or a name from KEY_NAMES. Case matters: "A"
// and "Enter" are unknown.
bool known_key(const std::string& key) {
    if (key.size() == 1 && (std::islower(static_cast<unsigned char>(key[0])) ||
                            std::isdigit(static_cast<unsigned char>(key[0]))))
        return true;
    if (key.size() >= 2 && key[0] == 'f') {
        const int n = std::atoi(key.c_str() + 1);
        // Comparing with the rebuilt name turns away "f01" and "f5x", which atoi would read as 1
        // and 5.
        if (n >= 1 && n <= 12 && key == "f" + std::to_string(n)) return true;
    }
    return std::find(std::begin(KEY_NAMES), std::end(KEY_NAMES), key) != std::end(KEY_NAMES);
}

void check_key(const std::string& key) {
    if (!known_key(key)) throw lp::PlatformError("未知按键: " + key);
}

bool has(const std::vector<std::string>& mods, const char* m) {
    return std::find(mods.begin(), mods.end(), m) != mods.end();
}

// An empty string counts as blank too. The unsigned char matters: isspace is undefined for the
// negative values that bytes of Chinese text can have as plain char.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Works on UTF-8, where continuation bytes have the form 10xxxxxx: "a中" loses three bytes and
// becomes "a". An empty string comes back empty.
std::string drop_last_code_point(std::string s) {
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) break;  // stop after the lead byte
    }
    return s;
}

}  // namespace

// ---- behaviour -------------------------------------------------------------------------------

void SimDesktop::act(const SimElement& e) {
    // Quick reactions change the world here. Slow ones go through later() with copies of the
    // strings and handles they need, and look the chat or window up again when they run, since it
    // may be gone by then.
    switch (e.action) {
    case Action::None: break;
    case Action::OpenChat: {
        const std::string name = e.action_arg;
        // rfind with position 0 is a prefix test: only chats opened from the search results enter
        // the recent list, not those from the session list.
        if (e.key.rfind("main/search/", 0) == 0) {
            // WeChat remembers what was opened from its search: 最近使用 next time.
            auto& used = world_.searched_opened;
            // Erasing before inserting moves the name to the front without a duplicate: opening b
            // from [a, b] gives [b, a].
            used.erase(std::remove(used.begin(), used.end(), name), used.end());
            used.insert(used.begin(), name);
        }
        later(world_.latency.open_chat, [this, name] {
            if (world_.install.logged_in && world_.find_chat(name)) open_chat(name);
        });
        break;
    }
    case Action::OpenFolder: break;  // the official-account window is not modelled yet
    case Action::ShowChats:
        world_.page = Page::Chats;
        world_.search_text.clear();
        world_.search_shown.clear();
        break;
    case Action::ShowContacts:
        world_.page = Page::Contacts;
        world_.search_text.clear();
        world_.search_shown.clear();
        world_.focus = Focus::ContactsList;
        break;
    case Action::Send:
        if (Chat* chat = world_.find_chat(e.chat)) send_input(*chat);
        break;
    case Action::MenuCommand: menu_command(e.action_arg); break;
    case Action::Resend: resend(e.message_id); break;
    case Action::ReEdit: re_edit(e.message_id); break;
    case Action::ClearQuote:
        if (Chat* chat = world_.find_chat(e.chat)) chat->pending_quote.reset();
        break;
    case Action::Login:
        // A second click while the login is under way is ignored, so only one login is scheduled.
        if (login_pending_ || world_.install.logged_in) break;
        login_pending_ = true;
        later(world_.latency.login, [this] {
            // Cleared before the early return, or a later login could never start.
            login_pending_ = false;
            if (world_.install.logged_in) return;
            world_.install.logged_in = true;
            world_.login_notice.clear();
            // The main window is exposed to UI Automation only when an accessibility client
            // (Narrator) was running when the user logged in.
            world_.install.ui_exposed = world_.install.narrator_running;
            world_.main_window.visible = true;
            world_.main_window.minimized = false;
            focus_window(main_window_handle(world_));
        });
        break;
    case Action::SelectContact: world_.contacts_selected = std::atoi(e.action_arg.c_str()); break;
    case Action::QuickActions: toggle_quick_menu(clicks_); break;
    case Action::QuickItem: quick_item(e.action_arg); break;
    case Action::NetworkSearch: {
        const std::string query = e.action_arg;
        later(world_.latency.window_open, [this, query] { open_add_friend_window(query); });
        break;
    }
    case Action::CloseWindow: destroy_window(e.top_window); break;
    case Action::AddToContacts: {
        const std::string phone = e.action_arg;
        later(world_.latency.window_open, [this, phone] {
            const PhoneEntry* entry = world_.find_phone(phone);
            // Only a known number with add_by_phone off is refused; a number without an entry goes
            // on to the verify window.
            if (entry && !entry->add_by_phone) {
                // The account does not let itself be added by number: WeChat says so in the window.
                if (world_.add_friend) world_.add_friend->notice = PHONE_PRIVACY_REFUSAL_TEXT;
                changed();
                return;
            }
            open_verify_window(phone);
        });
        break;
    }
    case Action::SendMessage: send_message_to(e.action_arg); break;
    case Action::ChatOnly:
        if (world_.verify) world_.verify->chat_only = e.action_arg == "1";
        break;
    case Action::ConfirmRequest: confirm_request(); break;
    case Action::ToggleSection:
        // The last branch takes whatever argument is not named here and folds or unfolds the
        // groups.
        if (e.action_arg == "contacts") world_.contacts_open = !world_.contacts_open;
        else if (e.action_arg == "officials") world_.officials_open = !world_.officials_open;
        else if (e.action_arg == "services") world_.services_open = !world_.services_open;
        else if (e.action_arg == "work") world_.work_open = !world_.work_open;
        else world_.groups_open = !world_.groups_open;
        // Folding a section shortens the list, so the scroll position may now lie past its end.
        clamp_contacts_top();
        break;
    case Action::OpenHistory: open_history(e.action_arg); break;
    case Action::HistoryFilter:
        if (world_.history) world_.history->tabs_shown = true;
        break;
    case Action::HistoryTab:
        // Clicking the tab already shown keeps the selected record; changing tabs sets it to 0,
        // which forward_window_key takes as nothing selected.
        if (world_.history && world_.history->tab != e.action_arg) {
            world_.history->tab = e.action_arg;
            world_.history->selected = 0;
        }
        break;
    // Counts as a single click here. click() calls history_record itself for records, because only
    // it knows the number of clicks.
    case Action::HistoryRecord: history_record(std::atoll(e.action_arg.c_str()), 1); break;
    case Action::HistoryMenuCommand: history_menu_command(e.action_arg); break;
    case Action::PickerToggle: toggle_picker_row(e.action_arg); break;
    case Action::AnswerCall: answer_call(); break;
    case Action::HangUp: hang_up(); break;
    case Action::JumpToNewest:
        world_.message_view_top.reset();
        world_.new_messages_below = 0;
        break;
    case Action::TrayOverflow:
    case Action::TrayIcon: tray_click(e); break;
    case Action::PickerSend: picker_send(); break;
    case Action::PickerCancel:
        // A nested picker lives inside the mini-program's window, so only its state goes; a
        // top-level one has its own window to destroy.
        if (world_.picker && world_.picker->nested) world_.picker.reset();
        else if (world_.picker) destroy_window(world_.picker->window.handle);
        break;
    case Action::CapsuleMenu: {
        // The menu slides in a moment later.
        const lp::WindowHandle window = e.top_window;
        // The handle is compared again when the menu is due, so a mini-program window that
        // replaced the clicked one does not get its menu.
        later(world_.latency.menu, [this, window] {
            if (world_.mini && world_.mini->window.handle == window) world_.mini->menu_open = true;
        });
        break;
    }
    case Action::CapsuleClose: destroy_window(e.top_window); break;
    case Action::MiniMenuItem: mini_menu_item(e.action_arg); break;
    }
    // Other actions close the message menu here. menu_command closes it itself, after reading
    // which message it belongs to.
    if (e.action != Action::MenuCommand) world_.menu.reset();
    changed();
}

// Leaves the search and puts the focus in the input box, so keys pressed next edit this chat's
// draft.
void SimDesktop::open_chat(const std::string& name) {
    world_.search_text.clear();
    world_.search_shown.clear();
    world_.open_chat_page(name);
    world_.focus = Focus::InputBox;
    world_.select_all = false;
}

void SimDesktop::send_input(Chat& chat) {
    // Name, text and files are copied first because the draft is emptied before the messages are
    // made from them.
    const std::string chat_name = chat.name;
    const std::string text = chat.draft;
    const std::vector<std::string> files = chat.draft_files;
    if (blank(text) && files.empty()) return;  // WeChat refuses blank messages
    std::optional<Quote> quote;
    // Files sent without text leave the pending quote in place for the next text message.
    if (chat.pending_quote && !blank(text)) {
        if (const Message* q = world_.find_message(*chat.pending_quote)) {
            // The quote stores the words themselves and not the message id, so it still reads the
            // same after the quoted message is deleted. Messages other than text are quoted by
            // their row name.
            std::string quoted = q->kind == MessageKind::Text ? q->text : message_row_name(*q);
            quote = Quote{q->from == MessageFrom::Self ? world_.account.nickname : q->sender, quoted};
        }
    }
    chat.draft.clear();
    chat.draft_files.clear();
    if (quote) chat.pending_quote.reset();
    world_.select_all = false;
    // No stored position means the view follows the newest message, so sending scrolls to the
    // bottom.
    if (world_.open_chat == chat_name) world_.message_view_top.reset();
    // Files go first, each as its own message, and the text follows last. Two files and a text are
    // three sends for the failure counters.
    for (const std::string& path : files) {
        // Keeps what follows the last slash of either kind: "C:\a\b.txt" becomes "b.txt". Without
        // a slash, npos + 1 wraps to 0 and the whole name is kept.
        Message m = new_message(MessageFrom::Self, world_.account.nickname, MessageKind::File,
                                path.substr(path.find_last_of("\\/") + 1));
        // Offline is tested first, so own_send_fails is not called and its counters do not move.
        m.failed = world_.install.offline || own_send_fails();
        world_.add_message(chat_name, std::move(m));
    }
    if (!blank(text)) {
        Message m = new_message(MessageFrom::Self, world_.account.nickname, MessageKind::Text, text);
        m.quote = quote;
        m.failed = world_.install.offline || own_send_fails();
        // Only a message that went out can turn into a card; a failed link stays plain text.
        if (!m.failed) resolve_short_link(chat_name, m);
        world_.add_message(chat_name, std::move(m));
    }
}

void SimDesktop::menu_command(const std::string& title) {
    if (!world_.menu) return;
    // The id is read before the reset, which destroys the menu state that holds it.
    const std::int64_t id = world_.menu->message_id;
    world_.menu.reset();
    const Chat* owner = nullptr;
    const Message* m = world_.find_message(id, &owner);
    if (!m) return;
    // find_message gives the owner as const, so the chat is looked up again by name to be changed.
    // It exists, since the message was just found in it.
    Chat& chat = *world_.find_chat(owner->name);
    if (title == "引用") {
        chat.pending_quote = id;
        world_.focus = Focus::InputBox;
    } else if (title == "复制") {
        // Copying replaces both halves of the clipboard, so files from an earlier copy cannot be
        // pasted afterwards. A message that is not text is copied as its row name.
        world_.clipboard_text = m->kind == MessageKind::Text ? m->text : message_row_name(*m);
        world_.clipboard_files.clear();
    } else if (title == "删除" || title == "撤回") {
        const bool recall = title == "撤回";
        auto it = std::find_if(chat.messages.begin(), chat.messages.end(),
                               [&](const Message& x) { return x.id == id; });
        if (recall) recall_own_message(chat, id);
        else chat.messages.erase(it);
        // A deleted or recalled message must not stay as the pending quote of the next send. An
        // empty pending_quote never equals the id.
        if (chat.pending_quote == id) chat.pending_quote.reset();
    } else if (title == "转文字" || title == "隐藏文字") {
        Message& voice = *std::find_if(chat.messages.begin(), chat.messages.end(),
                                       [&](const Message& x) { return x.id == id; });
        // A message with nothing said in it (the scenario gave no words) stays as it is.
        voice.transcribed = title == "转文字" && !voice.transcript.empty();
    }
    // 转发..., 收藏, 多选, 翻译, ...: their windows are not modelled yet; the menu just closes.
}

void SimDesktop::focus_window(lp::WindowHandle window) {
    // Nothing on the user's desktop comes to the front while another desktop has the input.
    if (world_.desktop_locked) return;
    // Erase and insert together move the window to the front of the order and keep it listed once.
    z_order_.erase(std::remove(z_order_.begin(), z_order_.end(), window), z_order_.end());
    z_order_.insert(z_order_.begin(), window);
    // This must run before world_.foreground is set below, since the old value tells whose focus
    // to save. Entering a chat window restores its own focus; leaving one for a window of another
    // kind clears the focus. Between two windows that are not chat windows the focus stays as it
    // is.
    if (world_.foreground != window) {
        // A chat window keeps its focused control while another window is in front.
        if (ChatWindowState* from = world_.chat_window(world_.foreground)) from->focus = world_.focus;
        if (const ChatWindowState* to = world_.chat_window(window)) world_.focus = to->focus, world_.select_all = false;
        else if (world_.chat_window(world_.foreground)) world_.focus = Focus::None, world_.select_all = false;
    }
    world_.foreground = window;
}

void SimDesktop::move_cursor(lp::Point to) {
    Lock lock(mu_);
    if (world_.desktop_locked) return;  // the secure desktop's cursor, not this one
    world_.cursor = to;
    tray_icon_hovered();
}

void SimDesktop::move_cursor_by(int dx, int dy) {
    Lock lock(mu_);
    if (world_.desktop_locked) return;
    // A relative move stops at the screen's edge: from x 1910 on a 1920 wide screen, a move of 50
    // ends at 1919.
    world_.cursor.x = std::clamp(world_.cursor.x + dx, 0, world_.screen.width - 1);
    world_.cursor.y = std::clamp(world_.cursor.y + dy, 0, world_.screen.height - 1);
    tray_icon_hovered();
}

void SimDesktop::click(lp::Point at, lp::MouseButton button, int clicks) {
    Lock lock(mu_);
    sync();
    // Synthetic input goes to the desktop that has the input: a locked workstation's or a UAC
    // prompt's, where WeChat never sees it (and no error says so).
    if (world_.desktop_locked) return;
    world_.cursor = at;
    // Numbers this click. A menu that opens later compares its number with clicks_ and stays
    // closed if another click came in between.
    const std::uint64_t click = ++clicks_;
    const Tree& t = tree();
    int hit = -1;
    // The root's children are tried in order and the first one with a hit wins, so what lies under
    // it gets no click.
    for (int w : t.nodes[0].children)
        if ((hit = t.hit(w, at)) >= 0) break;
    changed();
    if (hit < 0) {  // the desktop or another program
        world_.foreground = 0;
        world_.menu.reset();
        return;
    }
    // A copy, so the code below does not depend on the tree's node staying as it is while the
    // world changes.
    const SimElement e = t.nodes[hit];
    // A click outside an open context menu closes it and then reaches what is under the cursor.
    bool in_menu = false, in_quick_menu = false, in_sheet = false;
    std::int64_t record = 0;
    // Walks from the hit node up to the root, because the click usually lands on a child such as a
    // label. A node inside a menu counts as the menu, and the record nearest to the cursor is the
    // one kept.
    for (int i = hit; i >= 0; i = t.nodes[i].parent) {
        if (t.nodes[i].type == lp::ControlType::Menu) in_menu = true;
        if (t.nodes[i].key == "main/quick_menu") in_quick_menu = true;
        if (t.nodes[i].action == Action::MiniMenuItem || t.nodes[i].action == Action::CapsuleMenu) in_sheet = true;
        if (t.nodes[i].action == Action::HistoryRecord && !record) record = t.nodes[i].message_id;
    }
    if (!in_menu) {
        world_.menu.reset();
        if (world_.history) world_.history->menu.reset();
    }
    // The capsule's button counts as part of the sheet, so clicking it does not first close the
    // menu.
    if (!in_sheet && world_.mini) world_.mini->menu_open = false;
    // The notification area's overflow closes on a click elsewhere (its own button toggles it).
    if (e.top_window != TRAY_OVERFLOW_HANDLE && e.action != Action::TrayOverflow && world_.tray.overflow_open)
        world_.tray.overflow_open = false, world_.tray.hover_open = false;
    // The quick-actions menu closes on a click outside it; one on its own button closes it too.
    const bool quick_open = world_.quick_menu.has_value();
    // Runs after quick_open was saved; the check further down needs to know that the menu was open
    // before this click.
    if (!in_quick_menu) world_.quick_menu.reset();
    // A click on the taskbar leaves no window in the foreground.
    if (e.top_window != TASKBAR_HANDLE) focus_window(e.top_window);
    else world_.foreground = 0;

    // The nearest ancestor that can take the focus gets it; if there is none, the focus stays.
    // Moving to another control drops a Ctrl+A selection, which would otherwise apply to the wrong
    // box.
    for (int i = hit; i >= 0; i = t.nodes[i].parent) {
        if (t.nodes[i].focus != Focus::None) {
            if (world_.focus != t.nodes[i].focus) world_.select_all = false;
            world_.focus = t.nodes[i].focus;
            break;
        }
    }
    if (button == lp::MouseButton::Right && record && world_.history && e.top_window == world_.history->window.handle) {
        // A record of the history window: its menu comes a moment later (a click meanwhile
        // closes it as it opens).
        later(world_.latency.menu, [this, record, at, click] {
            if (clicks_ == click && world_.history && world_.find_message(record)) {
                // The right click selects the record too, but only once the menu appears.
                world_.history->selected = record;
                world_.history->menu = MenuState{record, at};
            }
        });
        return;
    }
    if (button == lp::MouseButton::Right) {
        // Only a click on a bubble's content opens the message's menu (not the blank part of
        // the row beside it, nor the avatar).
        if (e.bubble && e.top_window == main_window_handle(world_)) {  // chat windows: not modelled
            const Message* m = world_.find_message(e.message_id);
            // System messages have no menu.
            if (m && m->kind != MessageKind::System) {
                // The menu comes a moment later; a click meanwhile closes it as it opens.
                const std::int64_t id = m->id;
                // Only the id is carried over and the message is looked up again, as it may have
                // been deleted or the main window hidden before the menu is due.
                later(world_.latency.menu, [this, id, at, click] {
                    if (clicks_ == click && world_.main_window_shown() && world_.find_message(id))
                        world_.menu = MenuState{id, at};
                });
            }
        }
        return;
    }
    // A double click is its own gesture where WeChat tells it apart: a history record opens, a
    // chat's session item opens the chat in its own window too; elsewhere it acts like one click.
    for (int i = hit; i >= 0; i = t.nodes[i].parent) {
        // The nearest ancestor with an action handles the click, and the search ends there: one
        // click, one action.
        if (t.nodes[i].action != Action::None) {
            const SimElement target = t.nodes[i];
            // The click has already closed the open quick menu above. Acting on its button now
            // would open it again.
            if (target.action == Action::QuickActions && quick_open) return;
            if (target.action == Action::HistoryRecord) {
                history_record(target.message_id, clicks);
                changed();
                return;
            }
            act(target);
            // act() has already scheduled the chat to open in the main window; the double click
            // adds the separate window. The id prefix limits this to session items, so a chat
            // among the search results only opens once.
            if (clicks >= 2 && target.action == Action::OpenChat && target.automation_id.rfind("session_item_", 0) == 0) {
                const std::string name = target.action_arg;
                later(world_.latency.window_open, [this, name] { open_chat_window(name); });
            }
            return;
        }
    }
}

// Returns the text that typing would change, or null when no text box has the keyboard. Both the
// focus and the foreground window must fit, since the focus alone may belong to a window now
// behind another. The pointer leads into the world's state, so use it before that picker, window
// or chat can go away.
std::string* SimDesktop::focused_edit_text() {
    // A nested picker has no window of its own in front, so the mini-program's handle is compared
    // instead.
    if (world_.picker && world_.focus == Focus::PickerSearch &&
        world_.foreground == (world_.picker->nested ? world_.mini->window.handle : world_.picker->window.handle))
        return &world_.picker->search_text;
    // Once one of these windows is in front, the answer is final: null means that its focus is not
    // on a text box, and the main window is not tried.
    if (world_.add_friend && world_.foreground == world_.add_friend->window.handle)
        return world_.focus == Focus::AddFriendSearch ? &world_.add_friend->search_text : nullptr;
    if (world_.verify && world_.foreground == world_.verify->window.handle) {
        if (world_.focus == Focus::VerifyGreeting) return &world_.verify->greeting;
        if (world_.focus == Focus::VerifyRemark) return &world_.verify->remark;
        return nullptr;
    }
    if (const ChatWindowState* c = world_.chat_window(world_.foreground)) {
        if (!c->window.visible || c->window.minimized || world_.focus != Focus::InputBox) return nullptr;
        return &world_.find_chat(c->chat)->draft;
    }
    if (!world_.main_window_shown() || world_.foreground != main_window_handle(world_)) return nullptr;
    if (world_.focus == Focus::SearchBox) return &world_.search_text;
    // The main window's input box exists only while a chat is open on the chats page; on the
    // contacts page typing goes nowhere.
    if (world_.focus == Focus::InputBox && world_.open_chat && world_.page == Page::Chats)
        return &world_.find_chat(*world_.open_chat)->draft;
    return nullptr;
}

void SimDesktop::insert_text(const std::string& text) {
    std::string* target = focused_edit_text();
    // Without a focused text box the input is dropped silently, as on a real desktop.
    if (!target || world_.menu) return;  // an open menu holds the keyboard
    std::string clean = text;
    if (world_.focus == Focus::SearchBox || world_.focus == Focus::AddFriendSearch ||
        world_.focus == Focus::VerifyRemark) {  // a one-line box: the first line only
        // "ab\ncd" becomes "ab". Without a line break, find_first_of gives npos and substr keeps
        // the whole text.
        clean = clean.substr(0, clean.find_first_of("\r\n"));
    }
    // The selection is removed before the room is counted, so replacing a full box has the whole
    // limit available. In the input box it covers attached files as well.
    if (world_.select_all) {
        target->clear();
        if (world_.focus == Focus::InputBox) input_chat()->draft_files.clear();
        world_.select_all = false;
    }
    if (world_.focus == Focus::InputBox) {
        // WeChat's input box takes at most INPUT_CHAR_LIMIT characters; the rest is cut.
        const QString now = QString::fromStdString(*target);
        // Counted in code points and not in bytes: a Chinese character takes one place, not three.
        // With 5 places left, a text of 8 is cut to its first 5.
        const int room = INPUT_CHAR_LIMIT - static_cast<int>(now.toUcs4().size());
        const QVector<uint> adding = QString::fromStdString(clean).toUcs4();
        // A full box takes nothing more; what is in it stays.
        if (room <= 0) return;
        if (adding.size() > room)
            clean = QString::fromUcs4(adding.constData(), room).toStdString();
    }
    *target += clean;
}

void SimDesktop::paste() {
    if (!focused_edit_text() || world_.menu) return;
    // In the input box, files on the clipboard become attachments added after those already there.
    // Elsewhere only clipboard text can be pasted.
    if (world_.focus == Focus::InputBox && !world_.clipboard_files.empty()) {
        Chat& chat = *input_chat();
        if (world_.select_all) chat.draft.clear(), chat.draft_files.clear(), world_.select_all = false;
        for (const auto& f : world_.clipboard_files) chat.draft_files.push_back(f);
        return;
    }
    // With no text on the clipboard the paste does nothing, and a selection is kept.
    if (world_.clipboard_text) insert_text(*world_.clipboard_text);
}

// Returns whether the key was one it handles. The caller must pass the box that has the focus:
// typing and pasting go through insert_text or paste, which find the box by themselves, while
// deletion works on the text passed in.
bool SimDesktop::edit_key(std::string& text, const std::vector<std::string>& mods, const std::string& key) {
    const bool ctrl = has(mods, "ctrl"), alt = has(mods, "alt");
    // Only sets a flag. The next typing, paste or deletion replaces the whole text, and moving the
    // caret clears it.
    if (ctrl && key == "a") {
        world_.select_all = true;
        return true;
    }
    if (ctrl && key == "v") {
        paste();
        return true;
    }
    // Text is edited at its end only, so Delete without a selection is handled but changes
    // nothing.
    if (key == "backspace" || key == "delete") {
        if (world_.select_all) {
            text.clear();
            if (world_.focus == Focus::InputBox) input_chat()->draft_files.clear();
            world_.select_all = false;
        } else if (key == "backspace") {
            // With no text left, Backspace removes the attached files one at a time, the last one
            // first.
            if (text.empty() && world_.focus == Focus::InputBox) {
                auto& files = input_chat()->draft_files;
                if (!files.empty()) files.pop_back();
            } else {
                text = drop_last_code_point(text);
            }
        }
        return true;
    }
    // Other Ctrl and Alt combinations must not type their letter into the box.
    if (ctrl || alt) return false;
    if (key.size() == 1) {
        const bool shift = has(mods, "shift");
        insert_text(shift ? std::string(1, static_cast<char>(std::toupper(key[0]))) : key);
        return true;
    }
    if (key == "space") {
        insert_text(" ");
        return true;
    }
    if (key == "left" || key == "right" || key == "home" || key == "end") {
        world_.select_all = false;  // the caret moves; the text stays
        return true;
    }
    return false;
}

void SimDesktop::scroll_messages(const std::string& key) {
    if (!world_.open_chat) return;
    const MainLayout m = main_layout(world_);
    // Measured at the scale and list width in use now, since both change how high the rows are.
    const ChatLayout layout = layout_chat(*world_.find_chat(*world_.open_chat), m.message_list.width(), world_.scale * world_.font_scale, moment());
    const int view = m.message_list.height();
    const int max_top = std::max(0, layout.total_height - view);
    // No stored position means the view is at the bottom. With 2000 pixels of rows and a view of
    // 500, max_top is 1500, and Page Up moves by 400 to 1100.
    int top = world_.message_view_top.value_or(max_top);
    const int step = view * 4 / 5;
    if (key == "home") top = 0;
    else if (key == "end") top = max_top;
    else if (key == "pageup") top -= step;
    else if (key == "pagedown") top += step;
    else if (key == "up") top -= 40;
    else if (key == "down") top += 40;
    else return;
    top = std::clamp(top, 0, max_top);
    if (!world_.message_view_top) world_.new_messages_below = 0;  // it was following the newest rows
    // Reaching the bottom drops the stored position, so the view follows new messages again and
    // none count as below it.
    if (top >= max_top) world_.message_view_top.reset(), world_.new_messages_below = 0;
    else world_.message_view_top = top;
    Chat& chat = *world_.find_chat(*world_.open_chat);
    const bool upwards = key == "home" || key == "pageup" || key == "up";
    // Older messages are fetched only when an upward key leaves the view at the very top, some are
    // still not loaded, no fetch is running and lazy loading is on.
    if (top > 0 || !upwards || chat.loaded_from == 0 || chat.loading_older || world_.lazy_history.page <= 0) return;
    // At the top: WeChat fetches the previous page of history and lays it out above the rows
    // shown, which stay where they are on screen.
    chat.loading_older = true;
    const std::string name = chat.name;
    later(world_.lazy_history.latency, [this, name] {
        Chat* c = world_.find_chat(name);
        if (!c || !c->loading_older) return;
        // Cleared before the check of the open chat. Otherwise a chat left during the fetch would
        // keep the flag and never load older messages again.
        c->loading_older = false;
        if (world_.open_chat != name) return;
        const MainLayout ml = main_layout(world_);
        // The height is taken before and after loaded_from moves; the difference is the height of
        // the rows added on top.
        const int before = layout_chat(*c, ml.message_list.width(), world_.scale * world_.font_scale, moment()).total_height;
        const std::size_t page = static_cast<std::size_t>(world_.lazy_history.page);
        // The index is unsigned, so it is compared before subtracting: with a page of 50, 120
        // becomes 70 and 30 becomes 0.
        c->loaded_from = c->loaded_from > page ? c->loaded_from - page : 0;
        const int added = layout_chat(*c, ml.message_list.width(), world_.scale * world_.font_scale, moment()).total_height - before;
        const int view = ml.message_list.height();
        const int total = before + added;
        // Shifts the view by the height added above it: at top 0 with 600 pixels of new rows it
        // becomes 600 and shows the same messages. A view that followed the bottom starts from the
        // old bottom position.
        const int kept = world_.message_view_top.value_or(std::max(0, before - view)) + added;
        if (kept >= std::max(0, total - view)) world_.message_view_top.reset();
        else world_.message_view_top = kept;
    });
}

// The offset counts rows, not pixels, and official-account folders take rows too. With 30 rows and
// a page of 12 the largest offset is 18.
void SimDesktop::scroll_sessions(const std::string& key) {
    const MainLayout m = main_layout(world_);
    const int page = m.session_page();
    const int count = static_cast<int>(world_.session_chats().size() + world_.folders().size());
    const int max_offset = std::max(0, count - page);
    int& offset = world_.session_offset;
    if (key == "home") offset = 0;
    else if (key == "end") offset = max_offset;
    else if (key == "pagedown") offset += page;
    else if (key == "pageup") offset -= page;
    else if (key == "down") offset += 1;
    else if (key == "up") offset -= 1;
    // The branches above may overshoot either end; the clamp brings the offset back. It also
    // repairs an offset left too large by a list that has become shorter.
    offset = std::clamp(offset, 0, max_offset);
}

void SimDesktop::dispatch_key(const std::vector<std::string>& mods, const std::string& key) {
    // The projection may be consulted half-way (Enter in the search box), so the change is
    // marked when the key has been handled.
    struct MarkChanged {
        // The destructor marks the change on each way out, including the early returns below.
        SimDesktop& d;
        ~MarkChanged() { d.changed(); }
    } mark{*this};
    const bool alt = has(mods, "alt"), ctrl = has(mods, "ctrl");
    if (other(world_.foreground)) {  // another program in front: Alt+F4 closes it
        if (alt && key == "f4") destroy_window(world_.foreground);
        return;
    }
    if (!world_.install.running) return;
    if (world_.foreground == login_window_handle(world_) && !world_.install.logged_in) {
        if (key == "enter" && mods.empty()) {
            // Enter goes through act() like a click on the login button, so the pending check and
            // the delay apply here too.
            SimElement login;
            login.action = Action::Login;
            act(login);
        }
        if (alt && key == "f4") stop_wechat();
        return;
    }
    // The handlers are asked in turn, and the first to return true has used up the key. The main
    // window below sees only what they all passed on.
    if (world_.install.logged_in && call_window_key(mods, key)) return;
    if (world_.install.logged_in && independent_window_key(mods, key)) return;
    if (world_.install.logged_in && chat_window_key(mods, key)) return;
    if (world_.install.logged_in && forward_window_key(mods, key)) return;
    // Keys reach the main window only when it is in front, shown, logged in and exposed to UI
    // Automation; otherwise they are dropped.
    if (world_.foreground != main_window_handle(world_) || !world_.main_window_shown() ||
        !world_.install.logged_in || !world_.install.ui_exposed)
        return;
    if (world_.menu) {  // a popup menu holds the keyboard until it closes
        if (key == "esc" || (alt && key == "f4")) world_.menu.reset();
        return;
    }
    if (world_.quick_menu) {
        // While the quick menu is open, combinations other than Alt+F4 are swallowed and do not
        // reach the page.
        if (mods.empty()) quick_menu_key(key);
        else if (alt && key == "f4") world_.quick_menu.reset();
        return;
    }
    if (alt && key == "f4") {
        // Only hides the window: WeChat keeps running and stays logged in.
        world_.main_window.visible = false;
        world_.foreground = 0;
        return;
    }
    if (ctrl && key == "f") {
        world_.page = Page::Chats;
        world_.focus = Focus::SearchBox;
        return;
    }
    switch (world_.focus) {
    case Focus::SearchBox:
        if (key == "esc") {
            world_.search_text.clear();
            world_.search_shown.clear();
            world_.focus = Focus::None;
        } else if (key == "enter" && mods.empty()) {
            // The first chat among the results shown now.
            const Tree& t = tree();
            // Negative when no result list is on screen; Enter then does nothing.
            const int list = t.find_key("main/search_list");
            if (list >= 0)
                for (int child : t.nodes[list].children)
                    if (t.nodes[child].action == Action::OpenChat) {
                        // Passing the element to act() makes Enter the same as a click on it,
                        // including the delay and the entry in the recent list.
                        act(SimElement(t.nodes[child]));
                        break;
                    }
        } else {
            // A new search starts only if the text really changed, so Ctrl+A or an arrow key does
            // not start one.
            const std::string before = world_.search_text;
            edit_key(world_.search_text, mods, key);
            if (world_.search_text != before) search_changed();
        }
        break;
    case Focus::InputBox: {
        if (!world_.open_chat) break;
        // This test comes before the other Enter cases: plain Enter and Alt+S send, while Enter
        // with Ctrl or Shift adds a line break.
        if ((alt && key == "s") || (key == "enter" && mods.empty())) {
            send_input(*world_.find_chat(*world_.open_chat));
        } else if (key == "enter" && (ctrl || has(mods, "shift"))) {
            insert_text("\n");
        } else if (key == "esc") {
            world_.select_all = false;
        } else {
            edit_key(world_.find_chat(*world_.open_chat)->draft, mods, key);
        }
        break;
    }
    case Focus::SessionList:
        // The list moves only after the scroll delay, so whoever reads it straight after the key
        // still sees the old rows.
        if (mods.empty()) later(world_.latency.scroll, [this, key] { scroll_sessions(key); });
        break;
    case Focus::MessageList:
        if (mods.empty()) later(world_.latency.scroll, [this, key] { scroll_messages(key); });
        break;
    case Focus::ContactsList:
        if (mods.empty()) contacts_key(key);
        break;
    case Focus::AddFriendSearch:  // their windows are not in front (handled above)
    case Focus::PickerSearch:
    case Focus::VerifyGreeting:
    case Focus::VerifyRemark:
    case Focus::SearchList:
    case Focus::None: break;
    }
}

// Must follow each change to the scroll position or to the folded sections. A list shorter than
// the view gives a max_top of 0.
void SimDesktop::clamp_contacts_top() {
    const int view = main_layout(world_).session_list.height();
    const int max_top = std::max(0, contact_rows_height(contact_rows(world_)) - view);
    world_.contacts_top = std::clamp(world_.contacts_top, 0, max_top);
}

void SimDesktop::contacts_key(const std::string& key) {
    const std::vector<ContactRow> rows = contact_rows(world_);
    const int view = main_layout(world_).session_list.height();
    int& top = world_.contacts_top;
    // Home and End set rough positions in pixels; End goes to the full height, and the clamp at
    // the end of the method turns that into the last full view.
    if (key == "home") top = 0;
    else if (key == "end") top = contact_rows_height(rows);
    else if (key == "pagedown") top += view;
    else if (key == "pageup") top -= view;
    else if (key == "down" || key == "up") {
        // The selection moves to the next (previous) friend of the unfolded 联系人 section, and
        // the list scrolls to show it whole.
        if (!world_.contacts_open || world_.contacts.empty()) return;
        const int n = static_cast<int>(world_.contacts.size());
        int& sel = world_.contacts_selected;
        // With no valid selection, Down takes the first friend and Up the last. Otherwise the
        // selection moves by one and stops at either end.
        if (sel < 0 || sel >= n) sel = key == "down" ? 0 : n - 1;
        else sel = std::clamp(sel + (key == "down" ? 1 : -1), 0, n - 1);
        for (const ContactRow& row : rows) {
            if (row.kind != ContactRow::Kind::Contact || row.index != sel) continue;
            // Scrolls no further than needed: a row at 900 with height 60, in a view of 600 from
            // top 200, ends at 960 and moves the top to 360.
            if (row.y < top) top = row.y;
            if (row.y + row.height > top + view) top = row.y + row.height - view;
        }
    }
    clamp_contacts_top();
}

// Key name and count are checked before the locked desktop is considered, so a bad call throws
// even when the input would go nowhere.
void SimDesktop::press_key(const std::string& key, int times) {
    check_key(key);
    if (times < 0 || times > MAX_KEY_REPEAT)
        throw lp::PlatformError("按键次数超出范围（0–" + std::to_string(MAX_KEY_REPEAT) + "）: " + std::to_string(times));
    Lock lock(mu_);
    sync();
    if (world_.desktop_locked) return;
    // The lock is held through all the presses and sync() runs once before them, so no other
    // locked call comes in between.
    for (int i = 0; i < times; ++i) dispatch_key({}, key);
}

// The last key is the one pressed and those before it are held: {"ctrl", "shift", "a"} is A with
// two modifiers. All names are checked before any key takes effect.
void SimDesktop::chord(const std::vector<std::string>& keys) {
    if (keys.empty()) throw lp::PlatformError("组合键为空");
    for (const auto& k : keys) check_key(k);
    Lock lock(mu_);
    sync();
    if (world_.desktop_locked) return;  // Ctrl+V included: nothing is pasted
    dispatch_key(std::vector<std::string>(keys.begin(), keys.end() - 1), keys.back());
}

void SimDesktop::key_down(const std::string& key) {
    check_key(key);
    Lock lock(mu_);
    sync();
    if (world_.desktop_locked) return;
    // A key-down alone acts like a press for everything WeChat does on it (auto-repeat aside).
    if (key != "ctrl" && key != "alt" && key != "shift" && key != "win") dispatch_key({}, key);
}

void SimDesktop::type_text(const std::string& text) {
    Lock lock(mu_);
    sync();
    if (world_.desktop_locked) return;
    changed();
    if (!focused_edit_text() || world_.menu) return;
    // insert_text starts no search itself, so the search texts are compared before and after, and
    // the search runs for the box that changed. Without a picker its text counts as empty.
    const std::string before = world_.search_text;
    const std::string picker_before = world_.picker ? world_.picker->search_text : std::string();
    insert_text(text);  // replaces a Ctrl+A selection like any other input
    if (world_.search_text != before) search_changed();
    if (world_.picker && world_.picker->search_text != picker_before) picker_search_changed();
}

// ---- clipboard -------------------------------------------------------------------------------

void SimDesktop::check_clipboard_free() {
    // Callers check this before touching the clipboard, so a refused write leaves the old content
    // whole.
    if (clock_.now() < world_.clipboard_busy_until)
        throw lp::PlatformError("无法打开剪贴板: 另一个程序正在使用剪贴板");
}

void SimDesktop::hold_clipboard(double seconds) {
    Lock lock(mu_);
    // Counts from now and replaces an earlier hold; it does not add to it.
    world_.clipboard_busy_until = clock_.now() + seconds;
}

void SimDesktop::set_clipboard_text(const std::string& text) {
    Lock lock(mu_);
    check_clipboard_free();
    world_.clipboard_text = text;
    // The clipboard holds either text or files: each setter clears the other kind, and paste
    // relies on that.
    world_.clipboard_files.clear();
    apply_clipboard_noise();
}

void SimDesktop::set_clipboard_files(const std::vector<std::string>& paths) {
    Lock lock(mu_);
    check_clipboard_free();
    world_.clipboard_text.reset();
    world_.clipboard_files = paths;
    apply_clipboard_noise();
}

// Returns a copy made under the lock, empty when files were copied last. Reading does not check
// whether the clipboard is busy.
std::optional<std::string> SimDesktop::clipboard_text() {
    Lock lock(mu_);
    return world_.clipboard_text;
}

std::vector<std::string> SimDesktop::clipboard_files() {
    Lock lock(mu_);
    return world_.clipboard_files;
}

}  // namespace wechat_sim
