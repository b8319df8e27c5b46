// A stand-in for WeChat 4 in the Windows self-test and the robot checks under Wine: a top-level
// window of a Qt-like class whose WM_GETOBJECT answers with a UI Automation provider tree shaped
// like WeChat's main window:
//
//   Window "微信" (mmui::MainWindow)
//     Button "微信" (mmui::XTabBarItem)
//     List "会话"
//       ListItem session_item_<name> (mmui::ChatSessionCell), FullDescription per item
//     List "消息"
//       ListItem rows (mmui::ChatTextItemView)
//     Edit chat_input_field (mmui::ChatInputField)
//
// or, with --login, like its login window (Window "微信" of class mmui::LoginWindow with the Button
// "进入微信"). The window element offers the Window pattern, Buttons Invoke, Edits Value, the
// session cells SelectionItem (each action is reported through the probe window below). The main
// window also holds a Pane raw_only_layer that is no control element (raw view only), and with
// --slow <ms> a Pane slow_panel whose name takes <ms> to read, as a busy WeChat answers. --map <file> keeps <file> mapped into
// the process for as long as it runs, as WeChat maps its account's MMKV files (or, before the
// login, its global configuration). --stall <after ms> <for ms> makes it stop responding for a
// while, as a hung WeChat does. The program carries WeChat's file version (fake_wechat.rc).
//
// With --chat <transcript file> it shows a chat with an unread question instead, to be answered
// by the auto-reply robot (see "the chat mode" below); what is sent is appended to the file.
//
// A left click inside the window is hit-tested against the elements' rectangles; the automation id
// (or class) of the innermost hit becomes the title of the hidden probe window "FakeWeChatProbe",
// where the self-test reads it. A click on an Edit gives it the keys: typed characters, Ctrl+A,
// Delete, Backspace, Ctrl+C and Ctrl+V act on its text, each change reported as "value:<text>".
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <uiautomation.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

long g_next_id = 1;

struct Node {
    long id = 0;
    long control_type = 0;
    std::wstring name, class_name, automation_id, full_description;
    RECT rect{};  // client coordinates
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool gone = false;      // taken out of the tree (its provider objects answer "not available")
    std::wstring value;     // an Edit's text
    bool all_selected = false;
    int message = -1;       // a message bubble: the message's index in its chat

    Node* add(long type, std::wstring n, std::wstring cls, std::wstring aid, RECT r, std::wstring desc = L"") {
        auto child = std::make_unique<Node>();
        child->id = g_next_id++;
        child->control_type = type;
        child->name = std::move(n);
        child->class_name = std::move(cls);
        child->automation_id = std::move(aid);
        child->full_description = std::move(desc);
        child->rect = r;
        child->parent = this;
        children.push_back(std::move(child));
        return children.back().get();
    }
};

// Nodes taken out of the tree stay allocated: a client may still hold their providers.
std::vector<std::unique_ptr<Node>> g_removed;

void mark_gone(Node& node) {
    node.gone = true;
    for (auto& c : node.children) mark_gone(*c);
}

void remove_node(Node* node) {
    if (!node || !node->parent) return;
    auto& siblings = node->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() != node) continue;
        mark_gone(*node);
        g_removed.push_back(std::move(*it));
        siblings.erase(it);
        return;
    }
}

HWND g_window = nullptr;
HWND g_probe = nullptr;
Node g_root;
bool g_login = false;
// The test elements of the main window (add_test_elements) and what the patterns changed.
const Node* g_raw_only = nullptr;
const Node* g_slow = nullptr;
DWORD g_slow_ms = 0;
const Node* g_selected = nullptr;
Node* g_focus = nullptr;  // the element the keys go to

void build_login_tree() {
    g_root.control_type = UIA_WindowControlTypeId;
    g_root.name = L"微信";
    g_root.class_name = L"mmui::LoginWindow";
    g_root.rect = RECT{0, 0, 280, 380};
    g_root.add(UIA_ButtonControlTypeId, L"进入微信", L"mmui::XOutlineButton", L"", RECT{40, 300, 240, 340});
}

// Elements for the self-test's UI Automation paths, last below the main window.
void add_test_elements() {
    g_raw_only = g_root.add(UIA_PaneControlTypeId, L"", L"mmui::XLayer", L"raw_only_layer", RECT{0, 400, 10, 410});
    if (g_slow_ms > 0)
        g_slow = g_root.add(UIA_PaneControlTypeId, L"慢", L"mmui::XPanel", L"slow_panel", RECT{10, 400, 20, 410});
}

