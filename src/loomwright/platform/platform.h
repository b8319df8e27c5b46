#pragma once
// The platform seam: everything the automation layer asks of the operating system, in one
// interface. Plain C++17 without Qt: the Windows backend (platform/win32) is cross-compiled with
// MinGW and self-tested under Wine, the simulator client speaks to `wechat-sim`, and the `none`
// backend answers "no WeChat here" on other systems.
//
// Shape rules every backend keeps:
// - Coarse and batch-friendly. One `find` carries all exact criteria and comes back with every
//   property the callers read already filled in, so the Windows backend turns it into one UI
//   Automation condition plus one CacheRequest: one cross-process round trip per call instead of
//   one per property. Regular-expression title patterns, indexes among matches, waits and retries
//   live above this interface (loomwright/element).
// - No sleeping. Calls return as soon as the operating system has taken the request; pauses
//   between keys or clicks are made by the caller through its Clock (virtual in tests).
// - Strings are UTF-8. Coordinates are physical screen pixels.
// - No name here collides with a <windows.h> macro (FindWindow, ES_*, DELETE, ...), so backends
//   may include the Windows headers first.
// - Every public call is counted by kind before it runs (see CallCounters); the counts are the
//   measure of automation cost used by tests and benchmarks. Backends implement the protected
//   do_* functions; the public wrappers count and forward, so no backend can forget to count.
// - Failures are thrown as PlatformError (or a subclass below); "nothing there" is a normal
//   result (empty list, std::nullopt, false), never an error.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace loomwright::platform {

// ---- errors -------------------------------------------------------------------------------

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The element behind a node no longer exists (a row re-created, a window closed). Resolved nodes
// go stale this way; callers look the element up again or give up the step.
class ElementGoneError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// This backend cannot do the call at all (input on the `none` backend, for example).
class UnsupportedError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Protected data could not be produced or read back (wrong user, tampered bytes, missing key).
class DataProtectionError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// ---- plain values -------------------------------------------------------------------------

using WindowHandle = std::uint64_t;  // a native window handle (HWND) as an integer; 0 = none
using ProcessId = std::uint32_t;
using RuntimeId = std::vector<int>;  // UI Automation RuntimeId; empty = absent

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

// Screen rectangle; right and bottom are the first column / row outside it.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    // Integer centre, rounded toward minus infinity like Python's //.
    Point mid_point() const { return {floor_half(left + right), floor_half(top + bottom)}; }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }

private:
    static int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
};

// UI Automation control types, with their native ids (UIA_ButtonControlTypeId = 50000, ...).
enum class ControlType : int {
    Unknown = 0,
    Button = 50000, Calendar, CheckBox, ComboBox, Edit, Hyperlink, Image, ListItem, List, Menu,
    MenuBar, MenuItem, ProgressBar, RadioButton, ScrollBar, Slider, Spinner, StatusBar, Tab,
    TabItem, Text, ToolBar, ToolTip, Tree, TreeItem, Custom, Group, Thumb, DataGrid, DataItem,
    Document, SplitButton, Window, Pane, Header, HeaderItem, Table, TitleBar, Separator,
    SemanticZoom, AppBar,
};

// "Button", "ListItem", ... as UI Automation names them; "Unknown" for Unknown.
const char* control_type_name(ControlType type);
// The inverse; Unknown for an unknown name.
ControlType control_type_from_name(const std::string& name);

// A backend's handle on one UI element (a COM pointer on Windows, an id in the simulator). Only
// the backend that made a node can use it; holding one keeps nothing on screen alive.
class Node {
public:
    virtual ~Node() = default;
};
using NodePtr = std::shared_ptr<const Node>;

// One element with the properties read together with it (in one round trip on Windows).
struct ElementInfo {
    NodePtr node;
    std::string name;            // UIA Name
    std::string class_name;      // UIA ClassName
    ControlType control_type = ControlType::Unknown;
    std::string automation_id;   // UIA AutomationId
    std::string framework_id;    // "Qt", "Win32", "Chrome", ...
    RuntimeId runtime_id;        // identity: two infos denote one element iff these are equal
    Rect rect;                   // BoundingRectangle
    bool visible = false;        // not IsOffscreen
    WindowHandle window = 0;     // NativeWindowHandle; 0 for elements that are not windows
};

enum class Scope { Children, Descendants };

