#pragma once
// The state of the simulated WeChat desktop client and of the bit of Windows around it: the
// installation and its process, the logged-in account, contacts, chats with their messages and
// unread counts, and the state of WeChat's windows (open chat, search text, drafts, scroll
// positions, context menu, focus), plus the clipboard and the cursor. Nothing here knows about
// UI Automation elements: the projection (projection.h) turns this state into an element tree,
// and the desktop (desktop.h) turns input into changes of this state.
#include "loomwright/platform/platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wechat_sim {

namespace lp = loomwright::platform;

enum class MessageFrom { Self, Peer, System };
enum class MessageKind {
    Text, Voice, File, Emoji, Image, System, MiniProgram, Video, Link,
    RedPacket,   // 红包: `text` is the wish written on it
    Transfer,    // 转账: `text` is the amount ("88.00"), optionally followed by a space and the note
    Location,    // 位置: `text` is the place's name, optionally a line break and its address
    ContactCard, // 名片: `text` is the name of the friend recommended
    ChatRecord,  // a forwarded chat record (聊天记录): `text` is its title, then a line per message shown
    Pat,         // 拍一拍: a system line WeChat writes when someone pats; `text` is the pat's suffix
};

// A video's length from the text it was given: a number of seconds (1 to 600), else 10.
int video_seconds_of(const std::string& text);

const char* message_from_name(MessageFrom from);
const char* message_kind_name(MessageKind kind);
// Inverse of message_kind_name; nullopt for an unknown name.
std::optional<MessageKind> message_kind_from_name(const std::string& name);

struct Quote {
    std::string sender;
    std::string text;
};

struct Message {
    std::int64_t id = 0;          // unique in the world, increasing with arrival
    MessageFrom from = MessageFrom::Peer;
    std::string sender;           // display name of the writer ("" for system lines)
    MessageKind kind = MessageKind::Text;
    std::string text;             // text, file name, or the system line
    int voice_seconds = 0;        // voice messages
    int video_seconds = 0;        // videos: their length
    std::string file_size;        // files: "12.3K"
    std::optional<Quote> quote;   // a reply that quotes an earlier message
    double time = 0;              // seconds since the epoch
    bool failed = false;          // own message not delivered (offline, refused): 发送失败 mark with its retry button
    std::string recalled;         // a recalled message: what it said (it now shows a system line)
    // An own text recalled in this client: its line offers 重新编辑, which puts the text back into
    // the input box.
    bool re_editable = false;
    // Voice messages: what was said, and whether WeChat shows it converted to text under the
    // bubble (its setting 语音转文字, or 转文字 in the bubble's menu).
    std::string transcript;
    bool transcribed = false;
    // Group texts that mention the account (@<nickname>, @所有人): the session list's preview
    // says [有人@我] until the chat is read.
    bool mentions_me = false;
    // Mini-program cards: the mini-program's name (`text` is the card's title). A short link
    // ("#小程序://...") sent as text names the mini-program it opens once WeChat has resolved it.
    std::string app;
    // Short links: when WeChat has resolved the link into a card (it opens the mini-program and is
    // listed among the chat's mini-programs from then on); 0 for other messages.
    double card_at = 0;
    // A long text of the other party: WeChat draws its bubble at once but exposes its text only
    // once the bubble has loaded, `latency.long_text` seconds after it was first shown. Until then
    // the row and its text element have empty names. `readable_at` is 0 until it is first shown.
    bool long_text = false;
    double readable_at = 0;
    // With late re-layout (World::late_relayout): an image, video or card row is drawn at a
    // placeholder height first and at its own height from then on; -1 while it was never shown.
    double settles_at = 0;

    // Whether UI Automation sees the text of the message's row at `now`.
    bool readable(double now) const { return !long_text || (readable_at > 0 && now >= readable_at); }

