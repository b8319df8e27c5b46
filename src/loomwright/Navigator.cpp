#include "loomwright/Navigator.h"

#include "loomwright/Config.h"
#include "loomwright/Errors.h"
#include "loomwright/WeChatTools.h"

#include <algorithm>
#include <stdexcept>

namespace loomwright {

namespace lp = platform;

namespace {

const Buttons BUTTONS;
const Edits EDITS;
const ListItems LIST_ITEMS;
const Texts TEXTS;
const Lists LISTS;
const Windows WINDOWS;
const SideBar SIDE_BAR;
const Main_window MAIN;
const Independent_window INDEPENDENT;
const Customs CUSTOMS;

Locator list_items() { return Locator().with_control_type(lp::ControlType::ListItem); }

// The chat's name in a session item's automation id ("session_item_" removed).
QString session_name(const Element& item) {
    return item.automation_id().remove(QStringLiteral("session_item_"));
}


// Clicks the chat input box when it comes within 0.2 s and is visible.
void click_input_box(const Element& main_window) {
    // A missing or hidden box is passed over without an error, so callers return the window with
    // the chat open but perhaps without focus in its input.
    if (const auto box = resolve_within(main_window.find(EDITS.CurrentChatEdit), 0.2))
        if (box->is_visible()) box->click();
}

// Where the main window goes: the wanted size, cut down to the work area (the screen without
// the task bar) of the monitor it stands on where that is smaller, centred in it. The whole
// window, title bar included, then stays on that screen.
// A window of width × height centred in `area`; one larger than the area keeps its title bar
// (its top left corner) inside it.
lp::Rect centred_in(const lp::Rect& area, int width, int height) {
    const int left = area.left + std::max(0, Tools::centred_offset(area.width(), width));
    const int top = area.top + std::max(0, Tools::centred_offset(area.height(), height));
    return {left, top, left + width, top + height};
}

lp::Rect placed_rect(const lp::Rect& area, const Navigator::WindowSize& size) {
    const int width = std::max(1, std::min(size.first, area.width()));
    const int height = std::max(1, std::min(size.second, area.height()));
    return centred_in(area, width, height);
}

// Where the window goes once WeChat has taken its size: WeChat refuses to be smaller than its
// least size (700×500 logical pixels, 1050×750 at a display scale of 150 %), so a window larger
// than wished is centred at the size it kept.
lp::Rect placed_at_kept_size(const lp::Rect& area, const lp::Rect& placed, const lp::Rect& kept) {
    if (kept.width() <= placed.width() && kept.height() <= placed.height()) return placed;
    return centred_in(area, std::max(placed.width(), kept.width()),
                      std::max(placed.height(), kept.height()));
}

// The main window as found, when it is already shown, in its normal state and where
// placed_rect puts it (or, at the larger size WeChat kept, where placed_at_kept_size does): then
// open_weixin has nothing to change.
std::optional<Element> shown_in_shape(const Automation& automation, const Navigator::WindowSize& size) {
    const Element desktop = automation.desktop();
    const std::vector<Element> shown = desktop.windows(MAIN.MainWindow);
    if (shown.size() != 1) return std::nullopt;
    const ElementInfo info = shown.front().info();
    if (!info.visible || info.window == 0) return std::nullopt;
    const lp::Rect area = automation.windows().monitor_work_area(info.window);
    const lp::Rect placed = placed_rect(area, size);
    if (!(info.rect == placed) && !(info.rect == placed_at_kept_size(area, placed, info.rect)))
        return std::nullopt;
    return desktop.window_by_handle(info.window, info);
}

}  // namespace

Element Navigator::open_weixin(const Automation& automation, std::optional<bool> is_maximize,
                               std::optional<WindowSize> window_size) {
    const bool maximize = is_maximize.value_or(GlobalConfig.is_maximize());
    const WindowSize size = window_size.value_or(GlobalConfig.window_size());
    lp::DesktopWindows& platform = automation.windows();

    // Already in shape (the usual case while a robot works): nothing to move, and the offline
    // button, if any, is already drawn, so one read tells.
    if (!maximize) {
        if (std::optional<Element> main = shown_in_shape(automation, size)) {
            if (main->find(BUTTONS.OffLineButton).exists(0)) {
                main->close();
                throw NetWorkError();
            }
            return *main;
        }
    }

    WxWindowManage manager(automation);
    const WindowHandle hwnd = manager.find_wx_window();
    if (hwnd == 0) {
        // No window of WeChat's: either it does not run or its UI is not exposed.
        if (!Tools::is_weixin_running(automation)) throw NotStartError();
        throw NotFoundError();
    }
    if (manager.window_type == 0) throw NotLoginError();

    const Element main = automation.desktop().window_by_handle(hwnd, manager.element);
    main.restore();
    const lp::Rect area = platform.monitor_work_area(hwnd);
    lp::Rect placed = placed_rect(area, size);
    platform.set_window_pos(hwnd, lp::ZOrder::Topmost, std::nullopt, lp::Size{placed.width(), placed.height()});
    if (const std::optional<lp::Rect> kept = platform.window_rect(hwnd))
        placed = placed_at_kept_size(area, placed, *kept);
    platform.move_window(hwnd, placed, true);
    platform.send_syscommand(hwnd, maximize ? lp::SysCommand::Maximize : lp::SysCommand::Restore);
    Tools::cancel_pin(main);
    if (main.find(BUTTONS.OffLineButton).exists(0.1)) {
        main.close();
        throw NetWorkError();
    }
    return main;
}

// Returns the main window with true only when the title of the open chat has confirmed
// friend_name; a false result is no error, and open_dialog_window then goes to the search box. The
// scan reads at most search_pages pages from the top of the list, and a count of zero or less
// reads none.
std::pair<bool, Element> Navigator::find_friend_in_SessionList(const Automation& automation,
                                                               const QString& friend_name,
                                                               std::optional<bool> is_maximize,
                                                               int search_pages) {
    const Element main = open_weixin(automation, is_maximize);
    const Element session_list = main.find(MAIN.SessionList);
    if (!session_list.exists()) {
        const Element chats = main.find(SIDE_BAR.Chats);
        chats.click();
        const auto list = resolve_within(session_list, DEFAULT_EXISTS_TIMEOUT_S);
        if (!list || !list->is_visible()) chats.click();
    }
    const Element label = main.find(TEXTS.CurrentChatText.with_title(friend_name));
    if (label.exists(0.1)) return {true, main};

    bool found = false;
    if (!session_list.children(list_items()).empty()) {
        // Paging goes downwards only, so the scan has to begin at the top whatever the list showed
        // before.
        session_list.type_keys("{HOME}");
        std::vector<Element> previous;
        for (int page = 0; page < search_pages; ++page) {
            // Gives the list time to redraw after the key press; read too early, the page would
            // equal the previous one and end the scan.
            automation.clock().sleep(0.1);
            const std::vector<Element> items = session_list.children(list_items());
            // A Page Down that changed nothing: the end of the list was already shown.
            if (page > 0 && same_elements(items, previous)) break;
            bool seen = false;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (session_name(items[i]) != friend_name) continue;
                seen = true;
                // The last item of a page may be cut off by the list's edge: not clicked, the
                // caller falls back to the search box.
                if (i + 1 < items.size()) {
                    items[i].click();
                    found = label.exists(0.1);
                }
                break;
            }
            if (seen) break;
            session_list.type_keys("{PGDN}");
            previous = items;
        }
        session_list.type_keys("{HOME}");
    }
    return {found, main};
}

