/*
 * Sorts chats by name into ignored, read-only or answered. The lookups trim the name first and
 * compare it exactly, case included, so the sets in the context must hold trimmed names. Group
 * chats found during the run join the configured read-only names through the context, which
 * changes the policy from the next lookup on. A timed suppression is kept apart in the schedule
 * and does not alter the policy.
 */
#include "skiffhand/auto_reply_unread/session_policy.h"

#include "skiffhand/auto_reply_unread/constants.h"

#include <cmath>

namespace skiffhand::auto_reply {

QSet<QString> build_skip_set(const QString& skip_friends, const QString& material_chat) {
    QSet<QString> out;
    QString list = skip_friends;
    // Both comma forms become one, so a single split serves: "A， B,,A" gives {A, B}.
    list.replace(QStringLiteral("，"), QStringLiteral(","));
    for (const QString& part : list.split(',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) out.insert(name);
    }
    const QString material = material_chat.trimmed();
    if (!material.isEmpty()) out.insert(material);
    return out;
}

QSet<QString> build_read_only_set() {
    const QStringList names = read_only_session_names();
    return QSet<QString>(names.begin(), names.end());
}

bool should_skip_friend(const AutoReplyContext& ctx, const QString& name) {
    // A blank name counts as skipped, so a chat whose name could not be read gets no reply.
    const QString n = name.trimmed();
    return n.isEmpty() || ctx.skip_friends.contains(n);
}

bool is_read_only_session(const AutoReplyContext& ctx, const QString& name) {
    const QString n = name.trimmed();
    return ctx.detected_group_chats.contains(n) || ctx.read_only_sessions.contains(n);
}

QString session_policy_text(SessionPolicy policy) {
    switch (policy) {
        case SessionPolicy::Ignore:
            return QStringLiteral("ignore");
        case SessionPolicy::ReadOnly:
            return QStringLiteral("read_only");
        // Reply leaves the switch for the final return, which also covers a value outside the
        // enum.
        case SessionPolicy::Reply:
            break;
    }
    return QStringLiteral("reply");
}

SessionPolicy get_session_policy(const AutoReplyContext& ctx, const QString& name) {
    const QString n = name.trimmed();
    // The skip set is tested first: a name in both sets is ignored, not marked read.
    if (n.isEmpty() || should_skip_friend(ctx, n)) return SessionPolicy::Ignore;
    if (is_read_only_session(ctx, n)) return SessionPolicy::ReadOnly;
    return SessionPolicy::Reply;
}

bool should_skip_auto_reply(const AutoReplyContext& ctx, const QString& name) {
    return name.trimmed().isEmpty() || get_session_policy(ctx, name) != SessionPolicy::Reply;
}

void remember_group_chat(AutoReplyContext& ctx, const QString& name, const QString& source) {
    const QString n = name.trimmed();
    // Returning on a known name keeps the log to one line per chat, even when a later call brings
    // another source.
    if (n.isEmpty() || ctx.detected_group_chats.contains(n)) return;
    ctx.detected_group_chats.insert(n);
    const QString s = source.trimmed();
    ctx.log(QStringLiteral("会话跳过"),
            s.isEmpty() ? QStringLiteral("%1（群聊，暂不自动回复）").arg(n)
                        : QStringLiteral("%1（群聊，暂不自动回复，来源=%2）").arg(n, s));
}

void suppress_read_only_session(AutoReplyContext& ctx, const QString& name, double ttl,
                                const QString& reason) {
    const QString n = name.trimmed();
    if (n.isEmpty()) return;
    // The schedule gets an end time, not a duration, and at least one second ahead: at 100.0 a ttl
    // of 0 gives 101.0. The `now` passed to is_read_only_suppressed must therefore come from the
    // same clock.
    ctx.schedule.suppress_read_only(n, ctx.clock.now() + std::max(ttl, 1.0));
    QString value = QStringLiteral("%1 %2s").arg(n).arg(static_cast<long long>(std::nearbyint(ttl)));
    if (!reason.isEmpty()) value += QStringLiteral("，原因=%1").arg(reason);
    ctx.log(QStringLiteral("已读抑制"), value);
}

bool is_read_only_suppressed(const AutoReplyContext& ctx, const QString& name, double now) {
    return ctx.schedule.read_only_suppressed(name.trimmed(), now);
}

}  // namespace skiffhand::auto_reply
