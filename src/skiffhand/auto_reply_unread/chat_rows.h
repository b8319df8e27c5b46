#pragma once
// The open chat as the steps read it: its title (which chat is open, whether it is a group chat),
// its message list and rows, and what the captures of one visit saw. A row's own reads and the
// keys it is remembered under as seen are chat_items'.
#include "loomwright/element/element.h"
#include "loomwright/element/locator.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <vector>

namespace skiffhand::auto_reply {

// How long a lookup of the open chat's parts waits.
inline constexpr double ROW_EXISTS_S = 0.1;

// The open chat's trimmed title; absent when the title element does not exist within 0.1 s. UI
// errors go to the caller.
std::optional<QString> read_current_chat_title(AutoReplyContext& ctx);

// The open chat's name, absent when it is missing, empty or unreadable; an interrupt while reading
// is logged ("读取当前会话中断") and gives absent.
std::optional<QString> get_current_chat_name(AutoReplyContext& ctx);

// True when the open chat (the named one, when a name is given) shows WeChat's group-only title
// element; false on any UI error.
bool is_auto_reply_group_chat(AutoReplyContext& ctx, const QString& name = {});

loomwright::Locator list_items();
// The open chat's message list; absent when it does not show within ROW_EXISTS_S.
std::optional<loomwright::Element> message_list(AutoReplyContext& ctx);
struct ChatRows {
    std::optional<loomwright::Element> list;
    std::vector<loomwright::Element> rows;  // empty without a list
};
ChatRows read_rows(AutoReplyContext& ctx);

// The session's item in the session list, by its automation id, else by the first line of its text.
std::optional<loomwright::Element> find_session_item(const loomwright::Element& list, const QString& session);

// The open chat `session`'s baseline (ChatBaseline) moved to its last row.
void refresh_active_chat_baseline(AutoReplyContext& ctx, const QString& session);

// Every message of the other party the open chat `session` shows, oldest first (own messages
// between them do not stop the walk); empty when another chat is open or on a UI error.
std::vector<PeerPair> visible_peer_rows(AutoReplyContext& ctx, const QString& session);

// What the captures saw since the last switch into the session.
void reset_unread_capture_session(AutoReplyContext& ctx, const QString& session);
void remember_unread_session_item(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                                  const QString& text);
bool has_unread_session_item(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                             const QString& text);

}  // namespace skiffhand::auto_reply