void build_tree() {
    g_root.control_type = UIA_WindowControlTypeId;
    g_root.name = L"微信";
    g_root.class_name = L"mmui::MainWindow";
    g_root.rect = RECT{0, 0, 600, 420};
    g_root.add(UIA_ButtonControlTypeId, L"微信", L"mmui::XTabBarItem", L"", RECT{0, 0, 50, 50});
    Node* sessions = g_root.add(UIA_ListControlTypeId, L"会话", L"mmui::ChatSessionList", L"session_list",
                                RECT{60, 0, 260, 400});
    const wchar_t* people[][3] = {
        {L"张三", L"张三\n在吗？\n12:01", L"[2条]"},
        {L"李四", L"李四\n好的\n11:30", L""},
        {L"文件传输助手", L"文件传输助手\n[文件]\n昨天", L""},
    };
    int top = 0;
    for (const auto& p : people) {
        sessions->add(UIA_ListItemControlTypeId, p[1], L"mmui::ChatSessionCell", std::wstring(L"session_item_") + p[0],
                      RECT{60, top, 260, top + 60}, p[2]);
        top += 60;
    }
    Node* messages = g_root.add(UIA_ListControlTypeId, L"消息", L"mmui::RecyclerListView", L"chat_message_list",
                                RECT{270, 0, 600, 300});
    const wchar_t* rows[] = {L"你好", L"在吗？", L"价格是多少"};
    top = 0;
    for (const auto* text : rows) {
        messages->add(UIA_ListItemControlTypeId, text, L"mmui::ChatTextItemView", L"", RECT{270, top, 600, top + 40});
        top += 40;
    }
    g_root.add(UIA_EditControlTypeId, L"", L"mmui::ChatInputField", L"chat_input_field", RECT{270, 310, 600, 400});
    add_test_elements();
}

// Shifts the node's rectangle by the screen position of the client area. The position is asked for
// on every call, since the window may have been moved.
RECT screen_rect(const Node& node) {
    POINT origin{0, 0};
    ClientToScreen(g_window, &origin);
    return RECT{node.rect.left + origin.x, node.rect.top + origin.y, node.rect.right + origin.x,
                node.rect.bottom + origin.y};
}

