#pragma once
// Entering a chat the session list marked unread: its newest messages of the other party are
// captured into the unread queue, history left out; the estimate of how many are new after the
// switch; and the owner's recent message there starting a human takeover.
#include "loomwright/utils.h"
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <vector>

namespace skiffhand::auto_reply {

// Chats another robot (the timed send) opened while they had unread messages: WeChat no longer
// marks them, so they are added to `unread` with the count handed over (added to what the chat's
// mark counts: those came after it was opened), in every cycle until the robot's entry into the chat has read
// them (ctx.handed_unread). Handed-over entries older than a day, and chats the robot does not
// answer, are dropped.
void take_unread_handovers(AutoReplyContext& ctx, loomwright::NewMessages& unread);


std::vector<PeerPair> trim_pairs_after_recent_self_anchor(AutoReplyContext& ctx, const QString& session,
                                                          std::vector<PeerPair> pairs, const QString& source);
// newest_unread: how many of the newest messages the session list counted as unread (absent: the
// unread_num); within them an earlier answer of the same text does not make a message history.
int capture_current_chat_to_unread_pending(AutoReplyContext& ctx, const QString& session, int unread_num,
                                           const QString& source, bool after_entry_only = false,
                                           std::optional<int> newest_unread = std::nullopt);
int get_post_switch_candidate_count(AutoReplyContext& ctx, const QString& session, int unread_num);
// Right after `session` was opened for its unread messages and they were queued (or, with
// `queued_before`, opened for messages queued on an earlier visit): when the owner wrote there
// within --takeover-minutes (from the phone, say, while the chat was not open here), the human
// takeover starts; what came below the owner's message stays queued for its end. A queue from an
// earlier visit loses what the owner has written below since, also when that was longer ago.
void take_over_on_entry(AutoReplyContext& ctx, const QString& session, bool queued_before = false);

}  // namespace skiffhand::auto_reply
