#pragma once
// The per-session queues of messages waiting for an answer, how they are filled (sweeping the open
// chat, capturing a chat entered because the session list marked it unread), the message-type
// filters, and the small operations on the open chat's baseline and the session badge.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace skiffhand::auto_reply {

// ---- message types ----
bool should_auto_reply_text(const QString& text);
bool is_friend_accept_system_text(const QString& text);
bool is_greeting_divider_text(const QString& text);
bool should_attempt_quote_text(const QString& text);

// ---- queues ----
int enqueue_active_pending(AutoReplyContext& ctx, const QString& session, const std::vector<PeerPair>& items,
                           const QString& source = QStringLiteral("当前会话"));
std::optional<PeerPair> pop_active_pending(AutoReplyContext& ctx, const QString& session);
int enqueue_unread_pending(AutoReplyContext& ctx, const QString& session, const std::vector<PeerPair>& items,
                           const QString& source = QStringLiteral("未读"));
std::optional<PeerPair> pop_unread_pending(AutoReplyContext& ctx, const QString& session);
// A taken message put back at the head of the open chat's queue: its answer could not go out
// (the desktop locked during the send).
void return_active_pending(AutoReplyContext& ctx, const QString& session, const PeerPair& item);
int active_pending_size(const AutoReplyContext& ctx, const QString& session);
int unread_pending_size(const AutoReplyContext& ctx, const QString& session);

// ---- what a capture saw since the last switch into the session ----
void reset_unread_capture_session(AutoReplyContext& ctx, const QString& session);
void remember_unread_session_item(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                                  const QString& text);
bool has_unread_session_item(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                             const QString& text);

// ---- reading the open chat into the queues ----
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

struct SweepResult {
    std::optional<QString> name;  // the open chat's title; absent when it could not be read
    int added = 0;
};
SweepResult sweep_current_chat_pending(AutoReplyContext& ctx, std::optional<double> now_ts = std::nullopt,
                                       const std::optional<QString>& expected_friend = std::nullopt,
                                       const QString& source = QStringLiteral("当前会话补扫"),
                                       bool enqueue_to_active = true,
                                       bool remember_seen_when_not_enqueued = true);

// ---- small operations on the open chat ----
// (title, runtime id of the last list item); each absent when it cannot be read.
std::pair<std::optional<QString>, std::optional<RuntimeId>> snapshot_current_chat_runtime(AutoReplyContext& ctx);
void refresh_active_chat_baseline(AutoReplyContext& ctx, const QString& session, const QString& source);
void refresh_current_session_badge(AutoReplyContext& ctx, const QString& session);
int mark_current_chat_visible_as_seen(AutoReplyContext& ctx, const QString& session,
                                      const QString& source = QStringLiteral("基线"),
                                      const std::optional<RuntimeId>& upto_runtime_id = std::nullopt);

// Every message of the other party the open chat `session` shows, oldest first (own messages
// between them do not stop the walk); empty when another chat is open or on a UI error.
std::vector<PeerPair> visible_peer_rows(AutoReplyContext& ctx, const QString& session);
// How the other party's rows a chat shows after it was opened again (their texts, oldest first)
// line up with the rows noted when the robot left it (`before`, oldest first).
struct ReopenAlignment {
    std::vector<int> noted;  // per shown row: the index in `before` of the row it is, or -1
    std::vector<bool> old;   // per shown row: there before the chat was left
    bool in_place = false;   // the newest noted rows were found together, with only new rows below
};
// In place, every row above the new ones is old. Otherwise only the shown rows that follow the
// noted ones in their order, from the first one found, are old: the first that does not and all
// below it may have come meanwhile (and rows above the first match are not taken for old either).
ReopenAlignment align_reopened_rows(const std::vector<QString>& shown, const std::vector<QString>& before);
// After the robot left `session` and opened it again, WeChat shows its rows under new runtime
// ids. The rows that were there before (`before`, as visible_peer_rows read them; old as
// align_reopened_rows tells) are recorded as seen under their new ids, so that only messages that
// came meanwhile are new to the sweeps; the chat's baseline moves to its last row. Returns how
// many rows were carried over.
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
