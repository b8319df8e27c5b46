#pragma once
// What every robot and the console ask before touching WeChat: does it run, where is it
// installed, which account is logged in and where are its files, which top-level window is
// WeChat's and is it the login or the main window; plus the small window and list operations the
// navigation and the message operations build on.
//
// Every operation takes the Automation (platform and clock) it works with; elements carry theirs.
// The operations keep no state between calls.
#include "loomwright/Uielements.h"
#include "loomwright/element/element.h"

#include <QImage>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace loomwright {

// Finds WeChat's main or login window among the top-level windows. One instance per lookup.
class WxWindowManage {
public:
    explicit WxWindowManage(const Automation& automation) : automation_(&automation) {}

    // Handle of WeChat's main or login window, 0 when none; sets window_type (0: login window).
    // Hidden windows count (WeChat's closed main window only hides). When none is found and reading
    // a candidate was refused (WeChat started as administrator), throws PlatformError saying so.
    WindowHandle find_wx_window();

    WindowHandle hwnd = 0;
    std::vector<WindowHandle> possible_windows;  // top-level windows of WeChat's Win32 class
    int window_type = 1;
    // The UI Automation element of the window found (read during the lookup).
    std::optional<ElementInfo> element;

    // Win32 class of WeChat's top-level windows, matched from the start of the class name.
    static const QRegularExpression& classname_pattern();

private:
    const Automation* automation_;
};

// (ok, reason) of the picker and close operations.
using ToolOutcome = std::pair<bool, QString>;
// Receives the progress messages of an operation; may be empty.
using ProgressLogger = std::function<void(const QString&)>;

// One of WeChat's mini-program windows (top-level, Win32 class Chrome_WidgetWin_0, of one of
// WeChat's processes) as seen now.
struct MiniProgramWindow {
    WindowHandle handle = 0;
    Rect rect;
};

class Tools {
public:
    static bool is_weixin_running(const Automation& automation);
    // Full path of Weixin.exe: the running process's image, else the registry's InstallPath
    // (NotInstalledError when neither). Copies it to the clipboard when asked.
    static QString where_weixin(const Automation& automation, bool copy_to_clipboard = false);
    // The logged-in account's folder, empty when WeChat or the folder cannot be found.
    static QString where_wxid_folder(const Automation& automation, bool open_folder = false);
    static QString where_msg_folder(const Automation& automation, bool open_folder = false);
    static QString where_chatfile_folder(const Automation& automation, bool open_folder = false);
    static QString where_video_folder(const Automation& automation, bool open_folder = false);
    // The account id read from the account folder's path, empty when there is none.
    static QString get_current_wxid(const Automation& automation);
    // The leftmost match of wxid_\w+\d+ in a path (the rule get_current_wxid applies).
    static QString wxid_in_path(const QString& path);

    // Lets windows WeChat opens later come in front of this one (HWND_NOTOPMOST).
    static void cancel_pin(const Element& window);
    // Shows the window normally, centres it on the screen and pins it on top (not when it is
    // exactly as wide as the screen). The window is the locator's top-level window unless a
    // handle is given. Returns it as a lazy element by handle.
    static Element move_window_to_center(const Automation& automation,
                                         const Locator& locator = Main_window().MainWindow,
                                         WindowHandle handle = 0);
    // Left or top of a length centred in another: (outer - inner) / 2 rounded down.
    static int centred_offset(int outer, int inner);

    // Whether Page Down moves the list; leaves it at its top ("top") or end ("end").
    static bool is_scrollable(const Element& list, const QString& back = QStringLiteral("top"));
    // The ListItem child after `item`; nullopt when it is the last or not in the list.
    static std::optional<Element> get_next_item(const Element& list, const Element& item);
    // The chat called `name` in the result list under the search box; nullopt when none.
    static std::optional<Element> get_search_result(const QString& name, const Element& results);
    // The same choice among children already read (the result list's children, in order).
    static std::optional<Element> search_result_in(const QString& name, const std::vector<Element>& children);
    // Folds the open group headers of the contact list.
    static void collapse_contacts(const Element& main_window, const Element& contact_list);
    // Folds the open sections of the contact manager's list.
    static void collapse_contact_manage(const Element& window);

    // Whether a message row is the account's own (no 复制 menu item for a right-click at the
    // left of the row). Dismisses the menu it opened.
    static bool is_my_bubble(const Element& main_window, const Element& item, const Element& input_box);
    static bool is_group_chat(const Element& main_window);
    static bool is_sns_at_bottom(const Element& list, const Element& item);
    static void activate_chatList(const Element& list);
    static QImage capture_alias(const Element& item);
    // Seconds of "30s", "2min", "1h"; nullopt for anything else.
    static std::optional<double> match_duration(const QString& text);

    // -- forwarding mini-programs (session_picker.cpp, miniprogram_windows.cpp) --

    // Top-level windows of WeChat's processes (Weixin.exe, WeChatAppEx.exe) that are visible, front
    // first. Windows of other programs are never looked into.
    static std::vector<platform::WindowInfo> wechat_windows(const Automation& automation);
    // WeChat's visible mini-program windows, largest first, leaving out the handles in `known`
    // (windows that were there before an attempt began).
    static std::vector<MiniProgramWindow> miniprogram_windows(const Automation& automation,
                                                              const std::set<WindowHandle>& known = {});
    // Handles of every mini-program window of WeChat now, shown or not (the `known` of an attempt).
    static std::set<WindowHandle> miniprogram_window_handles(const Automation& automation);

    // In WeChat's send-to picker (微信发送给), opened by "转发..." or "转发给朋友": searches the
    // target chat, ticks it and presses send. Never raises. With no picker among WeChat's windows
    // within `timeout_s` nothing is typed anywhere. A picker left open by a failure is closed.
    static ToolOutcome pick_and_send_in_session_picker(const Automation& automation, const QString& target_friend,
                                                       double timeout_s = 3.0, const ProgressLogger& logger = {});
    // Closes the largest of WeChat's mini-program windows that are not in `known`.
    static ToolOutcome close_active_miniprogram_window(const Automation& automation, double timeout_s = 1.5,
                                                       const std::set<WindowHandle>& known = {});
    // Makes a chat-history list take keyboard input: the pointer over its centre, Page Up to it.
    static void activate_chatHistoryList(const Element& list);
};

// Windows paths (the product's paths are Windows paths on every system; the simulator's too).
namespace winpath {
// ntpath.normpath: one "\" between parts, "." and ".." resolved, no trailing separator.
QString normalize(const QString& path);
// The folder that holds a path.
QString dirname(const QString& path);
// Joins parts with one "\" (a part that is absolute restarts the path).
QString join(const QString& a, const QString& b);
}  // namespace winpath

}  // namespace loomwright
