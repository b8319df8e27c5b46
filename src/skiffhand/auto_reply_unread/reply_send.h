#pragma once
// Sending answers into the open chat: a quote of the message answered, pasted and sent; the plain
// paste-and-send; the send button or Alt+S.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <utility>

namespace skiffhand::auto_reply {

using SendOutcome = std::pair<bool, QString>;  // (ok, reason)

SendOutcome quote_and_send_in_current_chat(AutoReplyContext& ctx, const QString& chat_name,
                                           const QString& reply, const RuntimeId& target_runtime_id);
SendOutcome send_plain_in_current_chat(AutoReplyContext& ctx, const QString& text);
// Presses the send button (Alt+S into the focused input box when there is none) and waits for
// the sent `text` to show as the account's own bubble at the bottom of the chat; a send that
// does not show is a failure. source names the caller in the step trace: "引用发送" or "普通发送".
SendOutcome commit_send_in_current_chat(AutoReplyContext& ctx, const QString& source, const QString& text);
SendOutcome click_send_button_in_current_chat(AutoReplyContext& ctx);

// Answers one message of the open chat with a quoted reply; true when it was sent. On success the
// text is remembered as self-sent and the chat's baseline moves past the new bubble.
bool send_reply(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                const RuntimeId& target_runtime_id);
// send_reply and, when it was sent, `message` recorded as answered, as one step: a stop asked in
// between is taken after both, so a restart never answers it again.
bool send_reply_and_mark_replied(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                                 const RuntimeId& target_runtime_id, const QString& message);

}  // namespace skiffhand::auto_reply
