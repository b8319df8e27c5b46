// The builder of the projection: the element tree of the desktop with WeChat's windows on it.
#include "projection_builder.h"
#include "text_metrics.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace wechat_sim {

namespace build {

// Both label ids are single strings: adjacent literals are joined at compile time, so each piece
// must keep its trailing dot. chat_area sets this one on the chat's title text, in the main window
// and in separate chat windows alike.
const char* const TITLE_LABEL_ID =
    "content_view.top_content_view.title_h_view.left_v_view.left_content_v_view.left_ui_."
    "big_title_line_h_view.current_chat_name_label";
// Set only for group chats, on the "(n)" text that chat_area places to the right of the title.
const char* const COUNT_LABEL_ID =
    "content_view.top_content_view.title_h_view.left_v_view.left_content_v_view.left_ui_."
    "big_title_line_h_view.current_chat_count_label";


// Without a newline find gives npos and substr then keeps the whole text, so one-line and empty
// texts come back unchanged.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The result has at least one element: an empty text gives {""}, and "a\nb\n" gives {"a", "b",
// ""}. message_row reads parts[0] without a check because of this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound is <= because after a trailing newline start equals text.size(). That last pass
    // finds no newline, pushes an empty line and breaks.
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// A transfer's `text`: the amount, then (after a space) the payer's note.
std::string transfer_amount(const Message& m) {
    // The first space ends the amount: "12.50 lunch" gives "¥12.50", and a text without a space is
    // taken whole. An empty text, or one that starts with a space, falls back to "¥0.00".
    const std::string amount = m.text.substr(0, m.text.find(' '));
    return "¥" + (amount.empty() ? std::string("0.00") : amount);
}
// Everything after the first space is the note, later spaces included, so "12.50 for lunch" gives
// "for lunch". With no space, or nothing after it, the default wording is returned, so callers
// never get an empty note.
std::string transfer_note(const Message& m) {
    const std::size_t space = m.text.find(' ');
    const std::string note = space == std::string::npos ? std::string() : m.text.substr(space + 1);
    return note.empty() ? std::string("请收款") : note;
}

// WeChat's line for a pat: "\"张三\" 拍了拍我" with the patter's own suffix ("的肩膀").
std::string pat_line(const Message& m) { return "\"" + m.sender + "\" 拍了拍我" + m.text; }

// Reduces a chat to one line taken from its last message. A chat without messages returns an empty
// string before any prefix is added, and join_lines then drops that line from the session row.
// Both the session rows and the folder rows use it.
std::string preview_of(const Chat& chat) {
    if (chat.messages.empty()) return {};
    const Message& m = chat.messages.back();
    std::string text;
    switch (m.kind) {
    case MessageKind::Text: text = m.text; break;
    case MessageKind::Voice: text = "[语音]"; break;
    case MessageKind::File: text = "[文件] " + m.text; break;
    case MessageKind::Emoji: text = "[动画表情]"; break;
    case MessageKind::Image: text = "[图片]"; break;
    case MessageKind::System: text = m.text; break;
    case MessageKind::MiniProgram: text = "[小程序] " + m.text; break;
    case MessageKind::Video: text = "[视频]"; break;
    case MessageKind::Link: text = "[链接] " + m.text; break;
    case MessageKind::RedPacket: text = "[红包]" + m.text; break;
    case MessageKind::Transfer: text = "[转账]" + transfer_note(m); break;
    case MessageKind::Location: text = "[位置]" + first_line(m.text); break;
    case MessageKind::ContactCard: text = "[名片]" + m.text; break;
    case MessageKind::ChatRecord: text = "[聊天记录]" + first_line(m.text); break;
    case MessageKind::Pat: text = pat_line(m); break;
    }
    // The parts of a session row's name are separated by newlines, so a message's own line breaks
    // have to go: "a\nb" becomes "a b". Otherwise a long message would look like further fields of
    // the row.
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (chat.group && m.from == MessageFrom::Peer && !m.sender.empty()) text = m.sender + ": " + text;
    // An unread mention of the account stays in front of whatever came after it.
    if (chat.mentioned) text = "[有人@我]" + text;
    return text;
}

// "0:15", "2:05": the length WeChat writes on a video.
std::string video_length_text(const Message& m) {
    // Minutes are not folded into hours: 125 seconds gives "2:05" and 3600 gives "60:00". snprintf
    // is bounded by the buffer, so a longer text would be cut rather than overrun it.
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", m.video_seconds / 60, m.video_seconds % 60);
    return text;
}

// Empty lines are skipped altogether, so {"A", "", "B"} gives "A\nB". Callers can push an optional
// field, such as the preview of a chat without messages, without testing it first.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (l.empty()) continue;
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

// Gives the menu titles in display order. The title is also the command: context_menu copies it
// into the item's key and its action_arg, so titles must be unique within one menu, and a changed
// wording here must be matched wherever MenuCommand is handled.
std::vector<std::string> menu_items(const Message& m, double now) {
    const bool own = m.from == MessageFrom::Self;
    switch (m.kind) {
    case MessageKind::Text: {
        std::vector<std::string> items{"复制", "放大阅读", "翻译", "转发...", "收藏", "多选", "引用"};
        // Recall is offered for the account's own delivered texts less than 120 seconds old. For a
        // message sent at 1000 it is there at 1119 and gone at 1120, so the same message can give
        // different menus as now_ advances.
        if (own && !m.failed && now - m.time < 120) items.push_back("撤回");
        if (!own) items.push_back("搜一搜");
        items.push_back("删除");
        return items;
    }
    case MessageKind::Voice:
        // One slot serves both directions: once the voice message has its transcript, the item
        // that makes it is replaced by the one that hides it.
        return {"听筒播放", m.transcribed ? "隐藏文字" : "转文字", "多选", "引用", "删除"};
    case MessageKind::RedPacket:
    case MessageKind::Transfer: return {"多选", "引用", "删除"};
    case MessageKind::Location:
    case MessageKind::ContactCard:
    case MessageKind::ChatRecord: return {"转发...", "收藏", "多选", "引用", "删除"};
    case MessageKind::Pat: return {};
    case MessageKind::File: return {"打开", "打开文件夹", "另存为...", "转发...", "收藏", "多选", "引用", "删除"};
    case MessageKind::Emoji: return {"添加到表情", "转发...", "多选", "引用", "删除"};
    case MessageKind::Image: return {"复制", "另存为...", "转发...", "收藏", "多选", "引用", "删除"};
    case MessageKind::MiniProgram:
    case MessageKind::Link: return {"转发...", "收藏", "多选", "引用", "删除"};
    case MessageKind::Video: return {"转发...", "收藏", "另存为...", "多选", "引用", "删除"};
    case MessageKind::System: return {};
    }
    return {};
}


// Adds the desktop root, then one subtree per top-level window in the order top_windows gives
// them. The finished tree is moved out of the member, so a Builder is good for one build; project
// makes a fresh one for each call.
Tree Builder::build(const std::vector<lp::WindowHandle>& z_order) {
    SimElement root;
    root.key = "desktop";
    root.type = ControlType::Pane;
    root.name = "桌面 1";
    root.class_name = "#32769";
    root.framework_id = "Win32";
    root.rect = {0, 0, w_.screen.width, w_.screen.height};
    // The root is added through tree_ directly, with parent -1 and a fixed runtime id, because it
    // belongs to none of the windows handled below.
    root.runtime_id = {42, 0};
    const int r = tree_.add(-1, std::move(root));

    const lp::WindowHandle main = main_window_handle(w_), login = login_window_handle(w_);
    for (const TopWindow& tw : top_windows(w_, z_order)) {
        // Both members are set before the window's nodes are added. main_window, chat_window and
        // window_frame replace shown_ with a value of their own once they know that more than a
        // bare window will be built.
        window_ = tw.handle;
        shown_ = tw.visible;
        // The first match wins. Each optional window state is tested before its handle is read, so
        // a window that is not open can't be dereferenced. A picker marked as nested is left out
        // of this chain.
        if (tw.handle == TASKBAR_HANDLE) taskbar(r);
        else if (tw.handle == main) main_window(r, tw.visible);
        else if (tw.handle == login) login_window(r, tw.visible);
        else if (w_.add_friend && tw.handle == w_.add_friend->window.handle) add_friend_window(r, tw.visible);
        else if (w_.verify && tw.handle == w_.verify->window.handle) verify_window(r, tw.visible);
        else if (const ChatWindowState* c = w_.chat_window(tw.handle)) chat_window(r, *c, tw.visible);
        else if (w_.history && tw.handle == w_.history->window.handle) history_window(r, tw.visible);
        else if (w_.picker && !w_.picker->nested && tw.handle == w_.picker->window.handle)
            picker_window(r, tw.visible);
        else if (w_.mini && tw.handle == w_.mini->window.handle) mini_window(r, tw.visible);
        else if (const OtherWindow* o = w_.other_window(tw.handle)) other_window(r, *o);
        else if (w_.call && tw.handle == w_.call->window.handle) call_window(r, tw.visible);
        else if (tw.handle == TRAY_OVERFLOW_HANDLE) tray_overflow(r);
        else if (tw.handle == TRAY_HOVER_HANDLE) tray_hover(r);
        else bare_window(r, tw.handle, {0, 0, 0, 0}, false);  // hidden helper window
    }
    // Runs after the last window has been added, because it rewrites finished nodes and has to see
    // those of every window.
    if (!w_.changed_controls.empty()) change_controls();
    tree_.index_runtime_ids();
    return std::move(tree_);
}

// Edits nodes in place and only for the controls named in w_.changed_controls. Keys, rectangles,
// actions and focus targets are left as they were, so code that goes by key still finds the
// control under its new name and class.
void Builder::change_controls() {
    // The same control in another build: another name, class and automation id, same place and
    // behaviour. Chat areas are keyed ".../chat/..." in the main window and in chat windows alike.
    const auto ends_with = [](const std::string& key, const std::string& tail) {
        // The length test must come first: with a key shorter than the tail the subtraction would
        // wrap around and compare would throw.
        return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
    };
    // `control` is the name looked up in w_.changed_controls and `tail` is what the node's key is
    // matched against. With `exact` the whole key must be equal; otherwise the key must end with
    // the tail. A null `name` keeps the current one, as for the input box, whose name is the
    // chat's.
    struct Change { const char* control; const char* tail; bool exact; const char* name; };
    const Change changes[] = {{"session_list", "main/session_list", true, "Chats"},
                              {"messages", "chat/messages", false, "Messages"},
                              {"input", "chat/input", false, nullptr},
                              {"send", "chat/send", false, "Send"},
                              {"chats_tab", "main/tab/微信", true, "Weixin"}};
    for (SimElement& node : tree_.nodes) {
        for (const Change& c : changes) {
            if (!w_.changed_controls.count(c.control)) continue;
            // The slash put before the tail makes the match start at a key segment:
            // "main/chat/send" and "chat_window/7/chat/send" both match, while a key ending in
            // "groupchat/send" would not.
            if (c.exact ? node.key != c.tail : !ends_with(node.key, std::string("/") + c.tail)) continue;
            if (c.name) node.name = c.name;
            node.class_name += "V2";
            // "session_list" becomes "session_list_v2". Controls without an automation id, such as
            // the send button and the tabs, stay without one and differ by class and, where given,
            // name.
            if (!node.automation_id.empty()) node.automation_id += "_v2";
        }
    }
}

// The bar spans the bottom taskbar_height pixels of the screen. Rectangles written in braces hold
// left, top, right and bottom, whereas rect_of takes left, top, width and height.
void Builder::taskbar(int root) {
    const int t = add(root, "taskbar", ControlType::Pane, "任务栏", "Shell_TrayWnd",
                      {0, w_.screen.height - w_.taskbar_height, w_.screen.width, w_.screen.height});
    at(t).framework_id = "Win32";
    at(t).window = TASKBAR_HANDLE;
    tray_button(t);
}

// Adds a window node without children. It stands for WeChat windows whose UI is not exposed, for
// WeChat running elevated, and for the handles that build can't match to any other window.
void Builder::bare_window(int root, lp::WindowHandle handle, const Rect& rect, bool attach) {
    const int win = add(root, "window/" + std::to_string(handle), ControlType::Window, "微信",
                        WIN32_QT_CLASS, rect, attach);
    at(win).framework_id = "Win32";
    at(win).window = handle;
}

void Builder::login_window(int root, bool attach) {
    const Rect rect = login_window_rect(w_);
    // Exposure is decided before anything else is added, so in these two cases a client sees a
    // plain Win32 window and none of the Qt controls.
    if (!w_.install.ui_exposed || w_.install.elevated)
        return bare_window(root, login_window_handle(w_), rect, attach);
    const int win = add(root, "login", ControlType::Window, "微信", "mmui::LoginWindow", rect, attach);
    at(win).window = login_window_handle(w_);
    // The window node exists before its content: until content_at a client finds the window but no
    // button to press.
    if (now_ < w_.login_window.content_at) return;  // not drawn yet
    add(win, "login/avatar", ControlType::Image, "", "mmui::XImage",
        rect_of(rect.left + 100, rect.top + 80, 80, 80));
    add(win, "login/nickname", ControlType::Text, w_.account.nickname, "mmui::XTextView",
        rect_of(rect.left + 40, rect.top + 175, 200, 24));
    // The notice fits the gap between its neighbours: the nickname ends at 199 (175 + 24), the
    // notice covers 200 to 236, and the enter button starts at 240. A taller notice would overlap
    // the button.
    if (!w_.login_notice.empty())
        add(win, "login/notice", ControlType::Text, w_.login_notice, "mmui::XTextView",
            rect_of(rect.left + 20, rect.top + 200, 240, 36));
    const int b = add(win, "login/enter", ControlType::Button, "进入微信", "mmui::XOutlineButton",
                      rect_of(rect.left + 40, rect.top + 240, 200, 40));
    // Of the three login buttons this is the one given an action; the two below are added with
    // neither invokable nor action set.
    at(b).invokable = true;
    at(b).action = Action::Login;
    add(win, "login/switch", ControlType::Button, "切换账号", "mmui::XTextButton",
        rect_of(rect.left + 50, rect.top + 320, 80, 24));
    add(win, "login/files", ControlType::Button, "仅传输文件", "mmui::XTextButton",
        rect_of(rect.left + 150, rect.top + 320, 80, 24));
}

// Builds the main window from one MainLayout that is handed to every part, so the parts agree on
// where the columns lie. The side bar and the menus hang from the window itself; the columns and
// the chat area hang from the splitter.
void Builder::main_window(int root, bool attach) {
    const MainLayout m = main_layout(w_);
    Rect outer = m.window;
    // Windows parks minimized windows at -32000, -32000; here the parked window measures 160 by
    // 28. Only the window node's rectangle moves: the children are still placed from m.window.
    if (w_.main_window.minimized) outer = {-32000, -32000, -31840, -31972};
    if (!w_.install.ui_exposed || w_.install.elevated)
        return bare_window(root, main_window_handle(w_), outer, attach);
    shown_ = w_.main_window_shown();
    const int win = add(root, "main", ControlType::Window, "微信", "mmui::MainWindow", outer, attach);
    at(win).window = main_window_handle(w_);
    if (now_ < w_.main_window.content_at) return;  // not drawn yet
    side_bar(win, m);
    const int split = add(win, "main/splitter", ControlType::Custom, "", "mmui::XSplitterView",
                          {m.tab_bar.right, m.window.top, m.window.right, m.window.bottom});
    at(split).automation_id = "main_window_sub_splitter_view";
    if (w_.page == Page::Chats) {
        chats_column(split, m);
        // open_chat holds a name, not a pointer, so it is looked up for each build. With no open
        // chat, or a name that find_chat doesn't know, the right side has no chat area at all.
        if (const Chat* chat = w_.open_chat ? w_.find_chat(*w_.open_chat) : nullptr)
            chat_area(split, m, *chat, "main/chat", "row/", w_.message_view_top);
    } else {
        contacts_page(split, m);
    }
    // Menus are added last and to the window, so they follow the page's controls among its
    // children. Each of the two functions returns at once when its menu is not open.
    context_menu(win, m);
    quick_menu(win, m);
}

// The tabs come from one table; the tab's name is part of its key, and change_controls finds the
// first tab by that key. Tabs with Action::None can still be invoked but carry no action.
void Builder::side_bar(int window, const MainLayout& m) {
    const int bar = add(window, "main/tabbar", ControlType::ToolBar, "导航", "mmui::MainTabBar", m.tab_bar);
    at(bar).automation_id = "main_tabbar";
    struct Tab { const char* name; Action action; };
    const Tab tabs[] = {{"微信", Action::ShowChats}, {"通讯录", Action::ShowContacts},
                        {"收藏", Action::None},      {"朋友圈", Action::None},
                        {"视频号", Action::None},    {"搜一搜", Action::None},
                        {"小程序面板", Action::None}, {"手机", Action::None},
                        {"更多", Action::None}};
    int y = m.tab_bar.top + 72;
    for (const Tab& tab : tabs) {
        const bool bottom = std::string(tab.name) == "手机" || std::string(tab.name) == "更多";
        // Two tabs are anchored to the bottom edge instead of the running y: their tops lie 56 and
        // 104 above it, which keeps the 48 pixel step of the others. They don't advance y, so the
        // seven upper tabs run from offset 72 to 360 without a gap.
        const int top = bottom ? m.tab_bar.bottom - (std::string(tab.name) == "更多" ? 56 : 104) : y;
        const int b = add(bar, std::string("main/tab/") + tab.name, ControlType::Button, tab.name,
                          "mmui::XTabBarItem", rect_of(m.tab_bar.left + 8, top, 40, 40));
        at(b).invokable = true;
        at(b).action = tab.action;
        at(b).selected = (tab.action == Action::ShowChats && w_.page == Page::Chats) ||
                         (tab.action == Action::ShowContacts && w_.page == Page::Contacts);
        // The unread total goes into the full description, not the name, so the tab's name stays
        // the same whether or not something is unread.
        if (tab.action == Action::ShowChats && w_.total_unread() > 0)
            at(b).full_description = unread_count_text(w_.total_unread()) + "条未读消息";
        if (!bottom) y += 48;
    }
}

void Builder::chats_column(int parent, const MainLayout& m) {
    const int s = add(parent, "main/search", ControlType::Edit, "搜索", "mmui::XValidatorTextEdit",
                      m.search_box);
    at(s).editable = true;
    at(s).focus = Focus::SearchBox;
    const int q = add(parent, "main/quick_actions", ControlType::Button, "快捷操作", "mmui::XButton",
                      m.quick_actions);
    at(q).invokable = true;
    at(q).action = Action::QuickActions;
    if (w_.install.offline) {
        const int o = add(parent, "main/offline", ControlType::Button, "当前网络不可用",
                          "mmui::XOutlineButton", m.offline_button);
        at(o).invokable = true;
    }
    // The choice depends on the text typed, while search_list shows the query answered so far.
    // Between typing and the first answer the result list is therefore present but empty, and the
    // session list is already gone.
    if (w_.search_text.empty()) session_list(parent, m);
    else search_list(parent, m);
}


// Chats and folders are merged into one sorted list first, and only the rows in view become nodes.
// Offset and selection therefore refer to the whole list, not to what the tree contains.
void Builder::session_list(int parent, const MainLayout& m) {
    const int list = add(parent, "main/session_list", ControlType::List, "会话", "mmui::XTableView",
                         m.session_list);
    at(list).automation_id = "session_list";
    at(list).focus = Focus::SessionList;

    // A row is either a chat (`chat` set, `folder` empty) or a folder (`chat` null, `folder` set).
    // `name` is used for the key, the automation id and the action's argument in both cases.
    struct Entry { std::string name, text; const Chat* chat; std::string folder; bool pinned; double activity; std::int64_t last_id; };
    std::vector<Entry> entries;
    for (const Chat* c : w_.session_chats())
        entries.push_back({c->name, session_item_name(w_, *c, now_), c, "", c->pinned, c->activity, c->last_id});
    // A folder row stands for its chats: unread counts are summed (2 and 3 are shown as one count
    // of 5), while preview, time and sort position come from the newest chat. The time line is
    // left out when that chat has no messages.
    for (const auto& [folder, newest] : w_.folders()) {
        int unread = 0;
        for (const auto& c : w_.chats)
            if (c.folder == folder) unread += c.unread;
        std::vector<std::string> lines{folder};
        if (unread > 0) lines.push_back("[" + unread_count_text(unread) + "条]");
        lines.push_back(newest->name + ": " + preview_of(*newest));
        if (!newest->messages.empty()) lines.push_back(session_time_text(newest->activity, now_));
        entries.push_back({folder, join_lines(lines), nullptr, folder, false, newest->activity, newest->last_id});
    }
    // Pinned rows come first, then the latest activity, then the higher last_id. When all three
    // are equal the stable sort keeps the order of insertion, which puts chats before folders.
    // Folder rows are entered as not pinned.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.pinned != b.pinned) return a.pinned;
        if (a.activity != b.activity) return a.activity > b.activity;
        return a.last_id > b.last_id;
    });

    const int page = m.session_page();
    const int count = static_cast<int>(entries.size());
    // Keeps a stale offset within the list: 30 rows with 12 to a page allow 0 to 18. The inner max
    // keeps the upper bound from going negative when the rows fit on one page, as std::clamp needs
    // low <= high.
    const int offset = std::clamp(w_.session_offset, 0, std::max(0, count - page));
    std::vector<std::string> keys;
    for (int i = offset; i < count; ++i) {
        // A row is kept if its top is above the list's bottom, so the last one may be cut off. In
        // a list 200 high with rows of 64, the tops 0, 64, 128 and 192 give four rows.
        if (m.session_list.top + (i - offset) * m.session_item_height >= m.session_list.bottom) break;
        // The generation is part of the key, so when it changes every row gets a new key even if
        // its chat is still in the same place.
        keys.push_back("main/session/" + std::to_string(w_.list_generation) + "/" + entries[i].name);
    }
    // The keys in view are passed together, and the answer is read by position: views[i - offset]
    // belongs to keys[i - offset]. That is why the keys are collected before any row is added.
    const std::vector<std::string> views = views_for("main/session_list/" + std::to_string(w_.list_generation), keys);
    for (int i = offset; i < offset + static_cast<int>(keys.size()); ++i) {
        const int top = m.session_list.top + (i - offset) * m.session_item_height;
        const Entry& e = entries[i];
        // The row's key and its item view are handed over through this member, since add has no
        // parameter for them. It must be set before the row is added and cleared after the loop,
        // or it would still be in force for nodes of other controls.
        view_prefix_ = {keys[i - offset], views[i - offset]};
        const int item = add(list, keys[i - offset],
                             ControlType::ListItem, e.text,
                             "mmui::ChatSessionCell",
                             {m.session_list.left, top, m.session_list.right - SCROLLBAR,
                              top + m.session_item_height});
        at(item).automation_id = "session_item_" + e.name;
        at(item).invokable = true;
        at(item).focus = Focus::SessionList;
        // For a chat the argument is the chat's name, for a folder the folder's name; the action
        // tells which one it is.
        at(item).action = e.folder.empty() ? Action::OpenChat : Action::OpenFolder;
        at(item).action_arg = e.name;
        // Folder rows have a null chat and so are never selected, even if the open chat lies in
        // that folder.
        at(item).selected = e.chat && w_.open_chat == e.chat->name;
    }
    view_prefix_ = {};
}

