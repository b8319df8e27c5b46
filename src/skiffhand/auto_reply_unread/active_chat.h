#pragma once
// The chat open in WeChat comes first: the handler that answers its queued messages in bursts with
// its own cooldown, the checks the polling cycle asks before scanning, before and after switching
// away and before clicking a session's badge, and the consuming of read-only chats.
#include "loomwright/utils.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/session_policy.h"

#include <QString>

#include <optional>

namespace skiffhand::auto_reply {

// The open chat as the polling cycle reads it once before its steps: its title and what the robot
// does with it. The steps take it instead of reading the title again and asking for its policy
// and guards, as long as nothing was done on WeChat in between.
struct OpenChat {
    std::optional<QString> name;
    SessionPolicy policy = SessionPolicy::Ignore;
    bool reply = false;  // policy "reply", not paused by a takeover or the loop breaker
};
// The title read now (one lookup).
OpenChat read_open_chat(AutoReplyContext& ctx);
// A chat known by name, its policy and guards as they stand now (nothing read from WeChat).
OpenChat open_chat_named(const AutoReplyContext& ctx, const std::optional<QString>& name);

// The open chat's name when it answered or skipped at least one queued message (or consumed a
// read-only chat), else absent. `only_looked`, when given, is set when the handler did nothing on
// WeChat but read (its sweep, when it made one, is then the cycle's latest look at the chat).
std::optional<QString> handle_active_chat(AutoReplyContext& ctx, double now_ts, const OpenChat& open,
                                          bool* only_looked = nullptr);
// The same, the open chat read first.
std::optional<QString> handle_active_chat(AutoReplyContext& ctx, double now_ts);

// After this many turns in a row answering the open chat while other chats wait, those go first
// (a pass over its unread queue counts as a turn, as does a burst of the handler).
inline constexpr int OPEN_CHAT_TURNS_IN_A_ROW = 3;
bool open_chat_priority_spent(const AutoReplyContext& ctx, const std::optional<QString>& name);
// Whether a chat other than `session` waits for the robot: seen unread and not yet opened, or
// with messages queued that a pass has not answered yet (a chat left before its turn came).
bool others_waiting(const AutoReplyContext& ctx, const QString& session);
// One turn more for `session` answered now (the handler's burst or a pass over its unread queue).
void count_open_chat_turn(AutoReplyContext& ctx, const QString& session);
bool has_active_priority(const AutoReplyContext& ctx, const std::optional<QString>& name);
bool has_active_priority(const AutoReplyContext& ctx, const OpenChat& open);
bool should_defer_session_list_scan(AutoReplyContext& ctx, const std::optional<QString>& name, const QString& purpose);
bool should_defer_session_list_scan(AutoReplyContext& ctx, const OpenChat& open, const QString& purpose);
bool should_stay_on_current_chat(AutoReplyContext& ctx, const std::optional<QString>& name);
// `cycle_scan`: the session list as the cycle has just read it, used instead of a scan of its own.
bool should_resume_current_chat(AutoReplyContext& ctx, const std::optional<QString>& name,
                                const loomwright::NewMessages* cycle_scan = nullptr);
bool should_resume_current_chat(AutoReplyContext& ctx, const OpenChat& open, const loomwright::NewMessages* cycle_scan);
// Right before the robot leaves the open chat for `target`. True when the open chat keeps the
// robot (new messages found, its turns not spent, it may be answered now). Otherwise what its queue
// holds, with what the look found, goes to its unread queue to be answered in its own turn by how
// long it waited (WeChat reads what comes into an open chat, so it would never get an unread
// mark), and the switch goes on.
bool should_stay_on_current_chat_before_switch(AutoReplyContext& ctx, const std::optional<QString>& name,
                                               const QString& target);
// The session's unread count from a fresh scan; 0 while its cooldown defers the scan; -1 when the
// scan fails.
int get_latest_unread_count(AutoReplyContext& ctx, const QString& name);
bool should_click_session_badge(AutoReplyContext& ctx, const QString& name,
                                const std::optional<QString>& current_chat_name, bool enqueue_to_active);
bool should_resume_original_chat_after_switch(AutoReplyContext& ctx, const std::optional<QString>& original,
                                              const QString& target);

// Opens a read-only session (a group chat), lets WeChat mark it read and re-checks; never throws.
void consume_unread_without_reply(AutoReplyContext& ctx, const QString& name, const QString& source);

// The session list scanned with interrupts and errors logged; absent when the scan failed.
std::optional<loomwright::NewMessages> scan_logged(AutoReplyContext& ctx, const QString& name = {});

}  // namespace skiffhand::auto_reply
