#include "skiffhand/auto_reply_unread/pending_queues.h"

#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <algorithm>

namespace skiffhand::auto_reply {

namespace rs = reply_store;

PendingQueues::PendingQueues(const AutoReplyLog& log, ReplyMemory& memory) : log_(log), memory_(memory) {}

void PendingQueues::log_event(const QString& queue_name, const QString& action, const QString& session,
                              const PeerPair& item, int size) const {
    log_.log(QStringLiteral("队列"), QStringLiteral("%1 %2 %3 rid=%4 队列=%5 文本=%6")
                                       .arg(queue_name, action, session, tallowmere::runtime_id_text(item.first))
                                       .arg(size)
                                       .arg(normalize_msg_text(item.second).left(80)));
}

int PendingQueues::active_size(const QString& session) const {
    const auto it = active_.constFind(session);
    return it == active_.constEnd() ? 0 : static_cast<int>(it->items.size());
}

int PendingQueues::unread_size(const QString& session) const {
    const auto it = unread_.constFind(session);
    return it == unread_.constEnd() ? 0 : static_cast<int>(it->items.size());
}

bool PendingQueues::has_queued(const QString& session) const {
    return active_size(session) > 0 || unread_size(session) > 0;
}

bool PendingQueues::others_queued(const QString& session) const {
    for (const auto* queues : {&active_, &unread_})
        for (auto it = queues->begin(); it != queues->end(); ++it)
            if (it.key() != session && !it->items.empty()) return true;
    return false;
}

int PendingQueues::total() const {
    int total = 0;
    for (const auto* queues : {&active_, &unread_})
        for (const Queue& q : *queues) total += static_cast<int>(q.items.size());
    return total;
}

int PendingQueues::enqueue_active(const QString& session, const std::vector<PeerPair>& items, const QString& source) {
    Queue& queue = active_[session];
    int added = 0;
    for (const PeerPair& item : items) {
        if (item.first.empty() || queue.seen.count(item)) continue;
        queue.items.push_back(item);
        queue.seen.insert(item);
        ++added;
        log_event(QStringLiteral("active[%1]").arg(source), QStringLiteral("新进入"), session, item,
                  static_cast<int>(queue.items.size()));
    }
    if (added > 0) changed();
    return added;
}

std::optional<PeerPair> PendingQueues::pop_active(const QString& session) {
    const auto it = active_.find(session);
    if (it == active_.end() || it->items.empty()) return std::nullopt;
    PeerPair item = it->items.front();
    it->items.pop_front();
    it->seen.erase(item);
    log_event(QStringLiteral("active"), QStringLiteral("移除"), session, item, static_cast<int>(it->items.size()));
    taken(session, item);
    changed();
    return item;
}

void PendingQueues::put_back_active(const QString& session, const PeerPair& item) {
    Queue& queue = active_[session];
    queue.items.push_front(item);
    if (!item.first.empty()) queue.seen.insert(item);
    log_event(QStringLiteral("active"), QStringLiteral("放回"), session, item, static_cast<int>(queue.items.size()));
    changed();
}

void PendingQueues::put_back_unread(const QString& session, const PeerPair& item) {
    if (!unread_.contains(session)) unread_order_ << session;
    Queue& queue = unread_[session];
    queue.items.push_front(item);
    if (!item.first.empty()) queue.seen.insert(item);
    const QString key = rs::build_pending_text_key(item.second);
    if (!key.isEmpty()) queue.keys.insert(key);
    log_event(QStringLiteral("unread"), QStringLiteral("放回"), session, item, static_cast<int>(queue.items.size()));
    changed();
}

int PendingQueues::enqueue_unread(const QString& session, const std::vector<PeerPair>& items, const QString& source) {
    if (!unread_.contains(session)) unread_order_ << session;
    Queue& queue = unread_[session];
    int added = 0;
    for (const PeerPair& raw : items) {
        const PeerPair item{raw.first, raw.second.trimmed()};
        if (item.second.isEmpty()) continue;
        if (!item.first.empty() && memory_.has_replied_runtime_id(session, item.first, item.second)) continue;
        if (!item.first.empty() && queue.seen.count(item)) continue;
        const QString key = rs::build_pending_text_key(item.second);
        if (!key.isEmpty() && queue.keys.contains(key)) continue;
        queue.items.push_back(item);
        if (!item.first.empty()) {
            queue.seen.insert(item);
            memory_.remember_seen_peer_rid(session, item.first);
        }
        if (!key.isEmpty()) queue.keys.insert(key);
        ++added;
        log_event(QStringLiteral("unread[%1]").arg(source), QStringLiteral("新进入"), session, item,
                  static_cast<int>(queue.items.size()));
    }
    if (added > 0) changed();
    return added;
}

int PendingQueues::move_active_to_unread(const QString& session, const QString& source) {
    const auto from = active_.find(session);
    if (from == active_.end() || from->items.empty()) return 0;
    if (!unread_.contains(session)) unread_order_ << session;
    Queue& queue = unread_[session];
    int moved = 0;
    // Not through enqueue_unread: its text-key guard would take a repeated text (the same words
    // written again later) for the one already queued, and drop a message the sweep found.
    for (const PeerPair& item : from->items) {
        if (queue.seen.count(item) || memory_.has_replied_runtime_id(session, item.first, item.second)) continue;
        queue.items.push_back(item);
        queue.seen.insert(item);
        const QString key = rs::build_pending_text_key(item.second);
        if (!key.isEmpty()) queue.keys.insert(key);
        ++moved;
        log_event(QStringLiteral("unread[%1]").arg(source), QStringLiteral("转入"), session, item,
                  static_cast<int>(queue.items.size()));
    }
    from->items.clear();
    from->seen.clear();
    changed();
    return moved;
}

int PendingQueues::move_unread_to_active(const QString& session, const QString& source) {
    const auto from = unread_.find(session);
    if (from == unread_.end() || from->items.empty()) return 0;
    Queue& queue = active_[session];
    std::deque<PeerPair> kept;
    int moved = 0;
    for (const PeerPair& item : from->items) {
        if (item.first.empty()) {
            kept.push_back(item);
            continue;
        }
        from->seen.erase(item);
        from->keys.remove(rs::build_pending_text_key(item.second));
        if (queue.seen.count(item)) continue;
        queue.items.push_back(item);
        queue.seen.insert(item);
        ++moved;
        log_event(QStringLiteral("active[%1]").arg(source), QStringLiteral("转入"), session, item,
                  static_cast<int>(queue.items.size()));
    }
    from->items.swap(kept);
    changed();
    return moved;
}

std::optional<PeerPair> PendingQueues::pop_unread(const QString& session) {
    const auto it = unread_.find(session);
    if (it == unread_.end() || it->items.empty()) return std::nullopt;
    PeerPair item = it->items.front();
    it->items.pop_front();
    it->seen.erase(item);
    it->keys.remove(rs::build_pending_text_key(item.second));
    log_event(QStringLiteral("unread"), QStringLiteral("移除"), session, item, static_cast<int>(it->items.size()));
    taken(session, item);
    changed();
    return item;
}

int PendingQueues::drop_unless(const QString& session, const std::function<bool(const PeerPair&)>& keep) {
    int dropped = 0;
    for (QHash<QString, Queue>* queues : {&active_, &unread_}) {
        const auto it = queues->find(session);
        if (it == queues->end()) continue;
        Queue& queue = *it;
        std::deque<PeerPair> kept;
        for (const PeerPair& item : queue.items) {
            if (keep(item)) {
                kept.push_back(item);
                continue;
            }
            queue.seen.erase(item);
            queue.keys.remove(rs::build_pending_text_key(item.second));
            memory_.remember_replied_runtime_id(session, item.first, item.second);
            ++dropped;
        }
        queue.items.swap(kept);
    }
    if (dropped > 0) changed();
    return dropped;
}

void PendingQueues::retarget(const QString& session,
                             const std::function<std::optional<RuntimeId>(const PeerPair&)>& to) {
    bool moved = false;
    for (QHash<QString, Queue>* queues : {&active_, &unread_}) {
        const auto it = queues->find(session);
        if (it == queues->end()) continue;
        for (PeerPair& item : it->items) {
            if (item.first.empty()) continue;
            const std::optional<RuntimeId> now = to(item);
            if (!now || *now == item.first) continue;
            it->seen.erase(item);
            item.first = *now;
            it->seen.insert(item);
            moved = true;
        }
    }
    if (moved) changed();
}

std::vector<std::pair<QString, std::vector<PeerPair>>> PendingQueues::all_queued() const {
    std::vector<std::pair<QString, std::vector<PeerPair>>> out;
    QStringList sessions = unread_order_;
    for (auto it = active_.constBegin(); it != active_.constEnd(); ++it)
        if (!it->items.empty() && !sessions.contains(it.key())) sessions << it.key();
    for (const QString& session : sessions) {
        std::vector<PeerPair> items;
        if (const auto u = unread_.constFind(session); u != unread_.constEnd())
            items.assign(u->items.begin(), u->items.end());
        if (const auto a = active_.constFind(session); a != active_.constEnd())
            for (const PeerPair& item : a->items)
                if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
        if (!items.empty()) out.emplace_back(session, std::move(items));
    }
    return out;
}

}  // namespace skiffhand::auto_reply
