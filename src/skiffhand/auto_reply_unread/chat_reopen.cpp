#include "skiffhand/auto_reply_unread/chat_reopen.h"

#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/reopen_alignment.h"

#include <algorithm>
#include <map>
#include <set>

namespace skiffhand::auto_reply {

using loomwright::Element;

namespace {

struct ReopenedRows {
    std::vector<PeerPair> peers;  // the other party's rows shown now, oldest first
    ReopenAlignment alignment;
};

// Reads the reopened chat, lines its rows up with `before` and records the old ones as seen
// under their new ids (and, during an unread visit, as seen by its captures); with rows noted,
// the chat's baseline moves to its last row. Absent when the chat cannot be read.
std::optional<ReopenedRows> take_reopened_rows(AutoReplyContext& ctx, const QString& session,
                                               const std::vector<PeerPair>& before) {
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title || *title != session) return std::nullopt;
        const ChatRows listed = read_rows(ctx);
        const std::vector<Element>& rows = listed.rows;
        if (rows.empty()) return std::nullopt;
        const MessageListPass pass(ctx, *listed.list);
        std::vector<const Element*> elements;
        ReopenedRows out;
        for (const Element& row : rows) {
            const RuntimeId rid = row.runtime_id();
            if (rid.empty()) continue;
            const auto [peer, text] = is_peer_message_item(ctx, session, row);
            if (!peer) continue;
            elements.push_back(&row);
            out.peers.emplace_back(rid, text);
        }
        std::vector<QString> shown, noted;
        for (const PeerPair& p : out.peers) shown.push_back(p.second);
        for (const PeerPair& p : before) noted.push_back(p.second);
        out.alignment = align_reopened_rows(shown, noted);
        int carried = 0;
        for (std::size_t i = 0; i < out.peers.size(); ++i) {
            if (!out.alignment.old[i]) continue;
            const auto& [rid, text] = out.peers[i];
            remember_seen(ctx, session, rid, runtime_text_key(*elements[i], rid, text), build_peer_item_key(*elements[i]));
            if (ctx.unread_session_seen.contains(session)) remember_unread_session_item(ctx, session, rid, text);
            ++carried;
        }
        if (before.empty()) return out;
        if (!out.alignment.in_place)
            ctx.log(QStringLiteral("会话基线"),
                    QStringLiteral("%1 重新进入后未能整体对齐此前的消息，仅将与此前一致的%2条按已见处理").arg(session).arg(carried));
        const Element& last = rows.back();
        ctx.active_last.insert(session, {last.runtime_id(), build_item_signature(last), extract_item_text(last)});
        return out;
    } catch (const std::exception& e) {
        return std::nullopt;
    }
}

}  // namespace

int carry_seen_across_reopen(AutoReplyContext& ctx, const QString& session, const std::vector<PeerPair>& before) {
    if (before.empty()) return 0;
    const std::optional<ReopenedRows> reopened = take_reopened_rows(ctx, session, before);
    if (!reopened) return 0;
    return static_cast<int>(std::count(reopened->alignment.old.begin(), reopened->alignment.old.end(), true));
}

std::optional<RuntimeId> follow_queued_rows_after_reopen(AutoReplyContext& ctx, const QString& session,
                                                         const std::vector<PeerPair>& before,
                                                         const std::optional<PeerPair>& taken) {
    const std::optional<ReopenedRows> reopened = take_reopened_rows(ctx, session, before);
    if (!reopened || reopened->peers.empty()) return std::nullopt;
    const std::vector<PeerPair>& rows = reopened->peers;
    const ReopenAlignment& at = reopened->alignment;
    std::set<RuntimeId> shown;
    for (const PeerPair& p : rows) shown.insert(p.first);
    std::set<RuntimeId> given;
    std::map<RuntimeId, RuntimeId> moved;  // a message in both queues moves once
    const auto give = [&](const RuntimeId& old, std::size_t i) -> std::optional<RuntimeId> {
        if (given.count(rows[i].first)) return std::nullopt;
        given.insert(rows[i].first);
        moved[old] = rows[i].first;
        return rows[i].first;
    };
    // The old row when it is still shown; else the row it became; else the newest old row of
    // this text not given yet (never a row that may have come meanwhile, unless nothing was
    // noted to tell them apart).
    const auto match = [&](const RuntimeId& old, const QString& t) -> std::optional<RuntimeId> {
        if (shown.count(old)) {
            given.insert(old);
            return old;
        }
        if (const auto m = moved.find(old); m != moved.end()) return m->second;
        const auto was = std::find_if(before.begin(), before.end(), [&](const PeerPair& p) { return p.first == old; });
        if (was != before.end()) {
            const int j = static_cast<int>(was - before.begin());
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (at.noted[i] == j) return give(old, i);
        }
        for (std::size_t i = rows.size(); i-- > 0;)
            if ((at.old[i] || before.empty()) && rows[i].second == t && !given.count(rows[i].first)) return give(old, i);
        return std::nullopt;
    };
    std::optional<RuntimeId> fresh;
    if (taken) fresh = match(taken->first, taken->second);
    ctx.queues.retarget(session, [&](const PeerPair& item) -> std::optional<RuntimeId> {
        const std::optional<RuntimeId> now = match(item.first, item.second);
        // Answered meanwhile from the session's other queue: it keeps its old id, which the
        // check when it is taken knows as answered.
        if (ctx.memory.has_replied_runtime_id(session, item.first, item.second)) return std::nullopt;
        if (!now)
            ctx.log(QStringLiteral("待回复重定位"),
                    QStringLiteral("%1 -> 重新进入后未找到该消息，保留原消息行: %2").arg(session, item.second.left(60)));
        return now;
    });
    return fresh;
}


}  // namespace skiffhand::auto_reply
