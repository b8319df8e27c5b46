// Layout of the projection: where the main window's parts, the rows of a chat and the top-level
// windows are, and the handles and process ids WeChat's windows carry.
#include "projection.h"
#include "text_metrics.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace wechat_sim {

namespace {

using lp::Rect;

// Both widths are logical pixels; main_layout scales them, so at 150 % they become 84 and 375.
constexpr int SIDEBAR_WIDTH = 56;
constexpr int MIDDLE_WIDTH = 250;

// Gives at least one line: an empty text yields one empty string, and "a\n" yields "a" and an
// empty string. chat_record_lines and wrap both count on that.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

// Approximate pixel width of a text line in WeChat's 14 px font.
int text_width(const std::string& text) {
    // Counts UTF-16 units, 8 pixels for ASCII and 15 for the rest, so "ab中" is 31. A character
    // outside the basic plane is two units and therefore counts 30.
    int w = 0;
    for (QChar c : QString::fromStdString(text)) w += c.unicode() < 0x80 ? 8 : 15;
    return w;
}

// Lines and widest line of a text wrapped at `max_width` pixels.
std::pair<int, int> wrap(const std::string& text, int max_width) {
    // Each line's width is divided by max_width and rounded up, with at least one row for an empty
    // line. A line of 450 pixels at max_width 200 takes (450 + 199) / 200 = 3 rows and reports 200
    // as its width. max_width has to be above zero.
    int lines = 0, widest = 0;
    for (const auto& line : split_lines(text)) {
        const int w = text_width(line);
        lines += std::max(1, (w + max_width - 1) / max_width);
        widest = std::max(widest, std::min(w, max_width));
    }
    return {lines, widest};
}

// The first line is not counted and at most four others are: one line gives 0, three give 2, nine
// give 4.
int chat_record_lines(const std::string& text) {
    return std::clamp(static_cast<int>(split_lines(text).size()) - 1, 0, 4);
}

// Half the list, held between 120 and 420: a list of 200 gives 120, one of 600 gives 300 and one
// of 1000 gives 420.
int bubble_max_width(int list_width) { return std::max(120, std::min(list_width / 2, 420)); }

// Rows are first stacked at normal size while y tracks the next free position, and a last pass
// enlarges them if zoom is above 1. Each row points at its message inside the chat, so the result
// must not be used after chat.messages has changed.
ChatLayout layout_chat(const Chat& chat, int list_width, double zoom, double now) {
    ChatLayout out;
    // A zoomed row is the row of a list `zoom` times narrower, drawn `zoom` times larger.
    if (zoom > 1.0) list_width = static_cast<int>(std::lround(list_width / zoom));
    const int max_w = bubble_max_width(list_width);
    int y = 8;
    // Only the history loaded so far is laid out; a divider is placed as the whole history has it.
    const std::size_t from = std::min(chat.loaded_from, chat.messages.size());
    // The last message not loaded still counts as the predecessor. Without it the first loaded row
    // would always get a time divider, which would vanish again once more history was loaded.
    const Message* previous = from > 0 ? &chat.messages[from - 1] : nullptr;
    for (std::size_t i = from; i < chat.messages.size(); ++i) {
        const Message& m = chat.messages[i];
        // The gap is measured from the previous message, not from the previous divider, and must
        // exceed 300: messages spaced exactly 300 apart get none, however long the chat runs. One
        // message can yield up to three rows, and the prefixes d, n and m keep their keys
        // distinct.
        if (!previous || m.time - previous->time > 300) {
            out.rows.push_back({"d" + std::to_string(m.id), &m, true, y, 36});
            y += 36;
        }
        previous = &m;
        // An id of 0 means there is no such line. It comes after the time divider and right before
        // the message it belongs to.
        if (chat.new_messages_from != 0 && m.id == chat.new_messages_from) {
            ChatRowLayout line{"n" + std::to_string(m.id), &m, false, y, 36};
            line.new_messages = true;
            out.rows.push_back(line);
            y += 36;
        }
        int h = 0;
        // Room for the sender's name, needed only above other people's messages in a group.
        const int sender = chat.group && m.from == MessageFrom::Peer ? 20 : 0;
        switch (m.kind) {
        // One line of text makes 22 + 18 + 16 = 56, two make 78, and a group message from someone
        // else adds 20 to either.
        case MessageKind::Text: h = wrap(m.text, max_w).first * 22 + 18 + 16 + sender; break;
        case MessageKind::Voice: h = 56 + sender; break;
        case MessageKind::File: h = 96 + sender; break;
        case MessageKind::Emoji:
        case MessageKind::Image: h = 136 + sender; break;
        // Wraps against the list's width less 120 instead of the bubble width, and leaves no room
        // for a sender name even in a group.
        case MessageKind::System: h = wrap(m.text, list_width - 120).first * 20 + 16; break;
        case MessageKind::MiniProgram: h = 120 + sender; break;
        case MessageKind::Video: h = 136 + sender; break;
        case MessageKind::Link: h = 112 + sender; break;
        case MessageKind::RedPacket:
        case MessageKind::Transfer: h = 112 + sender; break;
        case MessageKind::Location: h = 150 + sender; break;
        case MessageKind::ContactCard: h = 116 + sender; break;
        // Ranges from 64 with no counted lines to 144 with the maximum of four.
        case MessageKind::ChatRecord: h = 64 + 20 * chat_record_lines(m.text) + sender; break;
        // Measures the row name built from the message rather than its raw text, since the two can
        // differ in length.
        case MessageKind::Pat: h = wrap(message_row_name(m), list_width - 120).first * 20 + 16; break;
        }
        // The transcript adds to the voice row's height: a transcript of one line turns 56 into 56
        // + 22 + 22 = 100.
        if (m.kind == MessageKind::Voice && m.transcribed) h += wrap(m.transcript, max_w).first * 22 + 22;
        if (m.quote) h += 34;
        // Drawn first as a grey box of one size; its own height comes once the picture or card is in.
        if (row_unsettled(m, now)) h = PLACEHOLDER_ROW_HEIGHT + sender;
        out.rows.push_back({"m" + std::to_string(m.id), &m, false, y, h});
        y += h;
    }
    out.total_height = y + 8;
    if (zoom > 1.0) {
        // Positions are summed up again from the rounded heights instead of scaling each y, so
        // neighbouring rows touch without gaps or overlaps. At zoom 1.25 the first row starts at
        // 10, and a row of 78 becomes 97.5, rounded to 98, so the next one starts at 108.
        int top = static_cast<int>(std::lround(8 * zoom));
        for (ChatRowLayout& row : out.rows) {
            row.y = top;
            row.height = static_cast<int>(std::lround(row.height * zoom));
            top += row.height;
        }
        out.total_height = top + static_cast<int>(std::lround(8 * zoom));
    }
    return out;
}

// Builds the list from top to bottom; add places each row at y and moves y on, so the order of the
// calls is the order on screen. A header stands for its section even while closed, and the entries
// follow only when that section is open.
std::vector<ContactRow> contact_rows(const World& world) {
    using Kind = ContactRow::Kind;
    std::vector<ContactRow> rows;
    int y = 0;
    // Takes heights in logical pixels. index is set only for contacts, where it points into
    // world.contacts, and section only for headers. At 150 % the first row's 48 becomes 72, so the
    // next row starts at y 72.
    const auto add = [&](Kind kind, std::string key, std::string name, const char* cls, int height,
                         int index = -1, std::string section = {}) {
        ContactRow row;
        row.kind = kind;
        row.key = std::move(key);
        row.name = std::move(name);
        row.class_name = cls;
        // WeChat lays the rows out in logical pixels: at 150 % each is half as high again.
        height = scaled(world, height);
        row.y = y;
        row.height = height;
        row.index = index;
        row.section = std::move(section);
        y += height;
        rows.push_back(std::move(row));
    };
    const char* const header = "mmui::ContactsCellGroupView";
    add(Kind::Manager, "manager", "通讯录管理", "mmui::ContactsManagerButton", 48);
    add(Kind::Header, "header/new", "新的朋友", header, CONTACT_HEADER_HEIGHT, -1, "new");
    // Before the contacts are synced the list ends after the first two rows.
    if (!world.contacts_synced) return rows;
    std::vector<const Chat*> groups;
    for (const Chat& c : world.chats)
        if (c.group) groups.push_back(&c);
    // Without groups there is no header at all; with groups the header shows their number even
    // when the section is closed.
    if (!groups.empty()) {
        add(Kind::Header, "header/groups", "群聊" + std::to_string(groups.size()), header, CONTACT_HEADER_HEIGHT, -1,
            "groups");
        if (world.groups_open)
            for (const Chat* g : groups)
                add(Kind::Group, "group/" + g->name, g->name, "mmui::ContactsCellView", CONTACT_ROW_HEIGHT);
    }
    // The official accounts of the folders, and the WeCom contacts, each a section of its own.
    const auto section = [&](const char* title, const char* name, const std::vector<std::string>& names, bool open) {
        // An empty section leaves no trace, unlike the contacts header further down, which is
        // added even with a count of 0.
        if (names.empty()) return;
        add(Kind::Header, std::string("header/") + name, title + std::to_string(names.size()), header,
            CONTACT_HEADER_HEIGHT, -1, name);
        if (open)
            for (const std::string& n : names)
                add(Kind::Group, std::string(name) + "/" + n, n, "mmui::ContactsCellView", CONTACT_ROW_HEIGHT);
    };
    if (world.contact_sections) {
        // The folder name alone decides which list a chat goes to, and chats in neither folder are
        // passed over.
        std::vector<std::string> officials, services;
        for (const Chat& c : world.chats) {
            if (c.folder == "公众号") officials.push_back(c.name);
            else if (c.folder == "服务号") services.push_back(c.name);
        }
        section("公众号", "officials", officials, world.officials_open);
        section("服务号", "services", services, world.services_open);
        section("企业微信联系人", "work", world.work_contacts, world.work_open);
    }
    add(Kind::Header, "header/contacts", "联系人" + std::to_string(world.contacts.size()), header,
        CONTACT_HEADER_HEIGHT, -1, "contacts");
    if (world.contacts_open)
        for (std::size_t i = 0; i < world.contacts.size(); ++i)
            add(Kind::Contact, "contact/" + world.contacts[i].name, world.contacts[i].name, "mmui::ContactsCellView",
                CONTACT_ROW_HEIGHT, static_cast<int>(i));
    return rows;
}

// Reads only the last row, which works because contact_rows stacks rows without gaps from y 0.
int contact_rows_height(const std::vector<ContactRow>& rows) {
    return rows.empty() ? 0 : rows.back().y + rows.back().height;
}

// Only whole items count: a list 500 high with items of 68 holds 7. The lower bound of 1 keeps a
// page from being zero items when the list is shorter than one item.
int MainLayout::session_page() const { return std::max(1, session_list.height() / session_item_height); }

// The screen without a strip at its bottom for the task bar; the origin stays at 0, 0.
lp::Rect work_area(const World& world) {
    return {0, 0, world.screen.width, world.screen.height - world.taskbar_height};
}

// While maximized, the stored rect is ignored but not changed, so callers should ask here rather
// than read it directly.
lp::Rect main_window_rect(const World& world) {
    return world.main_window.maximized ? work_area(world) : world.main_window.rect;
}

// Centred on the whole screen, task bar included. On 1920 x 1080 at scale 1 it spans 820 to 1100
// across and 350 to 730 down. Both edges are halved from sums of the same parity, so an odd
// difference does not change the width.
lp::Rect login_window_rect(const World& world) {
    const int w = scaled(world, 280), h = scaled(world, 380);
    return {(world.screen.width - w) / 2, (world.screen.height - h) / 2, (world.screen.width + w) / 2,
            (world.screen.height + h) / 2};
}

// Rounds to the nearest pixel, halves away from zero: 250 at 1.25 is 312.5 and becomes 313. Since
// each value is rounded by itself, scaled parts can differ by a pixel from their scaled sum.
int scaled(const World& world, int px) { return static_cast<int>(std::lround(px * world.scale)); }

lp::Size min_main_size(const World& world) { return {scaled(world, MIN_MAIN_WIDTH), scaled(world, MIN_MAIN_HEIGHT)}; }

namespace {

// The chat's part of a window (the main window right of the session list, or a chat's own
// window), its parts' logical sizes at the display scale.
void lay_out_chat(MainLayout& m, int left, const Rect& R, double scale, int title_right_margin) {
    const auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    m.chat_area = {left, R.top, R.right, R.bottom};
    m.title = {left + px(20), R.top + px(16), R.right - px(title_right_margin), R.top + px(44)};
    // The other parts hang at fixed distances from the top or bottom edge, and the message list
    // takes what remains. At scale 1 it is 60 + 170 = 230 less than the window, so a window 700
    // high leaves 470.
    m.message_list = {left, R.top + px(60), R.right, R.bottom - px(170)};
    m.tool_bar = {left, R.bottom - px(170), R.right, R.bottom - px(134)};
    m.input_box = {left + px(20), R.bottom - px(130), R.right - px(20), R.bottom - px(56)};
    m.quote_bar = {left + px(20), R.bottom - px(50), R.right - px(150), R.bottom - px(20)};
    m.send_button = {R.right - px(120), R.bottom - px(48), R.right - px(20), R.bottom - px(16)};
}

}  // namespace

// Splits the window from left to right into tab bar, session column and chat, each starting where
// the one before ends. Coordinates are on the screen, as they build on the window's own rectangle.
MainLayout main_layout(const World& world) {
    MainLayout m;
    const auto px = [&world](int v) { return scaled(world, v); };
    const Rect R = main_window_rect(world);
    m.window = R;
    m.tab_bar = {R.left, R.top, R.left + px(SIDEBAR_WIDTH), R.bottom};
    const int mid_left = R.left + px(SIDEBAR_WIDTH), mid_right = mid_left + px(MIDDLE_WIDTH);
    m.search_box = {mid_left + px(12), R.top + px(20), mid_right - px(44), R.top + px(48)};
    m.quick_actions = {mid_right - px(38), R.top + px(20), mid_right - px(10), R.top + px(48)};
    // The top of the session list moves down by the height of the offline strip when there is one;
    // otherwise offline_button keeps its default value.
    int list_top = R.top + px(60);
    if (world.install.offline) {
        m.offline_button = {mid_left, list_top, mid_right, list_top + px(36)};
        list_top += px(36);
    }
    m.session_list = {mid_left, list_top, mid_right, R.bottom};
    // The field's default is in logical pixels and is scaled in place, so this must happen exactly
    // once per layout.
    m.session_item_height = px(m.session_item_height);
    lay_out_chat(m, mid_right, R, world.scale, 80);
    return m;
}

// The chat begins at the window's left edge, as there is no sidebar or session list. The fields
// for those keep their defaults, and the title ends 120 instead of 80 before the right edge.
MainLayout chat_window_layout(const Rect& R, double scale) {
    MainLayout m;
    m.window = R;
    lay_out_chat(m, R.left, R, scale, 120);
    return m;
}

// Changes with every process generation, so a handle kept from before a restart no longer matches:
// generation 0 has 0x2051C, generation 1 has 0x2151C. The step of 0x1000 is wide enough that the
// main, login and tool window handles of different generations never meet.
lp::WindowHandle main_window_handle(const World& world) {
    return 0x2051C + world.process_generation * 0x1000;
}
lp::WindowHandle login_window_handle(const World& world) {
    return 0x205A0 + world.process_generation * 0x1000;
}
// The step of 16 leaves free ids between generations, and appex_pid uses the one 3 above this.
lp::ProcessId weixin_main_pid(const World& world) {
    return 0x7F000000u + world.process_generation * 16;
}

// Placed 80 right of and 60 below the main window, then pushed back onto the screen: with
// main.left 1500, width 600 and a screen of 1920, left becomes 1320 instead of 1580. The inner max
// keeps the upper bound from going below 0, which std::clamp does not allow, when the window is
// larger than the screen.
lp::Rect cascade_rect(const World& w, int width, int height) {
    const lp::Rect main = main_window_rect(w);
    const int left = std::clamp(main.left + 80, 0, std::max(0, w.screen.width - width));
    const int top = std::clamp(main.top + 60, 0, std::max(0, w.screen.height - height));
    return {left, top, left + width, top + height};
}

lp::ProcessId appex_pid(const World& world) { return weixin_main_pid(world) + 3; }

// An empty search lists recent chats up to a limit. Otherwise matching chats come first and
// matching contacts after them, without a limit.
std::vector<std::string> picker_rows(const World& world) {
    std::vector<std::string> out;
    const std::string& q = world.picker ? world.picker->search_shown : std::string();
    const auto folded = [](const std::string& s) { return QString::fromStdString(s).toCaseFolded(); };
    // Names are the identity here: a contact whose chat is already listed is not added again. The
    // linear search keeps the order in which names were first added.
    const auto add = [&](const std::string& name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    };
    if (q.empty()) {
        for (const Chat* c : world.session_chats()) {
            if (static_cast<int>(out.size()) >= PICKER_RECENT_ROWS) break;
            add(c->name);
        }
        return out;
    }
    for (const Chat* c : world.session_chats())
        if (folded(c->name).contains(folded(q))) add(c->name);
    // A match on the nickname still adds the contact's name, so a row need not contain the text
    // searched for.
    for (const Contact& c : world.contacts)
        if (folded(c.name).contains(folded(q)) || folded(c.nickname).contains(folded(q))) add(c.name);
    return out;
}

// Gathers the windows in a fixed order and then sorts them front to back. Hidden windows are
// included with their visible state, so callers have to check it.
std::vector<TopWindow> top_windows(const World& world, const std::vector<lp::WindowHandle>& z_order) {
    std::vector<TopWindow> all;
    all.push_back({TASKBAR_HANDLE, "Shell_TrayWnd", "", EXPLORER_PID, true});
    // With the process not running, none of its windows exist. While it runs, either the main or
    // the login window is listed, never both, and the other windows of the account need a login.
    if (world.install.running) {
        const lp::ProcessId pid = weixin_main_pid(world);
        if (world.install.logged_in)
            all.push_back({main_window_handle(world), WIN32_QT_CLASS, "微信", pid, world.main_window.visible});
        else
            all.push_back({login_window_handle(world), WIN32_QT_CLASS, "微信", pid, world.login_window.visible});
        // Present whenever the process runs, logged in or not, and always listed as not visible.
        all.push_back({0x20610 + world.process_generation * 0x1000, "Qt51514QWindowToolSaveBits", "", pid, false});
        if (world.install.logged_in && world.add_friend)
            all.push_back({world.add_friend->window.handle, WIN32_QT_CLASS, "添加朋友", pid, world.add_friend->window.visible});
        if (world.install.logged_in && world.verify)
            all.push_back({world.verify->window.handle, WIN32_QT_CLASS, "申请添加朋友", pid, world.verify->window.visible});
        if (world.install.logged_in)
            for (const ChatWindowState& c : world.chat_windows)
                all.push_back({c.window.handle, WIN32_QT_CLASS, c.chat, pid, c.window.visible});
        if (world.install.logged_in && world.history)
            all.push_back({world.history->window.handle, WIN32_QT_CLASS, world.history->chat, pid,
                           world.history->window.visible});
        // A nested picker has no entry of its own. For the others, the select_contact_picker
        // setting decides both class and title, so code that looks for the window has to handle
        // both forms.
        if (world.install.logged_in && world.picker && !world.picker->nested)
            all.push_back({world.picker->window.handle, world.select_contact_picker ? "SelectContactWnd" : WIN32_QT_CLASS,
                           world.select_contact_picker ? "" : "微信发送给", pid, world.picker->window.visible});
        if (world.install.logged_in && world.call)
            all.push_back({world.call->window.handle, WIN32_QT_CLASS, "微信", pid, world.call->window.visible});
        // Belongs to the process of appex_pid, so filtering by WeChat's main process id misses it.
        if (world.install.logged_in && world.mini)
            all.push_back({world.mini->window.handle, MINI_WINDOW_CLASS, world.mini->app, appex_pid(world),
                           world.mini->window.visible});
    }
    for (const OtherWindow& o : world.other_windows)
        if (!o.closed) all.push_back({o.window.handle, o.win32_class, o.title, o.pid, o.window.visible});
    if (world.tray.overflow_open)
        all.push_back({TRAY_OVERFLOW_HANDLE, "TopLevelWindowForOverflowXamlIsland", "系统托盘溢出窗口。", EXPLORER_PID, true});
    if (world.tray.hover_open && world.install.running && world.install.logged_in)
        all.push_back({TRAY_HOVER_HANDLE, WIN32_QT_CLASS, "微信", weixin_main_pid(world), true});
    // The task bar is topmost: always in front. Then z_order lists handles front first; windows
    // it does not know go behind, in their order.
    std::stable_sort(all.begin(), all.end(), [&](const TopWindow& a, const TopWindow& b) {
        // Lower ranks are further in front: 0 for the task bar, 1 for topmost windows, then 2 plus
        // the position in z_order. With three handles in z_order the first gets 2, the last 4 and
        // an unlisted one 5. Topmost windows all share rank 1, so among them the stable sort keeps
        // the order they were gathered in and z_order has no say.
        const auto pos = [&](lp::WindowHandle h) -> std::size_t {
            if (h == TASKBAR_HANDLE) return 0;
            if (const OtherWindow* o = world.other_window(h); o && o->topmost) return 1;
            // The notification area's windows, and WeChat's ringing call, are topmost too.
            if (h == TRAY_OVERFLOW_HANDLE || h == TRAY_HOVER_HANDLE) return 1;
            if (world.call && h == world.call->window.handle) return 1;
            const auto it = std::find(z_order.begin(), z_order.end(), h);
            return 2 + (it == z_order.end() ? z_order.size() : static_cast<std::size_t>(it - z_order.begin()));
        };
        return pos(a.handle) < pos(b.handle);
    });
    return all;
}

}  // namespace wechat_sim
