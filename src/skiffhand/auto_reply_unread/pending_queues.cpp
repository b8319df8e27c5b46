#include "skiffhand/auto_reply_unread/pending_queues.h"

#include "common/clock.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/open_chat.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <algorithm>
#include <map>

namespace skiffhand::auto_reply {

namespace {

namespace rs = reply_store;
using loomwright::Element;
using loomwright::Locator;
using loomwright::platform::ControlType;

constexpr double EXISTS_S = 0.1;
constexpr int SWEEP_TAIL_ITEMS = 12;
const QString LONG_MESSAGE = QStringLiteral("[长消息]");
// How long entering a chat waits for an unread long message to load: up to 4 looks, 0.5 s apart.
constexpr int LONG_BUBBLE_WAITS = 4;
constexpr double LONG_BUBBLE_WAIT_S = 0.5;

QString cut80(const QString& text) { return normalize_msg_text(text).left(80); }

void log_queue_event(AutoReplyContext& ctx, const QString& queue_name, const QString& action,
                     const QString& session, const RuntimeId& rid, const QString& text, int size) {
    ctx.log(QStringLiteral("队列"), QStringLiteral("%1 %2 %3 rid=%4 队列=%5 文本=%6")
                                      .arg(queue_name, action, session, tallowmere::runtime_id_text(rid))
                                      .arg(size)
                                      .arg(cut80(text)));
}

std::optional<std::pair<int, int>> item_size(const Element& row) {
    try {
        const loomwright::Rect r = row.rectangle();
        return std::make_pair(r.width(), r.height());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString runtime_text_key(const Element& row, const RuntimeId& rid, const QString& text) {
    return rs::build_runtime_text_key(rid, text.isEmpty() ? LONG_MESSAGE : text, item_size(row));
}

// Marks one bubble of the other party as seen: runtime id, runtime text key and (when given and
// not empty) its peer item key.
void remember_seen(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                   const QString& runtime_key, const QString& peer_key) {
    ctx.memory.remember_seen_peer_rid(session, rid);
    ctx.memory.remember_seen_runtime_text_key(session, runtime_key);
    if (!peer_key.isEmpty()) ctx.memory.remember_seen_peer_key(session, peer_key);
}

Locator list_items() { return Locator().with_control_type(ControlType::ListItem); }

std::optional<Element> message_list(AutoReplyContext& ctx) {
    return loomwright::resolve_within(ctx.window().find(ctx.lists.FriendChatList), EXISTS_S);
}

std::vector<Element> read_rows(AutoReplyContext& ctx, std::optional<Element>* list_out = nullptr) {
    const std::optional<Element> list = message_list(ctx);
    if (list_out) *list_out = list;
    return list ? list->children(list_items()) : std::vector<Element>();
}


}  // namespace

// ---- queues -------------------------------------------------------------------------------

int active_pending_size(const AutoReplyContext& ctx, const QString& session) {
    const auto it = ctx.active_pending.constFind(session);
    return it == ctx.active_pending.constEnd() ? 0 : static_cast<int>(it->items.size());
}

int unread_pending_size(const AutoReplyContext& ctx, const QString& session) {
    const auto it = ctx.unread_pending.constFind(session);
    return it == ctx.unread_pending.constEnd() ? 0 : static_cast<int>(it->items.size());
}

int enqueue_active_pending(AutoReplyContext& ctx, const QString& session, const std::vector<PeerPair>& items,
                           const QString& source) {
    AutoReplyContext::PendingQueue& queue = ctx.active_pending[session];
    int added = 0;
    for (const PeerPair& item : items) {
        if (item.first.empty() || queue.seen.count(item.first)) continue;
        queue.items.push_back(item);
        queue.seen.insert(item.first);
        ++added;
        log_queue_event(ctx, QStringLiteral("active[%1]").arg(source), QStringLiteral("新进入"), session,
                        item.first, item.second, static_cast<int>(queue.items.size()));
    }
    return added;
}

std::optional<PeerPair> pop_active_pending(AutoReplyContext& ctx, const QString& session) {
    const auto it = ctx.active_pending.find(session);
    if (it == ctx.active_pending.end() || it->items.empty()) return std::nullopt;
    PeerPair item = it->items.front();
    it->items.pop_front();
    it->seen.erase(item.first);
    log_queue_event(ctx, QStringLiteral("active"), QStringLiteral("移除"), session, item.first, item.second,
                    static_cast<int>(it->items.size()));
    return item;
}

void return_active_pending(AutoReplyContext& ctx, const QString& session, const PeerPair& item) {
    AutoReplyContext::PendingQueue& queue = ctx.active_pending[session];
    queue.items.push_front(item);
    if (!item.first.empty()) queue.seen.insert(item.first);
    log_queue_event(ctx, QStringLiteral("active"), QStringLiteral("放回"), session, item.first, item.second,
                    static_cast<int>(queue.items.size()));
}

int enqueue_unread_pending(AutoReplyContext& ctx, const QString& session, const std::vector<PeerPair>& items,
                           const QString& source) {
    if (!ctx.unread_pending.contains(session)) ctx.unread_pending_order << session;
    AutoReplyContext::PendingQueue& queue = ctx.unread_pending[session];
    int added = 0;
    for (const PeerPair& raw : items) {
        const PeerPair item{raw.first, raw.second.trimmed()};
        if (item.second.isEmpty()) continue;
        if (!item.first.empty() && ctx.memory.has_replied_runtime_id(session, item.first, item.second)) continue;
        if (!item.first.empty() && queue.seen.count(item.first)) continue;
        const QString key = rs::build_pending_text_key(item.second);
        if (!key.isEmpty() && queue.keys.contains(key)) continue;
        queue.items.push_back(item);
        if (!item.first.empty()) {
            queue.seen.insert(item.first);
            ctx.memory.remember_seen_peer_rid(session, item.first);
        }
        if (!key.isEmpty()) queue.keys.insert(key);
        ++added;
        log_queue_event(ctx, QStringLiteral("unread[%1]").arg(source), QStringLiteral("新进入"), session,
                        item.first, item.second, static_cast<int>(queue.items.size()));
    }
    return added;
}

std::optional<PeerPair> pop_unread_pending(AutoReplyContext& ctx, const QString& session) {
    const auto it = ctx.unread_pending.find(session);
    if (it == ctx.unread_pending.end() || it->items.empty()) return std::nullopt;
    PeerPair item = it->items.front();
    it->items.pop_front();
    it->seen.erase(item.first);
    it->keys.remove(rs::build_pending_text_key(item.second));
    log_queue_event(ctx, QStringLiteral("unread"), QStringLiteral("移除"), session, item.first, item.second,
                    static_cast<int>(it->items.size()));
    return item;
}

// ---- capture sessions ---------------------------------------------------------------------

void reset_unread_capture_session(AutoReplyContext& ctx, const QString& session) {
    ctx.unread_session_seen.remove(session);
}

void remember_unread_session_item(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                                  const QString& text) {
    AutoReplyContext::CaptureSession& seen = ctx.unread_session_seen[session];
    if (!rid.empty()) {
        seen.rids.insert(rid);
        return;
    }
    const QString key = rs::build_pending_text_key(text);
    if (!key.isEmpty()) seen.keys.insert(key);
}

bool has_unread_session_item(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                             const QString& text) {
    const auto it = ctx.unread_session_seen.constFind(session);
    if (it == ctx.unread_session_seen.constEnd()) return false;
    if (!rid.empty()) return it->rids.count(rid) > 0;
    const QString key = rs::build_pending_text_key(text);
    return !key.isEmpty() && it->keys.contains(key);
}

// ---- capture and estimate -----------------------------------------------------------------

std::vector<PeerPair> trim_pairs_after_recent_self_anchor(AutoReplyContext& ctx, const QString& session,
                                                          std::vector<PeerPair> pairs, const QString& source) {
    if (pairs.size() < 2) return pairs;
    int anchor = -1;
    for (int i = static_cast<int>(pairs.size()) - 1; i >= 0; --i) {
        if (ctx.memory.looks_like_recent_self_sent(session, normalize_msg_text(pairs[i].second))) {
            anchor = i;
            break;
        }
    }
    if (anchor < 0) return pairs;
    if (anchor == static_cast<int>(pairs.size()) - 1) {
        ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 %2命中自发锚点，当前候选全部丢弃").arg(session, source));
        return {};
    }
    ctx.log(QStringLiteral("未读修正"),
            QStringLiteral("%1 %2命中自发锚点，丢弃前%3条历史，仅保留后续新消息").arg(session, source).arg(anchor + 1));
    return std::vector<PeerPair>(pairs.begin() + anchor + 1, pairs.end());
}

namespace {

// Steps shared by the capture and the estimate: the newest bubbles of the other party, cut at the
// robot's own last message. `below` receives, per pair kept, the other party's rows below it.
std::vector<PeerPair> recent_candidates(AutoReplyContext& ctx, const QString& session, int unread_num,
                                        const QString& source_word, int* probe_out = nullptr,
                                        int* after_own = nullptr, std::vector<int>* below = nullptr,
                                        int* peer_rows = nullptr, bool* own_met = nullptr,
                                        std::vector<std::pair<int, RuntimeId>>* unloaded = nullptr,
                                        int cover_peer_rows = 0) {
    const int probe = std::max({unread_num, ctx.args.history_probe_count, 1});
    if (probe_out) *probe_out = probe;
    PeerWalk walk;
    std::vector<PeerPair> pairs =
        collect_recent_peer_items(ctx, std::max(probe + 12, 20), session, &walk, cover_peer_rows);
    if (peer_rows) *peer_rows = walk.peer_rows;
    if (own_met) *own_met = walk.own_met;
    if (unloaded) *unloaded = walk.unloaded;
    if (pairs.empty()) return {};
    pairs = trim_pairs_after_recent_self_anchor(ctx, session, std::move(pairs), source_word);
    if (after_own) *after_own = std::min(walk.after_own, static_cast<int>(pairs.size()));
    if (below) below->assign(walk.peer_rows_below.end() - static_cast<std::ptrdiff_t>(pairs.size()),
                             walk.peer_rows_below.end());
    return pairs;
}

int last_index_where(const std::vector<PeerPair>& pairs, bool (*test)(const QString&)) {
    for (int i = static_cast<int>(pairs.size()) - 1; i >= 0; --i)
        if (test(pairs[i].second)) return i;
    return -1;
}

}  // namespace

int capture_current_chat_to_unread_pending(AutoReplyContext& ctx, const QString& session, int unread_num,
                                           const QString& source, bool after_entry_only,
                                           std::optional<int> newest_unread) {
    int probe = 0, after_own = 0, peer_rows = 0;
    bool own_met = false;
    std::vector<int> below;
    std::vector<std::pair<int, RuntimeId>> unloaded;
    const int listed = std::max(newest_unread.value_or(unread_num), 1);
    // On entry the rows the session list counts are read also where they lie above the view.
    const auto read = [&] {
        return recent_candidates(ctx, session, unread_num, QStringLiteral("进入会话补扫"), &probe, &after_own, &below,
                                 &peer_rows, &own_met, &unloaded, after_entry_only ? 0 : listed);
    };
    std::vector<PeerPair> pairs = read();
    // A long message shows its text only once WeChat has loaded its bubble, a moment after the
    // chat opened. Unread ones still empty are waited for a little; those that stay empty are
    // left to the sweeps, which queue them once their text shows (passed over now, they would be
    // history by the time the chat is looked at again).
    const auto unread_unloaded = [&] {
        return !unloaded.empty() && unloaded.front().first < listed;
    };
    if (!after_entry_only && unread_unloaded()) {
        for (int waited = 0; waited < LONG_BUBBLE_WAITS && unread_unloaded(); ++waited) {
            ctx.clock.sleep(LONG_BUBBLE_WAIT_S);
            pairs = read();
        }
        if (unread_unloaded()) {
            std::set<RuntimeId>& waiting = ctx.unloaded_long_messages[session];
            for (const auto& [rows_below, rid] : unloaded)
                if (rows_below < listed) waiting.insert(rid);
            ctx.log(QStringLiteral("未读修正"),
                    QStringLiteral("%1 未读中有长消息尚未加载出文字，待其显示后再回复").arg(session));
        } else {
            ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 未读中有长消息，已等待其加载后读取").arg(session));
        }
    }
    if (!after_entry_only && newest_unread && *newest_unread > peer_rows) {
        // The message list shows only what fits in the window: older unread messages are above
        // it and cannot be read or quoted from here.
        ctx.log(QStringLiteral("未读修正"),
                QStringLiteral("%1 会话列表标记=%2，当前窗口仅见对方消息%3条，另有%4条不在可视区域，未能抓取")
                    .arg(session)
                    .arg(*newest_unread)
                    .arg(peer_rows)
                    .arg(*newest_unread - peer_rows));
    }
    if (pairs.empty()) return 0;
    ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 会话列表标记=%2，历史补扫=%3，实际候选=%4")
                                          .arg(session)
                                          .arg(unread_num)
                                          .arg(probe)
                                          .arg(pairs.size()));

    // History dropped on entry is recorded as seen in this visit's capture session: the tail
    // captures, which do not look for dividers or anchors, must not take it up again.
    const auto drop_front = [&](std::vector<PeerPair>& list, int n) {
        for (int i = 0; i < n; ++i) remember_unread_session_item(ctx, session, list[i].first, list[i].second);
        list.erase(list.begin(), list.begin() + n);
    };

    // On entry: what came before a greeting divider or a friend-accept notice is history.
    if (!after_entry_only && pairs.size() > 1) {
        const int d = last_index_where(pairs, is_greeting_divider_text);
        const int a = last_index_where(pairs, is_friend_accept_system_text);
        if (d >= 0 && d != static_cast<int>(pairs.size()) - 1) {
            ctx.log(QStringLiteral("未读修正"),
                    QStringLiteral("%1 补扫命中打招呼分界，丢弃前%2条历史，仅保留分界后的消息").arg(session).arg(d + 1));
            drop_front(pairs, d + 1);
            below.erase(below.begin(), below.begin() + d + 1);
        } else if (a > 0) {
            ctx.log(QStringLiteral("未读修正"),
                    QStringLiteral("%1 补扫命中好友通过验证提示，丢弃前%2条验证前历史，仅从验证提示开始处理").arg(session).arg(a));
            drop_front(pairs, a);
            below.erase(below.begin(), below.begin() + a);
        }
    }

    // The messages the session list counts as unread are the other party's newest rows of every
    // kind: a voice message or a picture among them is counted there but is never a text pair, so
    // the count is matched against rows, not pairs.
    std::set<RuntimeId> listed_unread_rows;
    int listed_pairs = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (below[i] >= listed) continue;
        ++listed_pairs;
        if (!pairs[i].first.empty()) listed_unread_rows.insert(pairs[i].first);
    }

