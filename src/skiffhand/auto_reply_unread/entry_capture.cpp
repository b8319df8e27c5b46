#include "skiffhand/auto_reply_unread/entry_capture.h"

#include "common/clock.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/message_list_walk.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/message_types.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/reply_store/unread_handover.h"

#include <algorithm>
#include <set>

namespace skiffhand::auto_reply {

using loomwright::Element;
using loomwright::Locator;
using loomwright::platform::ControlType;

namespace {

// How long entering a chat waits for an unread long message to load: up to 4 looks, 0.5 s apart.
constexpr int LONG_BUBBLE_WAITS = 4;
constexpr double LONG_BUBBLE_WAIT_S = 0.5;

QString text_cut80(const QString& text) { return normalize_msg_text(text).left(80); }

}  // namespace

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
// robot's own last message.
struct RecentCandidates {
    std::vector<PeerPair> pairs;
    int probe = 0;      // how many of the newest bubbles were asked for
    int after_own = 0;  // of `pairs`, how many came after the account's newest own bubble
    std::vector<int> below;  // per pair kept: the other party's rows below it
    int peer_rows = 0;       // the other party's rows in sight
    bool own_met = false;    // an own bubble was met
    std::vector<std::pair<int, RuntimeId>> unloaded;  // long messages not loaded: (rows below, id)
    std::optional<std::pair<RuntimeId, QString>> bottom;  // the list's bottom row
    std::optional<AutoReplyContext::ChatBaseline> bottom_baseline;  // the same, as the sweeps keep it
    bool met_read_back = false;
};

// cover_peer_rows: how many of the other party's newest rows the walk reads also where they lie
// above the view (0: what the view shows).
RecentCandidates recent_candidates(AutoReplyContext& ctx, const QString& session, int unread_num,
                                   const QString& source_word, int cover_peer_rows = 0,
                                   const PeerRowTest& read_back_to = {}) {
    RecentCandidates out;
    out.probe = std::max({unread_num, ctx.args.history_probe_count, 1});
    PeerWalk walk;
    std::vector<PeerPair> pairs =
        collect_recent_peer_items(ctx, std::max(out.probe + 12, 20), session, &walk, cover_peer_rows, read_back_to);
    out.peer_rows = walk.peer_rows;
    out.own_met = walk.own_met;
    out.unloaded = walk.unloaded;
    out.bottom = walk.bottom;
    out.bottom_baseline = walk.bottom_baseline;
    out.met_read_back = walk.met_read_back;
    if (pairs.empty()) return out;
    out.pairs = trim_pairs_after_recent_self_anchor(ctx, session, std::move(pairs), source_word);
    out.after_own = std::min(walk.after_own, static_cast<int>(out.pairs.size()));
    out.below.assign(walk.peer_rows_below.end() - static_cast<std::ptrdiff_t>(out.pairs.size()),
                     walk.peer_rows_below.end());
    return out;
}

// The preview line of a session item's text: the line after the "[N条]" count, else the line after
// the name.
QString session_item_preview(const QString& item_text) {
    const QStringList lines = item_text.split('\n');
    int at = 1;
    if (lines.size() > 1 && lines[1].startsWith('[') && lines[1].endsWith(QStringLiteral("条]"))) at = 2;
    return at < lines.size() ? normalize_msg_text(lines[at]) : QString();
}

// Whether a message's text is what a session item previews: the same, or (a long text cut by the
// list) its beginning followed by an ellipsis.
bool matches_preview(const QString& text, const QString& preview) {
    if (preview.isEmpty()) return false;
    const QString norm = normalize_msg_text(text);
    if (norm == preview) return true;
    for (const QString& ellipsis : {QStringLiteral("…"), QStringLiteral("...")})
        if (preview.endsWith(ellipsis)) {
            const QString head = preview.chopped(ellipsis.size()).trimmed();
            return head.size() >= 8 && norm.startsWith(head);
        }
    return false;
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
    // Entered: what another robot handed over for this chat is read now (the count is in unread_num).
    if (!after_entry_only) ctx.handed_unread.remove(session);
    RecentCandidates seen;
    const int listed = std::max(newest_unread.value_or(unread_num), 1);
    // On entry the rows the session list counts are read also where they lie above the view.
    const auto read = [&] {
        seen = recent_candidates(ctx, session, unread_num, QStringLiteral("进入会话补扫"), after_entry_only ? 0 : listed);
        return seen.pairs;
    };
    std::vector<PeerPair> pairs = read();
    if (after_entry_only) {
        // While the robot answered this visit's queue, its replies pushed up what the other party
        // wrote meanwhile: when the view shows none of the messages this visit already read, the
        // list is read back up to one of them (once per new bottom row: a look that found the
        // same bottom need not page again).
        const auto visit = ctx.unread_session_seen.find(session);
        const auto known = [&](const RuntimeId& rid, const QString& text) {
            return has_unread_session_item(ctx, session, rid, text);
        };
        if (visit != ctx.unread_session_seen.end() && !visit->rows.empty() && seen.bottom &&
            visit->read_back_bottom != seen.bottom &&
            std::none_of(pairs.begin(), pairs.end(), [&](const PeerPair& p) { return known(p.first, p.second); })) {
            const auto bottom = seen.bottom;
            RecentCandidates back = recent_candidates(ctx, session, unread_num, QStringLiteral("进入会话补扫"), 0, known);
            ctx.unread_session_seen[session].read_back_bottom = bottom;
            // Only what lies below a message this visit read is surely new: without one in
            // reach, the rows above the view may be history and only the view is taken.
            if (back.met_read_back) {
                seen = std::move(back);
                pairs = seen.pairs;
            } else {
                // None of the rows read back has the id it had when this visit read it: WeChat made
                // them anew (logged in again, say) or gave their item views to other rows. A row
                // with the text of one this visit read (or answered) is then that row, the newest
                // such row at the latest: it and what lies above it are not new.
                const AutoReplyContext::CaptureSession& visit_rows = ctx.unread_session_seen[session];
                const auto read_before = [&](const QString& text) {
                    const QString norm = normalize_msg_text(text);
                    if (ctx.memory.has_recently_replied_text(session, norm, 300.0)) return true;
                    return std::any_of(visit_rows.rows.begin(), visit_rows.rows.end(),
                                       [&](const auto& row) { return row.second == norm; });
                };
                int last_read = -1;
                for (int i = static_cast<int>(back.pairs.size()) - 1; i >= 0 && last_read < 0; --i)
                    if (read_before(back.pairs[static_cast<std::size_t>(i)].second)) last_read = i;
                if (last_read >= 0) {
                    ctx.log(QStringLiteral("未读修正"),
                            QStringLiteral("%1 向上翻看按文字认出本次已读的消息，丢弃其及以上%2条，仅保留其后的新消息")
                                .arg(session)
                                .arg(last_read + 1));
                    for (int i = 0; i <= last_read; ++i)
                        remember_unread_session_item(ctx, session, back.pairs[static_cast<std::size_t>(i)].first,
                                                     back.pairs[static_cast<std::size_t>(i)].second);
                    back.pairs.erase(back.pairs.begin(), back.pairs.begin() + last_read + 1);
                    back.below.erase(back.below.begin(), back.below.begin() + last_read + 1);
                    back.after_own = std::min(back.after_own, static_cast<int>(back.pairs.size()));
                    seen = std::move(back);
                    pairs = seen.pairs;
                } else {
                    ctx.log(QStringLiteral("未读修正"),
                            QStringLiteral("%1 向上翻看未找到本次已读的消息，仅处理当前窗口内的新消息").arg(session));
                }
            }
        }
    }
    const int& probe = seen.probe;
    const int& after_own = seen.after_own;
    const int& peer_rows = seen.peer_rows;
    const bool& own_met = seen.own_met;
    const std::vector<std::pair<int, RuntimeId>>& unloaded = seen.unloaded;
    std::vector<int>& below = seen.below;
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
    // Opening the chat made its rows anew, and a recycled item view can carry the runtime id of the
    // row the sweeps last saw at the bottom onto an older row of the same text (the robot's replies
    // are alike): the sweeps go on from the newest row the entry read, not from a row found by that
    // id. That row is the one this read ended at: what the other party wrote after it (while this
    // capture went on) is the sweeps' to find, also at a chat's first look.
    if (!after_entry_only && seen.bottom_baseline) {
        if (ctx.active_last.contains(session))
            ctx.active_last.insert(session, *seen.bottom_baseline);
        else
            ctx.entry_last.insert(session, *seen.bottom_baseline);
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

    // On entry with no own bubble in sight, the count is all that tells old from new, and it was
    // read before the click: what the other party wrote since (while WeChat opened the chat, or
    // before this read) is below the row the session item previewed then, and is new as well.
    // Only a click of this entry counts (a text read on an earlier open would move the line up).
    constexpr double ITEM_TEXT_FRESH_S = 5.0;
    std::optional<QString> item_at_open;
    if (!after_entry_only && ctx.session_item_text_at_open.contains(session)) {
        const auto [text, at] = ctx.session_item_text_at_open.take(session);
        if (ctx.clock.now() - at <= ITEM_TEXT_FRESH_S) item_at_open = text;
    }
    if (!after_entry_only && !own_met && item_at_open) {
        const QString preview = session_item_preview(*item_at_open);
        for (int i = static_cast<int>(pairs.size()) - 1; i >= 0; --i) {
            if (!matches_preview(pairs[static_cast<std::size_t>(i)].second, preview)) continue;
            const int since = below[static_cast<std::size_t>(i)];
            if (since > 0) {
                ctx.log(QStringLiteral("未读修正"),
                        QStringLiteral("%1 点击会话后又收到%2条（在会话项预览的消息之后），一并按新消息处理").arg(session).arg(since));
                for (std::size_t k = 0; k < pairs.size(); ++k) {
                    if (below[k] < listed || below[k] >= listed + since) continue;
                    ++listed_pairs;
                    if (!pairs[k].first.empty()) listed_unread_rows.insert(pairs[k].first);
                }
            }
            break;
        }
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
                    QStringLiteral("%1 -> 进入会话补扫跳过非文本消息: %2").arg(session, text_cut80(pair.second)));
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
                                              .arg(session, tallowmere::runtime_id_text(pair.first), text_cut80(pair.second)));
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

    const int added = ctx.queues.enqueue_unread(session, keep, source);
    // A long message this capture could read is no longer waiting for the sweeps.
    if (const auto it = ctx.unloaded_long_messages.find(session); it != ctx.unloaded_long_messages.end()) {
        for (const PeerPair& pair : candidates) it->erase(pair.first);
        if (it->empty()) ctx.unloaded_long_messages.erase(it);
    }
    if (added > 0)
        ctx.log(QStringLiteral("未读会话缓存"), QStringLiteral("%1 新增%2条待回复（队列%3）")
                                                  .arg(session)
                                                  .arg(added)
                                                  .arg(ctx.queues.unread_size(session)));
    return added;
}

int get_post_switch_candidate_count(AutoReplyContext& ctx, const QString& session, int unread_num) {
    const RecentCandidates seen = recent_candidates(ctx, session, unread_num, QStringLiteral("切入后估算"));
    const std::vector<PeerPair>& pairs = seen.pairs;
    const int after_own = seen.after_own;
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

void take_unread_handovers(AutoReplyContext& ctx, loomwright::NewMessages& unread) {
    constexpr double HANDOVER_MAX_AGE_S = 86400.0;
    const QString path = skiffhand::reply_store::resolve_unread_handover_file(ctx.memory.recent_reply_file());
    QString error;
    const auto handed = skiffhand::reply_store::take_unread_handovers(path, ctx.clock, HANDOVER_MAX_AGE_S, &error);
    if (!error.isEmpty()) ctx.log(QStringLiteral("未读交接异常"), error);
    for (const auto& [chat, count] : handed) {
        if (get_session_policy(ctx, chat) != SessionPolicy::Reply) continue;
        ctx.log(QStringLiteral("未读交接"),
                QStringLiteral("%1 定时群发打开会话前有%2条未读消息，按未读处理").arg(chat).arg(count));
        ctx.handed_unread[chat] += count;
    }
    // Listed until entered: the scans of later cycles no longer show these chats as unread. What
    // a chat's mark counts came after the send opened it, besides what was handed over. A chat
    // found meanwhile to be one the robot does not answer (a group) leaves the list.
    for (auto it = ctx.handed_unread.begin(); it != ctx.handed_unread.end();) {
        if (get_session_policy(ctx, it.key()) != SessionPolicy::Reply || ctx.detected_group_chats.contains(it.key())) {
            it = ctx.handed_unread.erase(it);
            continue;
        }
        unread.set(it.key(), unread.count(it.key()).value_or(0) + it.value());
        ++it;
    }
}

void take_over_on_entry(AutoReplyContext& ctx, const QString& session, bool queued_before) {
    if (ctx.args.takeover_minutes <= 0) return;
    try {
        // Read before the rows: a message arriving in between makes the time only earlier.
        const std::optional<double> newest_at = session_list_time(ctx, session);
        const ChatRows shown = read_rows(ctx);
        const std::vector<Element>& rows = shown.rows;
        if (rows.empty()) return;
        const MessageListPass pass(ctx, *shown.list);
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


}  // namespace skiffhand::auto_reply