    // A record that opens a mini-program: a card, or a short link resolved by `now`.
    bool opens_miniprogram(double now) const {
        return !app.empty() && (kind == MessageKind::MiniProgram || (card_at > 0 && now >= card_at));
    }
};

struct Chat {
    std::string name;             // display name; the session item is "session_item_" + name
    bool group = false;
    bool muted = false;
    bool pinned = false;
    std::string folder;           // "" or the official-account folder it is listed under
    std::vector<std::string> members;  // group chats
    int unread = 0;
    double activity = 0;          // orders the session list (newest first)
    std::int64_t last_id = 0;     // breaks ties of activity: the later arrival is listed first
    std::vector<Message> messages;
    // Per-chat state of the chat page, kept while the user switches between chats.
    std::string draft;
    std::vector<std::string> draft_files;
    std::optional<std::int64_t> pending_quote;  // message id chosen with "引用"
    // With lazy history (World::lazy_history): the messages from this index on are loaded into
    // the chat page; older ones come a page at a time when the list is scrolled to its top.
    std::size_t loaded_from = 0;
    bool loading_older = false;   // a page of older messages is on its way
    // WeChat's "以下为新消息" line, drawn above the first unread message when the chat was opened
    // with enough unread (World::new_messages_divider); 0: none. It goes when another chat is opened.
    std::int64_t new_messages_from = 0;
    // An unread mention of the account in this group: the preview starts with [有人@我].
    bool mentioned = false;
};

struct Contact {
    std::string name;      // display name: the remark when it differs from the nickname
    std::string nickname;
    std::string wxid;
    std::string region;
    // The rest of the profile card; empty fields are not shown.
    std::string phone;
    std::string tags;
    std::string description;
    std::string permission;
    std::string signature;
    std::string source;
    int common_groups = 0;

    bool has_remark() const { return name != nickname; }
};

// WeChat accepts at most this many characters in the chat input box; the rest of a paste is cut.
inline constexpr int INPUT_CHAR_LIMIT = 2000;

struct Account {
    std::string wxid = "wxid_demo0001";
    std::string nickname = "演示店主";
    std::string folder_name;  // account folder name; empty means the wxid
};

// Facts about the installation and the running client.
struct Install {
    bool installed = true;
    std::string install_path = "C:\\Program Files\\Tencent\\Weixin";
    lp::FileVersion version{{4, 1, 8, 0}};
    std::string documents = "C:\\Users\\demo\\Documents";
    bool running = true;
    bool logged_in = true;
    bool ui_exposed = true;
    // Started "as administrator" while the robots are not: Windows shows them only the frames of
    // its windows and refuses their reading of, and input to, those windows.
    bool elevated = false;
    bool offline = false;
    bool narrator_running = false;
};

enum class Page { Chats, Contacts };

// WeChat's main window is never smaller than this at 100 % (its size is in logical pixels: at a
// display scale of 150 % the least is 1050×750 physical pixels; see min_main_size).
inline constexpr int MIN_MAIN_WIDTH = 700;
inline constexpr int MIN_MAIN_HEIGHT = 500;

// What has keyboard focus inside WeChat's windows.
enum class Focus {
    None, SearchBox, SessionList, SearchList, MessageList, InputBox, ContactsList,
    AddFriendSearch,  // the 添加朋友 window's search box
    PickerSearch,     // the search box of the send-to picker (微信发送给)
    VerifyGreeting,   // the 申请添加朋友 window's request text
    VerifyRemark,     // and its remark
};

struct WindowState {
    lp::WindowHandle handle = 0;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool topmost = false;
    lp::Rect rect;         // normal-state outer rectangle
    // A window just shown (from hidden or minimised) exposes its content only from this time on:
    // until WeChat has drawn it, UI Automation sees the bare window.
    double content_at = 0;
};