    // On entry: messages above the account's newest own bubble were there when the account last
    // wrote (the owner by hand, or this robot before a restart); only those the session list still
    // counts as unread are taken. What came after that bubble is taken whole: a message that
    // landed while the chat was open is read at once and never counted as unread. Where the
    // account never wrote (no own bubble in sight), nothing tells old from new but the count: the
    // other party's older rows are history.
    if (!after_entry_only) {
        const int keep = own_met ? std::max(after_own, listed_pairs) : listed_pairs;
        const int keep_from = static_cast<int>(pairs.size()) - keep;
        if (keep_from > 0) {
            if (own_met)
                ctx.log(QStringLiteral("未读修正"),
                        QStringLiteral("%1 补扫命中本账号已发消息，丢弃前%2条历史，仅保留其后的新消息").arg(session).arg(keep_from));
            else
                ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 会话列表标记=%2，丢弃前%3条历史，仅保留标记内的新消息")
                                                      .arg(session)
                                                      .arg(listed)
                                                      .arg(keep_from));
            drop_front(pairs, keep_from);
        }
    }

    std::vector<PeerPair> candidates;
    for (const PeerPair& pair : pairs) {
        if (looks_like_self_quote_text(ctx, session, pair.second)) {
            ctx.log(QStringLiteral("自发过滤"), QStringLiteral("%1 -> 进入会话补扫命中引用文本特征").arg(session));
        } else if (ctx.memory.looks_like_recent_self_sent(session, pair.second)) {
            ctx.log(QStringLiteral("自发过滤"), QStringLiteral("%1 -> 进入会话补扫命中最近发送文本").arg(session));
        } else if (!should_auto_reply_text(pair.second)) {
            ctx.log(QStringLiteral("消息类型跳过"),
                    QStringLiteral("%1 -> 进入会话补扫跳过非文本消息: %2").arg(session, cut80(pair.second)));
        } else {
            candidates.push_back(pair);
        }
    }

