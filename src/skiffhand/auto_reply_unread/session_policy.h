#pragma once
// Which chats the robot answers: every chat is ignored, only marked read, or answered.
#include "skiffhand/auto_reply_unread/context.h"

#include <QSet>
#include <QString>

namespace skiffhand::auto_reply {

enum class SessionPolicy { Ignore, ReadOnly, Reply };

// "ignore", "read_only" or "reply", as the log and the settings write a policy.
QString session_policy_text(SessionPolicy policy);

// The skip set: the fixed system sessions (comma or full-width comma separated, trimmed, empty
// names dropped) plus the short-link material session when it is not empty.
QSet<QString> build_skip_set(const QString& skip_friends, const QString& material_chat);
QSet<QString> build_read_only_set();

bool should_skip_friend(const AutoReplyContext& ctx, const QString& name);
bool is_read_only_session(const AutoReplyContext& ctx, const QString& name);
SessionPolicy get_session_policy(const AutoReplyContext& ctx, const QString& name);
bool should_skip_auto_reply(const AutoReplyContext& ctx, const QString& name);

// Adds a group chat for the rest of the run (logged once); source may be empty.
void remember_group_chat(AutoReplyContext& ctx, const QString& name, const QString& source = {});

void suppress_read_only_session(AutoReplyContext& ctx, const QString& name, double ttl = 90.0,
                                const QString& reason = {});
bool is_read_only_suppressed(const AutoReplyContext& ctx, const QString& name, double now);

}  // namespace skiffhand::auto_reply
