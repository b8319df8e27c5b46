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
// A left click inside the window is hit-tested against the elements' rectangles; the automation id
// (or class) of the innermost hit becomes the title of the hidden probe window "FakeWeChatProbe",
// where the self-test reads it.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <uiautomation.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Node {
    long id = 0;
    long control_type = 0;
    std::wstring name, class_name, automation_id, full_description;
    RECT rect{};  // client coordinates
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    Node* add(long type, std::wstring n, std::wstring cls, std::wstring aid, RECT r, std::wstring desc = L"") {
        auto child = std::make_unique<Node>();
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

HWND g_window = nullptr;
HWND g_probe = nullptr;
Node g_root;
bool g_login = false;
// The test elements of the main window (add_test_elements) and what the patterns changed.
const Node* g_raw_only = nullptr;
const Node* g_slow = nullptr;
DWORD g_slow_ms = 0;
std::wstring g_input_value;
const Node* g_selected = nullptr;

void number(Node& node, long& next) {
    node.id = next++;
    for (auto& c : node.children) number(*c, next);
}

void build_login_tree() {
    g_root.control_type = UIA_WindowControlTypeId;
    g_root.name = L"微信";
    g_root.class_name = L"mmui::LoginWindow";
    g_root.rect = RECT{0, 0, 280, 380};
    g_root.add(UIA_ButtonControlTypeId, L"进入微信", L"mmui::XOutlineButton", L"", RECT{40, 300, 240, 340});
    long next = 1;
    number(g_root, next);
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
    long next = 1;
    number(g_root, next);
}

RECT screen_rect(const Node& node) {
    POINT origin{0, 0};
    ClientToScreen(g_window, &origin);
    return RECT{node.rect.left + origin.x, node.rect.top + origin.y, node.rect.right + origin.x,
                node.rect.bottom + origin.y};
}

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
        if (riid != __uuidof(IUnknown) && riid != __uuidof(IWindowProvider)) return E_NOINTERFACE;
        *out = static_cast<IWindowProvider*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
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
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (g_login) PostMessageW(g_window, WM_CLOSE, 0, 0);
        else ShowWindow(g_window, SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WaitForInputIdle(int, BOOL* idle) override {
        *idle = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanMaximize(BOOL* out) override { return boolean(out, !g_login); }
    HRESULT STDMETHODCALLTYPE get_CanMinimize(BOOL* out) override { return boolean(out, true); }
    HRESULT STDMETHODCALLTYPE get_IsModal(BOOL* out) override { return boolean(out, false); }
    HRESULT STDMETHODCALLTYPE get_IsTopmost(BOOL* out) override {
        return boolean(out, (GetWindowLongW(g_window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    }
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
    virtual ~WindowPattern() = default;
    static HRESULT boolean(BOOL* out, bool value) {
        *out = value ? TRUE : FALSE;
        return S_OK;
    }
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
        g_input_value = text ? text : L"";
        report(L"value:" + g_input_value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
        *out = SysAllocStringLen(g_input_value.data(), static_cast<UINT>(g_input_value.size()));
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

class Provider : public IRawElementProviderSimple,
                 public IRawElementProviderFragment,
                 public IRawElementProviderFragmentRoot {
public:
    explicit Provider(Node* node) : node_(node) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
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
        if (node_ == &g_root && id == UIA_WindowPatternId) *out = new WindowPattern;
        if (id == UIA_InvokePatternId && node_->control_type == UIA_ButtonControlTypeId) *out = new InvokePattern(node_);
        if (id == UIA_ValuePatternId && node_->control_type == UIA_EditControlTypeId) *out = new ValuePattern(node_);
        if (id == UIA_SelectionItemPatternId && node_->class_name == L"mmui::ChatSessionCell")
            *out = new SelectionItemPattern(node_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* out) override {
        VariantInit(out);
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
    HRESULT STDMETHODCALLTYPE SetFocus() override { return S_OK; }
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
        *out = nullptr;
        return S_OK;
    }

    static Node* hit_test(Node& node, POINT p) {
        for (auto& c : node.children)
            if (Node* hit = hit_test(*c, p)) return hit;
        return PtInRect(&node.rect, p) ? &node : nullptr;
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
            Node* hit = Provider::hit_test(g_root, p);
            std::wstring what = L"none";
            if (hit) what = hit->automation_id.empty() ? hit->class_name : hit->automation_id;
            SetWindowTextW(g_probe, (L"clicked:" + what).c_str());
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
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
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