    std::vector<PeerPair> keep;
    for (const PeerPair& pair : candidates) {
        if (after_entry_only && (has_unread_session_item(ctx, session, pair.first, pair.second) ||
                                 ctx.memory.has_recently_replied_text(session, pair.second, 300.0) ||
                                 ctx.memory.has_persist_recently_replied_text(session, pair.second)))
            continue;
        ctx.log(QStringLiteral("收到未读"), QStringLiteral("%1 rid=%2 文本=%3")
                                              .arg(session, tallowmere::runtime_id_text(pair.first), cut80(pair.second)));
        keep.push_back(pair);
    }

    // On entry: everything up to the last message answered before is history. Text alone is weak
    // evidence (a new "在吗" may equal one answered weeks ago): within the newest messages the
    // session list counted as unread, only an answered runtime id counts.
    if (!after_entry_only && keep.size() > 1) {
        int r = -1;
        for (int i = static_cast<int>(keep.size()) - 1; i >= 0; --i) {
            const PeerPair& pair = keep[i];
            const bool by_rid = !pair.first.empty() && ctx.memory.has_replied_runtime_id(session, pair.first, pair.second);
            const bool by_text = ctx.memory.has_recently_replied_text(session, pair.second, 1800.0) ||
                                 ctx.memory.has_persist_recently_replied_text(session, pair.second);
            if (by_rid || (by_text && !listed_unread_rows.count(pair.first))) {
                r = i;
                break;
            }
        }
        if (r >= 0 && r != static_cast<int>(keep.size()) - 1) {
            ctx.log(QStringLiteral("未读修正"),
                    QStringLiteral("%1 进入会话命中历史锚点，丢弃前%2条已回历史，仅保留后续新消息").arg(session).arg(r + 1));
            keep.erase(keep.begin(), keep.begin() + r + 1);
        } else if (r >= 0) {
            ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 进入会话候选均为近期已回复历史，整批丢弃").arg(session));
            keep.clear();
        }
    }