// A chat opened in its own window (a double-click on its session item). WeChat keeps one window
// per chat; it shows the chat's title, messages and input box like the chat page of the main
// window. The draft is the chat's own, shared with the main window's input box.
struct ChatWindowState {
    WindowState window;
    std::string chat;
    // The control that had keyboard focus when another window came in front; it has it again
    // when this window comes back.
    Focus focus = Focus::InputBox;
};
// Size a chat window opens at.
inline constexpr int CHAT_WINDOW_WIDTH = 640, CHAT_WINDOW_HEIGHT = 600;

// How long WeChat takes to show the effect of an action, in seconds (scenario key "latency").
struct Latency {
    double search = 0.3;       // search results after the search box changed
    double open_chat = 0.1;    // the chat page after a click on a session item or search result
    double menu = 0.1;         // a context menu after the right-click
    double window_show = 0.1;  // a window's content after it was shown or restored
    double login = 1.5;        // the main window after "进入微信"
    double scroll = 0.03;      // a list after a scrolling key
    double window_open = 0.3;  // a window WeChat opens (添加朋友, 申请添加朋友) after the click or key
    double phone_search = 0.8; // the answer to a search in the 添加朋友 window (a network round trip)
    double shortlink_card = 1.0;  // a short link sent in a chat until WeChat has resolved it into a card
    double long_text = 1.0;    // a long text's bubble until its text is exposed, from when it was first shown
};

// Peer texts longer than this many characters (code points) come as long-message bubbles, whose
// text shows only once loaded (scenario key "long_message_chars"; 0: only those marked "long").
inline constexpr int DEFAULT_LONG_MESSAGE_CHARS = 300;

struct MenuState {
    std::int64_t message_id = 0;
    lp::Point at;          // top-left corner of the menu
};

// A window of another program on the desktop (scenario key "other_windows"): a browser, say,
// whose Win32 class WeChat's mini-program windows share.
struct OtherWindow {
    WindowState window;
    std::string process;      // image name, e.g. "chrome.exe"
    lp::ProcessId pid = 0;
    std::string win32_class;
    std::string title;
    bool closed = false;      // closed by someone (Alt+F4, the Window pattern's Close)
    bool topmost = false;     // a notification or prompt: in front of every other window
    double until = 0;         // a notification goes by itself then (0: it stays)
};

// Another program that writes the clipboard right after anyone else does (a clipboard manager
// restoring its pinned entry, a remote-desktop session syncing the other machine's clipboard in):
// each write is followed at once, with `chance`, by one of `texts` (scenario key "clipboard_noise").
struct ClipboardNoise {
    double chance = 0;
    std::vector<std::string> texts{"【远程桌面】另一台电脑上复制的内容"};
};

// Windows of other programs that come to the front by themselves at random moments (scenario key
// "focus_thieves": on average every `every` seconds, each staying `stay` seconds): a notification
// of a chat program or an updater's prompt, in front and with the keyboard while they are there.
struct FocusThieves {
    double every = 0;  // 0: none
    double stay = 4.0;
};

// WeChat's own sends that fail (scenario key "send_failures"): every `every`-th own message is
// refused by the server (发送失败 mark); above `per_minute` own messages in a minute WeChat refuses
// with its notice "操作过于频繁，请稍后再试" and marks the message failed. 0: never.
struct SendFailures {
    int every = 0;
    int per_minute = 0;
};

// A mini-program WeChat knows (scenario key "mini_programs"): its short link and the card it
// makes, and how long its page takes to load.
struct MiniProgram {
    std::string app;     // the mini-program's name
    std::string title;   // the title of its cards
    std::string link;    // its short link, "#小程序://..." ("" when it has none)
    double load = 1.5;   // seconds from the window opening until the page is drawn; negative: never
};

// The chat-history window of one chat ("聊天记录" in the chat's tool bar).
struct HistoryWindowState {
    WindowState window;
    std::string chat;
    bool tabs_shown = false;           // the tab bar shows after a click on the filter strip
    std::string tab = "聊天记录";        // the list shown: "聊天记录" (all records), "小程序", ...
    std::int64_t selected = 0;         // message id of the record selected with a click
    std::optional<MenuState> menu;     // the record's context menu (message id, place)
};

