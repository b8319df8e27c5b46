#include "skiffhand/auto_reply_unread/unread_scan.h"

#include "loomwright/Errors.h"
#include "loomwright/element/element.h"

#include <limits>
#include <QStringList>

namespace skiffhand::auto_reply {

namespace {

using loomwright::Element;
using loomwright::Locator;
using loomwright::NewMessages;
using loomwright::platform::ControlType;

struct Fallback {
    QString line;  // the "会话扫描" line that announces it
};

// The session list resolved once (its visibility read with it) when it is ready; the scan then
// works on that element instead of looking the list up again for every key.
std::optional<Element> list_ready(const Element& list, double timeout_s) {
    const std::optional<Element> found = loomwright::resolve_within(list, timeout_s);
    if (!found) return std::nullopt;
    try {
        if (!found->is_visible()) return std::nullopt;
    } catch (const std::exception& e) {
    }
    return found;
}

template <typename F>
auto or_fall_back(const QString& line, F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw Fallback{line.arg(QString::fromUtf8(e.what()))};
    }
}

// The counted unread sessions among `items`, added to `found` in their order.
void read_page(const std::vector<Element>& items, NewMessages& found) {
    for (const Element& item : items) {
        const int count = counted_unread(item);
        if (count > 0) found.set(item.automation_id().remove(QStringLiteral("session_item_")), count);
    }
}

NewMessages direct_scan(AutoReplyContext& ctx, double delay) {
    const Element& window = ctx.window();
    // The total on the chats button first, read with the button in one lookup: with nothing
    // unread neither the list nor the page is touched.
    const Element chats_lazy = window.find(ctx.side_bar.Chats.reading_full_description());
    std::optional<Element> chats;
    const QString description = or_fall_back(QStringLiteral("读取左侧微信按钮未读属性失败，回退旧扫描逻辑: %1"), [&] {
        chats = chats_lazy.resolved();
        return chats->full_description();
    });
    // "99+" is a total that cannot be known: the walk then goes to the list's end.
    const std::optional<int> total = loomwright::unread_total_of(description);
    const bool capped = total && *total == std::numeric_limits<int>::max();
    if (!total || *total <= 0) {
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("直读检测未读总数=0"));
        return {};
    }

    // The list is read with its items in one lookup; its visibility comes with it.
    const Element lazy_list = window.find(ctx.main_window_locators.SessionList.reading_children());
    bool clicked = false;
    std::optional<Element> ready = list_ready(lazy_list, 0.1);
    if (ready) {
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("当前已在聊天页，直接扫描会话列表，不点击左侧微信按钮"));
    } else {
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("当前不在聊天页或会话列表不可见，点击左侧微信按钮后再扫描"));
        or_fall_back(QStringLiteral("点击左侧微信按钮失败，回退旧扫描逻辑: %1"), [&] {
            chats->click();
            clicked = true;
            ctx.clock.sleep(0.2);
            return 0;
        });
        ready = list_ready(lazy_list, 0.5);
        if (!ready) throw Fallback{QStringLiteral("点击后仍未命中会话列表，回退旧扫描逻辑")};
    }
    const Element& list = *ready;
    const QString mode = clicked ? QStringLiteral("点击后") : QStringLiteral("直读");
    ctx.log(QStringLiteral("会话扫描"), QStringLiteral("%1检测未读总数=%2")
                                         .arg(mode, capped ? QStringLiteral("99+") : QString::number(*total)));

    NewMessages result = or_fall_back(QStringLiteral("遍历会话列表失败，回退旧扫描逻辑: %1"), [&] {
        const Locator items = Locator().with_control_type(ControlType::ListItem);
        // What the list shows now (read with it): when its counts reach the total, every unread
        // chat is in it, wherever the list stands, and nothing is pressed. The page has been on
        // screen since before this scan, so its rows are filled in already.
        NewMessages found;
        read_page(list.children_as_read(items), found);
        if (found.total() >= *total) return found;

        // Some are out of sight: page through from the top. The list takes the focus with the
        // first key; the keys after it go to the list that has it. The end of the list is a Page
        // Down that changed nothing (no walk to the end first to learn its last row).
        found = NewMessages();
        list.type_keys(QStringLiteral("{HOME}"), 0.0);
        ctx.clock.sleep(1.0);  // WeChat redraws the list after the jump
        std::vector<Element> previous;
        bool paged = false;
        for (int page = 0; found.total() < *total && page < ROBOT_SCAN_MAX_PAGES; ++page) {
            const std::vector<Element> page_items = list.children(items);
            ctx.clock.sleep(delay);  // WeChat fills the rows of a page it has just shown lazily
            if (page > 0 && loomwright::same_elements(page_items, previous)) break;
            read_page(page_items, found);
            if (found.total() >= *total) break;
            list.type_keys(QStringLiteral("{PGDN}"), loomwright::DEFAULT_KEY_PAUSE_S, false);
            paged = true;
            previous = page_items;
        }
        // Back to the top, where a person expects the list (and the next scan's visible read
        // finds the newest chats).
        if (paged) list.type_keys(QStringLiteral("{HOME}"), 0.0, false);
        return found;
    });
    if (!result.empty()) {
        QStringList names;
        for (const auto& entry : result.entries()) names << entry.first;
        ctx.log(QStringLiteral("会话扫描"),
                QStringLiteral("命中未读会话 %1 个: %2").arg(result.size()).arg(names.join(QStringLiteral(", "))));
    }
    return result;
}

}  // namespace

int counted_unread(const Element& item) {
    const QString id = item.automation_id();
    const QString text = item.name();
    if (id == QStringLiteral("session_item_公众号") || id == QStringLiteral("session_item_服务号")) return 0;
    if (text.contains(QStringLiteral("消息免打扰"))) return 0;
    return loomwright::session_unread_count(text).value_or(0);
}

std::optional<Element> session_item_in_sight(AutoReplyContext& ctx, const QString& name, bool* list_showing) {
    if (list_showing) *list_showing = false;
    const std::optional<Element> list =
        loomwright::resolve_within(ctx.window().find(ctx.main_window_locators.SessionList.reading_children()), 0.0);
    if (!list) return std::nullopt;
    try {
        if (!list->is_visible()) return std::nullopt;
    } catch (const std::exception&) {
    }
    if (list_showing) *list_showing = true;
    const QString wanted = QStringLiteral("session_item_") + name;
    std::optional<Element> found;
    for (const Element& item : list->children_as_read(Locator().with_control_type(ControlType::ListItem))) {
        if (item.automation_id() != wanted) continue;
        if (found) return std::nullopt;
        found = item;
    }
    return found;
}

NewMessages scan_for_new_messages(AutoReplyContext& ctx, double delay) {
    try {
        return direct_scan(ctx, delay);
    } catch (const Fallback& fallback) {
        ctx.log(QStringLiteral("会话扫描"), fallback.line);
    } catch (const loomwright::ElementNotFoundError& e) {
        // A missing element where the direct scan needed one is one more reason to fall back.
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("遍历会话列表失败，回退旧扫描逻辑: %1").arg(QString::fromUtf8(e.what())));
    }
    return loomwright::scan_for_new_messages(ctx.window().automation(), ctx.window(), delay, false, false);
}

}  // namespace skiffhand::auto_reply