    for (const PeerPair& pair : candidates) remember_unread_session_item(ctx, session, pair.first, pair.second);

    const int added = enqueue_unread_pending(ctx, session, keep, source);
    // A long message this capture could read is no longer waiting for the sweeps.
    if (const auto it = ctx.unloaded_long_messages.find(session); it != ctx.unloaded_long_messages.end()) {
        for (const PeerPair& pair : candidates) it->erase(pair.first);
        if (it->empty()) ctx.unloaded_long_messages.erase(it);
    }
    if (added > 0)
        ctx.log(QStringLiteral("未读会话缓存"), QStringLiteral("%1 新增%2条待回复（队列%3）")
                                                  .arg(session)
                                                  .arg(added)
                                                  .arg(unread_pending_size(ctx, session)));
    return added;
}

int get_post_switch_candidate_count(AutoReplyContext& ctx, const QString& session, int unread_num) {
    int after_own = 0;
    const std::vector<PeerPair> pairs =
        recent_candidates(ctx, session, unread_num, QStringLiteral("切入后估算"), nullptr, &after_own);
    int count = 0;
    // Only what came after the account's newest own bubble can be new.
    for (std::size_t i = pairs.size() - std::min<std::size_t>(after_own, pairs.size()); i < pairs.size(); ++i) {
        const PeerPair& pair = pairs[i];
        if (looks_like_self_quote_text(ctx, session, pair.second)) continue;
        if (ctx.memory.looks_like_recent_self_sent(session, pair.second)) continue;
        if (!should_auto_reply_text(pair.second)) continue;
        if (!pair.first.empty() && ctx.memory.has_replied_runtime_id(session, pair.first, pair.second)) continue;
        ++count;
    }
    return count;
}

