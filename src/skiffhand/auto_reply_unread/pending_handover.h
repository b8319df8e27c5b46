#pragma once
// The messages still waiting in the queues when a run ends, kept for the next run. Entering a
// chat takes away its unread mark, and the robot's answer to the first of its messages lands below
// the others: once the run ends (the console's stop, a SIGTERM, a newer instance) nothing in WeChat
// tells the next run that they were never answered. The record follows the queues as they change
// (a killed run leaves it as it was at the last change, never torn: it is replaced whole) in
// `auto_reply_pending.json` beside the recent-reply file:
//
//   {"<chat>": [{"rid": [42, 7, 4, 47], "text": "...", "above": "...", "below": "...",
//                "queued_at": 1767400000.0}, ...], ...}
//
// chats in queue order, messages oldest first; `above`/`below` are the texts of the rows around the
// message when it was read ("" when unknown), `queued_at` when this robot first queued it. The
// message being answered stays in it (first of its chat) until the queues change again: a run
// killed while the reply was made leaves it for the next; one killed once it went out leaves it
// answered in the reply memory and quoted in the chat, and the next run leaves it out.
//
// The next run takes the record up at its start, before its first cycle: every message not
// answered since it was queued (by any run, after the reply memory) goes back into its chat's
// unread queue, and those chats are served before the others. When such a chat is first opened
// again, its rows are looked at: a message the account has answered by quoting it, or below which
// the owner wrote by hand (from the phone, while the robot was stopped), is left out.
#include "skiffhand/auto_reply_unread/context.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

// <folder of the recent-reply file>/auto_reply_pending.json.
QString resolve_pending_handover_file(const QString& recent_reply_file);

// Records taken older than this are dropped (each with its log line): a day-old question is
// answered by a person, not by the robot's next start.
inline constexpr double PENDING_HANDOVER_MAX_AGE_S = 86400.0;

// For the life of one run of the polling loop: takes the record up when made, then keeps it in
// step with the queues; at the end (whatever way the run ends) writes it a last time and stops
// following them.
class PendingHandover {
public:
    explicit PendingHandover(AutoReplyContext& ctx);
    ~PendingHandover();
    PendingHandover(const PendingHandover&) = delete;
    PendingHandover& operator=(const PendingHandover&) = delete;

    // Writes the record when what is queued differs from what it holds; false when a write failed
    // (logged once until a write succeeds again).
    bool save();

private:
    void take_up();

    AutoReplyContext& ctx_;
    QString path_;
    QByteArray written_;                 // the file's content as last written or read
    QHash<QString, double> queued_at_;   // queue key -> when first queued
    // The message taken to be answered, kept in the record until the next change of the queues.
    std::optional<std::pair<QString, PeerPair>> taken_;
    bool taken_just_now_ = false;
    bool failing_ = false;
};

// A chat the record handed over, opened now (`unread_count`: what the session list counted for it,
// 0 when it showed no mark): its handed-over messages that the account answered meanwhile (a
// quote of them, or the owner's own message below them) leave the queue, and the other party's
// rows shown up to the last handed-over one (none in sight: all but the newest `unread_count`) are
// history for the tail captures. Nothing for a chat that was not handed over or was looked at
// already.
void check_handed_over_on_entry(AutoReplyContext& ctx, const QString& session, int unread_count);

}  // namespace skiffhand::auto_reply