// Goes through QString because folding case byte by byte would miss letters outside ASCII. An
// empty needle is contained in everything, so search_list returns on an empty query before it gets
// here.
bool contains_folded(const std::string& haystack, const std::string& needle) {
    return QString::fromStdString(haystack).contains(QString::fromStdString(needle), Qt::CaseInsensitive);
}

// Accepts ASCII letters as well as digits, so "zhang_3" and plain "abc" both pass; a space, a plus
// sign or an empty text does not. The loop variable is unsigned char because isalnum is undefined
// for negative values, which the bytes of Chinese text can be where char is signed.
bool looks_like_account_number(const std::string& q) {
    if (q.empty()) return false;
    for (unsigned char c : q)
        if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
    return true;
}

// Names are first gathered per section, then written out from top to bottom. A shared y cursor and
// the two lambdas below do the placing, so the order of the section calls is the order on the
// screen.
void Builder::search_list(int parent, const MainLayout& m) {
    const int list = add(parent, "main/search_list", ControlType::List, "", "mmui::XTableView",
                         m.session_list);
    at(list).automation_id = "search_list";
    at(list).focus = Focus::SearchList;
    // The results are those of the query WeChat has answered so far; none before the first.
    const std::string& q = w_.search_shown;
    if (q.empty()) return;
    int y = m.session_list.top;
    // Adds one row and moves y down by its height. Once y has reached the list's bottom it adds
    // nothing and returns -1, so a caller must test the result before passing it to at.
    const auto item = [&](const std::string& key, const std::string& name, const char* cls, int height,
                          Action action) {
        if (y >= m.session_list.bottom) return -1;
        const int i = add(list, "main/search/" + std::to_string(w_.list_generation) + "/" + key,
                          ControlType::ListItem, name, cls,
                          {m.session_list.left, y, m.session_list.right - SCROLLBAR, y + height});
        y += height;
        at(i).focus = Focus::SearchList;
        at(i).action = action;
        if (action != Action::None) at(i).invokable = true;
        return i;
    };
    // Writes a header and its cells, or nothing at all without names. The header's result needs no
    // test: if it didn't fit, y has not moved, the first cell doesn't fit either and the lambda
    // returns.
    const auto section = [&](const char* title, const std::vector<std::string>& names) {
        if (names.empty()) return;
        item(std::string("header/") + title, title, "mmui::SearchContentHeaderView", 30, Action::None);
        for (const auto& n : names) {
            // The section title is part of the key, so equal names in two sections, such as a
            // contact and a group, still get different keys.
            const int i = item(std::string("cell/") + title + "/" + n, n, "mmui::SearchContentCellView",
                               56, Action::OpenChat);
            if (i < 0) return;
            at(i).automation_id = "search_item_" + n;
            at(i).action_arg = n;
        }
    };
    std::vector<std::string> friends, groups, official, frequent, recent;
    // A chat also matches through the nickname of the contact with the same name, so a friend
    // listed under a remark is found by either. Chats without a contact, such as groups, match by
    // chat name only.
    const auto matches_chat = [&](const std::string& name) {
        const Contact* c = w_.find_contact(name);
        return contains_folded(name, q) || (c && contains_folded(c->nickname, q));
    };
    if (w_.search_used_sections) {
        // 最常使用: the chats the account writes to most; 最近使用: those opened from a search before.
        std::vector<std::pair<int, const Chat*>> by_use;
        for (const auto& c : w_.chats) {
            if (!c.folder.empty()) continue;
            const int own = static_cast<int>(std::count_if(c.messages.begin(), c.messages.end(),
                                                           [](const Message& m) { return m.from == MessageFrom::Self; }));
            if (own > 0 && matches_chat(c.name)) by_use.push_back({own, &c});
        }
        // Sorted by the number of the account's own messages, with ties left in the order of
        // w_.chats. Counts of 5, 9, 5 and 2 give 9, 5, 5, and the fourth is dropped by the limit
        // of three.
        std::stable_sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < by_use.size() && i < 3; ++i) frequent.push_back(by_use[i].second->name);
        // A name opened from an earlier search is listed only if it matches the present query,
        // still has a chat and is not among the frequent ones. At most three are taken, in the
        // order of searched_opened.
        for (const std::string& n : w_.searched_opened)
            if (recent.size() < 3 && matches_chat(n) && w_.find_chat(n) &&
                std::find(frequent.begin(), frequent.end(), n) == frequent.end())
                recent.push_back(n);
    }
    // Keeps a name out of the later sections when one of the first two already shows it. If those
    // sections are switched off both lists are empty and nothing is held back.
    const auto listed = [&](const std::string& n) {
        return std::find(frequent.begin(), frequent.end(), n) != frequent.end() ||
               std::find(recent.begin(), recent.end(), n) != recent.end();
    };
    // Name and nickname match on any part and without regard to case; the wxid must equal the
    // query exactly. Half a wxid therefore finds nobody through this test.
    for (const auto& c : w_.contacts)
        if ((contains_folded(c.name, q) || contains_folded(c.nickname, q) || (!c.wxid.empty() && c.wxid == q)) &&
            !listed(c.name))
            friends.push_back(c.name);
    for (const auto& c : w_.chats) {
        // Only groups and chats in a folder are collected here. A one-to-one chat outside a folder
        // falls through both branches; it can appear as a contact or in the first two sections.
        if (!contains_folded(c.name, q) || listed(c.name)) continue;
        if (c.group) groups.push_back(c.name);
        else if (!c.folder.empty()) official.push_back(c.name);
    }
    section("最常使用", frequent);
    section("最近使用", recent);
    section("联系人", friends);
    section("群聊", groups);
    // The title is the folder of the first match. The test for empty protects official.front(),
    // which must not be called on an empty vector; the fixed title chosen in that case is not
    // shown, because section returns on an empty list.
    section(official.empty() ? "公众号" : (w_.find_chat(official.front())->folder).c_str(), official);
    const std::string transfer = "文件传输助手";
    // This row depends only on the query matching part of the name, not on a contact or chat being
    // present. Like the other rows it is skipped when the list is full, hence the test of i.
    if (contains_folded(transfer, q)) {
        item("header/功能", "功能", "mmui::SearchContentHeaderView", 30, Action::None);
        const int i = item("cell/功能/" + transfer, transfer, "mmui::XTableCell", 56, Action::OpenChat);
        if (i >= 0) at(i).action_arg = transfer;
    }
    // The row's name doesn't contain the query; the query travels in action_arg.
    if (looks_like_account_number(q)) {
        const int i = item("network", "网络查找手机/QQ号：", "mmui::XTableCell", 56, Action::NetworkSearch);
        if (i >= 0) at(i).action_arg = q;
    }
    item("websearch", "搜一搜 " + q, "mmui::XTableCell", 56, Action::None);
}

