// The element tree facet on Windows: UI Automation through one CacheRequest per call, on the MTA
// worker of the backend's UiaSession.
#include "loomwright/platform/win32/facets.h"

#include "loomwright/platform/win32/clipboard.h"
#include "loomwright/platform/win32/desktop_windows.h"
#include "loomwright/platform/win32/integrity.h"
#include "loomwright/platform/win32/synthetic_input.h"

#include <atomic>
#include <cstdio>
#include <unordered_map>

namespace loomwright::platform::win32 {

namespace {

// A UIA element held for the caller. The COM reference belongs to the MTA worker's apartment, so
// a node dropped on another thread hands its release to the worker.
class Win32Node : public Node {
public:
    Win32Node(ComPtr<IUIAutomationElement> element, std::weak_ptr<MtaThread> mta, WindowHandle window, bool root)
        : element_(std::move(element)), mta_(std::move(mta)), window_(window), root_(root) {}
    ~Win32Node() override {
        auto mta = mta_.lock();
        if (!mta) {
            element_.detach();  // the apartment is gone: nothing left to release into
            return;
        }
        if (mta->on_worker()) return;  // ComPtr releases here
        IUIAutomationElement* raw = element_.detach();
        if (raw) mta->post([raw] { raw->Release(); });
    }
    UiaNode uia_node() const {
        UiaNode n;
        n.element = element_;
        n.window_handle = static_cast<std::uintptr_t>(window_);
        return n;
    }
    WindowHandle window() const { return window_; }
    bool is_root() const { return root_; }

private:
    ComPtr<IUIAutomationElement> element_;
    std::weak_ptr<MtaThread> mta_;
    WindowHandle window_;
    bool root_;
};

void window_action_by_handle(HWND hwnd, WindowAction action) {
    refuse_higher_integrity_window(hwnd);
    switch (action) {
        case WindowAction::Close: PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        case WindowAction::Restore: show_window_async(hwnd, SW_RESTORE); break;
        case WindowAction::Maximize: show_window_async(hwnd, SW_MAXIMIZE); break;
        case WindowAction::Minimize: show_window_async(hwnd, SW_MINIMIZE); break;
    }
}

const Win32Node& own(const NodePtr& node) {
    const auto* n = dynamic_cast<const Win32Node*>(node.get());
    if (!n) throw PlatformError("元素不属于 Windows 后端");
    return *n;
}


// ---- edit boxes where the client has no Value pattern -------------------------------------
//
// A UI Automation client without control patterns (E_NOTIMPL from the client itself, whatever the
// provider offers: Wine's) cannot set or read an edit box's value. The box is then driven the way
// a person does it: a click into it, Ctrl+A and the text typed as Unicode characters; read back
// through Ctrl+A, Ctrl+C and the clipboard, whose earlier content is put back afterwards. Only on
// that refusal: a client that has the pattern always goes through it. Each way is announced once
// per process on standard error, so a robot's log says that it ran.

std::atomic<int> g_value_typed{0};
std::atomic<int> g_value_copied{0};

bool client_lacks_pattern(const Failure& f) { return f.code() == static_cast<long>(E_NOTIMPL); }

void announce_once(std::atomic<int>& uses, const char* line) {
    if (uses.fetch_add(1) != 0) return;
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// The element's nearest native window, found through its parents.
HWND native_window_of(UiaClient& u, const UiaNode& node, HWND known) {
    HWND hwnd = known;
    std::optional<UiaNode> walk = node;
    for (int depth = 0; !hwnd && walk && depth < 64; ++depth) {
        walk = u.parent(*walk);
        if (walk && walk->window_handle) hwnd = reinterpret_cast<HWND>(walk->window_handle);
    }
    return hwnd;
}

// The keyboard into the element as a click gives it: its window in front, then a click at the
// middle of its rectangle as it is now.
void click_into(UiaClient& u, const UiaNode& node, HWND known_window) {
    const UiaNode now = u.refresh(node);
    const RECT& r = now.rect;
    if (now.offscreen || r.right - r.left < 2 || r.bottom - r.top < 2)
        throw Failure("输入框不在屏幕上，无法点击后键入", static_cast<long>(E_NOTIMPL));
    const HWND hwnd = native_window_of(u, node, known_window);
    if (!hwnd) throw Failure("输入框没有所属窗口，无法点击后键入", static_cast<long>(E_NOTIMPL));
    const HWND top = GetAncestor(hwnd, GA_ROOT);
    refuse_higher_integrity_window(top);
    if (!bring_to_foreground(top))
        throw Failure("无法把窗口切换到前台 (窗口已隐藏，或被系统的前台锁定拒绝): " + window_title(top),
                      static_cast<long>(E_ACCESSDENIED));
    const int x = static_cast<int>(r.left + (r.right - r.left) / 2), y = static_cast<int>(r.top + (r.bottom - r.top) / 2);
    refuse_higher_integrity_window(WindowFromPoint(POINT{x, y}));
    mouse_click(x, y, MouseButton::Left, 1);
}

void set_value_by_keys(UiaClient& u, const UiaNode& node, HWND known_window, const std::string& text) {
    // A line break typed into a chat's input box would be Enter, which sends.
    if (text.find_first_of("\r\n") != std::string::npos)
        throw Failure("UI Automation 客户端不支持 Value 模式，含换行的文字不能以键入代替", static_cast<long>(E_NOTIMPL));
    announce_once(g_value_typed,
                  "[UIA] 回退: 本机 UI Automation 客户端不支持 Value 模式 (E_NOTIMPL)，输入框改为点击后 Ctrl+A 并键入文字\n");
    click_into(u, node, known_window);
    press_chord({"ctrl", "a"});
    if (text.empty()) press_key("delete", 1, 0);
    else type_text(text, 0);
}

std::string value_by_copy(UiaClient& u, const UiaNode& node, HWND known_window) {
    announce_once(g_value_copied,
                  "[UIA] 回退: 本机 UI Automation 客户端不支持 Value 模式 (E_NOTIMPL)，输入框内容改为 Ctrl+A、Ctrl+C 经剪贴板读取（之后放回剪贴板原内容）\n");
    const std::optional<std::string> text_before = clipboard_text();
    const std::optional<std::vector<std::string>> files_before = text_before ? std::nullopt : clipboard_files();
    click_into(u, node, known_window);
    // Emptied first: an empty box copies nothing, and what the clipboard held must not be read as
    // the box's text.
    empty_clipboard();
    const DWORD emptied = GetClipboardSequenceNumber();
    press_chord({"ctrl", "a"});
    press_chord({"ctrl", "c"});
    std::string value;
    const ULONGLONG deadline = GetTickCount64() + 500;
    while (GetClipboardSequenceNumber() == emptied && GetTickCount64() < deadline) Sleep(10);
    if (GetClipboardSequenceNumber() != emptied) {
        Sleep(20);  // the copying program may still be adding formats
        value = clipboard_text().value_or(std::string());
    }
    if (text_before) set_clipboard_text(*text_before);
    else if (files_before) set_clipboard_files(*files_before);
    else empty_clipboard();
    // What the Value pattern gives: the box's line breaks as \n.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (!(value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n')) out += value[i];
    return out;
}

ControlType control_type_of(long id) {
    if (id >= static_cast<long>(ControlType::Button) && id <= static_cast<long>(ControlType::AppBar))
        return static_cast<ControlType>(id);
    return ControlType::Unknown;
}

UiaCriteria criteria_of(const Query& q) {
    UiaCriteria c;
    if (q.control_type) c.control_type = static_cast<long>(*q.control_type);
    c.name = q.name;
    c.class_name = q.class_name;
    c.automation_id = q.automation_id;
    c.framework_id = q.framework_id;
    return c;
}

ElementInfo info_of(UiaNode&& n, const std::shared_ptr<MtaThread>& mta, bool root = false) {
    ElementInfo info;
    info.name = std::move(n.name);
    info.class_name = std::move(n.class_name);
    info.control_type = control_type_of(n.control_type);
    info.automation_id = std::move(n.automation_id);
    info.framework_id = std::move(n.framework_id);
    info.runtime_id = std::move(n.runtime_id);
    info.rect = rect_of(n.rect);
    info.visible = !n.offscreen;
    info.window = static_cast<WindowHandle>(n.window_handle);
    info.node = std::make_shared<Win32Node>(std::move(n.element), mta, info.window, root);
    info.full_description = std::move(n.full_description);
    info.children_read = n.children_read;
    for (auto& child : n.children) info.children.push_back(info_of(std::move(child), mta));
    return info;
}

UiaReads reads_of(const Query& q) {
    UiaReads r;
    r.full_description = q.read_full_description;
    r.children = q.read_children;
    r.subtree = q.read_children && q.read_subtree;
    return r;
}

class Win32ElementTree : public ElementTree {
public:
    Win32ElementTree(CallCounters& counters, std::shared_ptr<UiaSession> session)
        : ElementTree(counters), session_(std::move(session)) {}

protected:
    ElementInfo do_root() override {
        return session_->with_uia([&](UiaClient& u) { return info_of(u.root(), session_->mta(), true); });
    }

    std::vector<ElementInfo> do_find(const NodePtr& parent, const Query& query) override {
        const Win32Node& p = own(parent);
        const UiaCriteria criteria = criteria_of(query);
        const bool descendants = query.scope == Scope::Descendants;
        if (!p.is_root()) {
            return session_->with_uia([&](UiaClient& u) {
                std::vector<ElementInfo> out;
                for (auto& n : u.find(p.uia_node(), criteria, descendants, query.limit, reads_of(query)))
                    out.push_back(info_of(std::move(n), session_->mta()));
                return out;
            });
        }
        // Below the root the windows come from EnumDesktopWindows + ElementFromHandle, which also
        // reaches hidden windows (WeChat's closed main window) that UIA's root does not list.
        const std::vector<TopLevelWindow> windows = translate([] { return win32::top_level_windows(); });
        return session_->with_uia([&](UiaClient& u) {
            std::vector<ElementInfo> found = descendants ? find_in_windows(u, windows, criteria, query.limit)
                                                         : find_windows(u, windows, criteria, query.limit);
            // The windows are read by handle without the extras: the matches read again with them.
            const UiaReads reads = reads_of(query);
            if (reads.any())
                for (ElementInfo& info : found) info = info_of(u.read_more(own(info.node).uia_node(), reads), session_->mta());
            return found;
        });
    }

    std::optional<ElementInfo> do_element_from_window(WindowHandle window) override {
        if (!IsWindow(hwnd_of(window))) return std::nullopt;
        // Of a program running as administrator UI Automation shows only the frame: a robot would
        // take WeChat for "not found". Say why instead.
        translate([&] { refuse_higher_integrity_window(hwnd_of(window)); });
        return session_->with_uia([&](UiaClient& u) -> std::optional<ElementInfo> {
            try {
                return info_of(u.from_handle(hwnd_of(window)), session_->mta());
            } catch (const Failure& f) {
                if (f.element_gone()) return std::nullopt;
                throw;
            }
        });
    }

    std::optional<ElementInfo> do_refresh(const NodePtr& node) override {
        const Win32Node& n = own(node);
        return session_->with_uia([&](UiaClient& u) -> std::optional<ElementInfo> {
            try {
                return info_of(u.refresh(n.uia_node()), session_->mta(), n.is_root());
            } catch (const Failure& f) {
                if (f.element_gone()) return std::nullopt;
                throw;
            }
        });
    }

    std::optional<ElementInfo> do_parent(const NodePtr& node) override {
        const Win32Node& n = own(node);
        if (n.is_root()) return std::nullopt;
        return session_->with_uia([&](UiaClient& u) -> std::optional<ElementInfo> {
            auto up = u.parent(n.uia_node());
            if (!up) return std::nullopt;
            const bool root = up->runtime_id == u.root_runtime_id();
            return info_of(std::move(*up), session_->mta(), root);
        });
    }

    std::string do_full_description(const NodePtr& node) override {
        const Win32Node& n = own(node);
        return session_->with_uia([&](UiaClient& u) { return u.string_property(n.uia_node(), UIA_FullDescriptionPropertyId); });
    }

    bool do_is_selected(const NodePtr& node) override {
        const Win32Node& n = own(node);
        return session_->with_uia([&](UiaClient& u) {
            return u.bool_property(n.uia_node(), UIA_SelectionItemIsSelectedPropertyId).value_or(false);
        });
    }

    std::optional<bool> do_toggle_state(const NodePtr& node) override {
        const Win32Node& n = own(node);
        return session_->with_uia([&](UiaClient& u) -> std::optional<bool> {
            const auto state = u.int_property(n.uia_node(), UIA_ToggleToggleStatePropertyId);
            if (state == ToggleState_On) return true;
            if (state == ToggleState_Off) return false;
            return std::nullopt;  // no Toggle pattern, or indeterminate
        });
    }

    void do_invoke(const NodePtr& node) override {
        const Win32Node& n = own(node);
        session_->with_uia([&](UiaClient& u) { u.invoke(n.uia_node()); });
    }

    std::string do_value(const NodePtr& node) override {
        const Win32Node& n = own(node);
        return session_->with_uia([&](UiaClient& u) {
            try {
                return u.string_property(n.uia_node(), UIA_ValueValuePropertyId);
            } catch (const Failure& f) {
                if (!client_lacks_pattern(f)) throw;
                return value_by_copy(u, n.uia_node(), hwnd_of(n.window()));
            }
        });
    }

    void do_set_value(const NodePtr& node, const std::string& text) override {
        const Win32Node& n = own(node);
        session_->with_uia([&](UiaClient& u) {
            try {
                u.set_value(n.uia_node(), text);
            } catch (const Failure& f) {
                if (!client_lacks_pattern(f)) throw;
                set_value_by_keys(u, n.uia_node(), hwnd_of(n.window()), text);
            }
        });
    }

    void do_window_action(const NodePtr& node, WindowAction action) override {
        const Win32Node& n = own(node);
        session_->with_uia([&](UiaClient& u) {
            try {
                switch (action) {
                    case WindowAction::Close: u.close_window(n.uia_node()); break;
                    case WindowAction::Restore: u.set_window_state(n.uia_node(), WindowVisualState_Normal); break;
                    case WindowAction::Maximize: u.set_window_state(n.uia_node(), WindowVisualState_Maximized); break;
                    case WindowAction::Minimize: u.set_window_state(n.uia_node(), WindowVisualState_Minimized); break;
                }
            } catch (const Failure& f) {
                // A UI Automation client without control patterns (E_NOTIMPL from the client itself,
                // whatever the provider offers) still leaves the element's own top-level window:
                // the same actions through Win32, as the system's window proxy performs them.
                const HWND hwnd = hwnd_of(n.window());
                if (f.code() != static_cast<long>(E_NOTIMPL) || !hwnd || GetAncestor(hwnd, GA_ROOT) != hwnd) throw;
                window_action_by_handle(hwnd, action);
            }
        });
    }

    void do_set_focus(const NodePtr& node) override {
        const Win32Node& n = own(node);
        session_->with_uia([&](UiaClient& u) {
            // The nearest element with a native window tells which top-level window to bring forward.
            const HWND hwnd = native_window_of(u, n.uia_node(), hwnd_of(n.window()));
            if (hwnd) {
                const HWND top = GetAncestor(hwnd, GA_ROOT);
                refuse_higher_integrity_window(top);
                // Keyboard focus in a window that is not in front sends the robot's typing elsewhere.
                if (!win32::bring_to_foreground(top))
                    throw Failure("无法把窗口切换到前台 (窗口已隐藏，或被系统的前台锁定拒绝): " + window_title(top),
                                  static_cast<long>(E_ACCESSDENIED));
            }
            try {
                u.set_focus(n.uia_node());
            } catch (const Failure& f) {
                // A UI Automation client that cannot set focus at all (E_NOTIMPL from the client
                // itself): the element's window is in front, and the keys go to its focused control.
                if (f.code() != static_cast<long>(E_NOTIMPL) || !hwnd) throw;
            }
        });
    }

private:
    // What a top-level window's element says about itself that stays the same while the window
    // lives. Known windows that cannot match a search are passed over without asking their
    // program again: a poll for WeChat's window no longer costs a round trip to every program on
    // the desktop. Name and geometry change, so they are always read.
    struct KnownWindow {
        std::uint32_t pid = 0;
        std::string win32_class;
        long control_type = 0;
        std::string class_name;
        std::string framework_id;
    };

    static bool may_match(const UiaCriteria& c, const KnownWindow& k) {
        return (!c.control_type || *c.control_type == k.control_type) &&
               (!c.class_name || *c.class_name == k.class_name) &&
               (!c.framework_id || *c.framework_id == k.framework_id);
    }

    // The root's children: the top-level windows, hidden ones included.
    std::vector<ElementInfo> find_windows(UiaClient& u, const std::vector<TopLevelWindow>& windows,
                                          const UiaCriteria& criteria, std::size_t limit) {
        std::vector<ElementInfo> out;
        std::unordered_map<HWND, KnownWindow> still_there;
        for (const auto& w : windows) {
            auto k = known_.find(w.hwnd);
            // The handle of a closed window can come back for another one: same program and class.
            const bool known = k != known_.end() && k->second.pid == w.pid && k->second.win32_class == w.class_name;
            if (known) still_there.emplace(w.hwnd, k->second);
            if (limit != 0 && out.size() >= limit) continue;
            if (known && !may_match(criteria, k->second)) continue;
            // A hung program would cost the whole connection time-out on every poll.
            if (IsHungAppWindow(w.hwnd)) continue;
            UiaNode n;
            try {
                n = u.from_handle(w.hwnd);
            } catch (const Failure&) {
                continue;  // closed meanwhile, or no element for it
            }
            still_there[w.hwnd] = KnownWindow{w.pid, w.class_name, n.control_type, n.class_name, n.framework_id};
            if (criteria.matches(n.control_type, n.name, n.class_name, n.automation_id, n.framework_id))
                out.push_back(info_of(std::move(n), session_->mta()));
        }
        known_.swap(still_there);
        return out;
    }

    // Everything below the root: each shown top-level window and its subtree, searched window by
    // window. One search over the whole desktop from UIA's root would wait for every program at
    // once and end in the transaction time-out when one of them is slow.
    std::vector<ElementInfo> find_in_windows(UiaClient& u, const std::vector<TopLevelWindow>& windows,
                                             const UiaCriteria& criteria, std::size_t limit) {
        std::vector<ElementInfo> out;
        for (const auto& w : windows) {
            if (limit != 0 && out.size() >= limit) break;
            if (!w.visible || IsHungAppWindow(w.hwnd)) continue;
            UiaNode window;
            try {
                window = u.from_handle(w.hwnd);
            } catch (const Failure&) {
                continue;
            }
            if (criteria.matches(window.control_type, window.name, window.class_name, window.automation_id,
                                 window.framework_id)) {
                out.push_back(info_of(UiaNode(window), session_->mta()));
                if (limit != 0 && out.size() >= limit) break;
            }
            std::vector<UiaNode> below;
            try {
                below = u.find(window, criteria, true, limit == 0 ? 0 : limit - out.size());
            } catch (const Failure& f) {
                if (f.element_gone()) continue;  // the window closed meanwhile
                throw;
            }
            for (auto& n : below) out.push_back(info_of(std::move(n), session_->mta()));
        }
        return out;
    }

    std::unordered_map<HWND, KnownWindow> known_;  // touched only on the UIA worker
    std::shared_ptr<UiaSession> session_;
};

}  // namespace

ValueFallbacks value_fallbacks() { return ValueFallbacks{g_value_typed.load(), g_value_copied.load()}; }

std::unique_ptr<ElementTree> make_element_tree(CallCounters& counters, std::shared_ptr<UiaSession> session) {
    return std::make_unique<Win32ElementTree>(counters, std::move(session));
}

UiaSession::UiaSession(std::shared_ptr<MtaThread> mta, UiaAutomationFactory make_automation)
    : mta_(std::move(mta)), make_automation_(std::move(make_automation)) {}

UiaSession::~UiaSession() {
    mta_->run([this] { uia_.reset(); });
}

UiaClient& UiaSession::uia() {
    if (!uia_) uia_ = std::make_unique<UiaClient>(make_automation_ ? make_automation_() : system_automation());
    return *uia_;
}

}  // namespace loomwright::platform::win32