// Exact criteria; an absent field matches everything, a present one must be equal (so an empty
// name matches only an empty name).
struct Query {
    std::optional<ControlType> control_type;
    std::optional<std::string> name;
    std::optional<std::string> class_name;
    std::optional<std::string> automation_id;
    std::optional<std::string> framework_id;
    Scope scope = Scope::Descendants;
    std::size_t limit = 0;  // stop after this many matches; 0 = all
};

enum class WindowAction { Close, Restore, Maximize, Minimize };
enum class MouseButton { Left, Right };

// Win32 ShowWindow commands used by the product.
enum class ShowCommand : int { Hide = 0, ShowNormal = 1, ShowMinimized = 2, Maximize = 3,
                               Show = 5, Minimize = 6, Restore = 9 };
// WM_SYSCOMMAND codes used by the product.
enum class SysCommand : std::uint32_t { Close = 0xF060, Minimize = 0xF020, Maximize = 0xF030,
                                        Restore = 0xF120 };
enum class ZOrder { Keep, Topmost, NoTopmost };

// One top-level Win32 window (EnumDesktopWindows order, hidden windows included).
struct WindowInfo {
    WindowHandle handle = 0;
    std::string class_name;  // Win32 class (GetClassName), e.g. "Qt51514QWindowIcon"
    std::string title;       // GetWindowText
    ProcessId pid = 0;
    bool visible = false;    // IsWindowVisible
};

struct ProcessInfo {
    ProcessId pid = 0;
    std::string name;             // image name, e.g. "Weixin.exe"
    std::string executable_path;  // empty when not asked for or unreadable
    // Arguments including argv[0], split the Windows way; nullopt when not asked for or
    // unreadable (another user's process, access denied).
    std::optional<std::vector<std::string>> command_line;
};

// What `processes` reads besides pid and name (each extra costs one open per process on Windows).
struct ProcessQuery {
    bool executable_paths = false;
    bool command_lines = false;
};

enum class RegistryHive { CurrentUser, LocalMachine };

// Fixed file version: major, minor, patch, build.
using FileVersion = std::array<std::uint16_t, 4>;

struct CommandResult {
    int exit_code = -1;
    bool timed_out = false;   // the command was killed at the time-out
    std::string output;       // standard output, raw bytes as the command wrote them
    std::string error_output; // standard error, raw bytes
};

// Top-down rows of 32-bit pixels, bytes B, G, R, A (QImage::Format_ARGB32 on little-endian).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// SetThreadExecutionState flags (ES_CONTINUOUS, ES_SYSTEM_REQUIRED, ES_DISPLAY_REQUIRED; named
// apart from the Windows macros so that this header can follow <windows.h>).
inline constexpr std::uint32_t EXECUTION_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t EXECUTION_SYSTEM_REQUIRED = 0x00000001u;
inline constexpr std::uint32_t EXECUTION_DISPLAY_REQUIRED = 0x00000002u;

// ---- call counting ------------------------------------------------------------------------

#define LOOMWRIGHT_PLATFORM_CALLS(X)                                                             \
    X(Root) X(Find) X(ElementFromWindow) X(Refresh) X(Parent) X(FullDescription)                \
    X(IsSelected) X(ToggleState) X(Invoke) X(SetValue) X(WindowPattern) X(SetFocus)             \
    X(MoveCursor) X(MoveCursorBy) X(Click) X(PressKey) X(Chord) X(KeyDown) X(TypeText)          \
    X(SetClipboardText) X(SetClipboardFiles) X(ClipboardText) X(ClipboardFiles)                 \
    X(TopLevelWindows) X(FindWindowByClass) X(WindowRect) X(SetWindowPos) X(MoveWindow) X(ShowWindow)  \
    X(IsWindow) X(IsIconic) X(SendSysCommand) X(ScreenSize) X(WorkArea) X(CursorPos)            \
    X(Processes) X(MappedFiles) X(PidAlive) X(RegistryString) X(FileVersion) X(StartProcess)    \
    X(RunCommand) X(KillImage) X(Protect) X(Unprotect) X(CaptureScreen) X(SetExecutionState)    \
    X(MasterVolume) X(SetMasterVolume)

enum class CallKind : int {
#define LOOMWRIGHT_PLATFORM_ENUM(name) name,
    LOOMWRIGHT_PLATFORM_CALLS(LOOMWRIGHT_PLATFORM_ENUM)
#undef LOOMWRIGHT_PLATFORM_ENUM
    Count_
};
inline constexpr std::size_t CALL_KIND_COUNT = static_cast<std::size_t>(CallKind::Count_);

