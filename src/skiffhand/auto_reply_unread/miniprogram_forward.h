#pragma once
// Answering a keyword with a mini-program card: the newest card of a material chat's history
// forwarded to the chat being answered, or a short link posted into the material chat first,
// opened as a mini-program and forwarded from its page. Both end with the answered chat open
// again, its waiting messages pointing at the rows WeChat re-created for it.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <utility>

namespace skiffhand::auto_reply {

using ForwardOutcome = std::pair<bool, QString>;  // (ok, reason)

// The short link is posted into `source_chat`, opened from its history and forwarded from the
// mini-program's page; when that fails, the newest card of the source chat's history is forwarded.
ForwardOutcome prepare_and_forward_miniprogram_from_shortlink(AutoReplyContext& ctx, const QString& target_friend,
                                                              const QString& short_link, const QString& source_chat);
// The newest mini-program card of `source_chat`'s history, forwarded to `target_friend`.
ForwardOutcome forward_latest_miniprogram(AutoReplyContext& ctx, const QString& source_chat,
                                          const QString& target_friend);

// After a flow reopened the chat, WeChat has re-created its rows: the runtime id of the message
// being answered (and of those waiting in the session's queues) as the rows show them now,
// matched by text from the newest back (the old id when no row matches); the rows that were
// there before the flow (`before`, read with visible_peer_rows) stay seen, so that only messages
// that came meanwhile are new.
RuntimeId refind_after_reopen(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                              const QString& text, const std::vector<PeerPair>& before);

}  // namespace skiffhand::auto_reply