namespace {

// The session's item in the session list, by its automation id, else by the first line of its text.
std::optional<Element> find_session_item(const Element& list, const QString& session) {
    const QString wanted_id = QStringLiteral("session_item_") + session;
    const std::vector<Element> items = list.children(list_items());
    for (const Element& item : items)
        if (item.automation_id() == wanted_id) return item;
    for (const Element& item : items)
        if (item.name().split('\n').value(0).trimmed() == session) return item;
    return std::nullopt;
}

// The time the session list shows for the chat's newest message (the last line of its item), when
// it is today's or yesterday's; absent when the item is not in sight or shows no such time.
std::optional<double> session_list_time(AutoReplyContext& ctx, const QString& session) {
    try {
        const Element list = ctx.window().find(ctx.main_window_locators.SessionList);
        if (!list.exists(0.2)) return std::nullopt;
        const std::optional<Element> item = find_session_item(list, session);
        if (!item) return std::nullopt;
        return divider_time(item->name().split('\n').last(), ctx.clock.now());
    } catch (const std::exception& e) {
        return std::nullopt;
    }
}

}  // namespace

void take_over_on_entry(AutoReplyContext& ctx, const QString& session, bool queued_before) {
    if (ctx.args.takeover_minutes <= 0) return;
    try {
        // Read before the rows: a message arriving in between makes the time only earlier.
        const std::optional<double> newest_at = session_list_time(ctx, session);
        std::optional<Element> list;
        const std::vector<Element> rows = read_rows(ctx, &list);
        if (rows.empty()) return;
        const MessageListPass pass(ctx, *list);
        const std::optional<OwnerWrite> owner = newest_owner_bubble(ctx, session, rows, newest_at);
        if (!owner) return;
        if (written_within_takeover(ctx, *owner))
            start_takeover(ctx, session, *owner);
        else if (queued_before)
            drop_answered_by_owner(ctx, session, *owner);
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("人工接管"), QStringLiteral("%1 检查本账号消息失败: %2").arg(session, QString::fromUtf8(e.what())));
    }
}

// ---- sweeping the open chat ---------------------------------------------------------------