// "Find", "Click", ...
const char* call_kind_name(CallKind kind);

// Thread-safe counts of calls by kind. A snapshot is a plain array that can be subtracted.
class CallCounters {
public:
    using Snapshot = std::array<std::uint64_t, CALL_KIND_COUNT>;

    void add(CallKind kind) { counts_[index(kind)].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t get(CallKind kind) const { return counts_[index(kind)].load(); }
    std::uint64_t total() const;
    Snapshot snapshot() const;
    void reset();
    // "Find=3 Click=1 ..." for the kinds that are not zero, in enum order.
    static std::string describe(const Snapshot& counts);

private:
    static std::size_t index(CallKind kind) { return static_cast<std::size_t>(kind); }
    std::array<std::atomic<std::uint64_t>, CALL_KIND_COUNT> counts_{};
};

// ---- the interface ------------------------------------------------------------------------

class Platform {
public:
    virtual ~Platform() = default;

    // A short name of the backend: "win32", "sim", "none" (tests use others).
    virtual std::string backend_name() const = 0;

    const CallCounters& counters() const { return counters_; }
    CallCounters& counters() { return counters_; }

    // == UI elements ==
    // Windows cost notes: one "round trip" is one cross-process COM call into the target's UIA
    // provider, typically 0.1-2 ms for WeChat, more for large subtrees.

    // The desktop root element. Windows: IUIAutomation::GetRootElementBuildCache, one round trip.
    ElementInfo root() { return count(CallKind::Root), do_root(); }

    // Elements below `parent` that satisfy every exact criterion of `query`, in tree order, with
    // their properties filled in. Children of the root are the top-level windows. Throws
    // ElementGoneError when `parent` no longer exists. Windows: one FindAllBuildCache (or
    // FindFirstBuildCache when limit == 1) with an AndCondition of the criteria and one
    // CacheRequest of all ElementInfo properties: one round trip whose cost grows with the
    // size of the searched subtree, so Children is much cheaper than Descendants on big trees.
    std::vector<ElementInfo> find(const NodePtr& parent, const Query& query) {
        return count(CallKind::Find), do_find(parent, query);
    }

    // The element of a native window, nullopt when the handle is not a window. Windows:
    // ElementFromHandleBuildCache, one round trip.
    std::optional<ElementInfo> element_from_window(WindowHandle window) {
        return count(CallKind::ElementFromWindow), do_element_from_window(window);
    }

    // The element's properties read again; nullopt when it no longer exists. Windows:
    // BuildUpdatedCache, one round trip.
    std::optional<ElementInfo> refresh(const NodePtr& node) {
        return count(CallKind::Refresh), do_refresh(node);
    }

    // The parent element; nullopt for the root. Windows: a cached TreeWalker step.
    std::optional<ElementInfo> parent(const NodePtr& node) {
        return count(CallKind::Parent), do_parent(node);
    }

    // The raw FullDescription property (id 30159); empty when unset. Windows: one property read.
    std::string full_description(const NodePtr& node) {
        return count(CallKind::FullDescription), do_full_description(node);
    }

    // SelectionItem.IsSelected; false for elements without the pattern. One round trip.
    bool is_selected(const NodePtr& node) {
        return count(CallKind::IsSelected), do_is_selected(node);
    }

    // Toggle.ToggleState as on (true) / off (false); nullopt without the pattern or when
    // indeterminate. One round trip.
    std::optional<bool> toggle_state(const NodePtr& node) {
        return count(CallKind::ToggleState), do_toggle_state(node);
    }

    // Invoke pattern. Throws PlatformError when the element has no such pattern. One round trip;
    // the target handles the invoke asynchronously.
    void invoke(const NodePtr& node) { count(CallKind::Invoke), do_invoke(node); }

    // Replaces the whole value through the Value pattern; no keystrokes. One round trip.
    void set_value(const NodePtr& node, const std::string& text) {
        count(CallKind::SetValue), do_set_value(node, text);
    }

    // Window pattern: Close (WeChat's main window only hides), or SetWindowVisualState.
    void window_action(const NodePtr& node, WindowAction action) {
        count(CallKind::WindowPattern), do_window_action(node, action);
    }