// Finds the chat through the search box, trying in turn the chat already open, a search result for
// the name, a table cell with that exact name, and the entry for a mobile number. A search that
// ends without a confirmed chat goes through fail and throws NoSuchFriendError.
Element Navigator::search_friend(const Automation& automation, const QString& friend_name,
                                 std::optional<bool> is_maximize, std::optional<bool> close_weixin) {
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const Element main = open_weixin(automation, is_maximize);
    const Element chats = main.find(SIDE_BAR.Chats);
    chats.click();
    const Element label = main.find(TEXTS.CurrentChatText.with_title(friend_name));
    if (label.exists(0.2)) {
        click_input_box(main);
        return main;
    }
    // Goes back to the chats tab, closes the window if asked, then throws in either branch; code
    // after a call to it does not run. An empty message selects the error's default text.
    const auto fail = [&](const QString& message) {
        chats.click();
        if (close) main.close();
        if (message.isEmpty()) throw NoSuchFriendError();
        throw NoSuchFriendError(message);
    };

    const Element search = main.find(EDITS.SearchEdit);
    search.click();
    search.set_text(friend_name);
    // The results are read once below, so the pause lets them follow the typed text; without it
    // the list could still show an earlier state.
    automation.clock().sleep(0.8);

    std::vector<Element> children;
    if (const auto results = resolve_within(main.find(LISTS.SearchResult), DEFAULT_EXISTS_TIMEOUT_S))
        children = results->children();
    std::optional<Element> chat = Tools::search_result_in(friend_name, children);
    std::optional<Element> mobile;
    for (const Element& c : children) {
        if (c.control_type() != lp::ControlType::ListItem) continue;
        if (!chat && c.class_name() == "mmui::XTableCell" && c.name() == friend_name) chat = c;
        if (!mobile && LIST_ITEMS.MobileSearchListItem.matches(c.info())) mobile = c;
    }

    if (chat) {
        chat->click();
        // The chat that opened must be the one asked for: what is sent next goes into it.
        if (!label.exists(1.0))
            fail(QStringLiteral("打开的聊天不是“") + friend_name + QStringLiteral("”"));
        click_input_box(main);
        return main;
    }
    // Used only when no chat matched. If the send-message button does not show within 2 s, the
    // add-friend window is closed and the search ends as not found.
    if (mobile) {
        mobile->click();
        const Element add_friend = automation.desktop().window(WINDOWS.AddfriendWindow);
        const Element send = add_friend.find(BUTTONS.SendMessageButton);
        if (send.exists(2.0)) {
            send.click();
            if (add_friend.exists(0)) add_friend.close();
            // The chat opens under the contact's name, not the number typed: any open chat
            // confirms it.
            if (!main.find(TEXTS.CurrentChatText).exists(1.0))
                fail(QStringLiteral("未能打开“") + friend_name + QStringLiteral("”的聊天"));
            click_input_box(main);
            return main;
        }
        if (add_friend.exists(0)) add_friend.close();
    }
    fail(QString());
    return main;  // not reached
}