// Draws the chat page for the main window and for separate chat windows. `key` prefixes the page's
// controls and `row_key` the message rows, so the same chat open in both places gets different
// nodes. `view_top` is the scroll position, and without a value the newest rows are shown.
void Builder::chat_area(int parent, const MainLayout& m, const Chat& chat_ref, const std::string& key,
                        const std::string& row_key, std::optional<int> view_top) {
    const Chat* chat = &chat_ref;
    // Remembers where this page's nodes begin, so that the loop at the end can tag them. It has to
    // be taken before the first add.
    const std::size_t first = tree_.nodes.size();
    const int area = add(parent, key, ControlType::Group, "", "mmui::ChatMasterView", m.chat_area);
    // The title is as wide as its text plus 4, but no wider than the layout allows. The member
    // count is placed from the resulting right edge: a title from 400 to 500 puts the count at
    // 506.
    const int title = add(area, key + "/title", ControlType::Text, chat->name, "mmui::XTextView",
                          rect_of(m.title.left, m.title.top, std::min(text_width(chat->name) + 4, m.title.width()),
                                  m.title.height()));
    at(title).automation_id = TITLE_LABEL_ID;
    if (chat->group) {
        const int x = at(title).rect.right + 6;
        // The figure is one more than members.size(): four listed members show as "(5)".
        const int count = add(area, key + "/count", ControlType::Text,
                              "(" + std::to_string(chat->members.size() + 1) + ")", "mmui::XTextView",
                              rect_of(x, m.title.top, 40, m.title.height()));
        at(count).automation_id = COUNT_LABEL_ID;
    }
    const int info = add(area, key + "/info", ControlType::Button, "聊天信息", "mmui::XButton",
                         rect_of(m.chat_area.right - 50, m.title.top, 28, 28));
    at(info).invokable = true;

    const int list = add(area, key + "/messages", ControlType::List, "消息", "mmui::RecyclerListView",
                         m.message_list);
    at(list).automation_id = "chat_message_list";
    at(list).focus = Focus::MessageList;
    message_rows(list, *chat, m, row_key, view_top);
    // The button goes by the main window's view, so it is left out when the page is drawn for a
    // chat window.
    if (key == "main/chat") new_messages_button(area, m);

    const int tools = add(area, key + "/tools", ControlType::ToolBar, "", "mmui::XView", m.tool_bar);
    int x = m.tool_bar.left + 16;
    // Buttons 28 wide at steps of 40. All can be invoked, but only the history button is given an
    // action, with the chat's name as its argument.
    for (const char* tool : {"表情", "发送文件", "截图", "聊天记录", "语音聊天", "视频聊天"}) {
        const int b = add(tools, key + "/tool/" + tool, ControlType::Button, tool,
                          "mmui::XButton", rect_of(x, m.tool_bar.top + 4, 28, 28));
        at(b).invokable = true;
        if (std::string(tool) == "聊天记录") {
            at(b).action = Action::OpenHistory;
            at(b).action_arg = chat->name;
        }
        x += 40;
    }
    const int input = add(area, key + "/input", ControlType::Edit, chat->name, "mmui::ChatInputField",
                          m.input_box);
    at(input).automation_id = "chat_input_field";
    at(input).editable = true;
    at(input).focus = Focus::InputBox;
    // Attached files are children of the input box, 120 wide at steps of 130, and keyed by
    // position, so the same path can be attached twice. Only the file name is shown: without a
    // separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    for (std::size_t i = 0; i < chat->draft_files.size(); ++i) {
        const std::string& path = chat->draft_files[i];
        add(input, key + "/input/file/" + std::to_string(i), ControlType::Text,
            path.substr(path.find_last_of("\\/") + 1), "mmui::XTextView",
            rect_of(m.input_box.left + 8 + static_cast<int>(i) * 130, m.input_box.top + 8, 120, 40));
    }
    // Two conditions must hold: a quote is pending and its message can still be found. If the
    // message is gone the bar is simply not drawn; the pending id itself is not touched, as
    // building only reads the world.
    if (chat->pending_quote) {
        if (const Message* q = w_.find_message(*chat->pending_quote)) {
            const int bar = add(area, key + "/quote", ControlType::Group, "", "mmui::ChatInputReferView",
                                m.quote_bar);
            add(bar, key + "/quote/text", ControlType::Text, q->sender + "：" + message_row_name(*q),
                "mmui::XTextView", {m.quote_bar.left + 8, m.quote_bar.top, m.quote_bar.right - 30, m.quote_bar.bottom});
            const int close = add(bar, key + "/quote/close", ControlType::Button, "清除引用", "mmui::XButton",
                                  rect_of(m.quote_bar.right - 26, m.quote_bar.top + 4, 20, 20));
            at(close).invokable = true;
            at(close).action = Action::ClearQuote;
        }
    }
    if (now_ < w_.too_often_until) {
        // WeChat's notice over the chat page when it refuses to send so often.
        const int W = std::min(260, m.message_list.width());
        add(area, key + "/notice", ControlType::Text, "操作过于频繁，请稍后再试", "mmui::XToastView",
            rect_of(m.message_list.left + (m.message_list.width() - W) / 2, m.message_list.bottom - 80, W, 40));
    }
    const int send = add(area, key + "/send", ControlType::Button, "发送", "mmui::XOutlineButton",
                         m.send_button);
    at(send).invokable = true;
    at(send).action = Action::Send;
    // Tags every node added since `first` with the chat's name, rows, tools and notice included.
    // Nodes added to the page after this loop would be left untagged.
    for (std::size_t i = first; i < tree_.nodes.size(); ++i) tree_.nodes[i].chat = chat->name;
}

