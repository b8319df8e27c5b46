#include "skiffhand/auto_reply_unread/chat_rows.h"

#include "common/clock.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/reply_store/reply_keys.h"

namespace skiffhand::auto_reply {

namespace rs = reply_store;
using loomwright::Element;
using loomwright::Locator;
using loomwright::platform::ControlType;

std::optional<QString> read_current_chat_title(AutoReplyContext& ctx) {
    const std::optional<Element> title = loomwright::resolve_within(ctx.window().find(ctx.texts.CurrentChatText), 0.1);
    if (!title) return std::nullopt;
    return title->name().trimmed();
}

std::optional<QString> get_current_chat_name(AutoReplyContext& ctx) {
    try {
        std::optional<QString> name = read_current_chat_title(ctx);
        if (!name || name->isEmpty()) return std::nullopt;
        return name;
    } catch (const tallowmere::KeyboardInterrupt& e) {
        ctx.log(QStringLiteral("读取当前会话中断"), QString::fromUtf8(e.what()));
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_auto_reply_group_chat(AutoReplyContext& ctx, const QString& name) {
    try {
        if (!name.isEmpty()) {
            const std::optional<QString> title = read_current_chat_title(ctx);
            if (title.value_or(QString()) != name.trimmed()) return false;
        }
        // The member count sits in the title's own line and is laid out with it: once the title
        // reads the chat's name the label is there or it is not, and waiting for it is waiting
        // for nothing (a wait that every look at a friend's chat paid in full).
        return ctx.window().find(ctx.texts.GroupLabelText).exists(0.0);
    } catch (const std::exception& e) {
        return false;
    }
}

Locator list_items() { return Locator().with_control_type(ControlType::ListItem); }

std::optional<Element> message_list(AutoReplyContext& ctx) {
    return loomwright::resolve_within(ctx.window().find(ctx.lists.FriendChatList), ROW_EXISTS_S);
}

ChatRows read_rows(AutoReplyContext& ctx) {
    ChatRows out;
    // The list, its rows and what each row shows (for whose bubble it is), in one lookup.
    out.list = loomwright::resolve_within(ctx.window().find(ctx.lists.FriendChatList.reading_subtree()), ROW_EXISTS_S);
    if (out.list) out.rows = out.list->children_as_read(list_items());
    return out;
}

// The session's item in the session list, by its automation id, else by the first line of its text.
std::optional<Element> find_session_item(const Element& list, const QString& session) {
    const QString wanted_id = QStringLiteral("session_item_") + session;
    const std::vector<Element> items = list.children(list_items());
    for (const Element& item : items)
        if (item.automation_id() == wanted_id) return item;
    for (const Element& item : items)
        if (item.name().split('\n').value(0).trimmed() == session) return item;
    return std::nullopt;
}


void refresh_active_chat_baseline(AutoReplyContext& ctx, const QString& session) {
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title || *title != session) return;
        const std::vector<Element> rows = read_rows(ctx).rows;
        if (rows.empty()) return;
        const Element& last = rows.back();
        ctx.active_last.insert(session, {last.runtime_id(), build_item_signature(last), extract_item_text(last)});
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("会话基线异常"), QStringLiteral("%1 -> %2").arg(session, QString::fromUtf8(e.what())));
    }
}

std::vector<PeerPair> visible_peer_rows(AutoReplyContext& ctx, const QString& session) {
    std::vector<PeerPair> out;
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title || *title != session) return out;
        const ChatRows shown = read_rows(ctx);
        const std::vector<Element>& rows = shown.rows;
        if (rows.empty()) return out;
        const MessageListPass pass(ctx, *shown.list);
        for (const Element& row : rows) {
            const RuntimeId rid = row.runtime_id();
            if (rid.empty()) continue;
            const auto [peer, text] = is_peer_message_item(ctx, session, row);
            if (peer) out.emplace_back(rid, text);
        }
    } catch (const std::exception& e) {
        out.clear();
    }
    return out;
}

void reset_unread_capture_session(AutoReplyContext& ctx, const QString& session) {
    ctx.unread_session_seen.remove(session);
}

void remember_unread_session_item(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                                  const QString& text) {
    AutoReplyContext::CaptureSession& seen = ctx.unread_session_seen[session];
    if (!rid.empty()) {
        seen.rows.emplace(rid, normalize_msg_text(text));
        return;
    }
    const QString key = rs::build_pending_text_key(text);
    if (!key.isEmpty()) seen.keys.insert(key);
}

bool has_unread_session_item(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                             const QString& text) {
    const auto it = ctx.unread_session_seen.constFind(session);
    if (it == ctx.unread_session_seen.constEnd()) return false;
    if (!rid.empty()) return it->rows.count({rid, normalize_msg_text(text)}) > 0;
    const QString key = rs::build_pending_text_key(text);
    return !key.isEmpty() && it->keys.contains(key);
}

}  // namespace skiffhand::auto_reply
