// The windows of forwarding a mini-program: a chat's history window with its tabs and record
// lists, the send-to picker (微信发送给), and the mini-program's own window with its capsule.
#include "projection_builder.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace wechat_sim::build {

namespace {

// Step from one history record to the next. history_list starts a record while its top is above
// the list's bottom, so an area 200 high gets records at 0, 64, 128 and 192, and the last one runs
// past the edge unclipped.
constexpr int RECORD_HEIGHT = 64;
constexpr int PICKER_ROW_HEIGHT = 52;

// Each text is the tab's name, part of its key and its action argument, and h.tab is compared with
// it. history_list tests for 聊天记录 and 小程序 by literal, so a renamed tab has to change there too.
const char* const HISTORY_TABS[] = {"聊天记录", "文件", "图片与视频", "链接", "音乐与音频", "小程序", "视频号", "日期"};
// The text doubles as the item's key suffix and action argument, so entries must stay distinct.
const char* const HISTORY_MENU[] = {"转发...", "收藏", "定位到聊天位置", "删除"};
const char* const CAPSULE_MENU[] = {"转发给朋友", "分享到朋友圈", "收藏", "复制链接", "重新进入小程序"};

// The name of a record in the history window's 小程序 list: the card's title and mini-program.
std::string mini_record_name(const World& w, const Message& m) {
    // Any other kind of message goes by m.app alone: a mini-program that cannot be found gives the
    // same text on both lines, "X\nX".
    if (m.kind == MessageKind::MiniProgram) return m.text + "\n" + m.app;
    const MiniProgram* mp = w.find_mini_program(m.app);
    return (mp ? mp->title : m.app) + "\n" + m.app;
}

}  // namespace

// Needs w_.history to be set, as do history_list and history_menu, which read the same state again
// instead of taking it as a parameter.
void Builder::history_window(int root, bool attach) {
    const HistoryWindowState& h = *w_.history;
    const std::string key = "history/" + std::to_string(h.window.handle);
    const int win = window_frame(root, key, h.window, h.chat.c_str(), "mmui::SearchMsgUniqueChatWindow", attach);
    // A negative index means there is no window element to fill; going on would add the strip and
    // the list under an invalid parent.
    if (win < 0) return;
    const Rect& R = h.window.rect;
    // The filter strip under the title: a click shows the tab bar.
    const int strip = add(win, key + "/filter", ControlType::Button, "", "mmui::XMouseEventView",
                          rect_of(R.left + 16, R.top + 48, R.width() - 32, 32));
    at(strip).invokable = true;
    at(strip).action = Action::HistoryFilter;
    // The strip ends at 80 and 8 pixels of gap follow. With the tab bar shown, its height of 28
    // plus another 8 moves the list down to 124.
    int list_top = R.top + 88;
    if (h.tabs_shown) {
        int x = R.left + 16;
        for (const char* tab : HISTORY_TABS) {
            const std::string name = tab;
            // 文件 and 日期 are plain tab items; the others are Qt buttons.
            const bool plain = name == "文件" || name == "日期";
            // QString counts UTF-16 units where std::string counts UTF-8 bytes. 文件 is 2 units and
            // so 46 wide; its 6 bytes would make it 106. With the gap of 6, the next tab starts 52
            // further right.
            const int width = 16 + static_cast<int>(QString::fromStdString(name).size()) * 15;
            const int t = add(win, key + "/tab/" + name, ControlType::TabItem, name,
                              plain ? "mmui::XTabItem" : "mmui::XButton", rect_of(x, list_top, width, 28));
            at(t).invokable = true;
            at(t).action = Action::HistoryTab;
            at(t).action_arg = name;
            at(t).selected = h.tab == name;
            x += width + 6;
        }
        list_top += 36;
    }
    history_list(win, {R.left + 8, list_top, R.right - 8, R.bottom - 8});
    history_menu(win);
}

