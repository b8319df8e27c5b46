#include "skiffhand/auto_reply_unread/miniprogram_forward.h"

#include "loomwright/Navigator.h"
#include "loomwright/WeChatTools.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/chat_reopen.h"
#include "skiffhand/auto_reply_unread/open_chat.h"
#include "skiffhand/auto_reply_unread/reply_send.h"

#include <algorithm>
#include <set>

namespace skiffhand::auto_reply {

namespace {

using loomwright::Element;
using loomwright::Locator;
using loomwright::MiniProgramWindow;
using loomwright::Navigator;
using loomwright::Point;
using loomwright::Rect;
using loomwright::Tools;
using loomwright::WindowHandle;
using loomwright::platform::ControlType;
using Known = std::set<WindowHandle>;
using HistoryOutcome = std::pair<std::optional<Element>, QString>;

constexpr double PICKER_TIMEOUT_S = 8.0;
constexpr double CLOSE_TIMEOUT_S = 1.8;
constexpr double PAGE_OPEN_TIMEOUT_S = 10.0;
// A new window below this size does not count as an opened page yet; wait_miniprogram_open keeps
// waiting for it to grow.
constexpr int PAGE_MIN_WIDTH = 320, PAGE_MIN_HEIGHT = 480;
const QString SHORTLINK_KEY = QStringLiteral("短链转卡片");
const QString FORWARD_ENTRY = QStringLiteral("转发给朋友");
// click_capsule_menu raises this text and shortlink_flow searches the returned reason for it to
// decide on its single retry. The reason has gained a prefix by then, which is why the check is a
// contains and not an equality.
const QString NO_MENU_ICON = QStringLiteral("未找到页面右上角菜单图标");
const QString PLAIN_TEXT_ROW = QStringLiteral("mmui::ChatTextItemView");

const loomwright::Automation& automation(AutoReplyContext& ctx) { return ctx.window().automation(); }

// Progress of the picker goes to the robot's trace key (dropped from its output).
loomwright::ProgressLogger picker_trace(AutoReplyContext& ctx) {
    // The logger holds ctx by reference and must not outlive it.
    return [&ctx](const QString& message) { ctx.log(QString::fromUtf8(UI_ACTION_LOG_KEY), message); };
}

// Closes the history window; a failure to close it is ignored.
void close_history_window(AutoReplyContext& ctx, const Element& history) {
    try {
        if (!history.exists(0.1)) return;
        history.close();
        ctx.clock.sleep(0.2);
        if (history.exists(0.1)) {
            history.focus();
            automation(ctx).hotkey({QStringLiteral("alt"), QStringLiteral("f4")});
            ctx.clock.sleep(0.2);
        }
    } catch (const std::exception& e) {
    }
}

HistoryOutcome open_chat_history_window(AutoReplyContext& ctx, const QString& source) {
    try {
        const Element window =
            Navigator::open_chat_history(automation(ctx), source, QString(), ctx.args.search_pages, false, false);
        return {window, QStringLiteral("ok")};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

HistoryOutcome open_miniprogram_history_window(AutoReplyContext& ctx, const QString& source) {
    HistoryOutcome opened = open_chat_history_window(ctx, source);
    if (!opened.first) return opened;
    const Element& window = *opened.first;
    try {
        const Element strip = window.find(
            Locator().with_control_type(ControlType::Button).with_class_name(QStringLiteral("mmui::XMouseEventView")));
        if (strip.exists(0.2)) strip.click();
    } catch (const std::exception& e) {
    }
    const Locator tab = Locator().with_control_type(ControlType::TabItem).with_title(QStringLiteral("小程序"));
    std::optional<Element> found = loomwright::resolve_within(window.find(tab), 0.3);
    if (!found) found = loomwright::resolve_within(window.find(tab.with_class_name(QStringLiteral("mmui::XButton"))), 0.3);
    if (found) found->click();
    return opened;
}

// The newest card of the source chat's 小程序 tab, forwarded through the picker.
ForwardOutcome forward_newest_card(AutoReplyContext& ctx, const QString& source, const QString& target) {
    const HistoryOutcome opened = open_miniprogram_history_window(ctx, source);
    if (!opened.first) return {false, opened.second};
    const Element history = *opened.first;
    ForwardOutcome result;
    try {
        const std::optional<Element> list = loomwright::resolve_within(history.find(ctx.lists.MiniProgramList), 0.3);
        if (!list) {
            result = {false, QStringLiteral("素材会话[%1]无小程序记录").arg(source)};
        } else if (const auto items = list->children(Locator().with_control_type(ControlType::ListItem)); items.empty()) {
            result = {false, QStringLiteral("素材会话[%1]小程序列表为空").arg(source)};
        } else {
            const Rect r = items.front().rectangle();
            automation(ctx).right_click_at(r.right - 10, r.mid_point().y);
            std::optional<Element> forward = loomwright::resolve_within(history.find(ctx.menu_items.ForwardMenuItem), 0.2);
            if (!forward) forward = loomwright::resolve_within(ctx.window().find(ctx.menu_items.ForwardMenuItem), 0.2);
            if (!forward) {
                result = {false, QStringLiteral("未找到转发菜单项")};
            } else {
                forward->click();
                const auto [ok, reason] =
                    Tools::pick_and_send_in_session_picker(automation(ctx), target, PICKER_TIMEOUT_S, picker_trace(ctx));
                result = ok ? ForwardOutcome{true, QStringLiteral("转发成功")} : ForwardOutcome{false, reason};
            }
        }
    } catch (const std::exception& e) {
        result = {false, QString::fromUtf8(e.what())};
    }
    close_history_window(ctx, history);
    return result;
}

// The largest mini-program window of WeChat's that was not there before the attempt.
std::optional<MiniProgramWindow> page_window(AutoReplyContext& ctx, const Known& known) {
    const std::vector<MiniProgramWindow> open = Tools::miniprogram_windows(automation(ctx), known);
    if (open.empty()) return std::nullopt;
    // No sizes are compared here: that the front window is the largest rests on the order in which
    // miniprogram_windows lists them.
    return open.front();
}

bool wait_miniprogram_open(AutoReplyContext& ctx, const Known& known, double timeout_s) {
    const double deadline = ctx.clock.now() + std::max(timeout_s, 0.8);
    while (true) {
        try {
            if (const auto page = page_window(ctx, known))
                if (page->rect.width() >= PAGE_MIN_WIDTH && page->rect.height() >= PAGE_MIN_HEIGHT) return true;
        } catch (const std::exception& e) {
        }
        if (ctx.clock.now() >= deadline) return false;
        ctx.clock.sleep(0.1);
    }
}

// Opens the short link's record (else the newest record) of the source chat's history as a
// mini-program: a double click, a click, its invoke action, Enter, until a page shows.
ForwardOutcome open_miniprogram_from_history_first_item(AutoReplyContext& ctx, const QString& source,
                                                        const QString& short_link, const Known& known) {
    const HistoryOutcome opened = open_chat_history_window(ctx, source);
    if (!opened.first) return {false, opened.second};
    const Element history = *opened.first;
    ForwardOutcome result{false, QStringLiteral("点击聊天记录第一条后未打开小程序页面")};
    try {
        std::optional<Element> list = loomwright::resolve_within(history.find(ctx.lists.ChatHistoryList), 0.6);
        if (!list) list = loomwright::resolve_within(history.find(ctx.lists.ChatHistoryList), 0.6);
        if (!list) {
            close_history_window(ctx, history);
            return {false, QStringLiteral("聊天记录窗口未找到 ChatHistoryList")};
        }
        try {
            Tools::activate_chatHistoryList(*list);
        } catch (const std::exception& e) {
        }
        const std::vector<Element> items = list->children(Locator().with_control_type(ControlType::ListItem));
        if (items.empty()) {
            close_history_window(ctx, history);
            return {false, QStringLiteral("聊天记录列表为空")};
        }
        Element item = items.front();
        const QString link = short_link.trimmed();
        if (!link.isEmpty())
            for (const Element& candidate : items)
                if (candidate.name().trimmed().contains(link)) {
                    item = candidate;
                    break;
                }
        try {
            history.focus();
            item.focus();
        } catch (const std::exception& e) {
        }
        Point point;
        try {
            const Rect r = item.rectangle();
            const int w = std::max(1, r.width()), h = std::max(1, r.height());
            point = {r.left + static_cast<int>(0.5 * w), r.top + std::min(h - 4, static_cast<int>(0.5 * h) + 8)};
        } catch (const std::exception& e) {
            point = item.rectangle().mid_point();
        }
        const loomwright::Automation& a = automation(ctx);
        const std::pair<std::function<void()>, QString> tries[] = {
            {[&] { a.double_click_at(point.x, point.y); }, QStringLiteral("已通过双击目标记录项打开小程序页")},
            {[&] { a.click_at(point.x, point.y); }, QStringLiteral("已通过单击目标记录项打开小程序页")},
            {[&] { item.invoke(); }, QStringLiteral("已通过 invoke 打开小程序页")},
            {[&] { item.type_keys(QStringLiteral("{ENTER}")); }, QStringLiteral("已通过回车打开小程序页")},
        };
        for (const auto& [act, message] : tries) {
            try {
                act();
            } catch (const std::exception& e) {
                continue;
            }
            if (wait_miniprogram_open(ctx, known, PAGE_OPEN_TIMEOUT_S)) {
                result = {true, message};
                break;
            }
        }
    } catch (const std::exception& e) {
        result = {false, QString::fromUtf8(e.what())};
    }
    close_history_window(ctx, history);
    return result;
}

// The capsule's menu entry that forwards the page: exactly "转发给朋友", else the first that
// mentions 转发; in the page first, then in every other mini-program window of the attempt.
std::optional<Element> find_forward_entry(AutoReplyContext& ctx, const Element& page, const Known& known) {
    std::vector<Element> windows{page};
    for (const MiniProgramWindow& w : Tools::miniprogram_windows(automation(ctx), known))
        windows.push_back(automation(ctx).desktop().window_by_handle(w.handle));
    // An exact label returns at once, while a looser match is only remembered until all windows
    // have been searched. A 转发 button in the page therefore does not win over a 转发给朋友 entry in a
    // menu window listed after it.
    std::optional<Element> loose;
    for (const Element& window : windows) {
        for (ControlType type : {ControlType::Text, ControlType::Button, ControlType::MenuItem}) {
            for (const Element& node : window.find_all(Locator().with_control_type(type))) {
                if (!node.is_visible()) continue;
                const QString text = node.name().trimmed();
                if (text == FORWARD_ENTRY) return node;
                if (!loose && text.contains(QStringLiteral("转发"))) loose = node;
            }
        }
    }
    return loose;
}

bool any_page_left(AutoReplyContext& ctx, const Known& known) {
    try {
        return !Tools::miniprogram_windows(automation(ctx), known).empty();
    } catch (const std::exception& e) {
        return true;  // a failure to look counts as still open
    }
}

// Clicks the capsule's menu (or, without a capsule, the icons of the page's top-right corner)
// until the forward entry shows. Raises with the reason when it does not.
void click_capsule_menu(AutoReplyContext& ctx, const Element& page, const Rect& P,
                        const std::optional<Element>& anchor, const Known& known) {
    // Screen points to click, best guess first; the loop at the end stops at the first one that
    // brings up the forward entry.
    std::vector<Point> points;
    if (anchor) {
        const Rect A = anchor->rectangle();
        std::optional<Element> leftmost;
        for (const Element& d : anchor->find_all(Locator())) {
            const Rect r = d.rectangle();
            // Hidden and tiny elements (4 pixels or less either way) are no click targets, and one
            // of them could otherwise pass for the leftmost.
            if (!d.is_visible() || r.width() <= 4 || r.height() <= 4) continue;
            if (!leftmost || r.mid_point().x < leftmost->rectangle().mid_point().x) leftmost = d;
        }
        if (leftmost) points.push_back(leftmost->rectangle().mid_point());
        const int y = A.mid_point().y;
        // Fixed offsets back up the leftmost child and stay towards the capsule's left side. For a
        // capsule 90 wide they are 12, 18 and 27 pixels from its left edge; for one 60 wide the
        // minimums apply and give 12, 16 and 22.
        points.push_back({A.left + 12, y});
        points.push_back({A.left + std::max(16, static_cast<int>(0.2 * A.width())), y});
        points.push_back({A.left + std::max(22, static_cast<int>(0.3 * A.width())), y});
    } else {
        std::vector<Rect> icons;
        for (const Element& image : page.find_all(Locator().with_control_type(ControlType::Image))) {
            const Rect r = image.rectangle();
            // Keeps visible images 24 to 64 pixels on each side that start within 200 pixels of
            // the page's top and 320 of its right edge.
            if (image.is_visible() && r.width() >= 24 && r.width() <= 64 && r.height() >= 24 && r.height() <= 64 &&
                r.top <= P.top + 200 && r.left >= P.right - 320)
                icons.push_back(r);
        }
        std::stable_sort(icons.begin(), icons.end(), [](const Rect& a, const Rect& b) { return a.left < b.left; });
        const int n = static_cast<int>(icons.size());
        std::vector<int> order;
        // With the icons sorted left to right, the third from the right is tried first, then the
        // second, the fourth and the rightmost, then the rest from right to left. Five icons give
        // 2, 3, 1, 4, 0; two give 0, 1, as indexes outside the list are dropped.
        for (int i : {n - 3, n - 2, n - 4, n - 1})
            if (i >= 0 && i < n) order.push_back(i);
        for (int i = n - 1; i >= 0; --i)
            if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
        for (int i : order) points.push_back(icons[i].mid_point());
    }
    // Reached only without a capsule, because a capsule contributes at least its three fixed
    // points.
    if (points.empty()) throw std::runtime_error(NO_MENU_ICON.toStdString());
    std::vector<Point> tried;
    for (const Point& p : points) {
        // The centre of the leftmost child may coincide with a fixed offset; the same spot is
        // clicked once.
        if (std::find(tried.begin(), tried.end(), p) != tried.end()) continue;
        tried.push_back(p);
        automation(ctx).click_at(p.x, p.y);
        ctx.clock.sleep(0.35);
        // The entry itself is not handed back: forward_current_page_to_friend looks it up again.
        if (find_forward_entry(ctx, page, known)) return;
        // Once the page is gone, the remaining points would hit whatever lies beneath it, so the
        // loop stops with an error.
        if (!any_page_left(ctx, known)) throw std::runtime_error("点击后小程序窗口消失，疑似误触缩小/关闭");
    }
    throw std::runtime_error("点击菜单图标后仍未弹出菜单");
}

// Forwards the open mini-program page through its capsule menu's "转发给朋友".
ForwardOutcome forward_current_page_to_friend(AutoReplyContext& ctx, const QString& target, const Known& known) {
    try {
        const std::optional<MiniProgramWindow> window = page_window(ctx, known);
        if (!window) return {false, QStringLiteral("未找到小程序页面窗口")};
        const Element page = automation(ctx).desktop().window_by_handle(window->handle);
        const Rect P = window->rect;
        std::optional<Element> anchor;
        for (const Element& c : page.find_all(Locator().with_automation_id(QStringLiteral("capsule")))) {
            const Rect r = c.rectangle();
            if (!c.is_visible() || r.top > P.top + 160 || r.left < P.right - 300) continue;
            if (!anchor || r.left < anchor->rectangle().left) anchor = c;
        }
        try {
            click_capsule_menu(ctx, page, P, anchor, known);
        } catch (const std::exception& e) {
            return {false, QStringLiteral("点击胶囊菜单失败: ") + QString::fromUtf8(e.what())};
        }
        if (!any_page_left(ctx, known)) return {false, QStringLiteral("点击菜单后小程序窗口消失，疑似误触关闭")};
        ctx.clock.sleep(0.2);
        std::optional<Element> entry;
        const double deadline = ctx.clock.now() + 2.2;
        while (!(entry = find_forward_entry(ctx, page, known)) && ctx.clock.now() < deadline) ctx.clock.sleep(0.1);
        if (!entry) return {false, QStringLiteral("未找到“转发给朋友”入口")};
        try {
            entry->click();
        } catch (const std::exception& e) {
            const Point c = entry->rectangle().mid_point();
            automation(ctx).click_at(c.x, c.y);
        }
        ctx.clock.sleep(0.3);
        const auto [ok, reason] =
            Tools::pick_and_send_in_session_picker(automation(ctx), target, PICKER_TIMEOUT_S, picker_trace(ctx));
        if (!ok) return {false, reason};
        const auto [closed, why] = Tools::close_active_miniprogram_window(automation(ctx), CLOSE_TIMEOUT_S, known);
        if (!closed) ctx.log(SHORTLINK_KEY, QStringLiteral("发送后关闭小程序失败: ") + why);
        return {true, QStringLiteral("页面内转发成功")};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

// Waits (at most the prepare delay) until the material chat's newest rows show the link as a
// card: WeChat shows a short link as plain text until it has resolved it, and a plain-text row
// opens nothing.
void wait_shortlink_record_ready(AutoReplyContext& ctx, const QString& short_link) {
    const double deadline = ctx.clock.now() + std::max(ctx.args.mini_shortlink_prepare_delay, 1.0);
    const QString link = short_link.trimmed();
    while (ctx.clock.now() < deadline) {
        try {
            if (const auto list = loomwright::resolve_within(ctx.window().find(ctx.lists.FriendChatList), 0.1)) {
                const std::vector<Element> items = list->children(Locator().with_control_type(ControlType::ListItem));
                const int from = std::max(0, static_cast<int>(items.size()) - 8);
                for (int i = static_cast<int>(items.size()) - 1; i >= from; --i) {
                    const QString text = items[i].name().trimmed();
                    if (items[i].class_name() == PLAIN_TEXT_ROW) continue;
                    if ((!link.isEmpty() && text.contains(link)) || text.contains(QStringLiteral("#小程序://"))) return;
                }
            }
        } catch (const std::exception& e) {
        }
        ctx.clock.sleep(0.2);
    }
}

// The answered chat open again after a flow took WeChat to the material chat.
void return_to_chat(AutoReplyContext& ctx, const QString& target) {
    const auto [ok, reason] = _open_chat_strict(ctx, target);
    // A failed return is logged and does not change the outcome of the forward.
    if (!ok) ctx.log(QStringLiteral("回到会话失败"), QStringLiteral("%1 -> %2").arg(target, reason));
}

// A mini-program window this attempt opened is not left behind when it failed.
void close_attempt_windows(AutoReplyContext& ctx, const Known& known) {
    try {
        if (Tools::miniprogram_windows(automation(ctx), known).empty()) return;
        const auto [ok, reason] = Tools::close_active_miniprogram_window(automation(ctx), CLOSE_TIMEOUT_S, known);
        if (!ok) ctx.log(SHORTLINK_KEY, QStringLiteral("失败后关闭小程序失败: ") + reason);
    } catch (const std::exception& e) {
    }
}

ForwardOutcome shortlink_flow(AutoReplyContext& ctx, const QString& target, const QString& short_link,
                              const QString& source, const Known& known) {
    if (const auto [ok, reason] = _open_chat_strict(ctx, source); !ok)
        return {false, QStringLiteral("打开素材会话失败: ") + reason};
    if (const auto [ok, reason] = send_plain_in_current_chat(ctx, short_link); !ok)
        return {false, QStringLiteral("发送短链失败: ") + reason};
    wait_shortlink_record_ready(ctx, short_link);
    if (const auto [ok, reason] = open_miniprogram_from_history_first_item(ctx, source, short_link, known); !ok)
        return {false, QStringLiteral("打开短链失败: ") + reason};
    ForwardOutcome page = forward_current_page_to_friend(ctx, target, known);
    if (!page.first && page.second.contains(NO_MENU_ICON)) {
        ctx.log(SHORTLINK_KEY, QStringLiteral("首次未进入小程序页，重试点击聊天记录第一条"));
        const auto [ok, reason] = open_miniprogram_from_history_first_item(ctx, source, short_link, known);
        if (ok) page = forward_current_page_to_friend(ctx, target, known);
        else page.second = page.second + QStringLiteral("；重试点击失败: ") + reason;
    }
    if (page.first) return page;
    ctx.log(SHORTLINK_KEY, QStringLiteral("页面内转发失败，回退聊天记录转发: ") + page.second);
    const ForwardOutcome fallback = forward_newest_card(ctx, source, target);
    if (!fallback.first) return fallback;
    try {
        const auto [ok, reason] = Tools::close_active_miniprogram_window(automation(ctx), CLOSE_TIMEOUT_S, known);
        if (!ok) ctx.log(SHORTLINK_KEY, QStringLiteral("回退转发后关闭小程序失败: ") + reason);
    } catch (const std::exception& e) {
        ctx.log(SHORTLINK_KEY, QStringLiteral("回退转发后关闭小程序异常: ") + QString::fromUtf8(e.what()));
    }
    return {true, QStringLiteral("素材会话[%1] -> %2").arg(source, target)};
}

}  // namespace

ForwardOutcome prepare_and_forward_miniprogram_from_shortlink(AutoReplyContext& ctx, const QString& target_friend,
                                                              const QString& short_link, const QString& source_chat) {
    ForwardOutcome result;
    Known known;
    try {
        known = Tools::miniprogram_window_handles(automation(ctx));
        result = shortlink_flow(ctx, target_friend, short_link, source_chat, known);
    } catch (const std::exception& e) {
        result = {false, QString::fromUtf8(e.what())};
    }
    if (!result.first) close_attempt_windows(ctx, known);
    return_to_chat(ctx, target_friend);
    return result;
}

ForwardOutcome forward_latest_miniprogram(AutoReplyContext& ctx, const QString& source_chat,
                                          const QString& target_friend) {
    ForwardOutcome result;
    try {
        result = forward_newest_card(ctx, source_chat, target_friend);
    } catch (const std::exception& e) {
        result = {false, QString::fromUtf8(e.what())};
    }
    return_to_chat(ctx, target_friend);
    return result;
}

// For a caller still holding a runtime id from before the chat was reopened: the row is followed
// by means of the rows in before and its current id returned. If it cannot be followed, the old id
// comes back unchanged, so getting rid back does not prove that the row was found.
RuntimeId refind_after_reopen(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                              const QString& text, const std::vector<PeerPair>& before) {
    const std::optional<RuntimeId> fresh = follow_queued_rows_after_reopen(ctx, session, before, PeerPair{rid, text});
    return fresh ? *fresh : rid;
}

}  // namespace skiffhand::auto_reply