// Scans the session list and falls back to search_friend when the name is absent, cut off at the
// page's edge or not confirmed. Zero pages skips the scan altogether. A successful call returns an
// open main window; close_weixin takes effect in the search, when that fails too.
Element Navigator::open_dialog_window(const Automation& automation, const QString& friend_name,
                                      std::optional<bool> is_maximize, std::optional<int> search_pages,
                                      std::optional<bool> close_weixin) {
    if (friend_name.isEmpty()) throw std::invalid_argument("好友备注不能为空!");
    const int pages = search_pages.value_or(GlobalConfig.search_pages());
    if (pages != 0) {
        const auto [found, main] = find_friend_in_SessionList(automation, friend_name, is_maximize, pages);
        if (found) {
            click_input_box(main);
            return main;
        }
    }
    return search_friend(automation, friend_name, is_maximize, close_weixin);
}

// Opens the chat first, then its history in a window of its own, which is what the caller gets;
// the main window may be closed by then. A chat without the history button is reported as
// NotFriendError.
Element Navigator::open_chat_history(const Automation& automation, const QString& friend_name, const QString& tab,
                                     std::optional<int> search_pages, std::optional<bool> is_maximize,
                                     std::optional<bool> close_weixin) {
    const bool maximize = is_maximize.value_or(GlobalConfig.is_maximize());
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const int pages = search_pages.value_or(GlobalConfig.search_pages());
    // The close flag is this operation's: a chat that cannot be found leaves WeChat as it was.
    const Element main = open_dialog_window(automation, friend_name, maximize, pages, close);
    const Element button = main.find(BUTTONS.ChatHistoryButton);
    if (!button.exists()) {
        main.close();
        throw NotFriendError(QStringLiteral("非正常好友或群聊！无法打开该好友或群聊的聊天记录界面"));
    }
    button.click();
    const Element history = Tools::move_window_to_center(automation, INDEPENDENT.ChatHistoryWindow);
    const Element strip = history.find(Locator().with_control_type(lp::ControlType::Button)
                                           .with_class_name(QStringLiteral("mmui::XMouseEventView")));
    if (strip.exists()) strip.click();
    const TabItems tabs;
    const std::pair<const char*, const Locator*> by_name[] = {
        {"文件", &tabs.FileTabItem},          {"图片与视频", &tabs.PhotoAndVideoTabItem},
        {"链接", &tabs.LinkTabItem},          {"音乐与音频", &tabs.MusicTabItem},
        {"小程序", &tabs.MiniProgramTabItem}, {"视频号", &tabs.ChannelTabItem},
        {"日期", &tabs.DateTabItem}};
    // A tab name outside this table, an empty one included, clicks no tab and raises no error.
    for (const auto& [name, locator] : by_name)
        if (tab == QString::fromUtf8(name)) history.find(*locator).click();
    if (close) main.close();
    return history;
}

