#pragma once
// The messages waiting for an answer, per session and oldest first. The active queue holds bubbles
// of the open chat that its sweeps found (runtime id always set); the unread queue what was
// captured on entering a chat the session list marked unread (runtime id may be empty). Each
// queue keeps guard sets beside its items (the runtime ids queued and not yet taken, and for the
// unread queue the pending text keys), so that a message is queued once; this class is the only
// code that touches them.
#include "common/runtime_id.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace skiffhand::auto_reply {

using tallowmere::RuntimeId;

// One message of the other party: runtime id (empty when unknown) and normalised text.
using PeerPair = std::pair<RuntimeId, QString>;

class ReplyMemory;

class PendingQueues {
public:
    PendingQueues(const AutoReplyLog& log, ReplyMemory& memory);

    // Append what is not queued yet, each with its log line; the number added. The unread queue
    // also leaves out empty texts and messages answered before, and records the ids as seen.
    int enqueue_active(const QString& session, const std::vector<PeerPair>& items,
                       const QString& source = QStringLiteral("当前会话"));
    int enqueue_unread(const QString& session, const std::vector<PeerPair>& items,
                       const QString& source = QStringLiteral("未读"));
    // Take the oldest message; taken, it may be queued again later (the reply memory then keeps
    // it from a second answer).
    std::optional<PeerPair> pop_active(const QString& session);
    std::optional<PeerPair> pop_unread(const QString& session);
    // A taken message put back at the head of the open chat's queue: its answer did not go out.
    void put_back_active(const QString& session, const PeerPair& item);
    // The same at the head of the chat's unread queue.
    void put_back_unread(const QString& session, const PeerPair& item);
    // The open chat's waiting messages handed over to its unread queue, oldest first, after what
    // that queue holds (the robot leaves the chat before it answers them; they are worked in the
    // chat's next turn like any unread chat's). How many were handed over.
    int move_active_to_unread(const QString& session, const QString& source);
    // The other way: the chat's unread queue handed to the open chat's queue, after what it holds
    // (those without a runtime id stay). How many were handed over.
    int move_unread_to_active(const QString& session, const QString& source);

    int active_size(const QString& session) const;
    int unread_size(const QString& session) const;
    // Anything waiting for `session` in either queue.
    bool has_queued(const QString& session) const;
    // Anything waiting for another session than `session`.
    bool others_queued(const QString& session) const;
    // Length of every queue together: a change between two points means work was found or done.
    int total() const;
    // Sessions in the order their unread queue was first made.
    const QStringList& unread_order() const { return unread_order_; }

    // Drops the session's messages (both queues) for which `keep` is false, and takes them as
    // answered in the reply memory, so that the captures do not queue them again. How many.
    int drop_unless(const QString& session, const std::function<bool(const PeerPair&)>& keep);
    // Every queued message of the session with a runtime id (the active queue first, each oldest
    // first) is shown to `to`; the id it answers becomes the message's id.
    void retarget(const QString& session, const std::function<std::optional<RuntimeId>(const PeerPair&)>& to);

    // Called after every change of what is queued (added, taken, put back, dropped, retargeted):
    // the record kept on disk for the next run follows the queues with it.
    void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }
    // Called with each message taken to be answered, just before that change is reported.
    void set_on_take(std::function<void(const QString&, const PeerPair&)> on_take) { on_take_ = std::move(on_take); }
    // Every queued message per session, oldest first: the sessions of the unread queues in the
    // order they were made, then those with only an open-chat queue; per session the unread
    // queue's messages, then the open-chat queue's not among them.
    std::vector<std::pair<QString, std::vector<PeerPair>>> all_queued() const;

private:
    struct Queue {
        std::deque<PeerPair> items;
        // Runtime ids queued and not yet taken, each with its text: WeChat gives a row's id to
        // another row once the first scrolled away, so two messages read a page apart may share one.
        std::set<PeerPair> seen;
        QSet<QString> keys;        // pending text keys queued (unread queue only)
    };
    void log_event(const QString& queue_name, const QString& action, const QString& session, const PeerPair& item,
                   int size) const;

    const AutoReplyLog& log_;
    ReplyMemory& memory_;
    QHash<QString, Queue> active_;
    QHash<QString, Queue> unread_;
    QStringList unread_order_;
    std::function<void()> on_change_;
    std::function<void(const QString&, const PeerPair&)> on_take_;
    void taken(const QString& session, const PeerPair& item) const {
        if (on_take_) on_take_(session, item);
    }
    void changed() const {
        if (on_change_) on_change_();
    }
};

}  // namespace skiffhand::auto_reply
