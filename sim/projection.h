#pragma once
// The projection of the world into what UI Automation shows: a tree of elements with the control
// types, names, classes, automation ids, rectangles and runtime ids of WeChat 4.x, plus what each
// element does when clicked (the behaviour layer reads it to act on input). Runtime ids come from
// identity keys: an element keeps its id while its key stays, and rows get new keys (so new ids)
// whenever the chat page re-creates them.
#include "world.h"

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace wechat_sim {

// What a left click (or Invoke) on an element does.
enum class Action {
    None,
    OpenChat,        // arg: chat name (session items, search results)
    OpenFolder,      // arg: folder name
    ShowChats,       // side bar "微信"
    ShowContacts,    // side bar "通讯录"
    Send,            // the "发送" button
    MenuCommand,     // arg: menu item title; the menu's message is in World::menu
    ClearQuote,      // the close button of the quote preview
    Login,           // "进入微信" on the login window
    SelectContact,   // arg: index in the contact list
    QuickActions,    // the "快捷操作" button: opens (or closes) its menu
    QuickItem,       // arg: the quick-actions entry picked
    NetworkSearch,   // arg: the query ("网络查找手机/QQ号：" in the search results)
    CloseWindow,     // a window's own close button (the window is the element's top window)
    AddToContacts,   // arg: phone (the card's "添加到通讯录")
    SendMessage,     // arg: chat name (the card's "发消息")
    ChatOnly,        // arg: "1" for 仅聊天, "0" for 聊天、朋友圈、微信运动等
    ConfirmRequest,  // "确定" in the verification window
    ToggleSection,   // arg: "contacts" or "groups" (a contact-list header)
    OpenHistory,     // arg: chat name (the chat tool bar's "聊天记录")
    HistoryFilter,   // the history window's filter strip: shows its tabs
    HistoryTab,      // arg: tab name
    HistoryRecord,   // a record of the history window: a click selects it, a double click opens it
    HistoryMenuCommand,  // arg: menu item title; the menu's record is in HistoryWindowState::menu
    PickerToggle,    // arg: chat name (a row of the send-to picker: ticks or unticks it)
    PickerSend,      // the picker's "发送"
    PickerCancel,    // the picker's "取消"
    CapsuleMenu,     // the left half of a mini-program's capsule: its menu
    CapsuleClose,    // the right half: closes the mini-program
    MiniMenuItem,    // arg: title (an entry of the capsule's menu)
    Resend,          // the 发送失败 mark beside an own message: sends it again (message_id)
    AnswerCall,      // "接听" in the call window
    HangUp,          // "挂断" in the call window
    JumpToNewest,    // the "N条新消息" button of a scrolled-up message list
    TrayOverflow,    // the task bar's "显示隐藏的图标": opens (or closes) the overflow window
    TrayIcon,        // WeChat's icon in the overflow window: shows the main window
    ReEdit,          // 重新编辑 on the line of an own recalled text: the text back into the box (message_id)
};

// The rows of the contact list in its content (independent of scrolling).
struct ContactRow {
    enum class Kind { Manager, Header, Group, Contact } kind = Kind::Contact;
    std::string key;
    std::string name;
    std::string class_name;
    int y = 0;
    int height = 0;
    int index = -1;           // contacts: index in World::contacts
    std::string section;      // headers: "new", "groups", "contacts"
};
inline constexpr int CONTACT_ROW_HEIGHT = 56;
inline constexpr int CONTACT_HEADER_HEIGHT = 36;
std::vector<ContactRow> contact_rows(const World& world);
int contact_rows_height(const std::vector<ContactRow>& rows);

struct SimElement {
    int parent = -1;
    std::vector<int> children;
    std::string key;  // identity key, unique in one tree
    lp::ControlType type = lp::ControlType::Custom;
    std::string name;
    std::string class_name;
    std::string automation_id;
    std::string framework_id = "Qt";
    lp::Rect rect;
    bool visible = true;
    lp::WindowHandle window = 0;      // set on top-level windows
    lp::WindowHandle top_window = 0;  // the top-level window that holds the element
    std::string full_description;
    lp::RuntimeId runtime_id;
    bool selected = false;
    bool invokable = false;           // Invoke pattern
    bool editable = false;            // Value pattern
    Focus focus = Focus::None;        // what clicking it focuses
    Action action = Action::None;
    std::string action_arg;
    std::int64_t message_id = 0;      // message rows
    bool bubble = false;              // the content of a message's bubble (a right-click opens its menu)
    std::string picture;              // avatars: what the picture shows (screen captures paint it)
    std::string chat;                 // chat-page elements: the chat they show
    std::optional<bool> toggled;      // Toggle pattern (the picker's check boxes)
};

// Hands out runtime ids for identity keys, stable for the life of the desktop.
//
// A recycling list (World::recycle_row_ids) keeps a pool of item views per list, as a virtualised
// list view does: a row shown keeps its view while it stays in the viewport; a row that left it
// gives its view back to the pool, and a row coming in takes the view given back last. The view,
// not the row's content, owns the runtime id, so an id that named one message may come back on
// another.
class RuntimeIds {
public:
    lp::RuntimeId id_for(const std::string& key, lp::WindowHandle window);
    // Binds the rows `row_keys` (those in the viewport now, top to bottom) to views of the list
    // `pool`; returns, per row, the key that names its view (identity key of its runtime ids).
    std::vector<std::string> bind_views(const std::string& pool, const std::vector<std::string>& row_keys);

private:
    struct Pool {
        std::map<std::string, int> bound;  // row key -> view
        std::vector<int> free;             // views given back, the latest last
        int next = 0;
    };
    std::map<std::string, int> ids_;
    std::map<std::string, Pool> pools_;
    int next_ = 1;
};

class Tree {
public:
    std::vector<SimElement> nodes;  // nodes[0] is the desktop root

    int add(int parent, SimElement element);
    // Index of the element with this runtime id; -1 when it is not in the tree.
    int find(const lp::RuntimeId& id) const;
    // Index of the first element with this identity key; -1 when missing.
    int find_key(const std::string& key) const;
    // The deepest visible element containing the point inside the window's subtree, topmost
    // (later siblings) first; -1 when the point is outside the window.
    int hit(int window_index, lp::Point at) const;
    void index_runtime_ids();

private:
    std::map<lp::RuntimeId, int> by_runtime_id_;
};

// Placement of the rows of one chat in its content (independent of scrolling).
struct ChatRowLayout {
    std::string key;        // "d<id>" for the divider before a message, "m<id>" for a message
    const Message* message = nullptr;
    bool divider = false;
    int y = 0;              // top in content pixels
    int height = 0;
    bool new_messages = false;  // "n<id>": WeChat's "以下为新消息" line above the message
};
struct ChatLayout {
    std::vector<ChatRowLayout> rows;
    int total_height = 0;
};
// `zoom`: the display scale times WeChat's font size (1: 100 %); every row grows with it. `now`:
// rows of a late re-layout not settled by then are at their placeholder height.
ChatLayout layout_chat(const Chat& chat, int list_width, double zoom = 1.0,
                       double now = std::numeric_limits<double>::infinity());
// Whether a row still has its placeholder height at `now` (late re-layout).
inline bool row_unsettled(const Message& m, double now) { return m.settles_at < 0 || m.settles_at > now; }
inline constexpr int PLACEHOLDER_ROW_HEIGHT = 64;

// Geometry of the main window's parts for its current outer rectangle.
struct MainLayout {
    lp::Rect window, tab_bar, search_box, quick_actions, offline_button, session_list;
    lp::Rect chat_area, title, message_list, tool_bar, input_box, quote_bar, send_button;
    int session_item_height = 64;
    int session_page() const;  // items that fit fully
};
MainLayout main_layout(const World& world);
// `px` logical pixels at the display scale, in physical pixels.
int scaled(const World& world, int px);
// The least size of the main window in physical pixels: 700×500 at the display scale.
lp::Size min_main_size(const World& world);
// The same parts for a chat's own window: no side bar and no session list; the chat fills it.
MainLayout chat_window_layout(const lp::Rect& window, double scale = 1.0);
lp::Rect main_window_rect(const World& world);
lp::Rect login_window_rect(const World& world);  // fixed size, centred
lp::Rect work_area(const World& world);
// Where WeChat first places a window it opens: a little below and right of the main window's
// corner, kept on the screen.
lp::Rect cascade_rect(const World& world, int width, int height);

// The top-level windows, in z-order (front first); the desktop keeps this order.
struct TopWindow {
    lp::WindowHandle handle = 0;
    std::string win32_class;
    std::string title;
    lp::ProcessId pid = 0;
    bool visible = false;
};
std::vector<TopWindow> top_windows(const World& world, const std::vector<lp::WindowHandle>& z_order);

// The independent windows' sizes (they open at this size and cannot be resized).
inline constexpr int ADD_FRIEND_WIDTH = 380, ADD_FRIEND_HEIGHT = 520;
inline constexpr int VERIFY_WIDTH = 400, VERIFY_HEIGHT = 560;
inline constexpr int HISTORY_WIDTH = 720, HISTORY_HEIGHT = 600;
inline constexpr int PICKER_WIDTH = 400, PICKER_HEIGHT = 560;
// A mini-program's window while its page loads (a splash), and once drawn.
inline constexpr int MINI_SPLASH_WIDTH = 300, MINI_SPLASH_HEIGHT = 400;
inline constexpr int MINI_WIDTH = 414, MINI_HEIGHT = 760;
inline constexpr const char* MINI_WINDOW_CLASS = "Chrome_WidgetWin_0";
// The chats the picker lists before anything is searched.
inline constexpr int PICKER_RECENT_ROWS = 8;
// The texts of the 添加朋友 window when it finds nobody or refuses to search.
inline const char* const PHONE_NOT_FOUND_TEXT = "无法找到该用户，请检查你填写的账号是否正确。";
inline const char* const PHONE_TOO_OFTEN_TEXT = "操作过于频繁，请稍后再试。";
inline const char* const PHONE_PRIVACY_REFUSAL_TEXT = "由于对方的隐私设置，你无法通过手机号添加其为朋友。";

lp::WindowHandle main_window_handle(const World& world);
lp::WindowHandle login_window_handle(const World& world);
lp::ProcessId weixin_main_pid(const World& world);
// WeChatAppEx.exe, the process of mini-program windows.
lp::ProcessId appex_pid(const World& world);
// The picker's rows for its search shown: chat names, recent first.
std::vector<std::string> picker_rows(const World& world);
inline constexpr lp::WindowHandle TASKBAR_HANDLE = 0x10010;
// The task bar's overflow window of its notification area, and WeChat's hover window over its icon.
inline constexpr lp::WindowHandle TRAY_OVERFLOW_HANDLE = 0x10120;
inline constexpr lp::WindowHandle TRAY_HOVER_HANDLE = 0x10230;
lp::Rect tray_button_rect(const World& world);    // "显示隐藏的图标" on the task bar
lp::Rect tray_overflow_rect(const World& world);
lp::Rect tray_icon_rect(const World& world);      // WeChat's icon in the overflow window
lp::Rect tray_hover_rect(const World& world);
// The chats WeChat's hover window lists: those with unread messages, not muted, at most five.
std::vector<const Chat*> tray_hover_chats(const World& world);
lp::Rect call_window_rect(const World& world);
extern const char* const LOGIN_ELSEWHERE_NOTICE;
inline constexpr lp::ProcessId EXPLORER_PID = 3120;

// Builds the whole element tree of the desktop.
Tree project(const World& world, const std::vector<lp::WindowHandle>& z_order, RuntimeIds& ids,
             double now);

// Texts WeChat shows: a row's UIA name, a session item's name.
std::string message_row_name(const Message& message);
std::string session_item_name(const World& world, const Chat& chat, double now);

}  // namespace wechat_sim