// Searches by name, opens the result and returns the chat's separate window, centred and minimised
// on request. A chat opened in the main window has to be double-clicked in the session list first;
// a result found under the service or official account headings skips that step.
Element Navigator::open_seperate_dialog_window(const Automation& automation, const QString& friend_name,
                                               std::optional<bool> is_maximize, bool window_minimize,
                                               std::optional<bool> close_weixin) {
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const Element main = open_weixin(automation, is_maximize);
    const Element chats = main.find(SIDE_BAR.Chats);
    chats.click();
    const Element search = main.find(EDITS.SearchEdit);
    search.click();
    search.set_text(friend_name);
    automation.clock().sleep(0.8);

    std::vector<Element> children;
    const Locator unnamed_list = Locator().with_control_type(lp::ControlType::List).with_title("");
    if (const auto results = resolve_within(main.find(unnamed_list), DEFAULT_EXISTS_TIMEOUT_S))
        children = results->children();
    QStringList names;
    for (const Element& c : children)
        if (c.control_type() == lp::ControlType::ListItem) names << c.name();
    const auto has_any = [&](const QStringList& wanted) {
        for (const QString& w : wanted)
            if (names.contains(w)) return true;
        return false;
    };
    const auto first_of_class = [&](const char* cls, bool list_item) -> std::optional<Element> {
        for (const Element& c : children)
            if ((!list_item || c.control_type() == lp::ControlType::ListItem) && c.class_name() == cls &&
                c.name() == friend_name)
                return c;
        return std::nullopt;
    };
    bool contact = true;
    std::optional<Element> found;
    if (has_any({"群聊", "联系人", "最常使用", "最近使用"})) found = first_of_class("mmui::SearchContentCellView", false);
    if (!found && has_any({"服务号", "公众号"})) {
        contact = false;
        found = first_of_class("mmui::SearchContentCellView", false);
    }
    if (!found && has_any({"功能"})) found = first_of_class("mmui::XTableCell", true);

    if (!found) {
        chats.click();
        if (close) main.close();
        throw NoSuchFriendError();
    }
    found->click();
    automation.clock().sleep(0.8);
    if (contact) {
        // The chat just opened is the selected item of the session list.
        const std::vector<Element> items = main.find(MAIN.SessionList).children(list_items());
        std::optional<Element> selected;
        for (const Element& item : items)
            if (session_name(item) == friend_name && item.is_selected()) selected = item;
        // Falls back to whatever item is selected when no selected item carries the name; with
        // none selected, nothing is double-clicked and the window lookup below decides.
        for (std::size_t i = 0; !selected && i < items.size(); ++i)
            if (items[i].is_selected()) selected = items[i];
        if (selected) selected->double_click();
    }
    // The title keeps another chat's open window of the same class from being taken for this one.
    const Locator chat_window = Locator()
                                    .with_control_type(lp::ControlType::Window)
                                    .with_class_name("mmui::ChatSingleWindow")
                                    .with_title(friend_name);
    const Element window = Tools::move_window_to_center(automation, chat_window);
    if (window_minimize)
        automation.windows().send_syscommand(window_handle_of(window), lp::SysCommand::Minimize);
    if (close) main.close();
    return window;
}

// Returns the contacts list, scrolled to its top, and the main window. The list is looked for in
// three ways, each used only if the one before failed: the known locator, then any list with the
// expected class or name, then lists nested in the children of custom controls, taken from the
// last control backwards.
std::pair<Element, Element> Navigator::open_contacts(const Automation& automation,
                                                     std::optional<bool> is_maximize) {
    const Element main = open_weixin(automation, is_maximize);
    main.find(SIDE_BAR.Contacts).click();
    automation.clock().sleep(0.3);

    std::optional<Element> list = resolve_within(main.find(MAIN.ContactsList), 0.5);
    if (!list) {
        for (const Element& l : main.find_all(Locator().with_control_type(lp::ControlType::List))) {
            if (l.class_name() == "mmui::StickyHeaderRecyclerListView" || l.name() == QStringLiteral("通讯录")) {
                list = l;
                break;
            }
        }
    }
    if (!list) {
        const std::vector<Element> customs = main.find_all(Locator().with_control_type(lp::ControlType::Custom));
        for (auto it = customs.rbegin(); !list && it != customs.rend(); ++it) {
            for (const Element& child : it->children()) {
                const std::vector<Element> lists = child.find_all(Locator()
                                                                      .with_control_type(lp::ControlType::List)
                                                                      .with_class_name("mmui::StickyHeaderRecyclerListView"));
                if (!lists.empty()) {
                    list = lists.front();
                    break;
                }
            }
        }
    }
    // This is no LoomwrightError, so a handler for that type does not catch it.
    if (!list) throw std::out_of_range("未定位到通讯录列表控件");
    list->type_keys("{HOME}");
    return {*list, main};
}

