#pragma once
// Sending answers into the open chat: a quote of the message answered, pasted and sent; the plain
// paste-and-send; the send button or Alt+S.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace skiffhand::auto_reply {

using SendOutcome = std::pair<bool, QString>;  // (ok, reason)

// `message` (the text of the message answered, when known) tells the target row from another one
// that WeChat gave its runtime id, and finds it again when its row was re-created. A target out of
// view is scrolled back into it; one that cannot be found again (though still in the chat) is
// answered without the quote: the outcome is then ok, and is_unquoted_send tells it; so is a reply
// whose bubble showed without the quote. A reply longer than the box holds goes in parts (see
// split_reply_for_input_box): the first quotes the message, the others follow it unquoted.
SendOutcome quote_and_send_in_current_chat(AutoReplyContext& ctx, const QString& chat_name,
                                           const QString& reply, const RuntimeId& target_runtime_id,
                                           const QString& message = {});
bool is_unquoted_send(const SendOutcome& outcome);
// Whether a failed send's reason says nothing went out (see AutoReplyContext::last_send_retryable).
bool is_retryable_send_failure(const QString& reason);
// Whether a failed send's reason says another program's window was in front of WeChat (over the
// message, its menu, or holding the keyboard): nothing was done in the chat; the message waits
// for WeChat to be in front again.
bool is_covered_send_failure(const QString& reason);
// Whether a shown window of another program lies in front of WeChat's main window, over part of it.
bool another_window_over_wechat(const AutoReplyContext& ctx);
// How many characters (code points) WeChat's input box holds; a longer paste is cut.
inline constexpr int INPUT_BOX_CHAR_LIMIT = 2000;
// A reply cut into parts the box holds, each at most `limit` characters, cut after a line break,
// else after the end of a sentence, else after a comma or a space, where one lies in the second
// half of the part; else at the limit. A reply that fits is its own single part.
QStringList split_reply_for_input_box(const QString& reply, int limit = INPUT_BOX_CHAR_LIMIT);
SendOutcome send_plain_in_current_chat(AutoReplyContext& ctx, const QString& text);
// Presses the send button (Alt+S into the focused input box when there is none) and waits for
// the sent `text` to show as the account's own bubble at the bottom of the chat; a send that
// does not show is a failure. source names the caller in the step trace: "引用发送" or "普通发送".
// `quoted`, when given, is set to whether the bubble that showed carries a quote.
SendOutcome commit_send_in_current_chat(AutoReplyContext& ctx, const QString& source, const QString& text,
                                        bool* quoted = nullptr);
SendOutcome click_send_button_in_current_chat(AutoReplyContext& ctx);

// Answers one message of the open chat with a quoted reply; true when it was sent. On success the
// text is remembered as self-sent and the chat's baseline moves past the new bubble.
// A reply sent without the quote logs "无引用回复" with the reason and the message.
bool send_reply(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                const RuntimeId& target_runtime_id, const QString& message = {});
// send_reply and, when it was sent, `message` recorded as answered, as one step: a stop asked in
// between is taken after both, so a restart never answers it again.
bool send_reply_and_mark_replied(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                                 const RuntimeId& target_runtime_id, const QString& message);

// The console's 回复记录 lines for an answer that is not a text reply (a mini-program card, a
// short link): what the customer got, its source, quoted or not; or why it got nothing.
void log_reply_record(AutoReplyContext& ctx, const QString& chat_name, const QString& message, const QString& reply,
                      const QString& source, bool quoted);
void log_unanswered_record(AutoReplyContext& ctx, const QString& chat_name, const QString& message,
                           const QString& reason);

}  // namespace skiffhand::auto_reply