    // Keyboard focus on the element; its top-level window is brought to the foreground first.
    // Windows: SetForegroundWindow (with the usual foreground-lock workaround) + SetFocus.
    void set_focus(const NodePtr& node) { count(CallKind::SetFocus), do_set_focus(node); }

    // == input ==
    // Synthetic input goes to whatever window is in front. Windows: SendInput, one syscall per
    // call; a corner of the screen never aborts anything.

    void move_cursor(Point to) { count(CallKind::MoveCursor), do_move_cursor(to); }
    // Relative move (mouse_event MOUSEEVENTF_MOVE), used to make hover effects notice the cursor.
    void move_cursor_by(int dx, int dy) { count(CallKind::MoveCursorBy), do_move_cursor_by(dx, dy); }
    // Moves to `at` and clicks `clicks` times (2 = double click) in one batch.
    void click(Point at, MouseButton button = MouseButton::Left, int clicks = 1) {
        count(CallKind::Click), do_click(at, button, clicks);
    }

    // Key names: a-z, 0-9, enter, esc, tab, space, backspace, delete, insert, home, end, pageup,
    // pagedown, up, down, left, right, f1-f12, ctrl, alt, shift, win. Unknown names throw
    // PlatformError. Presses the key `times` times back to back; a caller that wants an interval
    // between presses calls once per press and sleeps on its clock.
    void press_key(const std::string& key, int times = 1) {
        count(CallKind::PressKey), do_press_key(key, times);
    }
    // Holds all but the last key, presses the last, releases in reverse: {"ctrl", "v"}.
    void chord(const std::vector<std::string>& keys) { count(CallKind::Chord), do_chord(keys); }
    // Only the key-down event.
    void key_down(const std::string& key) { count(CallKind::KeyDown), do_key_down(key); }
    // Types the text as Unicode characters (KEYEVENTF_UNICODE), all in one batch; callers that
    // want an interval type one character per call.
    void type_text(const std::string& text) { count(CallKind::TypeText), do_type_text(text); }

    // == clipboard ==
    // Each call opens the clipboard, works, and closes it on every path. Writing throws
    // PlatformError when the clipboard cannot be opened (another program holds it).

    void set_clipboard_text(const std::string& text) {
        count(CallKind::SetClipboardText), do_set_clipboard_text(text);
    }
    // A file drop (CF_HDROP, layout of encode_dropfiles in dropfiles.h) of the paths.
    void set_clipboard_files(const std::vector<std::string>& paths) {
        count(CallKind::SetClipboardFiles), do_set_clipboard_files(paths);
    }
    // CF_UNICODETEXT content; nullopt when the clipboard holds no text.
    std::optional<std::string> clipboard_text() {
        return count(CallKind::ClipboardText), do_clipboard_text();
    }
    // The paths of a file drop on the clipboard; empty when there is none.
    std::vector<std::string> clipboard_files() {
        return count(CallKind::ClipboardFiles), do_clipboard_files();
    }

    // == windows ==
    // Plain Win32 calls, each cheap (microseconds) and in-process except where noted.

    // EnumDesktopWindows over the current desktop, hidden windows included, in enumeration order.
    std::vector<WindowInfo> top_level_windows() {
        return count(CallKind::TopLevelWindows), do_top_level_windows();
    }
    // FindWindow(class, title); an absent title matches any. 0 when none.
    WindowHandle find_window(const std::string& class_name,
                             const std::optional<std::string>& title = std::nullopt) {
        return count(CallKind::FindWindowByClass), do_find_window(class_name, title);
    }
    // GetWindowRect (outer rectangle); nullopt when the handle is not a window.
    std::optional<Rect> window_rect(WindowHandle window) {
        return count(CallKind::WindowRect), do_window_rect(window);
    }
    // SetWindowPos: z-order change and/or position and/or size (absent = keep). Returns success.
    bool set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                        std::optional<Size> size) {
        return count(CallKind::SetWindowPos), do_set_window_pos(window, z, position, size);
    }
    // MoveWindow to the rectangle, repainting when asked. Returns success.
    bool move_window(WindowHandle window, const Rect& to, bool repaint = true) {
        return count(CallKind::MoveWindow), do_move_window(window, to, repaint);
    }
    // ShowWindow; returns whether the window was visible before.
    bool show_window(WindowHandle window, ShowCommand command) {
        return count(CallKind::ShowWindow), do_show_window(window, command);
    }
    bool is_window(WindowHandle window) { return count(CallKind::IsWindow), do_is_window(window); }
    bool is_iconic(WindowHandle window) { return count(CallKind::IsIconic), do_is_iconic(window); }
    // SendMessage(WM_SYSCOMMAND, command). Blocks until the target's UI thread handled it.
    void send_syscommand(WindowHandle window, SysCommand command) {
        count(CallKind::SendSysCommand), do_send_syscommand(window, command);
    }
    // GetSystemMetrics(SM_CXSCREEN / SM_CYSCREEN).
    Size screen_size() { return count(CallKind::ScreenSize), do_screen_size(); }
    // The primary screen without the task bar (SPI_GETWORKAREA).
    Rect work_area() { return count(CallKind::WorkArea), do_work_area(); }
    Point cursor_pos() { return count(CallKind::CursorPos), do_cursor_pos(); }

