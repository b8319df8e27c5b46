#include "loomwright/WeChatTools.h"

#include "loomwright/Errors.h"
#include "loomwright/WinSettings.h"

#include <QStringList>

#include <iostream>

namespace loomwright {

namespace lp = platform;

namespace {

// Compared with process names, and also appended to the registry's install folder in where_weixin.
const char* const WEIXIN_EXE = "Weixin.exe";
const char* const GROUP_HEADER_CLASS = "mmui::ContactsCellGroupView";

bool same_ci(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- window paths ----------------------------------------------------------------------------

namespace winpath {

// Works on the text alone: "C:/a/./b/../c" becomes "C:\a\c" whether or not it exists. Doubled and
// trailing separators vanish, which where_wxid_folder relies on after cutting parts out of a path.
QString normalize(const QString& path) {
    QString p = path;
    p.replace('/', '\\');
    // Drive ("C:") and root ("\") are kept; the rest is split into parts.
    QString drive;
    if (p.size() >= 2 && p.at(1) == ':') {
        drive = p.left(2);
        p = p.mid(2);
    } else if (p.startsWith("\\\\")) {  // UNC: \\server\share stays the prefix
        // The inner search finds the separator after the server name, the outer one the separator
        // after the share. "\\srv\share\x" splits into the prefix "\\srv\share" and the rest "\x",
        // so ".." cannot climb out of the share.
        const int share_end = p.indexOf('\\', p.indexOf('\\', 2) + 1);
        drive = share_end < 0 ? p : p.left(share_end);
        p = share_end < 0 ? QString() : p.mid(share_end);
    }
    const bool rooted = p.startsWith('\\');
    QStringList out;
    for (const QString& part : p.split('\\', Qt::SkipEmptyParts)) {
        if (part == ".") continue;
        if (part == "..") {
            // ".." cancels the part before it. With nothing left to cancel it is dropped under a
            // root but kept in a relative path: "\..\b" gives "\b", "a\..\..\b" gives "..\b".
            if (!out.isEmpty() && out.last() != "..") out.removeLast();
            else if (!rooted) out << part;
            continue;
        }
        out << part;
    }
    QString result = drive + (rooted ? "\\" : "") + out.join('\\');
    if (result.isEmpty()) result = ".";
    return result;
}

// Accepts both separators: "C:\a\b" gives "C:\a", "C:\x" gives "C:\", and a bare file name gives
// an empty string.
QString dirname(const QString& path) {
    const int cut = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    if (cut < 0) return QString();
    QString head = path.left(cut);
    // Keep the root of "C:\x" as "C:\".
    if (head.isEmpty() || (head.size() == 2 && head.at(1) == ':')) head += '\\';
    return head;
}

// A second part that starts at a root or names a drive replaces the first one altogether.
// Otherwise one separator is put between them, unless the first part is empty or already ends with
// one.
QString join(const QString& a, const QString& b) {
    if (b.startsWith('\\') || b.startsWith('/') || (b.size() >= 2 && b.at(1) == ':')) return b;
    if (a.isEmpty()) return b;
    if (a.endsWith('\\') || a.endsWith('/')) return a + b;
    return a + "\\" + b;
}

}  // namespace winpath

// ---- WxWindowManage --------------------------------------------------------------------------

const QRegularExpression& WxWindowManage::classname_pattern() {
    // Anchored at the start only. Other Qt programs can carry such a class name too, so a match
    // merely makes a window a candidate.
    static const QRegularExpression pattern(QStringLiteral("\\AQt\\d+QWindowIcon"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

WindowHandle WxWindowManage::find_wx_window() {
    lp::DesktopWindows& windows = automation_->windows();
    // The results are members, so they are reset first: after a failed search no handle or element
    // from an earlier call remains. window_type starts at 1 and becomes 0 for the login window.
    hwnd = 0;
    window_type = 1;
    element.reset();
    possible_windows.clear();
    for (const lp::WindowInfo& w : windows.top_level_windows())
        if (classname_pattern().match(QString::fromStdString(w.class_name)).hasMatch())
            possible_windows.push_back(w.handle);
    // The first candidate whose UI Automation class is WeChat's main or login window decides;
    // later candidates could not change the result, so they are not read.
    // A window whose reading is refused (a program started as administrator: Windows then shows
    // only its frame) tells the user why WeChat is not found, unless WeChat is found anyway.
    std::optional<std::string> refused;
    for (WindowHandle candidate : possible_windows) {
        std::optional<ElementInfo> info;
        try {
            info = automation_->tree().element_from_window(candidate);
        } catch (const lp::ElementGoneError&) {
            // A window that vanished or did not answer in time ends the search with its own error
            // instead of being remembered as a refusal.
            throw;
        } catch (const lp::ElementTimeoutError&) {
            throw;
        } catch (const lp::PlatformError& e) {
            // The first refusal is kept and the search goes on, since a later candidate may still
            // be WeChat.
            if (!refused) refused = e.what();
            continue;
        }
        if (!info) continue;
        const bool main = info->class_name.find("mmui::MainWindow") != std::string::npos;
        const bool login = info->class_name.find("mmui::LoginWindow") != std::string::npos;
        if (!main && !login) continue;
        hwnd = candidate;
        if (info->class_name == "mmui::LoginWindow") window_type = 0;
        element = std::move(info);
        break;
    }
    // Thrown only when no candidate qualified. Without any refusal the function returns 0, meaning
    // WeChat has no window.
    if (hwnd == 0 && refused) throw lp::PlatformError(*refused);
    return hwnd;
}

// ---- processes and folders -------------------------------------------------------------------

bool Tools::is_weixin_running(const Automation& automation) {
    for (const lp::ProcessInfo& p : automation.system().processes())
        if (same_ci(p.name, WEIXIN_EXE)) return true;
    return false;
}

// A running WeChat is asked first, and the registry's install folder serves only when none runs.
// NotInstalledError therefore means neither a process nor an InstallPath value was found.
QString Tools::where_weixin(const Automation& automation, bool copy_to_clipboard) {
    lp::SystemServices& platform = automation.system();
    lp::ProcessQuery query;
    query.executable_paths = true;
    bool running = false;
    std::string path;
    for (const lp::ProcessInfo& p : platform.processes(query)) {
        if (!same_ci(p.name, WEIXIN_EXE)) continue;
        running = true;
        path = p.executable_path;  // the last one enumerated wins
    }
    QString result;
    if (running) {
        // A running process whose path came back empty gives an empty result; the registry is not
        // consulted then.
        result = path.empty() ? QString() : winpath::normalize(QString::fromStdString(path));
    } else {
        const std::optional<std::string> install =
            platform.registry_string(lp::RegistryHive::CurrentUser, "Software\\Tencent\\Weixin", "InstallPath");
        if (!install) throw NotInstalledError();
        result = winpath::join(QString::fromStdString(*install), QString::fromUtf8(WEIXIN_EXE));
    }
    if (copy_to_clipboard) {
        SystemSettings::copy_text_to_clipboard(automation, result);
        std::cout << "已将微信路径复制到剪贴板" << std::endl;
    }
    return result;
}

namespace {

void open_in_shell(const Automation& automation, const QString& folder) {
    automation.system().start_process({"explorer.exe", folder.toStdString()});
}

// Adds the parts to the account folder: "D:\w\wxid_a1" with "msg" and "file" gives
// "D:\w\wxid_a1\msg\file". Without an account folder it returns an empty string and opens nothing.
// Whether the sub-folder exists is not checked.
QString sub_folder(const Automation& automation, const QStringList& parts, bool open_folder) {
    QString folder = Tools::where_wxid_folder(automation);
    if (folder.isEmpty()) return QString();
    for (const QString& part : parts) folder = winpath::join(folder, part);
    if (open_folder) open_in_shell(automation, folder);
    return folder;
}

}  // namespace

// Needs a running WeChat: first the main process is picked, then the files it has mapped reveal
// the account folder. Empty when there is no such process or no mapped path contains "MMKV".
QString Tools::where_wxid_folder(const Automation& automation, bool open_folder) {
    lp::SystemServices& platform = automation.system();
    lp::ProcessQuery query;
    query.command_lines = true;
    std::optional<lp::ProcessId> main_pid;
    for (const lp::ProcessInfo& p : platform.processes(query)) {
        if (p.name != WEIXIN_EXE) continue;
        bool helper = false;
        // Helper processes are told apart by a "--type" argument. A process whose command line is
        // not available counts as the main one.
        if (p.command_line)
            for (const std::string& arg : *p.command_line)
                if (arg.find("--type") != std::string::npos) helper = true;
        if (!helper) {
            main_pid = p.pid;
            break;
        }
    }
    if (!main_pid) return QString();
    QString folder;
    for (const std::string& mapped : platform.mapped_files(*main_pid)) {
        if (mapped.find("MMKV") == std::string::npos) continue;
        // For "D:\w\wxid_a1\db_storage\MMKV\f" the folder is taken first, then both names are cut
        // out, leaving "D:\w\wxid_a1\\"; normalize drops the extra separators and gives
        // "D:\w\wxid_a1".
        QString dir = winpath::dirname(QString::fromStdString(mapped));
        dir.remove(QStringLiteral("db_storage"));
        dir.remove(QStringLiteral("MMKV"));
        folder = winpath::normalize(dir);
        break;
    }
    if (!folder.isEmpty() && open_folder) open_in_shell(automation, folder);
    return folder;
}

QString Tools::where_msg_folder(const Automation& automation, bool open_folder) {
    return sub_folder(automation, {"msg"}, open_folder);
}
QString Tools::where_chatfile_folder(const Automation& automation, bool open_folder) {
    return sub_folder(automation, {"msg", "file"}, open_folder);
}
QString Tools::where_video_folder(const Automation& automation, bool open_folder) {
    return sub_folder(automation, {"msg", "video"}, open_folder);
}

QString Tools::wxid_in_path(const QString& path) {
    // The match must end in a digit, so "wxid_ab12cd" yields "wxid_ab12". Backslashes are not word
    // characters, which keeps the match within one folder name. A path without such a name gives
    // an empty string.
    static const QRegularExpression pattern(QStringLiteral("wxid_\\w+\\d+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = pattern.match(path);
    return m.hasMatch() ? m.captured(0) : QString();
}

QString Tools::get_current_wxid(const Automation& automation) {
    return wxid_in_path(where_wxid_folder(automation));
}

// ---- windows ---------------------------------------------------------------------------------

void Tools::cancel_pin(const Element& window) {
    // Undoes the topmost state that move_window_to_center leaves on a window.
    window.automation().windows().set_window_pos(window_handle_of(window), lp::ZOrder::NoTopmost,
                                                  std::nullopt, std::nullopt);
}

// Halves the difference rounding down, also below zero, where plain integer division would round
// towards zero. 1920 and 1000 give 460; a window 5 pixels larger than the screen gives -3, not -2.
int Tools::centred_offset(int outer, int inner) {
    const int diff = outer - inner;
    return diff >= 0 ? diff / 2 : -((-diff + 1) / 2);
}

Element Tools::move_window_to_center(const Automation& automation, const Locator& locator,
                                     WindowHandle handle) {
    lp::DesktopWindows& platform = automation.windows();
    if (handle == 0) handle = automation.desktop().window(locator).window_handle();
    // Comes before the rectangle is read: a minimised or maximised window is restored first, so
    // its normal size is what gets centred.
    platform.show_window(handle, lp::ShowCommand::ShowNormal);
    const lp::Size screen = platform.screen_size();
    const std::optional<lp::Rect> rect = platform.window_rect(handle);
    if (!rect) throw ElementNotFoundError(QStringLiteral("窗口已不存在: ") + QString::number(handle));
    const int width = rect->width(), height = rect->height();
    // A window exactly as wide as the screen is neither moved nor made topmost.
    if (screen.width != width) {
        const int left = centred_offset(screen.width, width);
        const int top = centred_offset(screen.height, height);
        platform.move_window(handle, {left, top, left + width, top + height}, true);
        platform.set_window_pos(handle, lp::ZOrder::Topmost, std::nullopt, std::nullopt);
    }
    // Looked up by handle, so the result is the very window that was moved even if the locator
    // would fit several.
    return automation.desktop().window(Locator().with_window(handle));
}

// ---- lists -----------------------------------------------------------------------------------

bool Tools::is_scrollable(const Element& list, const QString& back) {
    // Compares the first child at the top with the first one after a Page Down; if the first item
    // is still the same, the list did not scroll. The keys change the list's position, so a caller
    // must choose where it is left. An empty list gives false without any key press.
    const std::vector<Element> before_any = list.children();
    if (before_any.empty()) return false;
    list.focus();
    list.type_keys("{HOME}", DEFAULT_KEY_PAUSE_S, false);
    const std::vector<Element> top = list.children();
    list.type_keys("{PGDN}", DEFAULT_KEY_PAUSE_S, false);
    const std::vector<Element> after = list.children();
    const bool scrollable = !top.empty() && !after.empty() &&
                            top.front().runtime_id() != after.front().runtime_id();
    // Only "end" leaves the list at its end; any other text brings it back to the top.
    list.type_keys(back == "end" ? "{END}" : "{HOME}", DEFAULT_KEY_PAUSE_S, false);
    return scrollable;
}

std::optional<Element> Tools::get_next_item(const Element& list, const Element& item) {
    const std::vector<Element> items =
        list.children(Locator().with_control_type(lp::ControlType::ListItem));
    const RuntimeId id = item.runtime_id();
    // Stops one short of the end, so the last item has no successor and gives nullopt, just as an
    // item no longer in the list does.
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i].runtime_id() == id) return items[i + 1];
    return std::nullopt;
}

std::optional<Element> Tools::get_search_result(const QString& name, const Element& results) {
    // One read of the list: every child with its properties.
    return search_result_in(name, results.children());
}

std::optional<Element> Tools::search_result_in(const QString& name, const std::vector<Element>& children) {
    // Section headings are list items as well, so this list of names tells which sections the
    // results contain.
    QStringList names;
    for (const Element& c : children)
        if (c.control_type() == lp::ControlType::ListItem) names << c.name();
    const auto any_of = [&](const QStringList& wanted) {
        for (const QString& w : wanted)
            if (names.contains(w)) return true;
        return false;
    };
    // Chats and contacts are tried before features, so a chat wins over a feature of the same
    // name. The two "使用" sections open both passes because their entries can be of either kind.
    // The name must match exactly.
    if (any_of({"群聊", "公众号", "服务号", "联系人", "最常使用", "最近使用"}))
        for (const Element& c : children)
            if (c.class_name() == "mmui::SearchContentCellView" && c.name() == name) return c;
    if (any_of({"功能", "最常使用", "最近使用"}))
        for (const Element& c : children)
            if (c.control_type() == lp::ControlType::ListItem && c.class_name() == "mmui::XTableCell" &&
                c.name() == name)
                return c;
    return std::nullopt;
}

namespace {

// Clicks a group header when the child after it is not another header (the section is open).
void fold_if_open(const Element& list, const Element& header, const char* header_class) {
    // Read afresh on each call, because folding an earlier section moves the rows below it. A
    // header that is the last child is left alone, as nothing after it shows whether it is open.
    const std::vector<Element> children = list.children();
    const RuntimeId id = header.runtime_id();
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].runtime_id() != id) continue;
        if (i + 1 < children.size() && children[i + 1].class_name() != header_class) header.click();
        return;
    }
}

}  // namespace

// Starts from the top and folds the sections one after another. A click toggles a section, so each
// is checked for being open first; a section that does not turn up within a tenth of a second is
// skipped.
void Tools::collapse_contacts(const Element& main_window, const Element& contact_list) {
    const Locator header = Locator()
                               .with_control_type(lp::ControlType::ListItem)
                               .with_class_name(GROUP_HEADER_CLASS);
    contact_list.type_keys("{HOME}");
    if (const auto new_friends = resolve_within(main_window.find(header.with_title("新的朋友")), 0.1)) {
        const std::vector<Element> children = contact_list.children();
        // This section is judged by a fixed place: the third child is read as the row that follows
        // its heading. If it is not another group header, the section is open.
        if (children.size() > 2 && children[2].class_name() != GROUP_HEADER_CLASS) new_friends->click();
    }
    for (const char* pattern : {"群聊\\d+", "公众号\\d+", "服务号\\d+", "企业微信联系人\\d+",
                                "我的企业\\d+", "联系人\\d+"}) {
        if (const auto h = resolve_within(main_window.find(header.with_title_pattern(pattern)), 0.1))
            fold_if_open(contact_list, *h, GROUP_HEADER_CLASS);
    }
}

// The counterpart for the contact management window, with its own list and folder class. Here too
// the check before each click keeps a closed folder from being opened.
void Tools::collapse_contact_manage(const Element& window) {
    const char* const folder_class = "mmui::ContactsManagerControlFolderCell";
    const Element list = window.find(Locator()
                                         .with_control_type(lp::ControlType::List)
                                         .with_class_name("mmui::ContactsManagerControlView"));
    list.type_keys("{HOME}");
    const Locator item = Locator().with_control_type(lp::ControlType::ListItem);
    if (const auto h = resolve_within(window.find(item.with_title("朋友权限")), 0.1)) {
        const std::vector<Element> children = list.children();
        // Relies on the fixed order of the top rows: the fourth child is read as the row after
        // 朋友权限. The two folders below are found by runtime id instead.
        if (children.size() > 3 && children[3].class_name() != folder_class) h->click();
    }
    for (const char* title : {"标签", "最近群聊"})
        if (const auto h = resolve_within(window.find(item.with_title(title)), 0.1))
            fold_if_open(list, *h, folder_class);
}

// ---- small operations ------------------------------------------------------------------------

bool Tools::is_my_bubble(const Element& main_window, const Element& item, const Element& input_box) {
    const Automation& automation = main_window.automation();
    // The click goes where the other party's bubble begins, just right of its avatar: 100 px from
    // the row's left edge at 100 %, two and a half avatar widths at any display scale or font size
    // (the avatar grows with them; a fixed 100 px falls beside a peer's bubble at 150 %). An own
    // row is blank there.
    const Rect r = item.rectangle();
    int x = r.left + 100;
    for (const Element& part : item.children(Locator().with_control_type(lp::ControlType::Button))) {
        const Rect avatar = part.rectangle();
        if (avatar.width() > 0 && avatar.width() == avatar.height()) {
            x = r.left + avatar.width() * 5 / 2;
            break;
        }
    }
    automation.right_click_at(x, r.mid_point().y);
    const Locator copy = Locator().with_control_type(lp::ControlType::MenuItem).with_title("复制");
    if (main_window.find(copy).exists(0.1)) {
        const Rect box = input_box.rectangle();
        automation.click_at(box.left + 5, box.mid_point().y);
        return false;
    }
    return true;
}

bool Tools::is_group_chat(const Element& main_window) {
    return main_window.find(Texts().GroupLabelText).exists(0.1);
}

// The end is recognised by an unnamed AlbumBaseCell right after the item. If the item has no
// successor among the children, the answer is false.
bool Tools::is_sns_at_bottom(const Element& list, const Element& item) {
    const std::optional<Element> next = get_next_item(list, item);
    return next && next->class_name() == "mmui::AlbumBaseCell" && next->name().isEmpty();
}

// Clicks 12 pixels inside the right edge at half height to give the list the focus, then jumps to
// its end. The click comes first because the key goes to whatever has the focus.
void Tools::activate_chatList(const Element& list) {
    const Rect r = list.rectangle();
    list.automation().click_at(r.right - 12, r.mid_point().y);
    list.type_keys("{END}");
}

// Cuts a strip 38 pixels high at fixed offsets. An item at left 100, top 200 and 800 wide gives
// 185 to 715 across and 205 to 243 down. The item must be wider than 270 pixels for the strip to
// have any width.
QImage Tools::capture_alias(const Element& item) {
    const Rect r = item.rectangle();
    const int left = r.left + 85, top = r.top + 5;
    return item.automation().screenshot({left, top, left + r.width() - 270, top + 38});
}

// Gives seconds: "30s" is 30, "5min" is 300, "1.5h" is 5400. Only one unit is understood:
// "1h30min" takes the minute branch, leaves "1h30", which is no number, and gives nullopt.
std::optional<double> Tools::match_duration(const QString& text) {
    QString number;
    double unit = 1;
    if (text.contains('s')) {
        number = QString(text).remove('s');
    } else if (text.contains(QStringLiteral("min"))) {
        number = QString(text).remove(QStringLiteral("min"));
        unit = 60;
    } else if (text.contains('h')) {
        number = QString(text).remove('h');
        unit = 3600;
    } else {
        return std::nullopt;
    }
    bool ok = false;
    const double value = number.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return value * unit;
}

}  // namespace loomwright