// The send-to picker ("微信发送给"): a top-level window of its own, or nested inside the
// mini-program window when opened from a page's "转发给朋友".
struct PickerState {
    WindowState window;                // handle 0 while nested
    bool nested = false;
    std::string search_text;
    std::string search_shown;          // the query whose rows the picker shows (they lag)
    std::vector<std::string> checked;  // chats ticked, in the order ticked
    std::string app, title;            // the card it sends
};

// A mini-program's window (WeChatAppEx.exe, Win32 class Chrome_WidgetWin_0).
struct MiniProgramWindowState {
    WindowState window;
    std::string app, title;
    double loaded_at = 0;              // the page is drawn from then on (infinity: never)
    bool menu_open = false;            // the capsule's menu
};

// A WeChat under load (scenario key "busy"): every UI Automation read takes `read_delay`
// seconds, and every `vanish_every`-th read WeChat re-creates its list rows (session items,
// search results, message rows), so elements read before are gone.
struct Busy {
    double read_delay = 0;
    int vanish_every = 0;  // 0: never
};


// An account that can be found by its phone number in the 添加朋友 window (scenario key
// "phone_directory").
struct PhoneEntry {
    std::string phone;        // digits, as typed into the search box
    std::string nickname;
    std::string wxid;
    std::string region;
    std::string friend_name;  // set when the account is already a contact: its display name
    bool searchable = true;   // the account's privacy setting "通过手机号搜索到我"
    // The account's privacy setting of ways to add it (scenario key "add_by_phone"): found by
    // number, but "添加到通讯录" is refused with a notice instead of the verification window.
    bool add_by_phone = true;
};

// What the 添加朋友 window shows under its search box.
enum class PhoneAnswer { None, Profile, NotFound, TooOften };

struct AddFriendWindowState {
    WindowState window;
    std::string search_text;         // the box's value
    PhoneAnswer answer = PhoneAnswer::None;
    std::string answer_phone;        // the entry a Profile answer shows
    int generation = 0;              // bumps with each answer: the card is a new element
    std::string notice;              // a refusal shown under the card ("由于对方的隐私设置…"); empty: none
};

struct VerifyWindowState {
    WindowState window;
    std::string phone;               // whose card opened it
    std::string greeting;            // the request text, WeChat's suggestion at first
    std::string remark;
    bool chat_only = false;          // 朋友权限: 仅聊天 instead of 聊天、朋友圈、微信运动等
};

// The quick-actions menu (the "+" beside the search box) while it is open.
struct QuickMenuState {
    int selected = -1;  // the item the arrow keys have reached; -1: none yet
};
inline const char* const QUICK_ACTIONS[] = {"发起群聊", "添加朋友", "新建笔记"};

// A friend request confirmed in the 申请添加朋友 window, as the other account receives it.
struct FriendRequestSent {
    std::string phone, wxid, nickname, greeting, remark;
    bool chat_only = false;
    double time = 0;
};

// Things scheduled to happen at a simulated time (scenario file, or tests).
struct ScheduledMessage {
    double at = 0;         // seconds since the epoch
    std::string chat;
    std::string text;
    MessageKind kind = MessageKind::Text;
    std::string sender;    // group member; empty for one-to-one chats
    bool long_text = false;  // a long-message bubble whatever its length
    std::optional<Quote> quote;  // the other party's reply quoting a message
    std::string transcript;  // voice messages: what was said
};

// A voice or video call coming in (ctl call, scenario key "incoming_calls"): WeChat's own window,
// in front with the keyboard while it rings; answered, it stays as the call's window until hung up.
struct CallWindowState {
    WindowState window;
    std::string chat;
    bool video = false;
    bool answered = false;
    double until = 0;        // it stops ringing then (the caller gives up); 0: answered, stays
};
inline constexpr int CALL_WINDOW_WIDTH = 320, CALL_WINDOW_HEIGHT = 180;

