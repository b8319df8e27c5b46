#include "loomwright/platform/win32/win32_platform.h"

#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/win32/clipboard.h"
#include "loomwright/platform/win32/desktop_windows.h"
#include "loomwright/platform/win32/mta_thread.h"
#include "loomwright/platform/win32/processes.h"
#include "loomwright/platform/win32/synthetic_input.h"
#include "loomwright/platform/win32/system_services.h"
#include "loomwright/platform/win32/uia_client.h"

namespace loomwright::platform {

std::unique_ptr<Platform> make_win32_platform() { return std::make_unique<win32::Win32Platform>(); }

namespace win32 {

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

const Win32Node& own(const NodePtr& node) {
    const auto* n = dynamic_cast<const Win32Node*>(node.get());
    if (!n) throw PlatformError("元素不属于 Windows 后端");
    return *n;
}

HWND hwnd_of(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
WindowHandle handle_of(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }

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

// Backend failures as the interface's errors.
template <typename F>
auto translate(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const Failure& f) {
        if (f.element_gone()) throw ElementGoneError(f.what());
        throw PlatformError(f.what());
    }
}

Rect rect_of(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

Win32Platform::Win32Platform() : mta_(std::make_shared<MtaThread>()) {}

Win32Platform::~Win32Platform() {
    mta_->run([this] { uia_.reset(); });
}

UiaClient& Win32Platform::uia() {
    if (!uia_) uia_ = std::make_unique<UiaClient>();
    return *uia_;
}

template <typename F>
auto Win32Platform::with_uia(F&& work) -> decltype(work(std::declval<UiaClient&>())) {
    return translate([&] { return mta_->run([&] { return work(uia()); }); });
}

std::string Win32Platform::uia_client_name() {
    return with_uia([](UiaClient& u) { return u.client_name(); });
}

bool Win32Platform::last_find_filtered_here() {
    return with_uia([](UiaClient& u) { return u.last_find_filtered_here(); });
}

namespace {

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
    return info;
}

}  // namespace

// ---- UI elements ---------------------------------------------------------------------------

ElementInfo Win32Platform::do_root() {
    return with_uia([&](UiaClient& u) { return info_of(u.root(), mta_, true); });
}

std::vector<ElementInfo> Win32Platform::do_find(const NodePtr& parent, const Query& query) {
    const Win32Node& p = own(parent);
    const UiaCriteria criteria = criteria_of(query);
    // The root's children are the top-level windows: EnumDesktopWindows + ElementFromHandle, which
    // also reaches hidden windows (WeChat's closed main window) that UIA's root does not list.
    const bool top_level = p.is_root() && query.scope == Scope::Children;
    const std::vector<TopLevelWindow> windows = top_level ? translate([] { return win32::top_level_windows(); })
                                                          : std::vector<TopLevelWindow>{};
    return with_uia([&](UiaClient& u) {
        std::vector<ElementInfo> out;
        if (!top_level) {
            for (auto& n : u.find(p.uia_node(), criteria, query.scope == Scope::Descendants, query.limit))
                out.push_back(info_of(std::move(n), mta_));
            return out;
        }
        for (const auto& w : windows) {
            if (query.limit != 0 && out.size() >= query.limit) break;
            UiaNode n;
            try {
                n = u.from_handle(w.hwnd);
            } catch (const Failure&) {
                continue;  // closed meanwhile, or no element for it
            }
            if (criteria.matches(n.control_type, n.name, n.class_name, n.automation_id, n.framework_id))
                out.push_back(info_of(std::move(n), mta_));
        }
        return out;
    });
}

std::optional<ElementInfo> Win32Platform::do_element_from_window(WindowHandle window) {
    if (!IsWindow(hwnd_of(window))) return std::nullopt;
    return with_uia([&](UiaClient& u) -> std::optional<ElementInfo> {
        try {
            return info_of(u.from_handle(hwnd_of(window)), mta_);
        } catch (const Failure& f) {
            if (f.element_gone()) return std::nullopt;
            throw;
        }
    });
}

std::optional<ElementInfo> Win32Platform::do_refresh(const NodePtr& node) {
    const Win32Node& n = own(node);
    return with_uia([&](UiaClient& u) -> std::optional<ElementInfo> {
        try {
            return info_of(u.refresh(n.uia_node()), mta_, n.is_root());
        } catch (const Failure& f) {
            if (f.element_gone()) return std::nullopt;
            throw;
        }
    });
}

std::optional<ElementInfo> Win32Platform::do_parent(const NodePtr& node) {
    const Win32Node& n = own(node);
    if (n.is_root()) return std::nullopt;
    return with_uia([&](UiaClient& u) -> std::optional<ElementInfo> {
        auto up = u.parent(n.uia_node());
        if (!up) return std::nullopt;
        const bool root = up->runtime_id == u.root_runtime_id();
        return info_of(std::move(*up), mta_, root);
    });
}

std::string Win32Platform::do_full_description(const NodePtr& node) {
    const Win32Node& n = own(node);
    return with_uia([&](UiaClient& u) { return u.string_property(n.uia_node(), UIA_FullDescriptionPropertyId); });
}

bool Win32Platform::do_is_selected(const NodePtr& node) {
    const Win32Node& n = own(node);
    return with_uia([&](UiaClient& u) {
        return u.bool_property(n.uia_node(), UIA_SelectionItemIsSelectedPropertyId).value_or(false);
    });
}

std::optional<bool> Win32Platform::do_toggle_state(const NodePtr& node) {
    const Win32Node& n = own(node);
    return with_uia([&](UiaClient& u) -> std::optional<bool> {
        const auto state = u.int_property(n.uia_node(), UIA_ToggleToggleStatePropertyId);
        if (state == ToggleState_On) return true;
        if (state == ToggleState_Off) return false;
        return std::nullopt;  // no Toggle pattern, or indeterminate
    });
}

void Win32Platform::do_invoke(const NodePtr& node) {
    const Win32Node& n = own(node);
    with_uia([&](UiaClient& u) { u.invoke(n.uia_node()); });
}

void Win32Platform::do_set_value(const NodePtr& node, const std::string& text) {
    const Win32Node& n = own(node);
    with_uia([&](UiaClient& u) { u.set_value(n.uia_node(), text); });
}

void Win32Platform::do_window_action(const NodePtr& node, WindowAction action) {
    const Win32Node& n = own(node);
    with_uia([&](UiaClient& u) {
        switch (action) {
            case WindowAction::Close: u.close_window(n.uia_node()); break;
            case WindowAction::Restore: u.set_window_state(n.uia_node(), WindowVisualState_Normal); break;
            case WindowAction::Maximize: u.set_window_state(n.uia_node(), WindowVisualState_Maximized); break;
            case WindowAction::Minimize: u.set_window_state(n.uia_node(), WindowVisualState_Minimized); break;
        }
    });
}

void Win32Platform::do_set_focus(const NodePtr& node) {
    const Win32Node& n = own(node);
    with_uia([&](UiaClient& u) {
        // The nearest element with a native window tells which top-level window to bring forward.
        HWND hwnd = hwnd_of(n.window());
        std::optional<UiaNode> walk = n.uia_node();
        for (int depth = 0; !hwnd && walk && depth < 64; ++depth) {
            walk = u.parent(*walk);
            if (walk && walk->window_handle) hwnd = reinterpret_cast<HWND>(walk->window_handle);
        }
        if (hwnd) win32::bring_to_foreground(GetAncestor(hwnd, GA_ROOT));
        u.set_focus(n.uia_node());
    });
}

// ---- input ---------------------------------------------------------------------------------

void Win32Platform::do_move_cursor(Point to) {
    translate([&] { win32::mouse_move(to.x, to.y); });
}

void Win32Platform::do_move_cursor_by(int dx, int dy) {
    translate([&] { win32::mouse_move_by(dx, dy); });
}

void Win32Platform::do_click(Point at, platform::MouseButton button, int clicks) {
    translate([&] {
        win32::mouse_click(at.x, at.y, button == platform::MouseButton::Right ? win32::MouseButton::Right : win32::MouseButton::Left,
                    clicks);
    });
}

void Win32Platform::do_press_key(const std::string& key, int times) {
    translate([&] { win32::press_key(key, times, 0); });
}

void Win32Platform::do_chord(const std::vector<std::string>& keys) {
    translate([&] { win32::press_chord(keys); });
}

void Win32Platform::do_key_down(const std::string& key) {
    translate([&] { win32::key_down(key); });
}

void Win32Platform::do_type_text(const std::string& text) {
    translate([&] { win32::type_text(text, 0); });
}

// ---- clipboard -----------------------------------------------------------------------------

void Win32Platform::do_set_clipboard_text(const std::string& text) {
    translate([&] { win32::set_clipboard_text(text); });
}

void Win32Platform::do_set_clipboard_files(const std::vector<std::string>& paths) {
    translate([&] { win32::set_clipboard_files(paths); });
}

std::optional<std::string> Win32Platform::do_clipboard_text() {
    return translate([] { return win32::clipboard_text(); });
}

std::vector<std::string> Win32Platform::do_clipboard_files() {
    return translate([] { return win32::clipboard_files().value_or(std::vector<std::string>{}); });
}

// ---- windows -------------------------------------------------------------------------------

std::vector<WindowInfo> Win32Platform::do_top_level_windows() {
    return translate([] {
        std::vector<WindowInfo> out;
        for (auto& w : win32::top_level_windows())
            out.push_back(WindowInfo{handle_of(w.hwnd), std::move(w.class_name), std::move(w.title), w.pid, w.visible});
        return out;
    });
}

WindowHandle Win32Platform::do_find_window(const std::string& class_name, const std::optional<std::string>& title) {
    const std::wstring cls = widen(class_name);
    const std::wstring text = title ? widen(*title) : std::wstring();
    return handle_of(FindWindowW(cls.c_str(), title ? text.c_str() : nullptr));
}

std::optional<Rect> Win32Platform::do_window_rect(WindowHandle window) {
    RECT r{};
    if (!IsWindow(hwnd_of(window)) || !GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
    return rect_of(r);
}

bool Win32Platform::do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                                      std::optional<Size> size) {
    UINT flags = SWP_NOACTIVATE;
    if (!position) flags |= SWP_NOMOVE;
    if (!size) flags |= SWP_NOSIZE;
    HWND after = nullptr;
    if (z == ZOrder::Keep) flags |= SWP_NOZORDER;
    if (z == ZOrder::Topmost) after = HWND_TOPMOST;
    if (z == ZOrder::NoTopmost) after = HWND_NOTOPMOST;
    return SetWindowPos(hwnd_of(window), after, position ? position->x : 0, position ? position->y : 0,
                        size ? size->width : 0, size ? size->height : 0, flags) != FALSE;
}

bool Win32Platform::do_move_window(WindowHandle window, const Rect& to, bool repaint) {
    return MoveWindow(hwnd_of(window), to.left, to.top, to.width(), to.height(), repaint ? TRUE : FALSE) != FALSE;
}

bool Win32Platform::do_show_window(WindowHandle window, ShowCommand command) {
    return ShowWindow(hwnd_of(window), static_cast<int>(command)) != FALSE;
}

bool Win32Platform::do_is_window(WindowHandle window) { return IsWindow(hwnd_of(window)) != FALSE; }

bool Win32Platform::do_is_iconic(WindowHandle window) { return IsIconic(hwnd_of(window)) != FALSE; }

void Win32Platform::do_send_syscommand(WindowHandle window, SysCommand command) {
    translate([&] { win32::send_syscommand(hwnd_of(window), static_cast<WPARAM>(command)); });
}

Size Win32Platform::do_screen_size() {
    const SIZE s = win32::screen_size();
    return Size{s.cx, s.cy};
}

Rect Win32Platform::do_work_area() {
    return translate([] { return rect_of(win32::work_area()); });
}

Point Win32Platform::do_cursor_pos() {
    return translate([] {
        const POINT p = win32::cursor_position();
        return Point{p.x, p.y};
    });
}

// ---- system --------------------------------------------------------------------------------

std::vector<ProcessInfo> Win32Platform::do_processes(const ProcessQuery& query) {
    return translate([&] {
        std::vector<ProcessInfo> out;
        for (auto& p : win32::list_processes(query.executable_paths || query.command_lines)) {
            ProcessInfo info;
            info.pid = p.pid;
            info.name = std::move(p.name);
            if (query.executable_paths) info.executable_path = std::move(p.executable_path);
            if (query.command_lines && p.command_line_known) info.command_line = win32::split_command_line(p.command_line);
            out.push_back(std::move(info));
        }
        return out;
    });
}

std::vector<std::string> Win32Platform::do_mapped_files(ProcessId pid) {
    try {
        return win32::mapped_files(pid);
    } catch (const Failure&) {
        return {};  // gone, or not ours to read
    }
}

bool Win32Platform::do_pid_alive(ProcessId pid) { return win32::process_alive(pid); }

std::optional<std::string> Win32Platform::do_registry_string(RegistryHive hive, const std::string& key,
                                                             const std::string& value) {
    return translate([&] {
        return win32::registry_string(hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key, value);
    });
}

std::optional<FileVersion> Win32Platform::do_file_version(const std::string& path) {
    try {
        return win32::file_version(path);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

ProcessId Win32Platform::do_start_process(const std::vector<std::string>& argv, const std::string& working_dir) {
    if (argv.empty()) throw PlatformError("启动进程: 没有程序");
    return translate([&] {
        return win32::start_process(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), working_dir, false);
    });
}

platform::CommandResult Win32Platform::do_run_command(const std::vector<std::string>& argv, double timeout_s) {
    if (argv.empty()) throw PlatformError("运行命令: 没有程序");
    return translate([&] {
        const unsigned ms = timeout_s <= 0 ? 0u : static_cast<unsigned>(std::min(timeout_s, 86400.0) * 1000.0);
        win32::CommandResult r =
            win32::run_command(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), ms);
        return platform::CommandResult{r.exit_code, r.timed_out, std::move(r.output), std::move(r.error_output)};
    });
}

bool Win32Platform::do_kill_image(const std::string& image_name) {
    return translate([&] { return win32::kill_image(image_name, 30000); });
}

std::string Win32Platform::do_protect(const std::string& plain) {
    try {
        const auto sealed = win32::protect_data(std::vector<std::uint8_t>(plain.begin(), plain.end()));
        return std::string(sealed.begin(), sealed.end());
    } catch (const Failure& f) {
        throw DataProtectionError(f.what());
    }
}

std::string Win32Platform::do_unprotect(const std::string& protected_bytes) {
    try {
        auto plain = win32::unprotect_data(std::vector<std::uint8_t>(protected_bytes.begin(), protected_bytes.end()));
        std::string out(plain.begin(), plain.end());
        SecureZeroMemory(plain.data(), plain.size());
        return out;
    } catch (const Failure& f) {
        throw DataProtectionError(f.what());
    }
}

Image Win32Platform::do_capture_screen(const Rect& region) {
    return translate([&] {
        Capture c = win32::capture_screen(region.left, region.top, region.width(), region.height());
        return Image{c.width, c.height, std::move(c.bgra)};
    });
}

std::uint32_t Win32Platform::do_set_execution_state(std::uint32_t flags) {
    try {
        return win32::set_execution_state(flags);
    } catch (const Failure&) {
        return 0;
    }
}

std::optional<double> Win32Platform::do_master_volume() {
    try {
        return mta_->run([] { return static_cast<double>(win32::master_volume()); });
    } catch (const Failure&) {
        return std::nullopt;  // no output device
    }
}

void Win32Platform::do_set_master_volume(double scalar, bool unmute) {
    if (!(scalar >= 0.0 && scalar <= 1.0)) throw PlatformError("音量必须在 0.0 到 1.0 之间");
    translate([&] { mta_->run([&] { win32::set_master_volume(static_cast<float>(scalar), unmute); }); });
}

}  // namespace win32
}  // namespace loomwright::platform
