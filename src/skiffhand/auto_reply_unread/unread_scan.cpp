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

NewMessages direct_scan(AutoReplyContext& ctx, double delay) {
    const Element& window = ctx.window();
    const Element lazy_list = window.find(ctx.main_window_locators.SessionList);
    const Element chats = window.find(ctx.side_bar.Chats);
    bool clicked = false;
    std::optional<Element> ready = list_ready(lazy_list, 0.1);
    if (ready) {
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("当前已在聊天页，直接扫描会话列表，不点击左侧微信按钮"));
    } else {
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("当前不在聊天页或会话列表不可见，点击左侧微信按钮后再扫描"));
        or_fall_back(QStringLiteral("点击左侧微信按钮失败，回退旧扫描逻辑: %1"), [&] {
            if (chats.exists(0.1)) {
                chats.click();
                clicked = true;
                ctx.clock.sleep(0.2);
            }
            return 0;
        });
        ready = list_ready(lazy_list, 0.5);
        if (!ready) throw Fallback{QStringLiteral("点击后仍未命中会话列表，回退旧扫描逻辑")};
    }
    const Element& list = *ready;
    const QString description = or_fall_back(QStringLiteral("读取左侧微信按钮未读属性失败，回退旧扫描逻辑: %1"),
                                             [&] { return chats.full_description(); });
    // The total on the chats button first: with nothing unread the list is not touched at all.
    const QString mode = clicked ? QStringLiteral("点击后") : QStringLiteral("直读");
    // "99+" is a total that cannot be known: the walk then goes to the list's end.
    const std::optional<int> total = loomwright::unread_total_of(description);
    const bool capped = total && *total == std::numeric_limits<int>::max();
    if (!total || *total <= 0) {
        ctx.log(QStringLiteral("会话扫描"), QStringLiteral("%1检测未读总数=0").arg(mode));
        return {};
    }
    or_fall_back(QStringLiteral("会话列表回顶失败，回退旧扫描逻辑: %1"), [&] {
        list.type_keys(QStringLiteral("{HOME}"));
        return 0;
    });
    ctx.log(QStringLiteral("会话扫描"), QStringLiteral("%1检测未读总数=%2")
                                         .arg(mode, capped ? QStringLiteral("99+") : QString::number(*total)));

    NewMessages result = or_fall_back(QStringLiteral("遍历会话列表失败，回退旧扫描逻辑: %1"), [&] {
        const Locator items = Locator().with_control_type(ControlType::ListItem);
        // The list got the focus with the first key: the others go to it as it is.
        list.type_keys(QStringLiteral("{END}"), loomwright::DEFAULT_KEY_PAUSE_S, false);
        ctx.clock.sleep(1.0);
        const std::vector<Element> at_end = list.children(items);
        const QString last_text = at_end.empty() ? QString() : at_end.back().name();
        list.type_keys(QStringLiteral("{HOME}"), loomwright::DEFAULT_KEY_PAUSE_S, false);
        ctx.clock.sleep(1.0);
        NewMessages found;
        std::vector<Element> previous;
        for (int page = 0; found.total() < *total && page < ROBOT_SCAN_MAX_PAGES; ++page) {
            const std::vector<Element> page_items = list.children(items);
            ctx.clock.sleep(delay);
            // The end of the list: a Page Down that changed nothing (the remembered last item
            // may never come back when the list changes meanwhile).
            if (page > 0 && loomwright::same_elements(page_items, previous)) break;
            for (const Element& item : page_items) {
                const QString id = item.automation_id();
                const QString text = item.name();
                if (id == QStringLiteral("session_item_公众号") || id == QStringLiteral("session_item_服务号")) continue;
                if (text.contains(QStringLiteral("消息免打扰"))) continue;
                const std::optional<int> count = loomwright::session_unread_count(text);
                if (!count) continue;
                found.set(QString(id).remove(QStringLiteral("session_item_")), *count);
            }
            if (found.total() >= *total) break;
            list.type_keys(QStringLiteral("{PGDN}"), loomwright::DEFAULT_KEY_PAUSE_S, false);
            if (!page_items.empty() && page_items.back().name() == last_text) break;
            previous = page_items;
        }
        list.type_keys(QStringLiteral("{HOME}"), loomwright::DEFAULT_KEY_PAUSE_S, false);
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
