#pragma once
// Chats the robot leaves alone for a while: human takeover (the account's owner wrote in the chat
// from the phone or this computer, so the person answers it) and the loop breaker (a cap on
// replies per chat and hour, and a detector for another robot answering every reply at once with
// the same text). Everything here is off with the options at their defaults.
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace skiffhand::auto_reply {

// Two messages of the other side that say the same: equal once white space, punctuation and
// digits (counters, times, order numbers) are taken out, or differing in at most one character
// in five of the longer. Empty texts are never near-same.
bool near_same_text(const QString& a, const QString& b);

// The chat is paused: nothing in it is answered, and the scheduling does not hold the robot on it.
bool chat_paused(const AutoReplyContext& ctx, const QString& session);

// Ends the pauses whose time is over, each with its log line; a loop pause drops what was queued
// for the chat meanwhile. Called at the start of every polling cycle.
void end_expired_pauses(AutoReplyContext& ctx);

// The robot is about to send `text` into `session` (an empty text: a mini-program card): its own
// bubble of it must not be taken for the owner's.
void note_robot_send(AutoReplyContext& ctx, const QString& session, const QString& text);

// A reply went out to `session`: counted for the hourly cap (which may pause the chat) and for the
// loop detector.
void note_robot_reply(AutoReplyContext& ctx, const QString& session);

// The robot is about to answer `message` of `session`. True when the message makes the loop
// detector pause the chat: it is then not answered.
bool loop_detected(AutoReplyContext& ctx, const QString& session, const QString& message);

// The owner's newest own bubble among the rows of the open chat `session` that came since the
// previous look: its text and the runtime ids of the rows below it. Absent when there is none,
// or when the rows were re-created since the previous look (the chat was opened again: nothing
// tells what is new). Reads each new row's side, so it runs inside a MessageListPass.
struct OwnerWrite {
    QString text;
    std::set<RuntimeId> rows_after;
    // The other party's messages in sight above and below it, as normalized texts (when the rows
    // were read on entry).
    std::set<QString> peer_texts_before;
    std::set<QString> peer_texts_after;
    // The earliest time the bubble can have been written, when known (0: unknown; the takeover
    // then runs from now).
    double written_after = 0;
};
std::optional<OwnerWrite> watch_owner_rows(AutoReplyContext& ctx, const QString& session,
                                           const std::vector<loomwright::Element>& rows);

// The account's newest own bubble among `rows` (a chat just opened) when the robot did not send
// it, with the texts of the other party's messages below it and the earliest time it can have
// been written, when that can be told: from the nearest time divider above it (today's or
// yesterday's), or from `newest_at` (the time the session list gives the chat's newest message)
// less five minutes for each row below it when no divider lies below it. Absent with the
// takeover off. Reads the rows' sides, so it runs inside a MessageListPass; rows new to
// watch_owner_rows (the chat was opened again) are watched from here on.
std::optional<OwnerWrite> newest_owner_bubble(AutoReplyContext& ctx, const QString& session,
                                              const std::vector<loomwright::Element>& rows,
                                              std::optional<double> newest_at = std::nullopt);

// The bubble's time is known and less than --takeover-minutes ago: never a pause on a guess.
bool written_within_takeover(const AutoReplyContext& ctx, const OwnerWrite& write);

// The session's queue was filled on an earlier visit and the owner has written since: the queued
// messages seen above the owner's bubble and not below it (by text: the rows are new) were
// answered by the owner and are dropped, each with its log line.
void drop_answered_by_owner(AutoReplyContext& ctx, const QString& session, const OwnerWrite& write);

// The time a time divider of the message list stands for, at its minute's start, read against
// `now`: `HH:MM` today, `昨天 HH:MM` yesterday (local time). Absent for any other text, for older
// days and for a time after `now`.
std::optional<double> divider_time(const QString& text, double now);

// The owner wrote in `session`: the chat is paused for --takeover-minutes from when the owner
// wrote (from now when that is unknown; the longer pause holds when it was already paused), and every queued message of it except those below the owner's bubble is dropped
// and taken as answered.
void start_takeover(AutoReplyContext& ctx, const QString& session, const OwnerWrite& write);

}  // namespace skiffhand::auto_reply