Element Navigator::open_contacts_manage(const Automation& automation, std::optional<bool> is_maximize,
                                        std::optional<bool> window_maximize, std::optional<bool> close_weixin) {
    const bool maximize_window = window_maximize.value_or(GlobalConfig.window_maximize());
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const auto [list, main] = open_contacts(automation, is_maximize);
    const std::vector<Element> children = list.children();
    if (children.empty()) throw ElementNotFoundError(QStringLiteral("通讯录列表为空，找不到通讯录管理入口"));
    // Relies on open_contacts having scrolled to the top: the management entry is taken by
    // position, as the first child, not by name.
    children.front().click();
    const Element manager = Tools::move_window_to_center(automation, INDEPENDENT.ContactManagerWindow);
    if (maximize_window)
        automation.windows().send_syscommand(window_handle_of(manager), lp::SysCommand::Maximize);
    if (close) main.close();
    return manager;
}

std::pair<Element, Element> Navigator::open_add_friend_panel(const Automation& automation,
                                                             std::optional<bool> is_maximize) {
    const Element main = open_weixin(automation, is_maximize);
    main.find(SIDE_BAR.Chats).click();
    main.find(BUTTONS.QuickActionsButton).click();
    // The menu entry is picked by position from the keyboard, so a change in the menu's order or
    // number of entries changes what opens.
    main.find(LISTS.QuickActionsList).type_keys("{UP}{UP}{ENTER}");
    const Element window = Tools::move_window_to_center(automation, INDEPENDENT.AddFriendWindow);
    return {window, main};
}

Element Navigator::open_traywnd(const Automation& automation) {
    const WindowHandle taskbar = automation.windows().find_window("Shell_TrayWnd");
    if (taskbar == 0) throw ElementNotFoundError(QStringLiteral("未找到任务栏 (Shell_TrayWnd)"));
    const Element desktop = automation.desktop();
    const Element overflow = desktop.window(Locator().with_class_name("TopLevelWindowForOverflowXamlIsland"));
    // The button toggles the overflow: one already open (left so by the user, or an earlier call)
    // would close.
    if (overflow.exists(0.0) && overflow.is_visible()) return overflow;
    desktop.window_by_handle(taskbar)
        .find(Locator()
                  .with_control_type(lp::ControlType::Button)
                  .with_automation_id("SystemTrayIcon")
                  .with_title("显示隐藏的图标"))
        .click();
    return overflow;
}

// Hovers over WeChat's tray icon and returns the window that pops up. No such window within 1 s is
// a normal outcome, given as nullopt, while a missing icon throws NotStartError.
std::optional<Element> Navigator::open_weixin_traywnd(const Automation& automation) {
    const Element overflow = open_traywnd(automation);
    const auto icon = resolve_within(overflow.find(Locator()
                                                       .with_control_type(lp::ControlType::Button)
                                                       .with_title(" 微信")
                                                       .with_automation_id("NotifyItemIcon")),
                                     DEFAULT_EXISTS_TIMEOUT_S);
    if (!icon) throw NotStartError();
    lp::Input& platform = automation.input();
    platform.move_cursor(icon->rectangle().mid_point());
    // After the jump to the icon's centre, three moves of one pixel, 0.05 s apart, give the icon a
    // run of mouse movement, as a real hover does; the cursor ends 3 pixels right of the centre.
    for (int i = 0; i < 3; ++i) {
        automation.clock().sleep(0.05);
        platform.move_cursor_by(1, 0);
    }
    const Element hover = automation.desktop().window(
        Locator().with_control_type(lp::ControlType::Window).with_class_name("mmui::UnreadMessageHoverWindow"));
    if (hover.exists(1.0)) return hover;
    return std::nullopt;
}

}  // namespace loomwright