// Calls that come by themselves (scenario key "incoming_calls"): on average every `every` seconds
// one of the chats `from` (default: the one-to-one chats) calls and rings for `ring` seconds.
struct IncomingCalls {
    double every = 0;  // 0: none
    double ring = 30;
    double video_chance = 0.3;
    std::vector<std::string> from;
};

// The taskbar's notification area: its overflow window ("显示隐藏的图标") and WeChat's hover
// window over its icon there.
struct TrayState {
    bool overflow_open = false;
    bool hover_open = false;
    int moves_on_icon = 0;   // mouse moves on WeChat's icon since the cursor came onto it
};

// WeChat loads a chat's history lazily (scenario key "lazy_history"): opening a chat lays out
// only its newest `page` messages; scrolling the message list to its top asks for the previous
// page, which comes `latency` seconds later above the rows shown. `page` 0: all at once.
struct LazyHistory {
    int page = 0;
    double latency = 0.8;
};

// Whether a group member's text mentions the account: "@<its nickname>" or "@所有人".
bool mentions_account(const struct World& world, const Message& message);

// What WeChat writes for an unread count on a session item and the chats button: "99+" above 99.
std::string unread_count_text(int count);

struct World {
    Account account;
    Install install;
    std::vector<Contact> contacts;
    std::vector<Chat> chats;
    std::vector<ScheduledMessage> schedule;  // sorted by time, delivered ones removed
    bool badge_counts_muted = false;  // whether the chats button total includes muted chats
    // Controls this WeChat build shows under other names, classes and automation ids than the ones
    // the robots know (a newer or differently built client): "session_list", "messages", "input",
    // "send", "chats_tab" (scenario key "changed_controls").
    std::set<std::string> changed_controls;
    Latency latency;
    int long_message_chars = DEFAULT_LONG_MESSAGE_CHARS;
    Busy busy;
    // Lists recycle their item views, and the runtime ids with them (scenario key
    // "recycle_row_ids"): see RuntimeIds::bind_views.
    bool recycle_row_ids = false;
    LazyHistory lazy_history;
    // Opening a chat with at least this many unread draws WeChat's "以下为新消息" line above the
    // first of them (scenario key "new_messages_divider"; 0: never).
    int new_messages_divider = 0;
    // WeChat converts voice messages to text as they come (its setting; scenario key "voice_to_text").
    bool voice_to_text = false;
    // Display scale (scenario key "scale", 1.0 to 2.0: Windows' 125 %, 150 % ...) and WeChat's own
    // font size setting ("font_scale", 1.0 to 1.5): the chat page's bubble geometry grows with them.
    // The display scale also sizes WeChat's windows and the parts of its main window: WeChat lays
    // them out in logical pixels, the desktop reports physical ones (see scaled).
    double scale = 1.0;
    double font_scale = 1.0;
    ClipboardNoise clipboard_noise;
    FocusThieves focus_thieves;
    // Windows' foreground lock (scenario key "foreground_lock"): while another program's window has
    // the foreground, a program's own request to bring a window in front (SetForegroundWindow,
    // SetFocus, ShowWindow, SetWindowPos) is refused; input (a click) still activates what it hits.
    bool foreground_lock = false;
    SendFailures send_failures;
    // Seconds after it is first drawn until an image, video or card row takes its own height
    // (scenario key "late_relayout"; 0: drawn at its height at once).
    double late_relayout = 0;
    // The account logged in on another device logs this one out (scenario key "logout_elsewhere":
    // at this time since the epoch; 0: never): the login window with WeChat's notice.
    double logout_elsewhere_at = 0;
    std::string login_notice;      // the login window's notice ("" : none)
    IncomingCalls incoming_calls;
    std::optional<CallWindowState> call;
    // Peer messages that came into the open chat while its message list was scrolled up: the
    // "N条新消息" button shows at the list's bottom right until the list follows the newest again.
    int new_messages_below = 0;
    // The search results' 最常使用 and 最近使用 sections (scenario key "search_used_sections"): the
    // chats most written to come first under 最常使用, chats opened from a search before under
    // 最近使用, and neither again under 联系人 or 群聊.
    bool search_used_sections = false;
    std::vector<std::string> searched_opened;  // chats opened from the search results, latest first
    // The contact list's sections of official accounts and WeCom contacts (scenario key
    // "contact_sections"): 公众号N, 服务号N (the folders' accounts), 企业微信联系人N.
    bool contact_sections = false;
    std::vector<std::string> work_contacts;   // 企业微信联系人 (scenario key "work_contacts")
    bool officials_open = true, services_open = true, work_open = true;
    // The send-to picker as WeChat's other build draws it (scenario key "picker_style":
    // "select_contact"): a Win32 window of class SelectContactWnd, rows mmui::SearchContactCellView.
    bool select_contact_picker = false;
    TrayState tray;
    int refused_sends = 0;         // the next this many own messages fail (ctl fail-sends)
    int own_sends = 0;             // own messages sent, for SendFailures::every
    std::vector<double> send_times;  // of the last minute, for SendFailures::per_minute
    double too_often_until = 0;    // the notice "操作过于频繁" shows until then
    std::vector<PhoneEntry> phone_directory;
    // Searches by number WeChat answers before it refuses with "操作过于频繁" (scenario key
    // "phone_search_limit"); absent: no limit.
    std::optional<int> phone_search_limit;
    int phone_searches = 0;
    std::vector<FriendRequestSent> friend_requests;
    std::vector<MiniProgram> mini_programs;
    std::vector<OtherWindow> other_windows;