// Lays out the whole chat but adds only the rows that touch the viewport. layout.rows must outlive
// `shown`, which holds pointers into it.
void Builder::message_rows(int list, const Chat& chat, const MainLayout& m, const std::string& row_key,
                           std::optional<int> view_top) {
    const Rect& L = m.message_list;
    const ChatLayout layout = layout_chat(chat, L.width(), w_.scale * w_.font_scale, now_);
    const int view = L.height();
    // With 1000 pixels of rows in a view of 600, top can be 0 to 400: no position gives 400, the
    // newest rows, and a stale 900 is cut to 400. A chat shorter than the view always starts at 0.
    const int max_top = std::max(0, layout.total_height - view);
    const int top = std::clamp(view_top.value_or(max_top), 0, max_top);
    std::vector<const ChatRowLayout*> shown;
    std::vector<std::string> keys;
    for (const ChatRowLayout& row : layout.rows) {
        // Both tests drop rows that merely touch an edge. With top at 400 a row at 380 that is 20
        // high is skipped, while one 21 high is kept for its last pixel.
        if (row.y + row.height <= top || row.y >= top + view) continue;
        shown.push_back(&row);
        keys.push_back(row_key + std::to_string(w_.view_generation) + "/" + row.key);
    }
    // One list view per window: its item views serve whichever chat it shows.
    const std::vector<std::string> views =
        views_for(row_key + "views/" + std::to_string(w_.views_recreated), keys);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ChatRowLayout& row = *shown[i];
        // Turns the row's place in the chat into a place on the screen. A partly visible row keeps
        // its full height here, so its rectangle can reach above or below the list.
        const int screen_top = L.top + row.y - top;
        message_row(list, chat, row, {L.left, screen_top, L.right - SCROLLBAR, screen_top + row.height}, row_key,
                    views[i]);
    }
    view_prefix_ = {};
}