SweepResult sweep_current_chat_pending(AutoReplyContext& ctx, std::optional<double> /*now_ts*/,
                                       const std::optional<QString>& expected_friend, const QString& source,
                                       bool enqueue_to_active, bool remember_seen_when_not_enqueued) {
    try {
        const std::optional<QString> title_read = read_current_chat_title(ctx);
        if (!title_read || title_read->isEmpty()) return {};
        const QString title = *title_read;
        if (expected_friend && title != *expected_friend) return {title, 0};
        if (should_skip_friend(ctx, title)) return {title, 0};
        // The title was read just now: the group test need not read it again; in a cycle, a
        // chat of this title already looked at needs no second look.
        const auto group_test = [&] {
            if (!ctx.cycle_reads) return is_auto_reply_group_chat(ctx);
            const auto known = ctx.cycle_reads->group_label.constFind(title);
            if (known != ctx.cycle_reads->group_label.cend()) return *known;
            const bool group = is_auto_reply_group_chat(ctx);
            ctx.cycle_reads->group_label.insert(title, group);
            return group;
        };
        if (group_test()) {
            remember_group_chat(ctx, title, source);
            return {title, 0};
        }
        std::optional<Element> list;
        const std::vector<Element> rows = read_rows(ctx, &list);
        if (rows.empty()) return {title, 0};
        const MessageListPass pass(ctx, *list);
        // The account's owner writing in the chat (human takeover, off by default); acted on once
        // the other party's new rows are queued, so that those below the owner's bubble stay.
        const std::optional<OwnerWrite> owner = watch_owner_rows(ctx, title, rows);
        const Element& last = rows.back();
        AutoReplyContext::ChatBaseline now_base{last.runtime_id(), build_item_signature(last), extract_item_text(last)};

        static const std::set<RuntimeId> none;
        const auto waiting_it = ctx.unloaded_long_messages.constFind(title);
        const std::set<RuntimeId>& waiting = waiting_it == ctx.unloaded_long_messages.constEnd() ? none : *waiting_it;
        const auto base = ctx.active_last.constFind(title);
        if (base == ctx.active_last.constEnd()) {
            // The first look at a chat: everything visible is history, but for unread long
            // messages still waiting for their text.
            for (const Element& row : rows) {
                const RuntimeId rid = row.runtime_id();
                if (rid.empty() || waiting.count(rid)) continue;
                const auto [peer, text] = is_peer_message_item(ctx, title, row);
                if (!peer) continue;
                remember_seen(ctx, title, rid, runtime_text_key(row, rid, text), build_peer_item_key(row));
            }
            ctx.active_last.insert(title, now_base);
            // The owner's rows are watched from the entry into the chat on: one that came since
            // is acted on also at this first look.
            if (owner) start_takeover(ctx, title, *owner);
            return {title, 0};
        }
        const bool same_last_rid = base->runtime == now_base.runtime;
        const bool signature_changed = base->signature != now_base.signature;
        const bool text_changed = !now_base.text.isEmpty() && base->text != now_base.text;

        struct Fresh {
            RuntimeId rid;
            QString text;
            QString runtime_key;
            QString peer_key;
        };
        std::vector<Fresh> fresh;
        const std::size_t from = rows.size() > SWEEP_TAIL_ITEMS ? rows.size() - SWEEP_TAIL_ITEMS : 0;
        for (std::size_t i = from; i < rows.size(); ++i) {
            const Element& row = rows[i];
            const RuntimeId rid = row.runtime_id();
            if (rid.empty()) continue;
            // An unread long message waiting for its text is taken only by a sweep that queues.
            if (waiting.count(rid) && !enqueue_to_active) continue;
            const auto [peer, text] = is_peer_message_item(ctx, title, row);
            if (!peer) continue;
            const QString runtime_key = runtime_text_key(row, rid, text);
            if (ctx.memory.has_seen_runtime_text_key(title, runtime_key)) continue;
            const QString peer_key = build_peer_item_key(row);
            if (!peer_key.isEmpty() && ctx.memory.has_seen_peer_key(title, peer_key)) {
                // The same bubble under a new runtime id.
                ctx.memory.remember_seen_peer_rid(title, rid);
                ctx.memory.remember_seen_runtime_text_key(title, runtime_key);
                continue;
            }
            fresh.push_back({rid, text, runtime_key, peer_key});
        }
        if (fresh.empty() && same_last_rid && (signature_changed || text_changed)) {
            // A bubble whose content changed in place.
            const RuntimeId rid = last.runtime_id();
            const auto [peer, text] = is_peer_message_item(ctx, title, last);
            if (peer && !rid.empty())
                fresh.push_back({rid, text, runtime_text_key(last, rid, text), build_peer_item_key(last)});
        }

        if (waiting_it != ctx.unloaded_long_messages.constEnd() && enqueue_to_active) {
            std::set<RuntimeId>& still = ctx.unloaded_long_messages[title];
            for (const Fresh& item : fresh) still.erase(item.rid);
            if (still.empty()) ctx.unloaded_long_messages.remove(title);
        }
        std::vector<PeerPair> collected;
        for (const Fresh& item : fresh) {
            collected.emplace_back(item.rid, item.text.isEmpty() ? LONG_MESSAGE : item.text);
            if (enqueue_to_active || remember_seen_when_not_enqueued)
                remember_seen(ctx, title, item.rid, item.runtime_key, item.peer_key);
        }
        ctx.active_last.insert(title, now_base);

        int added = 0;
        if (!collected.empty() && enqueue_to_active) {
            added = enqueue_active_pending(ctx, title, collected, source);
            if (added > 0) {
                const QString prefix = source.isEmpty() ? QString() : source + QStringLiteral(": ");
                ctx.log(QStringLiteral("当前会话缓存"), QStringLiteral("%1%2 新增%3条待回复（队列%4）")
                                                          .arg(prefix, title)
                                                          .arg(added)
                                                          .arg(active_pending_size(ctx, title)));
            }
        }
        if (owner) {
            // What came below the owner's bubble is answered once the takeover ends, also when
            // this sweep only looked.
            if (!enqueue_to_active) {
                std::vector<PeerPair> after;
                for (const Fresh& item : fresh) {
                    if (!owner->rows_after.count(item.rid)) continue;
                    after.emplace_back(item.rid, item.text.isEmpty() ? LONG_MESSAGE : item.text);
                    remember_seen(ctx, title, item.rid, item.runtime_key, item.peer_key);
                }
                added += enqueue_active_pending(ctx, title, after, source);
            }
            start_takeover(ctx, title, *owner);
            added = std::min(added, active_pending_size(ctx, title));
        }
        return {title, added};
    } catch (const tallowmere::KeyboardInterrupt& e) {
        ctx.log(QStringLiteral("当前会话补扫中断"),
                QStringLiteral("%1 -> %2").arg(expected_friend.value_or(QStringLiteral("-")), QString::fromUtf8(e.what())));
        return {expected_friend, 0};
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("当前会话补扫异常"), QString::fromUtf8(e.what()));
        return {};
    }
}