    // == system ==

    // Running processes in enumeration order. Windows: one snapshot (Toolhelp or WMI
    // Win32_Process); paths and command lines cost one OpenProcess + read per process.
    std::vector<ProcessInfo> processes(const ProcessQuery& query = {}) {
        return count(CallKind::Processes), do_processes(query);
    }
    // Paths of the files a process has mapped into memory, in address order (Windows: VirtualQueryEx
    // + GetMappedFileName over the address space, a few ms). Empty when unreadable.
    std::vector<std::string> mapped_files(ProcessId pid) {
        return count(CallKind::MappedFiles), do_mapped_files(pid);
    }
    // True while the process runs. Windows: OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) +
    // GetExitCodeProcess == STILL_ACTIVE; failure to open counts as dead, except access denied
    // (the process exists but belongs to someone else), which counts as alive. Elsewhere: kill(pid, 0),
    // where a permission error means alive. pid 0 is never alive.
    bool pid_alive(ProcessId pid) { return count(CallKind::PidAlive), do_pid_alive(pid); }
    // A REG_SZ / REG_EXPAND_SZ value (not expanded); nullopt when key or value is missing.
    std::optional<std::string> registry_string(RegistryHive hive, const std::string& key,
                                               const std::string& value) {
        return count(CallKind::RegistryString), do_registry_string(hive, key, value);
    }
    // The fixed file version of an executable (GetFileVersionInfo root block); nullopt on failure.
    std::optional<FileVersion> file_version(const std::string& path) {
        return count(CallKind::FileVersion), do_file_version(path);
    }
    // Starts argv[0] with the arguments, without a shell and without waiting. Returns the pid;
    // throws PlatformError when it cannot be started.
    ProcessId start_process(const std::vector<std::string>& argv,
                            const std::string& working_dir = {}) {
        return count(CallKind::StartProcess), do_start_process(argv, working_dir);
    }
    // Runs argv (no shell, no console window), capturing its output, and waits at most
    // `timeout_s` seconds of real time (then kills it: timed_out). Throws PlatformError when it
    // cannot be started.
    CommandResult run_command(const std::vector<std::string>& argv, double timeout_s) {
        return count(CallKind::RunCommand), do_run_command(argv, timeout_s);
    }
    // Forcefully ends every process of that image name (taskkill /F /IM). Returns whether any
    // process was ended.
    bool kill_image(const std::string& image_name) {
        return count(CallKind::KillImage), do_kill_image(image_name);
    }
    // Per-user data protection: bytes only the same user on the same machine can read back.
    // Windows: CryptProtectData / CryptUnprotectData (DPAPI). Unprotect throws
    // DataProtectionError for bytes that were not produced for this user or were changed.
    std::string protect(const std::string& plain) {
        return count(CallKind::Protect), do_protect(plain);
    }
    std::string unprotect(const std::string& protected_bytes) {
        return count(CallKind::Unprotect), do_unprotect(protected_bytes);
    }
    // Pixels of a screen region (BitBlt from the screen DC). Throws PlatformError on failure.
    Image capture_screen(const Rect& region) {
        return count(CallKind::CaptureScreen), do_capture_screen(region);
    }
    // SetThreadExecutionState; returns the previous state, 0 on failure. Per thread.
    std::uint32_t set_execution_state(std::uint32_t flags) {
        return count(CallKind::SetExecutionState), do_set_execution_state(flags);
    }
    // Master volume of the default output device, 0.0-1.0 (Core Audio endpoint volume);
    // nullopt when there is no device.
    std::optional<double> master_volume() {
        return count(CallKind::MasterVolume), do_master_volume();
    }
    // Unmutes the device when asked, then sets its master volume (0.0-1.0). Throws PlatformError
    // when there is no device.
    void set_master_volume(double scalar, bool unmute) {
        count(CallKind::SetMasterVolume), do_set_master_volume(scalar, unmute);
    }

protected:
    virtual ElementInfo do_root() = 0;
    virtual std::vector<ElementInfo> do_find(const NodePtr& parent, const Query& query) = 0;
    virtual std::optional<ElementInfo> do_element_from_window(WindowHandle window) = 0;
    virtual std::optional<ElementInfo> do_refresh(const NodePtr& node) = 0;
    virtual std::optional<ElementInfo> do_parent(const NodePtr& node) = 0;
    virtual std::string do_full_description(const NodePtr& node) = 0;
    virtual bool do_is_selected(const NodePtr& node) = 0;
    virtual std::optional<bool> do_toggle_state(const NodePtr& node) = 0;
    virtual void do_invoke(const NodePtr& node) = 0;
    virtual void do_set_value(const NodePtr& node, const std::string& text) = 0;
    virtual void do_window_action(const NodePtr& node, WindowAction action) = 0;
    virtual void do_set_focus(const NodePtr& node) = 0;

