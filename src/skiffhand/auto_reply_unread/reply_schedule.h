#pragma once
// When the robot may answer a chat again: the earliest next reply per session in the open chat
// and in the unread phase (the cooldowns), and the read-only chats left alone for a while (a
// suppression after a failed consume, and the one consumed while it stays open).
#include <QHash>
#include <QString>

namespace skiffhand::auto_reply {

class ReplySchedule {
public:
    // 0 when the session has no cooldown.
    double active_next_at(const QString& session) const { return active_.value(session, 0.0); }
    void set_active_next_at(const QString& session, double at) { active_[session] = at; }
    double unread_next_at(const QString& session) const { return unread_.value(session, 0.0); }
    void set_unread_next_at(const QString& session, double at) { unread_[session] = at; }

    bool read_only_suppressed(const QString& session, double now) const {
        const auto it = read_only_until_.constFind(session);
        return it != read_only_until_.constEnd() && it.value() > now;
    }
    void suppress_read_only(const QString& session, double until) { read_only_until_[session] = until; }
    void lift_read_only_suppression(const QString& session) { read_only_until_.remove(session); }

    // A read-only chat consumed while it was the open chat: left alone while it stays open, until
    // the session list shows it unread again. Empty when there is none.
    const QString& consumed_open_read_only() const { return consumed_open_; }
    void set_consumed_open_read_only(const QString& session) { consumed_open_ = session; }
    void clear_consumed_open_read_only() { consumed_open_.clear(); }

private:
    QHash<QString, double> active_;
    QHash<QString, double> unread_;
    QHash<QString, double> read_only_until_;
    QString consumed_open_;
};

}  // namespace skiffhand::auto_reply