    // WeChat's UI state.
    WindowState main_window;
    WindowState login_window;
    Page page = Page::Chats;
    std::optional<std::string> open_chat;
    int view_generation = 1;       // bumps whenever the chat page's rows are re-created
    int list_generation = 1;       // bumps whenever the session and search lists are re-created
    int views_recreated = 0;       // bumps whenever the message lists' item views are destroyed and made anew
    // Top of the message list's viewport in the chat's content, in pixels; absent while the view
    // follows the newest row (new messages then scroll in).
    std::optional<int> message_view_top;
    int session_offset = 0;        // index of the first session item shown
    std::string search_text;       // the search box's value
    std::string search_shown;      // the query whose results the search list shows (they lag)
    int contacts_selected = -1;    // index in `contacts` of the friend whose card is shown
    // False while WeChat is still syncing the contact list after a login: the list shows only
    // 通讯录管理 and 新的朋友 (no 群聊 or 联系人 section); the search box finds friends all the same.
    bool contacts_synced = true;
    bool contacts_open = true;     // the 联系人 section of the contact list is unfolded
    bool groups_open = true;       // the 群聊 section
    int contacts_top = 0;          // the contact list's scroll position, in pixels
    Focus focus = Focus::None;
    bool select_all = false;       // Ctrl+A in the focused edit box
    std::optional<MenuState> menu;
    std::optional<QuickMenuState> quick_menu;
    // WeChat's independent windows while they are open; each opening is a new window.
    std::optional<AddFriendWindowState> add_friend;
    std::optional<VerifyWindowState> verify;
    std::vector<ChatWindowState> chat_windows;  // in the order they were opened
    std::optional<HistoryWindowState> history;
    std::optional<PickerState> picker;
    std::optional<MiniProgramWindowState> mini;
    int windows_opened = 0;        // gives the independent windows their handles
    lp::WindowHandle foreground = 0;  // 0: some other program is in front

