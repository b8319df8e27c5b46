#include "skiffhand/auto_reply_unread/open_chat.h"

#include "common/clock.h"
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/chat_reopen.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/unread_scan.h"

namespace skiffhand::auto_reply {

namespace {

using loomwright::Element;
using loomwright::Locator;
using loomwright::platform::ControlType;

const QString FILE_HELPER = QStringLiteral("文件传输助手");
const QString SEARCH_CELL = QStringLiteral("mmui::SearchContentCellView");

// The search result to click for `name`, or none: only an exact match.
std::optional<Element> exact_search_result(const std::vector<Element>& items, const QString& name) {
    auto readable = [](const Element& item, auto&& test) {
        try {
            return test(item);
        } catch (const std::exception& e) {
            return false;  // an item that cannot be read is passed over
        }
    };
    for (const Element& item : items)
        if (readable(item, [&](const Element& i) {
                return i.automation_id() == QStringLiteral("search_item_") + name && i.class_name() == SEARCH_CELL;
            }))
            return item;
    for (const Element& item : items)
        if (readable(item, [&](const Element& i) { return i.class_name() == SEARCH_CELL && i.name() == name; }))
            return item;
    if (name == FILE_HELPER) {
        for (std::size_t i = 1; i < items.size(); ++i)
            if (readable(items[i], [&](const Element& item) {
                    return item.class_name() == QStringLiteral("mmui::XTableCell") && item.name() == name &&
                           items[i - 1].name() == QStringLiteral("功能");
                }))
                return items[i];
    }
    return std::nullopt;
}

OpenOutcome navigate_to_chat(AutoReplyContext& ctx, const QString& name, int* unread_shown) {
    try {
        const Element& window = ctx.window();
        const Locator titled = ctx.texts.CurrentChatText.with_title(name);
        // On the chat page the chat is either open already or, when its item is in sight in the
        // session list, one click away; neither needs a wait.
        if (window.find(titled).exists(0.0)) return {true, QStringLiteral("already-in-chat")};
        // Its unread line is read in the same lookup, right before the click.
        bool chat_page = false;
        if (const std::optional<Element> item = session_item_in_sight(ctx, name, &chat_page)) {
            if (unread_shown) *unread_shown = counted_unread(*item);
            ctx.session_item_text_at_open.insert(name, {item->name(), ctx.clock.now()});
            item->click();
            if (window.find(titled).exists(0.8)) return {true, QStringLiteral("opened")};
        }

        // Another page showing: the chats button brings the chat page back, which may show the
        // chat a moment later. On the chat page that click and that wait would change nothing.
        if (!chat_page) {
            const Element chats = window.find(ctx.side_bar.Chats);
            if (chats.exists(0.2)) chats.click();
            if (window.find(titled).exists(0.3)) return {true, QStringLiteral("already-in-chat")};
        }

        std::optional<Element> search = loomwright::resolve_within(window.find(ctx.edits.SearchEdit), 0.3);
        if (!search) {
            const std::vector<Element> all = window.find_all(ctx.edits.SearchEdit);
            if (!all.empty()) search = all.front();
        }
        if (!search) return {false, QStringLiteral("未找到顶部搜索框")};
        search->click();
        try {
            search->type_keys(QStringLiteral("^a{BACKSPACE}"), 0.0, false);
        } catch (const std::exception& e) {
        }
        search->set_text(name);
        ctx.clock.sleep(0.6);

        const std::optional<Element> results = loomwright::resolve_within(window.find(ctx.lists.SearchResult), 0.5);
        if (!results) return {false, QStringLiteral("未出现搜索结果列表")};
        const std::vector<Element> items =
            results->children(Locator().with_control_type(ControlType::ListItem));
        if (items.empty()) return {false, QStringLiteral("搜索结果为空")};
        const std::optional<Element> target = exact_search_result(items, name);
        if (!target) return {false, QStringLiteral("搜索结果未命中精确会话[%1]").arg(name)};
        target->click();
        if (window.find(titled).exists(0.8)) return {true, QStringLiteral("opened")};
        return {false, QStringLiteral("点击后未进入会话[%1]").arg(name)};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

}  // namespace

OpenOutcome _open_chat_strict(AutoReplyContext& ctx, const QString& name, int* unread_shown) {
    // Leaving a chat whose messages still wait: WeChat re-creates its rows when it is opened
    // again, so the rows it shows now are noted to find the waiting ones (and the old ones) again.
    std::optional<QString> left;
    std::vector<PeerPair> left_rows;
    if (ctx.queues.others_queued(name)) {
        left = read_current_chat_title(ctx);
        if (left && *left != name && ctx.queues.has_queued(*left)) left_rows = visible_peer_rows(ctx, *left);
    }
    const OpenOutcome out = navigate_to_chat(ctx, name, unread_shown);
    if (!out.first) return out;
    const auto noted = ctx.rows_when_left.find(name);
    if (out.second == QStringLiteral("opened")) {
        if (left && !left_rows.empty()) ctx.rows_when_left.insert(*left, left_rows);
        if (noted != ctx.rows_when_left.end()) {
            const std::vector<PeerPair> before = noted.value();
            ctx.rows_when_left.erase(noted);
            if (ctx.queues.has_queued(name)) follow_queued_rows_after_reopen(ctx, name, before);
        }
    } else if (noted != ctx.rows_when_left.end()) {
        ctx.rows_when_left.erase(noted);
    }
    return out;
}

}  // namespace skiffhand::auto_reply