    virtual void do_move_cursor(Point to) = 0;
    virtual void do_move_cursor_by(int dx, int dy) = 0;
    virtual void do_click(Point at, MouseButton button, int clicks) = 0;
    virtual void do_press_key(const std::string& key, int times) = 0;
    virtual void do_chord(const std::vector<std::string>& keys) = 0;
    virtual void do_key_down(const std::string& key) = 0;
    virtual void do_type_text(const std::string& text) = 0;

    virtual void do_set_clipboard_text(const std::string& text) = 0;
    virtual void do_set_clipboard_files(const std::vector<std::string>& paths) = 0;
    virtual std::optional<std::string> do_clipboard_text() = 0;
    virtual std::vector<std::string> do_clipboard_files() = 0;

    virtual std::vector<WindowInfo> do_top_level_windows() = 0;
    virtual WindowHandle do_find_window(const std::string& class_name,
                                        const std::optional<std::string>& title) = 0;
    virtual std::optional<Rect> do_window_rect(WindowHandle window) = 0;
    virtual bool do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                                   std::optional<Size> size) = 0;
    virtual bool do_move_window(WindowHandle window, const Rect& to, bool repaint) = 0;
    virtual bool do_show_window(WindowHandle window, ShowCommand command) = 0;
    virtual bool do_is_window(WindowHandle window) = 0;
    virtual bool do_is_iconic(WindowHandle window) = 0;
    virtual void do_send_syscommand(WindowHandle window, SysCommand command) = 0;
    virtual Size do_screen_size() = 0;
    virtual Rect do_work_area() = 0;
    virtual Point do_cursor_pos() = 0;

    virtual std::vector<ProcessInfo> do_processes(const ProcessQuery& query) = 0;
    virtual std::vector<std::string> do_mapped_files(ProcessId pid) = 0;
    virtual bool do_pid_alive(ProcessId pid) = 0;
    virtual std::optional<std::string> do_registry_string(RegistryHive hive, const std::string& key,
                                                          const std::string& value) = 0;
    virtual std::optional<FileVersion> do_file_version(const std::string& path) = 0;
    virtual ProcessId do_start_process(const std::vector<std::string>& argv,
                                       const std::string& working_dir) = 0;
    virtual CommandResult do_run_command(const std::vector<std::string>& argv,
                                         double timeout_s) = 0;
    virtual bool do_kill_image(const std::string& image_name) = 0;
    virtual std::string do_protect(const std::string& plain) = 0;
    virtual std::string do_unprotect(const std::string& protected_bytes) = 0;
    virtual Image do_capture_screen(const Rect& region) = 0;
    virtual std::uint32_t do_set_execution_state(std::uint32_t flags) = 0;
    virtual std::optional<double> do_master_volume() = 0;
    virtual void do_set_master_volume(double scalar, bool unmute) = 0;

private:
    void count(CallKind kind) { counters_.add(kind); }
    CallCounters counters_;
};

}  // namespace loomwright::platform