// Adds one row in one of three forms: a time divider, the "new messages" rule, or a message with
// its avatar and bubble. The first two return early and carry no message id.
void Builder::message_row(int list, const Chat& chat, const ChatRowLayout& row, const Rect& shown,
                          const std::string& row_key, const std::string& view_key) {
    // Zoomed (display scale, font size), the row's content is laid out at 100 % in a row as much
    // narrower and then enlarged from the row's top left corner.
    const double zoom = w_.scale * w_.font_scale;
    // At a zoom of 1.5 a row shown 900 wide is laid out 600 wide, and the fixed offsets below
    // apply to that smaller row. A zoom of 1.0 or less leaves the row as it is.
    const Rect r = zoom > 1.0 ? rect_of(shown.left, shown.top, static_cast<int>(std::lround(shown.width() / zoom)),
                                        static_cast<int>(std::lround(shown.height() / zoom)))
                              : shown;
    const std::size_t row_node = tree_.nodes.size();
    // Does the enlarging in its destructor, so that it happens on each of the function's returns.
    // It must be created before the row's first node is added, since `from` is the index that node
    // will get.
    struct Enlarge {
        Builder& b;
        std::size_t from;
        double zoom;
        Rect shown;
        ~Enlarge() {
            if (zoom <= 1.0 || from >= b.tree_.nodes.size()) return;
            // The row itself takes the given rectangle as it is. Scaling the divided one back
            // could be off by a pixel through rounding.
            b.tree_.nodes[from].rect = shown;
            // Coordinates are scaled as distances from the row's corner: with the corner at 100
            // and a zoom of 1.5, an edge at 176 moves to 100 + 114 = 214. Edges are scaled rather
            // than widths, so two parts that share an edge still share it afterwards.
            const auto x = [&](int v) { return shown.left + static_cast<int>(std::lround((v - shown.left) * zoom)); };
            const auto y = [&](int v) { return shown.top + static_cast<int>(std::lround((v - shown.top) * zoom)); };
            // Everything after `from` belongs to this row because rows are added one after the
            // other. Nodes of another control added in between would be enlarged too.
            for (std::size_t i = from + 1; i < b.tree_.nodes.size(); ++i) {
                Rect& e = b.tree_.nodes[i].rect;
                e = {x(e.left), y(e.top), x(e.right), y(e.bottom)};
            }
        }
    } enlarge{*this, row_node, zoom, shown};
    const Message& msg = *row.message;
    // Must be built exactly as in message_rows, where the item view was obtained for this same
    // key.
    const std::string key = row_key + std::to_string(w_.view_generation) + "/" + row.key;
    view_prefix_ = {key, view_key};
    if (row.divider) {
        const int d = add(list, key, ControlType::ListItem, divider_time_text(msg.time, now_),
                          "mmui::ChatItemView", r);
        at(d).focus = Focus::MessageList;
        return;
    }
    if (row.new_messages) {
        // A grey rule across the row with the words in its middle.
        const int d = add(list, key, ControlType::ListItem, "以下为新消息", "mmui::ChatItemView", r);
        at(d).focus = Focus::MessageList;
        const int w = text_width("以下为新消息");
        add(d, key + "/label", ControlType::Text, "以下为新消息", "mmui::XTextView",
            rect_of(r.left + (r.width() - w) / 2, r.top + 8, w, 20));
        return;
    }
    // The order of the tests decides: a quote outranks the message's kind, so a text that quotes
    // gets the refer class and not the text class. Kinds without a branch of their own, such as
    // files and pictures, keep the general bubble class.
    const char* cls = "mmui::ChatBubbleItemView";
    if (msg.kind == MessageKind::System || msg.kind == MessageKind::Pat) cls = "mmui::ChatItemView";
    else if (msg.quote) cls = "mmui::ChatBubbleReferItemView";
    // A short link resolved into a card is drawn as a card (it opens the mini-program).
    else if (msg.kind == MessageKind::Text && !msg.opens_miniprogram(now_)) cls = "mmui::ChatTextItemView";
    else if (msg.kind == MessageKind::Voice) cls = "mmui::ChatVoiceItemView";
    // A long message's bubble is drawn before its text is exposed: until then both the row and
    // the text inside it have empty names.
    const bool readable = msg.readable(now_);
    // The name is withheld for any message that is not readable yet, but the row already has its
    // message id. It can thus be told apart before its text can be read.
    const int item = add(list, key, ControlType::ListItem, readable ? message_row_name(msg) : std::string(), cls, r);
    at(item).focus = Focus::MessageList;
    at(item).message_id = msg.id;
    if (msg.kind == MessageKind::System && msg.re_editable) {
        // "你撤回了一条消息" with its link 重新编辑, centred in the row.
        const int w1 = text_width("你撤回了一条消息"), w2 = text_width("重新编辑");
        // The two texts and the gap of 8 are centred as one block: in a row 600 wide, texts of 128
        // and 64 start at offset 200.
        const int left = r.left + (r.width() - w1 - 8 - w2) / 2;
        add(item, key + "/recall", ControlType::Text, "你撤回了一条消息", "mmui::XTextView",
            rect_of(left, r.top + 8, w1, 20));
        const int edit = add(item, key + "/re_edit", ControlType::Button, "重新编辑", "mmui::XTextView",
                             rect_of(left + w1 + 8, r.top + 8, w2, 20));
        at(edit).invokable = true;
        at(edit).action = Action::ReEdit;
        at(edit).message_id = msg.id;
    }
    // These rows have neither avatar nor bubble. Leaving here also means that none of their nodes
    // is marked as bubble content.
    if (msg.kind == MessageKind::System || msg.kind == MessageKind::Pat) return;

    const bool own = msg.from == MessageFrom::Self;
    const int W = r.width();
    // The avatar is 40 wide and stands 24 from its side of the row, so for the account's own
    // messages its left edge is 64 from the right.
    const int avatar_left = own ? r.right - 64 : r.left + 24;
    const int avatar = add(item, key + "/avatar", ControlType::Button, own ? w_.account.nickname : msg.sender,
                           "mmui::XImageButton", rect_of(avatar_left, r.top + 8, 40, 40));
    at(avatar).invokable = true;
    int content_top = r.top + 8;
    // In groups the sender's name sits above the bubble, which moves down by 20. The account's own
    // messages have no name line and keep the higher position.
    if (chat.group && !own) {
        add(item, key + "/sender", ControlType::Text, msg.sender, "mmui::XTextView",
            rect_of(r.left + 76, r.top + 4, std::min(200, text_width(msg.sender) + 4), 18));
        content_top += 20;
    }
    // Places content 76 from the sender's side: 24 margin, 40 avatar and a gap of 12. Own bubbles
    // grow to the left and others to the right. content_top is captured by reference, so the shift
    // for a sender's name is already included.
    const auto bubble = [&](int width, int height) {
        return own ? rect_of(r.right - 76 - width, content_top, width, height)
                   : rect_of(r.left + 76, content_top, width, height);
    };
    const int max_w = bubble_max_width(W);
    // Taken after the avatar and the name and before any content. The loop and the failure mark
    // below both rely on this being the index of the bubble itself.
    const std::size_t first_content = tree_.nodes.size();
    // Until the picture or card is in (late re-layout), its bubble is a grey box of one size.
    if (row_unsettled(msg, now_))
        add(item, key + "/placeholder", ControlType::Image, "", "mmui::XImage",
            bubble(120, PLACEHOLDER_ROW_HEIGHT - 16));
    else switch (msg.kind) {
    case MessageKind::Text: {
        // Three lines with a widest line of 200 make a bubble 224 wide and 84 high: 24 of padding
        // across, 18 down, and 22 for each line.
        const auto [lines, widest] = wrap(msg.text, max_w);
        add(item, key + "/text", ControlType::Text, readable ? msg.text : std::string(), "mmui::XTextView",
            bubble(widest + 24, lines * 22 + 18));
        if (msg.quote) {
            const std::string quoted = msg.quote->sender + "：" + msg.quote->text;
            const auto [ql, qw] = wrap(quoted, max_w);
            Rect box = bubble(qw + 16, 28);
            // Moves the quote below the text's bubble with a gap of 6: with two lines the bubble
            // is 62 high (2 * 22 + 18) and the quote starts at 68.
            box.top += lines * 22 + 24;
            box.bottom += lines * 22 + 24;
            add(item, key + "/quote", ControlType::Text, quoted, "mmui::XTextView", box);
        }
        break;
    }
    case MessageKind::Voice: {
        // The bubble grows by 4 pixels per second from a base of 80, up to the maximum width: 15
        // seconds give 140.
        const Rect b = bubble(std::min(max_w, 80 + msg.voice_seconds * 4), 40);
        add(item, key + "/voice", ControlType::Text, std::to_string(msg.voice_seconds) + "\"", "mmui::XTextView", b);
        if (msg.transcribed) {
            // The text WeChat made of it, in a box of its own under the bubble.
            const auto [lines, widest] = wrap(msg.transcript, max_w);
            Rect t = bubble(widest + 24, lines * 22 + 14);
            // 46 is the voice bubble's height of 40 plus a gap of 6, so a change of that height
            // has to be repeated here.
            t.top += 46;
            t.bottom += 46;
            add(item, key + "/voice_text", ControlType::Text, msg.transcript, "mmui::XTextView", t);
        }
        break;
    }
    case MessageKind::RedPacket:
    case MessageKind::Transfer: {
        // The orange card: its icon, the wish (or the amount and note), the footer.
        const Rect b = bubble(240, 96);
        const bool red = msg.kind == MessageKind::RedPacket;
        add(item, key + "/card", ControlType::Group, "", "mmui::XView", b);
        add(item, key + "/card_icon", ControlType::Image, "", "mmui::XImage", rect_of(b.left + 12, b.top + 12, 36, 44));
        // Both cards share frame, icon and footer. A red packet shows its text whole, while a
        // transfer's text is split into amount and note by the same helpers that message_row_name
        // uses, so the card and the row's name agree.
        if (red) {
            add(item, key + "/wish", ControlType::Text, msg.text, "mmui::XTextView", rect_of(b.left + 58, b.top + 22, 170, 24));
        } else {
            add(item, key + "/amount", ControlType::Text, transfer_amount(msg), "mmui::XTextView",
                rect_of(b.left + 58, b.top + 10, 170, 24));
            add(item, key + "/note", ControlType::Text, transfer_note(msg), "mmui::XTextView",
                rect_of(b.left + 58, b.top + 38, 170, 18));
        }
        add(item, key + "/footer", ControlType::Text, red ? "微信红包" : "微信转账", "mmui::XTextView",
            rect_of(b.left + 12, b.bottom - 24, 100, 18));
        break;
    }
    case MessageKind::Location: {
        const std::vector<std::string> parts = lines_of(msg.text);
        const Rect b = bubble(240, 134);
        add(item, key + "/card", ControlType::Group, "", "mmui::XView", b);
        // parts[0] exists even for an empty text, as lines_of returns at least one line. The
        // address is drawn only if there is a second line, and lines after it are ignored.
        add(item, key + "/place", ControlType::Text, parts[0], "mmui::XTextView", rect_of(b.left + 12, b.top + 8, 216, 20));
        if (parts.size() > 1)
            add(item, key + "/address", ControlType::Text, parts[1], "mmui::XTextView",
                rect_of(b.left + 12, b.top + 30, 216, 18));
        add(item, key + "/map", ControlType::Image, "", "mmui::XImage", rect_of(b.left, b.top + 54, 240, 80));
        break;
    }
    case MessageKind::ContactCard: {
        const Rect b = bubble(240, 100);
        add(item, key + "/card", ControlType::Group, "", "mmui::XView", b);
        add(item, key + "/card_avatar", ControlType::Image, "", "mmui::XImage", rect_of(b.left + 12, b.top + 12, 44, 44));
        add(item, key + "/card_name", ControlType::Text, msg.text, "mmui::XTextView",
            rect_of(b.left + 66, b.top + 22, 160, 22));
        add(item, key + "/footer", ControlType::Text, "个人名片", "mmui::XTextView", rect_of(b.left + 12, b.bottom - 24, 100, 18));
        break;
    }
    case MessageKind::ChatRecord: {
        // The card: its title, the first lines of the record, the footer. No picture.
        const std::vector<std::string> parts = lines_of(msg.text);
        // The loop below reads parts[i + 1], so this count must not exceed the number of lines
        // after the title. It also sets the height: three lines give 48 + 60 = 108, with the last
        // line ending at 88 and the footer starting at 90.
        const int shown_lines = chat_record_lines(msg.text);
        const Rect b = bubble(260, 48 + 20 * shown_lines);
        add(item, key + "/card", ControlType::Group, "", "mmui::XView", b);
        add(item, key + "/record_title", ControlType::Text, parts[0], "mmui::XTextView",
            rect_of(b.left + 12, b.top + 8, 236, 20));
        for (int i = 0; i < shown_lines; ++i)
            add(item, key + "/record_line" + std::to_string(i), ControlType::Text, parts[static_cast<std::size_t>(i) + 1],
                "mmui::XTextView", rect_of(b.left + 12, b.top + 30 + 20 * i, 236, 18));
        add(item, key + "/footer", ControlType::Text, "聊天记录", "mmui::XTextView", rect_of(b.left + 12, b.bottom - 18, 100, 16));
        break;
    }
    // Pat and system messages have returned before the switch; their cases only complete the
    // enumeration.
    case MessageKind::Pat: break;
    case MessageKind::File: {
        const Rect b = bubble(240, 80);
        add(item, key + "/file_card", ControlType::Group, "", "mmui::XView", b);  // the card itself
        add(item, key + "/file_name", ControlType::Text, msg.text, "mmui::XTextView",
            rect_of(b.left + 12, b.top + 10, 160, 22));
        add(item, key + "/file_size", ControlType::Text, msg.file_size, "mmui::XTextView",
            rect_of(b.left + 12, b.top + 46, 100, 18));
        add(item, key + "/file_icon", ControlType::Image, "", "mmui::XImage", rect_of(b.right - 56, b.top + 12, 44, 52));
        break;
    }
    case MessageKind::Emoji:
    case MessageKind::Image:
        add(item, key + "/image", ControlType::Image, "", "mmui::XImage", bubble(120, 120));
        break;
    case MessageKind::MiniProgram: {
        const Rect b = bubble(220, 104);
        add(item, key + "/mini_card", ControlType::Group, "", "mmui::XView", b);
        add(item, key + "/mini_app", ControlType::Text, msg.app, "mmui::XTextView",
            rect_of(b.left + 12, b.top + 8, 180, 20));
        add(item, key + "/mini_title", ControlType::Text, msg.text, "mmui::XTextView",
            rect_of(b.left + 12, b.top + 32, 196, 40));
        break;
    }
    case MessageKind::Video: {
        // The first frame with the play button; the length at its bottom right.
        const Rect b = bubble(180, 120);
        // The picture is added before its length text, which makes it the first content node and
        // so the one the failure mark is aligned to.
        add(item, key + "/video", ControlType::Image, "", "mmui::XImage", b);
        add(item, key + "/video_length", ControlType::Text, video_length_text(msg), "mmui::XTextView",
            rect_of(b.right - 48, b.bottom - 24, 40, 18));
        break;
    }
    case MessageKind::Link: {
        const Rect b = bubble(260, 96);
        add(item, key + "/link_card", ControlType::Group, "", "mmui::XView", b);
        add(item, key + "/link_title", ControlType::Text, msg.text, "mmui::XTextView",
            rect_of(b.left + 12, b.top + 10, 180, 40));
        add(item, key + "/link_icon", ControlType::Image, "", "mmui::XImage", rect_of(b.right - 60, b.top + 20, 48, 48));
        break;
    }
    case MessageKind::System: break;
    }
    // What was added from here on is the bubble's content: the row's blank space, the avatar and
    // the sender's name are not.
    for (std::size_t i = first_content; i < tree_.nodes.size(); ++i) {
        tree_.nodes[i].bubble = true;
        tree_.nodes[i].message_id = msg.id;
    }
    // A message that did not go out carries WeChat's red mark with its retry icon beside the bubble.
    if (own && msg.failed && first_content < tree_.nodes.size()) {
        // The rectangle is copied because the add below appends to the same node list. The mark is
        // 20 square, 8 to the left of the bubble and centred on its height: a bubble 40 high puts
        // it 10 down. Being added after the loop, it does not count as bubble content.
        const Rect b = tree_.nodes[first_content].rect;
        const int mark = add(item, key + "/failed", ControlType::Button, "发送失败", "mmui::XImageButton",
                             rect_of(b.left - 28, b.top + std::max(0, (b.height() - 20) / 2), 20, 20));
        at(mark).invokable = true;
        at(mark).action = Action::Resend;
        at(mark).message_id = msg.id;
    }
}