    // The machine around WeChat.
    std::optional<std::string> clipboard_text;
    std::vector<std::string> clipboard_files;
    double clipboard_busy_until = 0;  // another program holds the clipboard open until then
    lp::Point cursor{960, 540};
    lp::Size screen{1920, 1080};
    int taskbar_height = 40;
    // A second monitor beside the primary one (scenario key "screen.second"), in the same
    // virtual-screen pixels; its task bar, when any, at its bottom.
    struct Monitor {
        lp::Rect rect;
        int taskbar_height = 0;
    };
    std::optional<Monitor> second_monitor;
    std::uint32_t execution_state = 0;
    double master_volume = 0.5;
    bool muted_volume = false;
    std::uint32_t process_generation = 0;  // bumps with each WeChat start (new pids)
    std::vector<std::string> shell_opened;  // folders opened in Explorer, in order
    // The workstation is locked (or a UAC prompt's secure desktop has the input): synthetic input
    // goes to that desktop and no window comes to the front; UI Automation still reads WeChat.
    bool desktop_locked = false;

    std::int64_t next_message_id = 1;

    // -- queries --
    Chat* find_chat(const std::string& name);
    const Chat* find_chat(const std::string& name) const;
    const Contact* find_contact(const std::string& name) const;
    // Chats of the session list in display order: pinned first, then by activity, newest first.
    // Chats in an official-account folder are left out (the folder item stands for them).
    std::vector<const Chat*> session_chats() const;
    // Official-account folders that hold at least one chat, with their newest chat.
    std::vector<std::pair<std::string, const Chat*>> folders() const;
    // Total on the chats button: chats outside the official-account folders, muted chats only
    // when badge_counts_muted.
    int total_unread() const;
    const Message* find_message(std::int64_t id, const Chat** chat = nullptr) const;
    const PhoneEntry* find_phone(const std::string& phone) const;
    const MiniProgram* find_mini_program_by_link(const std::string& text) const;
    const MiniProgram* find_mini_program(const std::string& app) const;
    const OtherWindow* other_window(lp::WindowHandle handle) const;
    bool main_window_shown() const { return main_window.visible && !main_window.minimized; }
    // The chat's own window, null when it has none.
    const ChatWindowState* chat_window_of(const std::string& chat) const;
    // The chat window with this handle, null for other windows.
    const ChatWindowState* chat_window(lp::WindowHandle window) const;
    ChatWindowState* chat_window(lp::WindowHandle window);
    std::string account_folder() const;

    // -- changes --
    // Creates a one-to-one (or, with `group`, a group) chat when missing.
    Chat& ensure_chat(const std::string& name, bool group = false);
    // A message arrives in (or is written to) a chat. Peer messages count as unread unless the
    // chat is open in a main window that is shown. Returns the stored message.
    Message& add_message(const std::string& chat, Message message);
    // Opens a chat on the chat page: clears its unread count, re-creates the rows.
    void open_chat_page(const std::string& name);
    // Whether the user sees the chat now: open on the chat page of a shown main window, or in a
    // chat window of its own that is shown. Messages coming then are read at once.
    bool chat_on_screen(const std::string& name) const;
    // Whether a text of the other party comes as a long-message bubble (its length, or `forced`).
    bool comes_as_long_message(const Message& message, bool forced) const;
    // Long-message bubbles of chats on screen that were not shown before start loading at `now`:
    // their text is exposed `latency.long_text` seconds later. Returns the number that started.
    int start_loading_shown(double now);
    // Rows of a late re-layout in chats on screen that were not shown before start settling at
    // `now`: they take their own height `late_relayout` seconds later. Returns the number started.
    int start_settling_shown(double now);
    // Whether a message's row is drawn at a placeholder height first (late re-layout).
    bool relays_out(const Message& message) const;
};

// "12:30", "昨天 12:30", "星期三 12:30", "3月5日 12:30", "2024年3月5日 12:30" as WeChat writes
// the time dividers of a chat, relative to `now` (local time).
std::string divider_time_text(double time, double now);
// The time column of the session list: "12:30", "昨天 12:30", "星期三", "3/5", "2024/3/5".
std::string session_time_text(double time, double now);

}  // namespace wechat_sim