// The records of the tab shown, newest first: every message for 聊天记录, the cards and resolved
// short links for 小程序; the other tabs' records are not modelled (their lists are empty).
void Builder::history_list(int window, const Rect& area) {
    const HistoryWindowState& h = *w_.history;
    // The tab is part of the key, so changing tabs gives the list and its records new identities
    // even where both tabs show the same message.
    const std::string key = "history/" + std::to_string(h.window.handle) + "/list/" + h.tab;
    // Added before the chat is looked up, so an unknown chat still has a list, only an empty one.
    const int list = add(window, key, ControlType::List, h.tab, "mmui::XTableView", area);
    at(list).focus = Focus::None;
    const Chat* chat = w_.find_chat(h.chat);
    if (!chat) return;
    int y = area.top;
    // y moves only when a record is placed. Skipped messages therefore leave no gap, and the walk
    // goes on to older messages until the area is full.
    for (auto it = chat->messages.rbegin(); it != chat->messages.rend() && y < area.bottom; ++it) {
        const Message& m = *it;
        std::string name;
        if (h.tab == "聊天记录") {
            if (m.kind == MessageKind::System) continue;
            name = message_row_name(m);
        } else if (h.tab == "小程序") {
            // Asked for the build's time now_, so the same message may be left out of one tree and
            // listed in a later one.
            if (!m.opens_miniprogram(now_)) continue;
            name = mini_record_name(w_, m);
        } else {
            // No other tab has records, so the first message already ends the walk.
            break;
        }
        // Keyed by message id and not by position: a record keeps its identity when a newer
        // message pushes it down.
        const int item = add(list, key + "/" + std::to_string(m.id), ControlType::ListItem, name,
                             "mmui::XTableCell", rect_of(area.left, y, area.width() - SCROLLBAR, RECORD_HEIGHT));
        at(item).invokable = false;
        at(item).action = Action::HistoryRecord;
        at(item).action_arg = std::to_string(m.id);
        at(item).message_id = m.id;
        at(item).selected = h.selected == m.id;
        y += RECORD_HEIGHT;
    }
}

void Builder::history_menu(int window) {
    const HistoryWindowState& h = *w_.history;
    // The menu acts on a message, so it is dropped once that message can no longer be found, even
    // if h.menu is still set.
    if (!h.menu || !w_.find_message(h.menu->message_id)) return;
    const int count = static_cast<int>(std::size(HISTORY_MENU));
    // Kept inside the window, like WeChat's popup menus: flipped left or up at its edges.
    const Rect& R = h.window.rect;
    // These lengths follow the display scale, and the flip tests below must use the scaled sizes.
    // At 100 % four items make a height of 4 * 32 + 2 * 4 = 136.
    const int item_h = px(MENU_ITEM_HEIGHT), menu_w = px(MENU_WIDTH), pad = px(4);
    const int height = count * item_h + 2 * pad;
    int left = h.menu->at.x, top = h.menu->at.y;
    // At 100 %, a click at x 850 in a window ending at 900 would reach 978, so the menu goes to
    // 722 and its right edge meets the click.
    if (left + menu_w > R.right) left -= menu_w;
    // Flipping up could pass the window's top when the window is low; the limit keeps the first
    // items inside it.
    if (top + height > R.bottom) top = std::max(R.top, top - height);
    const Rect r = rect_of(left, top, menu_w, height);
    // Includes the message id, so a menu opened on another record counts as a new menu and not as
    // the old one moved.
    const std::string key = "history/" + std::to_string(h.window.handle) + "/menu/" + std::to_string(h.menu->message_id);
    const int menu = add(window, key, ControlType::Menu, "", "mmui::XMenu", r);
    for (int i = 0; i < count; ++i) {
        const int item = add(menu, key + "/" + HISTORY_MENU[i], ControlType::MenuItem, HISTORY_MENU[i],
                             "mmui::XMenuItem", rect_of(r.left + pad, r.top + pad + i * item_h, menu_w - 2 * pad,
                                                        item_h));
        at(item).invokable = true;
        at(item).action = Action::HistoryMenuCommand;
        at(item).action_arg = HISTORY_MENU[i];
    }
}