// Uses the same key and focus target for the search box as the chats page, so the box keeps its
// identity when the page changes.
void Builder::contacts_page(int parent, const MainLayout& m) {
    const int s = add(parent, "main/search", ControlType::Edit, "搜索", "mmui::XValidatorTextEdit", m.search_box);
    at(s).editable = true;
    at(s).focus = Focus::SearchBox;
    const int list = add(parent, "main/contacts_list", ControlType::List, "通讯录",
                         "mmui::StickyHeaderRecyclerListView", m.session_list);
    at(list).focus = Focus::ContactsList;
    // Only the rows inside the list's viewport (the partly visible ones included) are children.
    const std::vector<ContactRow> rows = contact_rows(w_);
    const int view = m.session_list.height();
    // Rows 2000 high in a view of 700 allow 0 to 1300. A list shorter than the view is held at 0.
    const int top = std::clamp(w_.contacts_top, 0, std::max(0, contact_rows_height(rows) - view));
    for (const ContactRow& row : rows) {
        // Rows above the view are skipped one by one, while the first row below it ends the loop.
        // This relies on contact_rows returning them in order of y.
        if (row.y + row.height <= top) continue;
        if (row.y >= top + view) break;
        const int y = m.session_list.top + row.y - top;
        const int i = add(list, "main/contacts/" + row.key, ControlType::ListItem, row.name, row.class_name,
                          {m.session_list.left, y, m.session_list.right - px(SCROLLBAR), y + row.height});
        at(i).focus = Focus::ContactsList;
        at(i).invokable = true;
        // Headers fold their section, except the one for "new", which gets no action. Contact rows
        // carry their index as text, and that index must refer to w_.contacts, as the selection
        // does.
        if (row.kind == ContactRow::Kind::Header && row.section != "new") {
            at(i).action = Action::ToggleSection;
            at(i).action_arg = row.section;
        } else if (row.kind == ContactRow::Kind::Contact) {
            at(i).action = Action::SelectContact;
            at(i).action_arg = std::to_string(row.index);
            at(i).selected = w_.contacts_selected == row.index;
        }
    }
    // A selection that is negative or beyond the contacts, for instance after the list got
    // shorter, leaves the page without a profile card.
    if (w_.contacts_selected < 0 || w_.contacts_selected >= static_cast<int>(w_.contacts.size())) return;
    profile_card(parent, m, w_.contacts[w_.contacts_selected]);
}