// The string passes to the caller, who frees it with the VARIANT. An empty text still gives a
// valid BSTR, so a null pointer here can only mean that memory ran out.
HRESULT bstr_variant(VARIANT* out, const std::wstring& text) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// The Window pattern of the top-level element, acting on the native window as WeChat's does:
// closing the main window only hides it (WeChat stays in the tray); the login window closes.
class WindowPattern : public IWindowProvider {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only the two interfaces implemented here are granted; the output has been cleared
        // before, as COM requires for a refusal.
        if (riid != __uuidof(IUnknown) && riid != __uuidof(IWindowProvider)) return E_NOINTERFACE;
        *out = static_cast<IWindowProvider*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetVisualState(WindowVisualState state) override {
        switch (state) {
            case WindowVisualState_Normal: ShowWindow(g_window, SW_RESTORE); return S_OK;
            case WindowVisualState_Maximized: ShowWindow(g_window, SW_MAXIMIZE); return S_OK;
            case WindowVisualState_Minimized: ShowWindow(g_window, SW_MINIMIZE); return S_OK;
        }
        // Reached only for a value outside the three states.
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Posting lets this provider call return first. The message loop then handles WM_CLOSE,
        // the default procedure destroys the window, and WM_DESTROY ends the loop. The hidden main
        // window gets no such message, so the process keeps running and can show it again.
        if (g_login) PostMessageW(g_window, WM_CLOSE, 0, 0);
        else ShowWindow(g_window, SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WaitForInputIdle(int, BOOL* idle) override {
        *idle = TRUE;
        return S_OK;
    }
    // The login window reports that it cannot be maximized; the main window can.
    HRESULT STDMETHODCALLTYPE get_CanMaximize(BOOL* out) override { return boolean(out, !g_login); }
    HRESULT STDMETHODCALLTYPE get_CanMinimize(BOOL* out) override { return boolean(out, true); }
    HRESULT STDMETHODCALLTYPE get_IsModal(BOOL* out) override { return boolean(out, false); }
    HRESULT STDMETHODCALLTYPE get_IsTopmost(BOOL* out) override {
        return boolean(out, (GetWindowLongW(g_window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    }
    // Minimized is tested first, so it wins over the other states. A window hidden by Close()
    // still reports one of these three.
    HRESULT STDMETHODCALLTYPE get_WindowVisualState(WindowVisualState* out) override {
        *out = IsIconic(g_window)   ? WindowVisualState_Minimized
               : IsZoomed(g_window) ? WindowVisualState_Maximized
                                    : WindowVisualState_Normal;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WindowInteractionState(WindowInteractionState* out) override {
        *out = WindowInteractionState_ReadyForUserInteraction;
        return S_OK;
    }

private:
    // Private, so the object can be destroyed only through Release() and not by a stray delete or
    // a local variable.
    virtual ~WindowPattern() = default;
    static HRESULT boolean(BOOL* out, bool value) {
        *out = value ? TRUE : FALSE;
        return S_OK;
    }
    // Starts at 1: the reference belongs to whoever called new.
    LONG refs_ = 1;
};

void report(const std::wstring& what) { SetWindowTextW(g_probe, what.c_str()); }

std::wstring label(const Node& node) { return node.automation_id.empty() ? node.class_name : node.automation_id; }

// The Invoke, Value and SelectionItem patterns; each reports what it did through the probe.
template <typename Interface>
class NodePattern : public Interface {
public:
    explicit NodePattern(const Node* node) : node_(node) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != __uuidof(IUnknown) && riid != __uuidof(Interface)) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~NodePattern() = default;
    const Node* node_;

private:
    LONG refs_ = 1;
};

class InvokePattern : public NodePattern<IInvokeProvider> {
public:
    using NodePattern::NodePattern;
    HRESULT STDMETHODCALLTYPE Invoke() override {
        report(L"invoked:" + label(*node_));
        return S_OK;
    }
};

class ValuePattern : public NodePattern<IValueProvider> {
public:
    using NodePattern::NodePattern;
    HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR text) override {
        Node* edit = const_cast<Node*>(node_);
        edit->value = text ? text : L"";
        edit->all_selected = false;
        report(L"value:" + edit->value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
        *out = SysAllocStringLen(node_->value.data(), static_cast<UINT>(node_->value.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
};

class SelectionItemPattern : public NodePattern<ISelectionItemProvider> {
public:
    using NodePattern::NodePattern;
    HRESULT STDMETHODCALLTYPE Select() override {
        g_selected = node_;
        report(L"selected:" + label(*node_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddToSelection() override { return Select(); }
    HRESULT STDMETHODCALLTYPE RemoveFromSelection() override {
        if (g_selected == node_) g_selected = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* out) override {
        *out = g_selected == node_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** out) override {
        *out = nullptr;
        return S_OK;
    }
};

// The innermost element under a point; of overlapping siblings the one added last (drawn on top).
Node* hit_test(Node& node, POINT p) {
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
        if (Node* hit = hit_test(**it, p)) return hit;
    return PtInRect(&node.rect, p) ? &node : nullptr;
}

void focus_on(const Node* node) {
    g_focus = const_cast<Node*>(node);
    if (g_focus) g_focus->all_selected = false;
}

// ---- edit boxes: what the keys and the clipboard do to them ---------------------------------

std::wstring clipboard_text_of(HWND owner) {
    std::wstring text;
    if (!OpenClipboard(owner)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            text.assign(p, wcsnlen(p, GlobalSize(data) / sizeof(wchar_t)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void copy_to_clipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
}

// How the input box's draft came in: "paste" (Ctrl+V), "keys" (typed), "value" (the Value pattern).
std::wstring g_entered;

void edit_insert(Node& edit, const std::wstring& text, const wchar_t* how) {
    if (edit.all_selected) edit.value.clear();
    edit.all_selected = false;
    edit.value += text;
    g_entered = edit.value.empty() ? L"" : (g_entered.empty() || g_entered == how ? how : L"mixed");
    report(L"value:" + edit.value);
}

void edit_erase(Node& edit, bool backwards) {
    if (edit.all_selected) edit.value.clear();
    else if (backwards && !edit.value.empty()) edit.value.pop_back();
    edit.all_selected = false;
    if (edit.value.empty()) g_entered.clear();
    report(L"value:" + edit.value);
}

// ---- the chat mode (--chat <transcript>): one customer's unread question to answer ----------
//
//   Window "微信" (mmui::MainWindow)
//     Button "微信" (mmui::XTabBarItem), FullDescription "N条未读消息" while anything is unread
//     Edit "搜索" (mmui::XValidatorTextEdit)
//     List "会话" (session_list): ListItems session_item_<name> "<name>\n[N条]\n<preview>\n<time>"
//     Group mmui::ChatMasterView (the open chat, made anew when a chat is opened)
//       Text <name> (…current_chat_name_label)
//       List "消息" (chat_message_list): ListItems, each with its avatar Button and bubble Text,
//           the other party's at the left, the account's own at the right; a reply with a quote
//           is a mmui::ChatBubbleReferItemView "<reply>\n引用 <sender> 的消息 : <quoted>"
//       [Group mmui::ChatInputReferView: the quote chosen for the reply]
//       Edit <name> (chat_input_field), Button "发送"
//     [Menu mmui::XMenu: a bubble's context menu, with 引用]
//
// A click on a session item opens its chat (its unread count cleared, the input box focused); a
// right-click on a bubble opens its menu (Esc or a click elsewhere closes it); 引用 chooses the
// message for the reply; Ctrl+A, Delete, Backspace, Ctrl+C, Ctrl+V and typed characters work in
// the boxes; Enter, Alt+S or 发送 send the draft. Each message sent is appended to the transcript
// as one JSON line: the chat, the text, the quote, how the text came into the box and how it was
// sent.

struct Message {
    bool own = false;
    std::wstring text;
    std::wstring quote_sender, quote_text;
};
struct Chat {
    std::wstring name;
    std::vector<Message> messages;
    int unread = 0;
};

bool g_chat_mode = false;
std::wstring g_transcript;
std::vector<Chat> g_chats;
int g_open = -1;
Node* g_tab = nullptr;
Node* g_sessions = nullptr;
Node* g_chat_area = nullptr;
Node* g_message_list = nullptr;
Node* g_input = nullptr;
Node* g_send_button = nullptr;
Node* g_quote_bar = nullptr;
Node* g_menu = nullptr;
int g_menu_message = -1;
int g_quote_message = -1;

const wchar_t TITLE_LABEL_ID[] =
    L"content_view.top_content_view.title_h_view.left_v_view.left_content_v_view.left_ui_.big_title_line_h_view."
    L"current_chat_name_label";
constexpr RECT MESSAGE_LIST{310, 50, 890, 470};
constexpr int ROW_HEIGHT = 64, QUOTED_ROW_HEIGHT = 96;

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string json_string(const std::wstring& w) {
    std::string out = "\"";
    for (const char c : utf8(w)) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20) out += ' ';
        else out += c;
    }
    return out + "\"";
}

void update_unread_marks() {
    int total = 0;
    for (const Chat& c : g_chats) total += c.unread;
    g_tab->full_description = total > 0 ? std::to_wstring(total) + L"条未读消息" : L"";
    for (size_t i = 0; i < g_chats.size(); ++i) {
        const Chat& c = g_chats[i];
        std::wstring name = c.name;
        if (c.unread > 0) name += L"\n[" + std::to_wstring(c.unread) + L"条]";
        name += L"\n" + (c.messages.empty() ? std::wstring() : c.messages.back().text) + L"\n12:0" + std::to_wstring(i);
        g_sessions->children[i]->name = name;
    }
}

// The row of each message of the open chat while it is in view (nullptr when not).
std::vector<Node*> g_rows;

void shift(Node& node, int dy) {
    node.rect.top += dy;
    node.rect.bottom += dy;
    for (auto& c : node.children) shift(*c, dy);
}

Node* add_row(const Chat& chat, size_t i, int top) {
    const Message& m = chat.messages[i];
    const int h = m.quote_text.empty() ? ROW_HEIGHT : QUOTED_ROW_HEIGHT;
    const RECT r{MESSAGE_LIST.left, top, MESSAGE_LIST.right, top + h};
    std::wstring row_name = m.text;
    if (!m.quote_text.empty()) row_name += L"\n引用 " + m.quote_sender + L" 的消息 : " + m.quote_text;
    Node* row = g_message_list->add(UIA_ListItemControlTypeId, row_name,
                                    m.quote_text.empty() ? L"mmui::ChatTextItemView" : L"mmui::ChatBubbleReferItemView",
                                    L"", r);
    const int avatar_left = m.own ? r.right - 64 : r.left + 24;
    row->add(UIA_ButtonControlTypeId, m.own ? L"我" : chat.name, L"mmui::XImageButton", L"",
             RECT{avatar_left, r.top + 8, avatar_left + 40, r.top + 48});
    const int width = std::min(360, 24 + 16 * static_cast<int>(m.text.size()));
    const int left = m.own ? r.right - 76 - width : r.left + 76;
    Node* bubble = row->add(UIA_TextControlTypeId, m.text, L"mmui::XTextView", L"", RECT{left, r.top + 8, left + width, r.top + 48});
    bubble->message = static_cast<int>(i);
    if (!m.quote_text.empty()) {
        const std::wstring quoted = m.quote_sender + L"：" + m.quote_text;
        const int qw = std::min(360, 16 + 16 * static_cast<int>(quoted.size()));
        const int ql = m.own ? r.right - 76 - qw : r.left + 76;
        row->add(UIA_TextControlTypeId, quoted, L"mmui::XTextView", L"", RECT{ql, r.top + 54, ql + qw, r.top + 82});
    }
    return row;
}

// The rows of the open chat's newest messages that fit the list, laid out from its bottom up. A
// row that stays in view keeps its element (and runtime id), moved up; one that leaves the view
// goes; the new message's row comes last.
void lay_out_rows() {
    const Chat& chat = g_chats[static_cast<size_t>(g_open)];
    g_rows.resize(chat.messages.size(), nullptr);
    int bottom = MESSAGE_LIST.bottom;
    size_t first = chat.messages.size();
    while (first > 0) {
        const Message& m = chat.messages[first - 1];
        const int h = m.quote_text.empty() ? ROW_HEIGHT : QUOTED_ROW_HEIGHT;
        if (bottom - h < MESSAGE_LIST.top) break;
        bottom -= h;
        --first;
    }
    for (size_t i = 0; i < first; ++i) {
        remove_node(g_rows[i]);
        g_rows[i] = nullptr;
    }
    int top = bottom;
    for (size_t i = first; i < chat.messages.size(); ++i) {
        if (g_rows[i]) shift(*g_rows[i], top - g_rows[i]->rect.top);
        else g_rows[i] = add_row(chat, i, top);
        top += g_rows[i]->rect.bottom - g_rows[i]->rect.top;
    }
}

void show_quote_bar() {
    remove_node(g_quote_bar);
    g_quote_bar = nullptr;
    if (g_quote_message < 0 || !g_chat_area) return;
    const Chat& chat = g_chats[static_cast<size_t>(g_open)];
    const Message& m = chat.messages[static_cast<size_t>(g_quote_message)];
    g_quote_bar = g_chat_area->add(UIA_GroupControlTypeId, L"", L"mmui::ChatInputReferView", L"", RECT{310, 474, 890, 500});
    g_quote_bar->add(UIA_TextControlTypeId, (m.own ? L"我" : chat.name) + L"：" + m.text, L"mmui::XTextView", L"",
                     RECT{318, 474, 860, 500});
}

void open_chat(int index) {
    remove_node(g_chat_area);
    g_open = index;
    g_quote_message = -1;
    g_quote_bar = nullptr;
    Chat& chat = g_chats[static_cast<size_t>(index)];
    chat.unread = 0;
    g_chat_area = g_root.add(UIA_GroupControlTypeId, L"", L"mmui::ChatMasterView", L"", RECT{310, 0, 900, 640});
    Node* title = g_chat_area->add(UIA_TextControlTypeId, chat.name, L"mmui::XTextView", TITLE_LABEL_ID,
                                   RECT{330, 10, 330 + 20 * static_cast<int>(chat.name.size()), 40});
    (void)title;
    g_message_list = g_chat_area->add(UIA_ListControlTypeId, L"消息", L"mmui::RecyclerListView", L"chat_message_list",
                                      MESSAGE_LIST);
    g_rows.clear();  // WeChat makes a chat's rows anew when it is opened
    lay_out_rows();
    g_input = g_chat_area->add(UIA_EditControlTypeId, chat.name, L"mmui::ChatInputField", L"chat_input_field",
                               RECT{310, 504, 890, 596});
    g_send_button = g_chat_area->add(UIA_ButtonControlTypeId, L"发送", L"mmui::XOutlineButton", L"",
                                     RECT{790, 602, 880, 632});
    g_entered.clear();
    focus_on(g_input);
    update_unread_marks();
    report(L"opened:" + chat.name);
}

void close_menu() {
    remove_node(g_menu);
    g_menu = nullptr;
    g_menu_message = -1;
}

void open_menu(int message, POINT at) {
    close_menu();
    const bool own = g_chats[static_cast<size_t>(g_open)].messages[static_cast<size_t>(message)].own;
    const wchar_t* items[] = {L"复制", L"放大阅读", L"翻译", L"转发...", L"收藏", L"多选", L"引用",
                              own ? L"撤回" : L"搜一搜", L"删除"};
    constexpr int ITEM = 30, WIDTH = 140;
    const int height = static_cast<int>(std::size(items)) * ITEM + 8;
    int top = at.y;
    if (top + height > g_root.rect.bottom) top = std::max<int>(0, top - height);
    const int left = at.x + WIDTH > g_root.rect.right ? at.x - WIDTH : at.x;
    g_menu = g_root.add(UIA_MenuControlTypeId, L"", L"mmui::XMenu", L"", RECT{left, top, left + WIDTH, top + height});
    int y = top + 4;
    for (const wchar_t* title : items) {
        g_menu->add(UIA_MenuItemControlTypeId, title, L"mmui::XMenuItem", L"", RECT{left + 4, y, left + WIDTH - 4, y + ITEM});
        y += ITEM;
    }
    g_menu_message = message;
}

void menu_command(const std::wstring& title) {
    const int message = g_menu_message;
    close_menu();
    if (g_open < 0 || message < 0) return;
    const Chat& chat = g_chats[static_cast<size_t>(g_open)];
    if (title == L"引用") {
        g_quote_message = message;
        show_quote_bar();
        focus_on(g_input);
    } else if (title == L"复制") {
        copy_to_clipboard(g_window, chat.messages[static_cast<size_t>(message)].text);
    }
    report(L"menu:" + title);
}

void send_draft(const wchar_t* how) {
    if (g_open < 0 || !g_input) return;
    std::wstring text = g_input->value;
    if (text.find_first_not_of(L" \t\r\n") == std::wstring::npos) return;  // a blank draft is not sent
    Chat& chat = g_chats[static_cast<size_t>(g_open)];
    Message m;
    m.own = true;
    m.text = text;
    if (g_quote_message >= 0) {
        const Message& q = chat.messages[static_cast<size_t>(g_quote_message)];
        m.quote_sender = q.own ? L"我" : chat.name;
        m.quote_text = q.text;
    }
    chat.messages.push_back(m);
    std::string line = "{\"chat\": " + json_string(chat.name) + ", \"text\": " + json_string(m.text);
    if (!m.quote_text.empty())
        line += ", \"quote\": {\"sender\": " + json_string(m.quote_sender) + ", \"text\": " + json_string(m.quote_text) + "}";
    line += ", \"entered\": " + json_string(g_entered) + ", \"sent_by\": " + json_string(how) + "}\n";
    if (FILE* f = _wfopen(g_transcript.c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
    g_input->value.clear();
    g_input->all_selected = false;
    g_entered.clear();
    g_quote_message = -1;
    show_quote_bar();
    lay_out_rows();
    update_unread_marks();
    report(L"sent:" + m.text);
}

void build_chat_tree() {
    g_root.control_type = UIA_WindowControlTypeId;
    g_root.name = L"微信";
    g_root.class_name = L"mmui::MainWindow";
    g_root.rect = RECT{0, 0, 900, 640};
    g_tab = g_root.add(UIA_ButtonControlTypeId, L"微信", L"mmui::XTabBarItem", L"", RECT{5, 60, 55, 110});
    g_root.add(UIA_ButtonControlTypeId, L"通讯录", L"mmui::XTabBarItem", L"", RECT{5, 120, 55, 170});
    g_root.add(UIA_EditControlTypeId, L"搜索", L"mmui::XValidatorTextEdit", L"", RECT{70, 12, 260, 40});
    g_sessions = g_root.add(UIA_ListControlTypeId, L"会话", L"mmui::ChatSessionList", L"session_list",
                            RECT{60, 50, 310, 640});
    g_chats = {
        {L"李四", {{false, L"好的", L"", L""}}, 0},
        {L"张三", {{false, L"你好", L"", L""}, {true, L"您好，请问有什么可以帮您？", L"", L""}, {false, L"价格是多少", L"", L""}}, 1},
    };
    // The newest chat first, as WeChat orders them.
    std::swap(g_chats[0], g_chats[1]);
    int top = 50;
    for (const Chat& c : g_chats) {
        g_sessions->add(UIA_ListItemControlTypeId, c.name, L"mmui::ChatSessionCell", L"session_item_" + c.name,
                        RECT{60, top, 310, top + 64});
        top += 64;
    }
    update_unread_marks();
    open_chat(1);  // 李四's chat is open; 张三's question came while the robot was not running
}

// A left click at a point of the client area, as the chat mode answers it.
void chat_click(Node* hit) {
    if (!hit) return;
    if (hit->class_name == L"mmui::ChatSessionCell") {
        for (size_t i = 0; i < g_chats.size(); ++i)
            if (hit->automation_id == L"session_item_" + g_chats[i].name) open_chat(static_cast<int>(i));
        return;
    }
    if (hit->control_type == UIA_EditControlTypeId) return focus_on(hit);
    if (hit == g_send_button) return send_draft(L"button");
    for (Node* n = hit; n; n = n->parent)
        if (n == g_message_list) return focus_on(g_message_list);
}

class Provider : public IRawElementProviderSimple,
                 public IRawElementProviderFragment,
                 public IRawElementProviderFragmentRoot {
public:
    explicit Provider(Node* node) : node_(node) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Each of the three bases has its own IUnknown part, so every interface needs its own
        // cast. IUnknown always goes through the same base, because COM compares that pointer to
        // decide whether two references mean one object.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IRawElementProviderSimple))
            *out = static_cast<IRawElementProviderSimple*>(this);
        else if (riid == __uuidof(IRawElementProviderFragment))
            *out = static_cast<IRawElementProviderFragment*>(this);
        else if (riid == __uuidof(IRawElementProviderFragmentRoot) && node_ == &g_root)
            *out = static_cast<IRawElementProviderFragmentRoot*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override {
        *out = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider | ProviderOptions_UseComThreading);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID id, IUnknown** out) override {
        *out = nullptr;
        if (node_->gone) return UIA_E_ELEMENTNOTAVAILABLE;
        if (node_ == &g_root && id == UIA_WindowPatternId) *out = new WindowPattern;
        if (id == UIA_InvokePatternId && node_->control_type == UIA_ButtonControlTypeId) *out = new InvokePattern(node_);
        if (id == UIA_ValuePatternId && node_->control_type == UIA_EditControlTypeId) *out = new ValuePattern(node_);
        if (id == UIA_SelectionItemPatternId && node_->class_name == L"mmui::ChatSessionCell")
            *out = new SelectionItemPattern(node_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* out) override {
        VariantInit(out);
        if (node_->gone) return UIA_E_ELEMENTNOTAVAILABLE;
        switch (id) {
            case UIA_ControlTypePropertyId:
                out->vt = VT_I4;
                out->lVal = node_->control_type;
                return S_OK;
            case UIA_NamePropertyId:
                if (node_ == g_slow) Sleep(g_slow_ms);
                return bstr_variant(out, node_->name);
            case UIA_IsControlElementPropertyId:
                out->vt = VT_BOOL;
                out->boolVal = node_ == g_raw_only ? VARIANT_FALSE : VARIANT_TRUE;
                return S_OK;
            case UIA_ClassNamePropertyId: return bstr_variant(out, node_->class_name);
            case UIA_AutomationIdPropertyId: return bstr_variant(out, node_->automation_id);
            case UIA_FrameworkIdPropertyId: return bstr_variant(out, L"Qt");
            case UIA_FullDescriptionPropertyId: return bstr_variant(out, node_->full_description);
            case UIA_IsEnabledPropertyId:
            case UIA_IsKeyboardFocusablePropertyId:
                out->vt = VT_BOOL;
                out->boolVal = VARIANT_TRUE;
                return S_OK;
            case UIA_IsOffscreenPropertyId:
                out->vt = VT_BOOL;
                out->boolVal = VARIANT_FALSE;
                return S_OK;
            case UIA_ProcessIdPropertyId:
                out->vt = VT_I4;
                out->lVal = static_cast<LONG>(GetCurrentProcessId());
                return S_OK;
            default: return S_OK;  // VT_EMPTY: not supported here
        }
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        if (node_ == &g_root) return UiaHostProviderFromHwnd(g_window, out);
        *out = nullptr;
        return S_OK;
    }

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override {
        *out = nullptr;
        if (node_->gone) return UIA_E_ELEMENTNOTAVAILABLE;
        Node* target = nullptr;
        Node* parent = node_->parent;
        switch (direction) {
            case NavigateDirection_Parent: target = parent; break;
            case NavigateDirection_FirstChild:
                if (!node_->children.empty()) target = node_->children.front().get();
                break;
            case NavigateDirection_LastChild:
                if (!node_->children.empty()) target = node_->children.back().get();
                break;
            case NavigateDirection_NextSibling:
            case NavigateDirection_PreviousSibling:
                if (parent) {
                    auto& siblings = parent->children;
                    for (size_t i = 0; i < siblings.size(); ++i) {
                        if (siblings[i].get() != node_) continue;
                        if (direction == NavigateDirection_NextSibling && i + 1 < siblings.size())
                            target = siblings[i + 1].get();
                        if (direction == NavigateDirection_PreviousSibling && i > 0) target = siblings[i - 1].get();
                    }
                }
                break;
        }
        if (target) *out = new Provider(target);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
        if (node_ == &g_root) {  // the host window supplies the root's id
            *out = nullptr;
            return S_OK;
        }
        int id[] = {UiaAppendRuntimeId, static_cast<int>(node_->id)};
        *out = SafeArrayCreateVector(VT_I4, 0, 2);
        if (!*out) return E_OUTOFMEMORY;
        for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(*out, &i, &id[i]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
        if (node_->gone) return UIA_E_ELEMENTNOTAVAILABLE;
        if (node_ == &g_root) {  // the host window supplies it
            *out = UiaRect{0, 0, 0, 0};
            return S_OK;
        }
        const RECT r = screen_rect(*node_);
        *out = UiaRect{static_cast<double>(r.left), static_cast<double>(r.top),
                       static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override {
        if (node_->gone) return UIA_E_ELEMENTNOTAVAILABLE;
        focus_on(node_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
        *out = new Provider(&g_root);
        return S_OK;
    }

    // IRawElementProviderFragmentRoot
    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) override {
        *out = nullptr;
        POINT p{static_cast<LONG>(x), static_cast<LONG>(y)};
        ScreenToClient(g_window, &p);
        Node* hit = hit_test(g_root, p);
        if (hit && hit != &g_root) *out = new Provider(hit);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
        *out = g_focus && !g_focus->gone && g_focus != &g_root ? new Provider(g_focus) : nullptr;
        return S_OK;
    }

private:
    virtual ~Provider() = default;
    Node* node_;
    LONG refs_ = 1;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETOBJECT:
            if (static_cast<long>(lparam) == static_cast<long>(UiaRootObjectId)) {
                Provider* root = new Provider(&g_root);
                const LRESULT result = UiaReturnRawElementProvider(hwnd, wparam, lparam, root);
                root->Release();
                return result;
            }
            break;
        case WM_LBUTTONDOWN: {
            const POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            if (g_menu) {
                // A click on an entry picks it; a click elsewhere closes the menu and goes on.
                Node* entry = PtInRect(&g_menu->rect, p) ? hit_test(*g_menu, p) : nullptr;
                if (entry) {
                    if (entry->control_type == UIA_MenuItemControlTypeId) menu_command(entry->name);
                    return 0;
                }
                close_menu();
            }
            Node* hit = hit_test(g_root, p);
            std::wstring what = L"none";
            if (hit) what = hit->automation_id.empty() ? hit->class_name : hit->automation_id;
            SetWindowTextW(g_probe, (L"clicked:" + what).c_str());
            if (g_chat_mode) chat_click(hit);
            else if (hit && hit->control_type == UIA_EditControlTypeId) focus_on(hit);
            return 0;
        }
        case WM_RBUTTONDOWN: {
            if (!g_chat_mode) return 0;
            const POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            close_menu();
            Node* hit = hit_test(g_root, p);
            // Only a bubble has a menu, not the blank part of its row nor the avatar.
            if (hit && hit->message >= 0) open_menu(hit->message, p);
            report(hit && hit->message >= 0 ? L"menu-open:" + hit->name : L"menu-open:none");
            return 0;
        }
        case WM_KEYDOWN: {
            const bool ctrl = GetKeyState(VK_CONTROL) < 0;
            if (g_menu) {  // an open menu holds the keyboard: Esc closes it, other keys are lost
                if (wparam == VK_ESCAPE) close_menu();
                return 0;
            }
            Node* edit = g_focus && !g_focus->gone && g_focus->control_type == UIA_EditControlTypeId ? g_focus : nullptr;
            if (!edit) return 0;
            if (ctrl && wparam == 'A') {
                edit->all_selected = true;
            } else if (ctrl && wparam == 'C') {
                if (edit->all_selected && !edit->value.empty()) copy_to_clipboard(hwnd, edit->value);
            } else if (ctrl && wparam == 'V') {
                const std::wstring text = clipboard_text_of(hwnd);
                if (!text.empty()) edit_insert(*edit, text, L"paste");
            } else if (wparam == VK_DELETE || wparam == VK_BACK) {
                edit_erase(*edit, wparam == VK_BACK);
            } else if (wparam == VK_RETURN && !ctrl && edit == g_input) {
                send_draft(L"enter");
            }
            return 0;
        }
        case WM_SYSKEYDOWN:
            if (wparam == 'S' && !g_menu && g_chat_mode && g_focus == g_input) send_draft(L"alt+s");
            return 0;
        case WM_SYSCHAR:
            return 0;
        case WM_CHAR: {
            const wchar_t c = static_cast<wchar_t>(wparam);
            if (g_menu || c < 0x20 || !g_focus || g_focus->gone || g_focus->control_type != UIA_EditControlTypeId) return 0;
            edit_insert(*g_focus, std::wstring(1, c), L"keys");
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// Maps the whole file read-only and keeps the view until the process ends.
bool map_file(const wchar_t* path) {
    // The sharing flags let other programs read, write, rename or delete the file while this
    // handle is open.
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Size 0, 0 means the current size of the file. Windows cannot map an empty file, so such a
    // file makes this function return false.
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The view keeps the mapping alive, so both handles can be closed; nothing unmaps the view
    // before the process exits.
    CloseHandle(mapping);
    return view != nullptr;
}

int main() {
    UINT stall_after = 0;
    DWORD stall_for = 0;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--login") {
            g_login = true;
        } else if (arg == L"--chat" && i + 1 < argc) {
            g_chat_mode = true;
            g_transcript = argv[++i];
        } else if (arg == L"--map" && i + 1 < argc) {
            if (!map_file(argv[++i])) return 2;
        } else if (arg == L"--slow" && i + 1 < argc) {
            g_slow_ms = static_cast<DWORD>(_wtoi(argv[++i]));
        } else if (arg == L"--stall" && i + 2 < argc) {
            // A WeChat that stops responding: <after> ms after start its window thread takes no
            // messages for <for> ms.
            stall_after = static_cast<UINT>(_wtoi(argv[++i]));
            stall_for = static_cast<DWORD>(_wtoi(argv[++i]));
        } else {
            return 2;
        }
    }
    if (argv) LocalFree(argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (g_login)
        build_login_tree();
    else if (g_chat_mode)
        build_chat_tree();
    else
        build_tree();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"Qt51514QWindowIcon";
    RegisterClassW(&wc);
    WNDCLASSW probe{};
    probe.lpfnWndProc = DefWindowProcW;
    probe.hInstance = instance;
    probe.lpszClassName = L"FakeWeChatProbe";
    RegisterClassW(&probe);
    g_probe = CreateWindowExW(0, L"FakeWeChatProbe", L"clicked:", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                              instance, nullptr);
    RECT frame = g_root.rect;
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    g_window = CreateWindowExW(0, L"Qt51514QWindowIcon", L"微信", WS_OVERLAPPEDWINDOW, 120, 80,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    ShowWindow(g_window, SW_SHOWNORMAL);
    UpdateWindow(g_window);
    constexpr UINT_PTR STALL_TIMER = 77;
    if (stall_for > 0) SetTimer(g_window, STALL_TIMER, stall_after, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == g_window && msg.wParam == STALL_TIMER) {
            KillTimer(g_window, STALL_TIMER);
            Sleep(stall_for);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CoUninitialize();
    return 0;
}
