#pragma once
// The plain values and errors that cross the platform seam (platform.h): plain C++17 without Qt,
// so that the Windows backend can be cross-compiled with MinGW and self-tested under Wine.
// Strings are UTF-8; coordinates are physical screen pixels. No name here collides with a
// <windows.h> macro (FindWindow, ES_*, DELETE, ...), so backends may include the Windows headers
// first.
#include <array>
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

// The element's program did not answer in time (a busy or hung window). The element may well
// still exist: callers wait and ask again rather than treat it as gone.
class ElementTimeoutError : public PlatformError {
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
    // Read only when the query asked for them (Query::read_full_description, read_children).
    std::optional<std::string> full_description;  // FullDescription (id 30159); "" when unset
    bool children_read = false;  // `children` holds the direct children as read with the element
    std::vector<ElementInfo> children;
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
    // Read more of every match in the same round trip: its FullDescription, and its direct
    // children (in tree order, with the same properties; none of theirs beyond that).
    bool read_full_description = false;
    bool read_children = false;
    // With read_children: the children's own children too, to every depth (every element of the
    // match's subtree then comes with children_read set).
    bool read_subtree = false;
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

}  // namespace loomwright::platform