void Builder::profile_card(int parent, const MainLayout& m, const Contact& c) {
    // The card stays while friends are selected; what is on it is drawn anew for each friend.
    const std::string key = "main/profile/" + c.name;
    const int card = add(parent, "main/profile", ControlType::Group, "", "mmui::XView", m.chat_area);
    at(card).automation_id = "contact_profile_view";
    // Laid out in logical pixels, as the rest of the window (larger at 150 %).
    const int left = m.chat_area.left + px(60);
    const int avatar = add(card, key + "/avatar", ControlType::Button, "", "mmui::XImageButton",
                           rect_of(left, m.chat_area.top + px(60), px(64), px(64)));
    // Identifies the picture by wxid where there is one, and by name otherwise.
    at(avatar).picture = "avatar:" + (c.wxid.empty() ? c.name : c.wxid);
    int ty = m.chat_area.top + px(60);
    int n = 0;
    // Texts are keyed by a running number, so a key tells the order and not the field: without a
    // remark the first label after the name is the wxid's and not the nickname's. It draws at the
    // current ty and leaves moving down to its callers.
    const auto text = [&](const std::string& value, int x, int width) {
        add(card, key + "/t" + std::to_string(n++), ControlType::Text, value, "mmui::XTextView",
            rect_of(x, ty, width, px(22)));
    };
    // Beside the picture: the name, then 昵称 (only with a remark), 微信号 and 地区.
    const auto head = [&](const std::string& label, const std::string& value) {
        // An empty value takes neither a label nor any height, so the lines below move up.
        if (value.empty()) return;
        text(label, left + px(84), px(64));
        text(value, left + px(150), px(260));
        ty += px(24);
    };
    text(c.name, left + px(84), px(300));
    ty += px(28);
    if (c.has_remark()) head("昵称：", c.nickname);
    head("微信号：", c.wxid);
    head("地区：", c.region);
    // The rows start below the picture however few lines stand beside it. At 100 % a name alone
    // leaves ty at 88, which is raised to 140 and then 156; with all three lines it reaches 160
    // and the rows start at 176.
    ty = std::max(ty, m.chat_area.top + px(140)) + px(16);
    // Below it, the rows: a label and its value; 备注 always has its row (empty without a remark).
    const auto row = [&](const std::string& label, const std::string& value, bool always = false) {
        if (value.empty() && !always) return;
        text(label, left, px(80));
        if (!value.empty()) text(value, left + px(100), px(320));
        ty += px(34);
    };
    row("备注", c.has_remark() ? c.name : "", true);
    row("电话", c.phone);
    row("标签", c.tags);
    row("描述", c.description);
    row("朋友权限", c.permission);
    row("共同群聊", c.common_groups > 0 ? std::to_string(c.common_groups) + "个" : "");
    row("个性签名", c.signature);
    row("来源", c.source);
    ty += px(16);
    int bx = left;
    for (const char* title : {"发消息", "语音聊天", "视频聊天"}) {
        const int b = add(card, key + "/button/" + title, ControlType::Button, title, "mmui::XButton",
                          rect_of(bx, ty, px(88), px(32)));
        at(b).invokable = true;
        // Only this button has an action; the two call buttons can be invoked but carry none.
        if (std::string(title) == "发消息") {
            at(b).action = Action::SendMessage;
            at(b).action_arg = c.name;
        }
        bx += px(100);
    }
}

// The menu state holds a message id, so the message is looked up again, and no menu is drawn if it
// is gone. The items are worked out anew for each build.
void Builder::context_menu(int window, const MainLayout& m) {
    if (!w_.menu) return;
    const Message* msg = w_.find_message(w_.menu->message_id);
    if (!msg) return;
    const auto items = menu_items(*msg, now_);
    // WeChat's menus are laid out in logical pixels too (larger at 150 %).
    const int item_h = px(MENU_ITEM_HEIGHT), menu_w = px(MENU_WIDTH), pad = px(4);
    const int height = static_cast<int>(items.size()) * item_h + 2 * pad;
    int left = w_.menu->at.x, top = w_.menu->at.y;
    // A menu that would cross the bottom opens upwards, but not above the window's top: at y 800
    // with a height of 250 and the bottom at 900, it starts at 550. At the right edge it opens to
    // the left of the point instead.
    if (top + height > m.window.bottom) top = std::max(m.window.top, top - height);
    if (left + menu_w > m.window.right) left -= menu_w;
    const int menu = add(window, "menu/" + std::to_string(msg->id), ControlType::Menu, "", "mmui::XMenu",
                         rect_of(left, top, menu_w, height));
    int y = top + pad;
    for (const auto& title : items) {
        // The key joins message id and title, so the same command on two messages has two keys.
        const int i = add(menu, "menu/" + std::to_string(msg->id) + "/" + title, ControlType::MenuItem, title,
                          "mmui::XMenuItem", rect_of(left + pad, y, menu_w - 2 * pad, item_h));
        at(i).invokable = true;
        at(i).action = Action::MenuCommand;
        at(i).action_arg = title;
        y += item_h;
    }
}

// Looks like the context menu but is exposed as a list with list items. It always opens below its
// button, without the edge tests of the context menu. `selected` is an index into QUICK_ACTIONS.
void Builder::quick_menu(int window, const MainLayout& m) {
    if (!w_.quick_menu) return;
    const int count = static_cast<int>(std::size(QUICK_ACTIONS));
    const int item_h = px(MENU_ITEM_HEIGHT), menu_w = px(MENU_WIDTH), pad = px(4);
    const Rect r = rect_of(m.quick_actions.left, m.quick_actions.bottom + pad, menu_w, count * item_h + 2 * pad);
    const int list = add(window, "main/quick_menu", ControlType::List, "快捷操作", "mmui::XMenu", r);
    for (int i = 0; i < count; ++i) {
        const int item = add(list, std::string("main/quick_menu/") + QUICK_ACTIONS[i], ControlType::ListItem,
                             QUICK_ACTIONS[i], "mmui::XMenuItem",
                             rect_of(r.left + pad, r.top + pad + i * item_h, menu_w - 2 * pad, item_h));
        at(item).invokable = true;
        at(item).action = Action::QuickItem;
        at(item).action_arg = QUICK_ACTIONS[i];
        at(item).selected = w_.quick_menu->selected == i;
    }
}

// A Qt window of WeChat with its title and close button; -1 while its content is not drawn yet
// (or its UI is not exposed, when it is the bare Win32 window).
int Builder::window_frame(int root, const std::string& key, const WindowState& state, const char* title,
                          const char* cls, bool attach) {
    // A minimized window's title and close button move with it, as they are placed from `outer`.
    // The callers place their own content from the state's rectangle, which does not move.
    Rect outer = state.rect;
    if (state.minimized) outer = {-32000, -32000, -31840, -31972};
    if (!w_.install.ui_exposed || w_.install.elevated) {
        bare_window(root, state.handle, outer, attach);
        return -1;
    }
    // Set after the bare-window return and before the first add, so that the window and its
    // content are added under the same value.
    shown_ = state.visible && !state.minimized;
    const int win = add(root, key, ControlType::Window, title, cls, outer, attach);
    at(win).window = state.handle;
    if (now_ < state.content_at) return -1;
    add(win, key + "/title", ControlType::Text, title, "mmui::XTextView", rect_of(outer.left + 16, outer.top + 12, 200, 24));
    const int close = add(win, key + "/close", ControlType::Button, "关闭", "mmui::XButton",
                          rect_of(outer.right - 40, outer.top + 8, 32, 28));
    at(close).invokable = true;
    at(close).action = Action::CloseWindow;
    return win;
}

// Callers of window_frame must stop at -1, which is no valid parent; the frame has then added
// whatever there is to show.
void Builder::add_friend_window(int root, bool attach) {
    const AddFriendWindowState& a = *w_.add_friend;
    const std::string key = "add_friend/" + std::to_string(a.window.handle);
    const int win = window_frame(root, key, a.window, "添加朋友", "mmui::AddFriendWindow", attach);
    if (win < 0) return;
    const Rect& R = a.window.rect;
    const int edit = add(win, key + "/search", ControlType::Edit, "微信号/手机号", "mmui::XValidatorTextEdit",
                         rect_of(R.left + 20, R.top + 56, R.width() - 40, 32));
    at(edit).editable = true;
    at(edit).focus = Focus::AddFriendSearch;
    const Rect below = rect_of(R.left + 20, R.top + 104, R.width() - 40, R.height() - 124);
    // With the generation in the key, a new answer gets new nodes even when its text equals the
    // last one. phone_card builds the same key for its card.
    const std::string answer_key = key + "/answer/" + std::to_string(a.generation);
    switch (a.answer) {
    case PhoneAnswer::None: break;
    case PhoneAnswer::NotFound:
        add(win, answer_key, ControlType::Text, PHONE_NOT_FOUND_TEXT, "mmui::XTextView",
            rect_of(below.left, below.top + 20, below.width(), 40));
        break;
    case PhoneAnswer::TooOften:
        add(win, answer_key, ControlType::Text, PHONE_TOO_OFTEN_TEXT, "mmui::XTextView",
            rect_of(below.left, below.top + 20, below.width(), 40));
        break;
    case PhoneAnswer::Profile: phone_card(win, below); break;
    }
    // The notice is independent of the answer and stands at the bottom of the area, so it can
    // appear together with a result.
    if (!a.notice.empty())
        add(win, answer_key + "/notice", ControlType::Text, a.notice, "mmui::XTextView",
            rect_of(below.left, below.bottom - 40, below.width(), 30));
}

