#include "loomwright/utils.h"

#include "loomwright/Config.h"
#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"

#include <QRegularExpression>

#include <limits>

namespace loomwright {

namespace lp = platform;

namespace {

const char* const EXCLUDED_ITEMS[] = {"session_item_公众号", "session_item_服务号"};


// A page whose items stop short of the list's bottom edge by a whole item is the list's end.
bool page_ends_list(const Rect& list, const std::vector<Element>& items) {
    if (items.empty()) return true;
    const Rect last = items.back().rectangle();
    return last.bottom + last.height() <= list.bottom;
}

}  // namespace

void NewMessages::set(const QString& name, int count) {
    for (auto& entry : entries_)
        if (entry.first == name) {
            entry.second = count;
            return;
        }
    entries_.emplace_back(name, count);
}

std::optional<int> NewMessages::count(const QString& name) const {
    for (const auto& entry : entries_)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

int NewMessages::total() const {
    int sum = 0;
    for (const auto& entry : entries_) sum += entry.second;
    return sum;
}

std::optional<int> first_number(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("\\d+"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = digits.match(text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = m.captured(0).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> unread_total_of(const QString& description) {
    static const QRegularExpression capped(QStringLiteral("\\d+\\+"), QRegularExpression::UseUnicodePropertiesOption);
    const std::optional<int> total = first_number(description);
    if (total && capped.match(description).hasMatch()) return std::numeric_limits<int>::max();
    return total;
}

std::optional<int> session_unread_count(const QString& item_text) {
    // Above 99 WeChat writes "[99+条]": at least 99 are unread, and 99 is what can be told.
    static const QRegularExpression unread(QStringLiteral("\\n\\[(\\d+)\\+?条\\]"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = unread.match(item_text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = m.captured(1).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

NewMessages scan_for_new_messages(const Automation& automation, const std::optional<Element>& main_window,
                                  double delay, std::optional<bool> is_maximize,
                                  std::optional<bool> close_weixin, int max_pages) {
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const Element main = main_window ? *main_window : Navigator::open_weixin(automation, is_maximize);
    NewMessages result;
    const auto finish = [&]() {
        if (close) main.close();
        return result;
    };

    // One lookup serves the click and the total.
    const Element chats = main.find(SideBar().Chats.reading_full_description()).resolved();
    chats.click();
    const std::optional<int> total = unread_total_of(chats.full_description());
    if (!total || *total <= 0) return finish();

    // The list comes with its current page. A page that stops short of the list's bottom is the
    // whole list: a list that cannot scroll is at its top, and Home would change nothing. Any
    // other page may be scrolled away from the top, so the list is sent Home and read again.
    const Locator session_item = Locator().with_control_type(lp::ControlType::ListItem);
    const Element list = main.find(Main_window().SessionList.reading_children()).resolved();
    const Rect list_rect = list.rectangle();
    std::vector<Element> items = list.children_as_read(session_item);
    bool scrolled = false;
    if (!page_ends_list(list_rect, items)) {
        list.focus();
        automation.press(QStringLiteral("home"));
        automation.clock().sleep(1.0);
        items = list.children(session_item);
    }

    std::vector<Element> previous;
    for (int page = 0; page < max_pages; ++page) {
        if (page > 0) {
            items = list.children(session_item);
            if (same_elements(items, previous)) break;  // Page Down changed nothing
        }
        for (const Element& item : items) {
            const ElementInfo info = item.info();
            const QString id = QString::fromStdString(info.automation_id);
            const QString text = QString::fromStdString(info.name);
            if (id == EXCLUDED_ITEMS[0] || id == EXCLUDED_ITEMS[1]) continue;
            if (text.contains(QStringLiteral("消息免打扰"))) continue;
            const std::optional<int> count = session_unread_count(text);
            if (!count) continue;
            result.set(QString(id).remove(QStringLiteral("session_item_")), *count);
        }
        if (result.total() >= *total || page_ends_list(list_rect, items)) break;
        automation.press(QStringLiteral("pagedown"));
        scrolled = true;
        automation.clock().sleep(delay);
        previous = items;
    }
    if (scrolled) automation.press(QStringLiteral("home"));
    return finish();
}

int get_new_message_num(const Automation& automation, const std::optional<Element>& main_window,
                        std::optional<bool> is_maximize, std::optional<bool> close_weixin) {
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const Element main = main_window ? *main_window : Navigator::open_weixin(automation, is_maximize);
    const std::vector<Element> tabs =
        main.find(Locator().with_control_type(lp::ControlType::ToolBar).with_automation_id("main_tabbar"))
            .children();
    if (tabs.empty()) throw ElementNotFoundError(QStringLiteral("未找到侧边栏 (main_tabbar) 的按钮"));
    const int total = first_number(tabs.front().full_description()).value_or(0);
    if (close) main.close();
    return total;
}

}  // namespace loomwright