// The picker: a top-level window (parent: the desktop root), or nested in the mini-program's
// window (parent: that window's element).
void Builder::picker_window(int parent, bool attach) {
    // Needs w_.picker, and for a nested picker w_.mini as well, whose handle and rectangle stand
    // in for the picker's own.
    const PickerState& p = *w_.picker;
    const std::string key = "picker/" + std::to_string(p.nested ? w_.mini->window.handle : p.window.handle) +
                            (p.nested ? "/nested" : "");
    // A nested picker is inset by 7 at the sides and 100 at top and bottom: a 414 x 736
    // mini-program window gives it 400 x 536.
    const Rect R = p.nested ? Rect{w_.mini->window.rect.left + 7, w_.mini->window.rect.top + 100,
                                   w_.mini->window.rect.right - 7, w_.mini->window.rect.bottom - 100}
                            : p.window.rect;
    if (!p.nested && (!w_.install.ui_exposed || w_.install.elevated)) {
        bare_window(parent, p.window.handle, R, attach);
        return;
    }
    // WeChat's other build draws the top-level picker as a Win32 window without a title, class
    // SelectContactWnd, its rows of class mmui::SearchContactCellView.
    const bool select_contact = w_.select_contact_picker && !p.nested;
    // Taken before the window is added, so that the range the frame below relabels includes the
    // window itself.
    const std::size_t first = tree_.nodes.size();
    const int win = select_contact
                        ? add(parent, key, ControlType::Window, "", "SelectContactWnd", R, attach)
                        : add(parent, key, ControlType::Window, "微信发送给", "mmui::SessionPickerWindow", R, attach);
    // Relabels every node added from index `from` on when picker_window returns. Being a
    // destructor, it also covers the early return before the content is there. It keeps an index
    // because adding nodes may move the vector's storage, and it relies on new nodes going to the
    // end.
    struct Win32Frame {
        Builder& b;
        std::size_t from;
        bool on;
        ~Win32Frame() {
            if (on)
                for (std::size_t i = from; i < b.tree_.nodes.size(); ++i) b.tree_.nodes[i].framework_id = "Win32";
        }
    } frame{*this, first, select_contact};
    // Only a top-level picker has a handle of its own and a delay: until content_at it is an empty
    // frame. A nested one shows its content at once.
    if (!p.nested) {
        at(win).window = p.window.handle;
        if (now_ < p.window.content_at) return;
    }
    add(win, key + "/title", ControlType::Text, "发送给", "mmui::XTextView", rect_of(R.left + 16, R.top + 12, 120, 24));
    const int edit = add(win, key + "/search", ControlType::Edit, "搜索", "mmui::XValidatorTextEdit",
                         rect_of(R.left + 16, R.top + 48, R.width() - 32, 30));
    at(edit).editable = true;
    at(edit).focus = Focus::PickerSearch;
    // The bottom 64 pixels are kept for the buttons, which start 52 above the window's edge,
    // leaving a gap of 12.
    const Rect rows = {R.left + 8, R.top + 88, R.right - 8, R.bottom - 64};
    const int list = add(win, key + "/rows", ControlType::List, "", "mmui::XTableView", rows);
    int y = rows.top;
    for (const std::string& name : picker_rows(w_)) {
        if (y >= rows.bottom) break;
        // The rows are re-made for every search answer (new runtime ids).
        const int row = add(list, key + "/row/" + p.search_shown + "/" + name, ControlType::CheckBox, name,
                            select_contact ? "mmui::SearchContactCellView" : "mmui::SPSelectionContactRow", rect_of(rows.left, y, rows.width() - SCROLLBAR, PICKER_ROW_HEIGHT));
        at(row).action = Action::PickerToggle;
        at(row).action_arg = name;
        // Checks are kept by name apart from the rows, so a contact stays checked while a search
        // hides its row and shows as checked when the row returns.
        at(row).toggled = std::find(p.checked.begin(), p.checked.end(), name) != p.checked.end();
        y += PICKER_ROW_HEIGHT;
    }
    // The label counts all checked names, including those without a row at present: none gives 发送,
    // two give 发送(2). The key and automation id stay the same while the label changes.
    const int send = add(win, key + "/confirm", ControlType::Button,
                         p.checked.empty() ? "发送" : "发送(" + std::to_string(p.checked.size()) + ")",
                         "mmui::XOutlineButton", rect_of(R.right - 240, R.bottom - 52, 100, 36));
    at(send).automation_id = "confirm_btn";
    at(send).invokable = true;
    at(send).action = Action::PickerSend;
    const int cancel = add(win, key + "/cancel", ControlType::Button, "取消", "mmui::XOutlineButton",
                           rect_of(R.right - 124, R.bottom - 52, 100, 36));
    at(cancel).invokable = true;
    at(cancel).action = Action::PickerCancel;
}

