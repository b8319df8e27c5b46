#pragma once
// A chat opened again: WeChat shows its rows under new runtime ids. The rows that were there
// before are carried over as seen, and the messages waiting in its queues follow their rows.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <vector>

namespace skiffhand::auto_reply {

// After the robot left `session` and opened it again, the rows that were there before (`before`,
// as visible_peer_rows read them; old as align_reopened_rows tells) are recorded as seen under
// their new ids, so that only messages that came meanwhile are new to the sweeps; the chat's
// baseline moves to its last row. Returns how many rows were carried over.
int carry_seen_across_reopen(AutoReplyContext& ctx, const QString& session, const std::vector<PeerPair>& before);
// The same reopen seen from the queues: the old rows are carried over as above, and every
// message waiting in the session's queues follows its row to its new runtime id (the noted row it
// was, else the newest old row of its text); a message whose row is no longer shown keeps its old
// id and is logged. `taken`, a message already taken from the queues, is matched first: its new
// id is returned (absent when the chat could not be read, or when no row matched).
std::optional<RuntimeId> follow_queued_rows_after_reopen(AutoReplyContext& ctx, const QString& session,
                                                         const std::vector<PeerPair>& before,
                                                         const std::optional<PeerPair>& taken = std::nullopt);

}  // namespace skiffhand::auto_reply