// ---- small operations on the open chat ----------------------------------------------------

std::pair<std::optional<QString>, std::optional<RuntimeId>> snapshot_current_chat_runtime(AutoReplyContext& ctx) {
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title) return {};
        const std::optional<Element> list = message_list(ctx);
        if (!list) return {};
        const std::vector<Element> rows = list->children(list_items());
        if (rows.empty()) return {title, std::nullopt};
        const RuntimeId rid = rows.back().runtime_id();
        if (rid.empty()) return {title, std::nullopt};
        return {title, rid};
    } catch (const std::exception& e) {
        return {};
    }
}

void refresh_active_chat_baseline(AutoReplyContext& ctx, const QString& session, const QString& /*source*/) {
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title || *title != session) return;
        const std::vector<Element> rows = read_rows(ctx);
        if (rows.empty()) return;
        const Element& last = rows.back();
        ctx.active_last.insert(session, {last.runtime_id(), build_item_signature(last), extract_item_text(last)});
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("会话基线异常"), QStringLiteral("%1 -> %2").arg(session, QString::fromUtf8(e.what())));
    }
}

void refresh_current_session_badge(AutoReplyContext& ctx, const QString& session) {
    try {
        const Element& window = ctx.window();
        const Element chats = window.find(ctx.side_bar.Chats);
        if (chats.exists(EXISTS_S)) chats.click();
        const Element list = window.find(ctx.main_window_locators.SessionList);
        if (!list.exists(0.2)) return;
        const std::optional<Element> target = find_session_item(list, session);
        if (!target) return;
        try {
            target->click();
        } catch (const std::exception& e) {
            const loomwright::Rect r = target->rectangle();
            const int offset = std::min(28, std::max(12, r.width() / 6));
            ctx.window().automation().click_at(r.left + offset, r.top + r.height() / 2);
        }
        ctx.log(QStringLiteral("会话刷新"), QStringLiteral("%1 已点击左侧会话项").arg(session));
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("会话刷新异常"), QStringLiteral("%1 -> %2").arg(session, QString::fromUtf8(e.what())));
    }
}