// The mini-program's window: a bare pane while the page loads (a small splash), then the page
// with its capsule in the top-right corner; the capsule's menu and a nested picker on top.
void Builder::mini_window(int root, bool attach) {
    const MiniProgramWindowState& m = *w_.mini;
    const std::string key = "mini/" + std::to_string(m.window.handle);
    const Rect R = m.window.rect;
    // `attach` decides only whether this window is linked under the root; its children are linked
    // to it either way.
    const int win = add(root, key, ControlType::Pane, m.app, MINI_WINDOW_CLASS, R, attach);
    at(win).window = m.window.handle;
    at(win).framework_id = "Chrome";
    // Returning here also holds back the capsule, the menu and a nested picker, whatever their
    // state says, until the page has loaded.
    if (now_ < m.loaded_at) {
        add(win, key + "/splash", ControlType::Image, "", "", rect_of(R.left + R.width() / 2 - 32, R.top + 120, 64, 64));
        return;
    }
    const int page = add(win, key + "/page", ControlType::Document, m.title, "", rect_of(R.left, R.top + 48, R.width(), R.height() - 48));
    at(page).framework_id = "Chrome";
    add(page, key + "/page/title", ControlType::Text, m.title, "", rect_of(R.left + 20, R.top + 70, R.width() - 40, 28));
    add(win, key + "/name", ControlType::Text, m.app, "", rect_of(R.left + 16, R.top + 14, 160, 22));
    // Ends 10 pixels from the right edge. Its odd width is split by integer division: 更多 gets 43
    // and 关闭 the remaining 44, so the halves meet without a gap.
    const Rect cap = rect_of(R.right - 97, R.top + 10, 87, 32);
    const int capsule = add(win, key + "/capsule", ControlType::Pane, "", "", cap);
    at(capsule).automation_id = "capsule";
    const int more = add(capsule, key + "/capsule/more", ControlType::Button, "更多", "",
                         rect_of(cap.left, cap.top, cap.width() / 2, cap.height()));
    at(more).action = Action::CapsuleMenu;
    const int close = add(capsule, key + "/capsule/close", ControlType::Button, "关闭", "",
                          rect_of(cap.left + cap.width() / 2, cap.top, cap.width() - cap.width() / 2, cap.height()));
    at(close).action = Action::CapsuleClose;
    if (m.menu_open) {
        const int count = static_cast<int>(std::size(CAPSULE_MENU));
        // A sheet along the bottom: five items of 48 plus 16 make 256, with 8 pixels free above
        // the first item and below the last.
        const Rect r = rect_of(R.left, R.bottom - count * 48 - 16, R.width(), count * 48 + 16);
        const int sheet = add(win, key + "/menu", ControlType::Group, "", "", r);
        for (int i = 0; i < count; ++i) {
            const int b = add(sheet, key + std::string("/menu/") + CAPSULE_MENU[i], ControlType::Button,
                              CAPSULE_MENU[i], "", rect_of(r.left, r.top + 8 + i * 48, r.width(), 48));
            at(b).invokable = true;
            at(b).action = Action::MiniMenuItem;
            at(b).action_arg = CAPSULE_MENU[i];
        }
    }
    if (w_.picker && w_.picker->nested) picker_window(win, true);
}

// Another program's window: a pane with an icon in its top-right corner.
void Builder::other_window(int root, const OtherWindow& o) {
    const std::string key = "other/" + std::to_string(o.window.handle);
    const Rect& R = o.window.rect;
    // Visibility is passed as `attach`: a hidden window still gets its node and records its
    // parent, but is not linked among the root's children.
    const int win = add(root, key, ControlType::Pane, o.title, o.win32_class, R, o.window.visible);
    at(win).window = o.window.handle;
    at(win).framework_id = "Win32";
    add(win, key + "/menu", ControlType::Image, "", "", rect_of(R.right - 120, R.top + 40, 32, 32));
}

}  // namespace wechat_sim::build