// The contact card of the number found: a stranger's with "添加到通讯录", a friend's with "发消息".
// A chat in its own window: the window's title is the chat's name, and the chat page fills it.
void Builder::chat_window(int root, const ChatWindowState& c, bool attach) {
    const std::string key = "chat_window/" + std::to_string(c.window.handle);
    Rect outer = c.window.rect;
    if (c.window.minimized) outer = {-32000, -32000, -31840, -31972};
    if (!w_.install.ui_exposed || w_.install.elevated) return bare_window(root, c.window.handle, outer, attach);
    shown_ = c.window.visible && !c.window.minimized;
    // The window's node is added here and not by window_frame, which would add a title text of its
    // own beside the one chat_area draws.
    const int win = add(root, key, ControlType::Window, c.chat, "mmui::ChatSingleWindow", outer, attach);
    at(win).window = c.window.handle;
    if (now_ < c.window.content_at) return;  // not drawn yet
    // The window keeps only the chat's name. If no such chat is found, the window stays in the
    // tree without content.
    const Chat* chat = w_.find_chat(c.chat);
    if (!chat) return;
    // The layout has the same type as the main window's, which lets chat_area draw both without
    // knowing which one it is in.
    const MainLayout m = chat_window_layout(c.window.rect, w_.scale);
    const int close = add(win, key + "/close", ControlType::Button, "关闭", "mmui::XButton",
                          rect_of(outer.right - 40, outer.top + 8, 32, 28));
    at(close).invokable = true;
    at(close).action = Action::CloseWindow;
    // The window follows the newest rows; scrolling it is not modelled.
    chat_area(win, m, *chat, key + "/chat", key + "/row/", std::nullopt);
}

// Draws nothing if the number's entry can't be found, though the answer says there is a profile.
void Builder::phone_card(int window, const Rect& r) {
    const AddFriendWindowState& a = *w_.add_friend;
    const PhoneEntry* entry = w_.find_phone(a.answer_phone);
    if (!entry) return;
    const std::string key = "add_friend/" + std::to_string(a.window.handle) + "/answer/" + std::to_string(a.generation);
    const int card = add(window, key, ControlType::Group, "", "mmui::ContactProfileView", r);
    add(card, key + "/avatar", ControlType::Image, "", "mmui::XImage", rect_of(r.left + 20, r.top + 20, 64, 64));
    // A non-empty friend_name is what makes the entry a friend. It decides the name shown, the
    // extra nickname and wxid lines, and which buttons appear.
    const bool is_friend = !entry->friend_name.empty();
    int y = r.top + 24;
    const auto text = [&](const std::string& name, const std::string& value) {
        add(card, key + "/" + name, ControlType::Text, value, "mmui::XTextView", rect_of(r.left + 100, y, r.width() - 120, 22));
        y += 26;
    };
    text("name", is_friend ? entry->friend_name : entry->nickname);
    if (is_friend) text("nickname", "昵称：" + entry->nickname);
    if (is_friend && !entry->wxid.empty()) text("wxid", "微信号：" + entry->wxid);
    if (!entry->region.empty()) text("region", "地区：" + entry->region);
    const auto button = [&](const std::string& name, int left, Action action, const std::string& arg) {
        const int b = add(card, key + "/button/" + name, ControlType::Button, name, "mmui::XOutlineButton",
                          rect_of(left, r.bottom - 60, 140, 36));
        at(b).invokable = true;
        at(b).action = action;
        at(b).action_arg = arg;
    };
    if (is_friend) {
        button("发消息", r.left + 20, Action::SendMessage, entry->friend_name);
        button("音视频通话", r.left + 180, Action::None, "");
    } else {
        // A stranger's card has one button, centred: in a card 400 wide its 140 pixels start at
        // 130. Its argument is the phone number, while a friend's message button carries the
        // friend's name.
        button("添加到通讯录", r.left + (r.width() - 140) / 2, Action::AddToContacts, entry->phone);
    }
}

void Builder::verify_window(int root, bool attach) {
    const VerifyWindowState& v = *w_.verify;
    const std::string key = "verify/" + std::to_string(v.window.handle);
    const int win = window_frame(root, key, v.window, "申请添加朋友", "mmui::VerifyFriendWindow", attach);
    if (win < 0) return;
    const Rect& R = v.window.rect;
    // The three lambdas below share this cursor and each moves it past what it added. From 56 the
    // labels, edits and choices bring it to 84, 180, 208, 256, 284, 320 and 356, so an inserted
    // field shifts all that follow.
    int y = R.top + 56;
    const auto label = [&](const std::string& k, const std::string& text) {
        add(win, key + "/" + k, ControlType::Text, text, "mmui::XTextView", rect_of(R.left + 24, y, R.width() - 48, 22));
        y += 28;
    };
    // The edits have empty names, so the label above and the focus target tell them apart.
    const auto edit = [&](const std::string& k, Focus focus, int height) {
        const int e = add(win, key + "/" + k, ControlType::Edit, "", "mmui::XTextEdit",
                          rect_of(R.left + 24, y, R.width() - 48, height));
        at(e).editable = true;
        at(e).focus = focus;
        y += height + 16;
    };
    label("request_label", "发送添加朋友申请");
    edit("greeting", Focus::VerifyGreeting, 80);
    label("remark_label", "备注");
    edit("remark", Focus::VerifyRemark, 32);
    label("permission_label", "朋友权限");
    // Works as a pair of radio buttons: each compares its own value with v.chat_only, so exactly
    // one is selected. The action is the same for both, and the argument "1" or "0" says which was
    // chosen.
    const auto choice = [&](const std::string& k, const std::string& name, bool chat_only) {
        const int g = add(win, key + "/" + k, ControlType::Group, name, "mmui::XRadioButton",
                          rect_of(R.left + 24, y, R.width() - 48, 32));
        at(g).action = Action::ChatOnly;
        at(g).action_arg = chat_only ? "1" : "0";
        at(g).selected = v.chat_only == chat_only;
        y += 36;
    };
    choice("all", "聊天、朋友圈、微信运动等", false);
    choice("chat_only", "仅聊天", true);
    // The two buttons mirror each other about the middle: this one covers -150 to -20 and the
    // other 20 to 150. Cancelling uses the same action as the frame's close button.
    const int ok = add(win, key + "/confirm", ControlType::Button, "确定", "mmui::XOutlineButton",
                       rect_of(R.left + R.width() / 2 - 150, R.bottom - 60, 130, 36));
    at(ok).invokable = true;
    at(ok).action = Action::ConfirmRequest;
    const int cancel = add(win, key + "/cancel", ControlType::Button, "取消", "mmui::XOutlineButton",
                           rect_of(R.left + R.width() / 2 + 20, R.bottom - 60, 130, 36));
    at(cancel).invokable = true;
    at(cancel).action = Action::CloseWindow;
}

}  // namespace build

// The world is only read. `ids` is the caller's and is passed by reference, so it outlives the
// Builder and can serve the next projection as well.
Tree project(const World& world, const std::vector<lp::WindowHandle>& z_order, RuntimeIds& ids, double now) {
    return build::Builder(world, ids, now).build(z_order);
}

// Gives the full name of a message row, with line breaks kept; preview_of is the one-line
// counterpart with other labels. The quote bar in chat_area uses it too, so a change here shows in
// both places.
std::string message_row_name(const Message& m) {
    std::string name;
    switch (m.kind) {
    case MessageKind::Text: name = m.text; break;
    case MessageKind::Voice: name = "语音" + std::to_string(m.voice_seconds) + "\"秒"; break;
    case MessageKind::File: name = "文件\n" + m.text + "\n" + m.file_size; break;
    case MessageKind::Emoji: name = "动画表情"; break;
    case MessageKind::Image: name = "图片"; break;
    case MessageKind::System: name = m.text; break;
    case MessageKind::MiniProgram: name = "小程序\n" + m.text + "\n" + m.app; break;
    case MessageKind::Video: name = "视频"; break;
    case MessageKind::Link: name = m.text; break;
    case MessageKind::RedPacket: name = "红包\n" + m.text; break;
    // "12.50 lunch" gives three lines: the label, "¥12.50" and "lunch". A missing amount or note
    // appears as its default, so there are always three lines at least.
    case MessageKind::Transfer: name = "转账\n" + build::transfer_amount(m) + "\n" + build::transfer_note(m); break;
    case MessageKind::Location: name = "位置\n" + m.text; break;
    case MessageKind::ContactCard: name = "个人名片\n" + m.text; break;
    case MessageKind::ChatRecord: name = "聊天记录\n" + m.text; break;
    case MessageKind::Pat: name = build::pat_line(m); break;
    }
    // The additions are made in a fixed order after the kind's own text: transcript, re-edit link,
    // quote. A quote therefore always ends the name, whatever the kind of message.
    if (m.kind == MessageKind::Voice && m.transcribed) name += "\n" + m.transcript;
    if (m.kind == MessageKind::System && m.re_editable) name += " 重新编辑";
    if (m.quote) name += "\n引用 " + m.quote->sender + " 的消息 : " + m.quote->text;
    return name;
}

// Builds the row's name from its fields in a fixed order: name, unread count, draft or preview,
// pinned, muted, time. Fields that don't apply leave no gap, so a field's line number is not
// fixed, and a reader has to go by content.
std::string session_item_name(const World& world, const Chat& chat, double now) {
    std::vector<std::string> lines{chat.name};
    if (chat.unread > 0) lines.push_back("[" + unread_count_text(chat.unread) + "条]");
    // A draft replaces the preview only while its chat is not the open one. For the open chat the
    // row goes on showing the last message.
    const bool draft = !chat.draft.empty() && world.open_chat != chat.name;
    lines.push_back(draft ? "[草稿] " + chat.draft : build::preview_of(chat));
    if (chat.pinned) lines.push_back("已置顶");
    if (chat.muted) lines.push_back("消息免打扰");
    if (!chat.messages.empty()) lines.push_back(session_time_text(chat.activity, now));
    return build::join_lines(lines);
}

}  // namespace wechat_sim