int mark_current_chat_visible_as_seen(AutoReplyContext& ctx, const QString& session, const QString& source,
                                      const std::optional<RuntimeId>& upto_runtime_id) {
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title) return 0;
        const std::optional<Element> list = message_list(ctx);
        if (!list) return 0;
        if (!ctx.window().find(ctx.edits.CurrentChatEdit).exists(EXISTS_S)) return 0;
        if (*title != session || !upto_runtime_id || upto_runtime_id->empty()) return 0;
        const MessageListPass pass(ctx, *list);
        for (const Element& row : list->children(list_items())) {
            if (row.runtime_id() != *upto_runtime_id) continue;
            const auto [peer, text] = is_peer_message_item(ctx, QString(), row);
            if (!peer) return 0;
            remember_seen(ctx, session, *upto_runtime_id, runtime_text_key(row, *upto_runtime_id, text),
                          build_peer_item_key(row));
            ctx.log(QStringLiteral("会话基线"), QStringLiteral("%1 %2 标记已见1条").arg(session, source));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("会话基线异常"), QStringLiteral("%1 -> %2").arg(session, QString::fromUtf8(e.what())));
        return 0;
    }
}

std::vector<PeerPair> visible_peer_rows(AutoReplyContext& ctx, const QString& session) {
    std::vector<PeerPair> out;
    try {
        const std::optional<QString> title = read_current_chat_title(ctx);
        if (!title || *title != session) return out;
        std::optional<Element> list;
        const std::vector<Element> rows = read_rows(ctx, &list);
        if (rows.empty()) return out;
        const MessageListPass pass(ctx, *list);
        for (const Element& row : rows) {
            const RuntimeId rid = row.runtime_id();
            if (rid.empty()) continue;
            const auto [peer, text] = is_peer_message_item(ctx, session, row);
            if (peer) out.emplace_back(rid, text);
        }
    } catch (const std::exception& e) {
        out.clear();
    }
    return out;
}

ReopenAlignment align_reopened_rows(const std::vector<QString>& shown, const std::vector<QString>& before) {
    const int n = static_cast<int>(shown.size());
    const int b = static_cast<int>(before.size());
    ReopenAlignment out;
    out.noted.assign(n, -1);
    out.old.assign(n, false);
    if (b == 0) return out;
    // Messages that came meanwhile can only be below the old ones: the fewest trailing rows
    // after which the shown rows end the way the old ones did (their last five texts).
    int fresh = -1;
    for (int k = 0; k < n && fresh < 0; ++k) {
        const int m = std::min({n - k, b, 5});
        bool same = true;
        for (int i = 0; i < m && same; ++i) same = shown[n - k - m + i] == before[b - m + i];
        if (same) fresh = k;
    }
    if (fresh >= 0) {
        out.in_place = true;
        for (int i = 0; i < n - fresh; ++i) out.old[i] = true;
        for (int i = n - fresh - 1, j = b - 1; i >= 0 && j >= 0 && shown[i] == before[j]; --i, --j) out.noted[i] = j;
        return out;
    }
    // Not in place (a row recalled or changed meanwhile, or the old rows pushed out of the
    // window): from the first shown row that is one of the old ones, the shown rows are taken
    // for old ones as long as they follow in the old order; the first that does not, and all
    // below it, may have come meanwhile. Rows above the first match are left alone too.
    int j = 0;
    bool started = false;
    for (int i = 0; i < n; ++i) {
        int found = -1;
        for (int t = j; t < b && found < 0; ++t)
            if (before[t] == shown[i]) found = t;
        if (found < 0) {
            if (started) break;
            continue;
        }
        started = true;
        out.noted[i] = found;
        out.old[i] = true;
        j = found + 1;
    }
    return out;
}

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
        std::optional<Element> list;
        const std::vector<Element> rows = read_rows(ctx, &list);
        if (rows.empty()) return std::nullopt;
        const MessageListPass pass(ctx, *list);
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
    for (QHash<QString, AutoReplyContext::PendingQueue>* queues : {&ctx.active_pending, &ctx.unread_pending}) {
        const auto it = queues->find(session);
        if (it == queues->end()) continue;
        for (PeerPair& item : it->items) {
            if (item.first.empty()) continue;
            const std::optional<RuntimeId> now = match(item.first, item.second);
            // Answered meanwhile from the session's other queue: it keeps its old id, which the
            // check when it is taken knows as answered.
            if (ctx.memory.has_replied_runtime_id(session, item.first, item.second)) continue;
            if (!now) {
                ctx.log(QStringLiteral("待回复重定位"),
                        QStringLiteral("%1 -> 重新进入后未找到该消息，保留原消息行: %2").arg(session, item.second.left(60)));
                continue;
            }
            if (*now == item.first) continue;
            it->seen.erase(item.first);
            it->seen.insert(*now);
            item.first = *now;
        }
    }
    return fresh;
}

}  // namespace skiffhand::auto_reply
