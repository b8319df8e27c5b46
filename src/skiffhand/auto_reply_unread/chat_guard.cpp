#include "skiffhand/auto_reply_unread/chat_guard.h"

#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

namespace skiffhand::auto_reply {

namespace {

// A message counts as an answer to the robot's reply when it is the first one taken since that
// reply, within this time.
constexpr double ECHO_WINDOW_S = 60.0;
constexpr double HOUR_S = 3600.0;
// How long a text the robot set out to send (or a card it forwarded) tells its own bubbles apart.
constexpr double OWN_SEND_MEMORY_S = 1800.0;

QString clock_text(double at) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
}

QString minutes_text(double minutes) { return QString::number(minutes, 'g', 6); }

// What is compared: no white space, punctuation, symbols or digits; letters in lower case.
std::vector<uint> comparable(const QString& text) {
    std::vector<uint> out;
    for (const uint c : text.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        if (QChar::isSpace(c) || QChar::isPunct(c) || QChar::isSymbol(c) || QChar::isDigit(c) ||
            cat == QChar::Other_Control || cat == QChar::Other_Format)
            continue;
        out.push_back(QChar::toLower(c));
    }
    return out;
}

int edit_distance(const std::vector<uint>& a, const std::vector<uint>& b) {
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Drops the session's queued messages, but for those whose row is in `keep`, and takes them as
// answered for this run (the person answered them, or the chat is one the robot stays out of):
// the captures do not queue them again. Returns how many were dropped.
int drop_queued(AutoReplyContext& ctx, const QString& session, const std::set<RuntimeId>& keep) {
    int dropped = 0;
    for (QHash<QString, AutoReplyContext::PendingQueue>* queues : {&ctx.active_pending, &ctx.unread_pending}) {
        const auto it = queues->find(session);
        if (it == queues->end()) continue;
        AutoReplyContext::PendingQueue& queue = *it;
        std::deque<PeerPair> kept;
        for (const PeerPair& item : queue.items) {
            if (!item.first.empty() && keep.count(item.first)) {
                kept.push_back(item);
                continue;
            }
            queue.seen.erase(item.first);
            queue.keys.remove(reply_store::build_pending_text_key(item.second));
            ctx.memory.remember_replied_runtime_id(session, item.first, item.second);
            ++dropped;
        }
        queue.items.swap(kept);
    }
    return dropped;
}

void pause_for_loop(AutoReplyContext& ctx, const QString& session, double until, const QString& why) {
    AutoReplyContext::ChatGuard& g = ctx.guards[session];
    g.paused_until = std::max(g.paused_until, until);
    g.takeover = false;
    const int dropped = drop_queued(ctx, session, {});
    ctx.log(QStringLiteral("防循环"), QStringLiteral("%1 %2，已暂停自动回复至 %3%4")
                                        .arg(session, why, clock_text(g.paused_until),
                                             dropped > 0 ? QStringLiteral("，放弃待回复%1条").arg(dropped) : QString()));
}

// The account's own bubble `text` in `session` is one the robot sent: a text it set out to send
// or remembers as sent (quotes of its replies read as their reply part), or a card it forwarded.
bool robot_wrote(AutoReplyContext& ctx, const QString& session, const AutoReplyContext::ChatGuard& g,
                 const QString& text) {
    if (text.isEmpty() || CHAT_TIMESTAMP_RE().match(text).hasMatch()) return true;
    if (ctx.memory.looks_like_recent_self_sent(session, text)) return true;
    if (looks_like_self_quote_text(ctx, session, text)) return true;
    const double now = ctx.clock.now();
    for (const auto& [at, sent] : g.robot_texts)
        if (now - at <= OWN_SEND_MEMORY_S && (sent == text || text_match_loose(sent, text))) return true;
    return text.startsWith(QStringLiteral("小程序")) && g.card_sent_at > 0 && now - g.card_sent_at <= OWN_SEND_MEMORY_S;
}

}  // namespace

bool near_same_text(const QString& a, const QString& b) {
    const std::vector<uint> x = comparable(a), y = comparable(b);
    if (x.empty() || y.empty()) {
        // Nothing but digits and punctuation: compared as they stand.
        const QString na = normalize_msg_text(a), nb = normalize_msg_text(b);
        return !na.isEmpty() && na == nb;
    }
    if (x == y) return true;
    const int longer = static_cast<int>(std::max(x.size(), y.size()));
    return edit_distance(x, y) * 5 <= longer;
}

bool chat_paused(const AutoReplyContext& ctx, const QString& session) {
    const auto it = ctx.guards.constFind(session);
    return it != ctx.guards.constEnd() && it->paused_until > 0 && ctx.clock.now() < it->paused_until;
}

void end_expired_pauses(AutoReplyContext& ctx) {
    const double now = ctx.clock.now();
    for (auto it = ctx.guards.begin(); it != ctx.guards.end(); ++it) {
        AutoReplyContext::ChatGuard& g = *it;
        if (g.paused_until <= 0 || now < g.paused_until) continue;
        g.paused_until = 0;
        g.echo_run = 0;
        g.echo_text.clear();
        const QString& session = it.key();
        if (g.takeover) {
            g.takeover = false;
            ctx.log(QStringLiteral("人工接管"),
                    QStringLiteral("%1 接管时间已到，恢复自动回复（只回复其最后一次发言之后的新消息）").arg(session));
            continue;
        }
        const int dropped = drop_queued(ctx, session, {});
        ctx.log(QStringLiteral("防循环"),
                QStringLiteral("%1 暂停结束，恢复自动回复%2")
                    .arg(session, dropped > 0 ? QStringLiteral("（暂停期间的%1条消息不再回复）").arg(dropped) : QString()));
    }
}

void note_robot_send(AutoReplyContext& ctx, const QString& session, const QString& text) {
    if (ctx.args.takeover_minutes <= 0) return;
    AutoReplyContext::ChatGuard& g = ctx.guards[session];
    const double now = ctx.clock.now();
    while (!g.robot_texts.empty() && now - g.robot_texts.front().first > OWN_SEND_MEMORY_S) g.robot_texts.pop_front();
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty())
        g.card_sent_at = now;
    else
        g.robot_texts.emplace_back(now, norm);
}

void note_robot_reply(AutoReplyContext& ctx, const QString& session) {
    const int cap = ctx.args.max_replies_per_hour;
    if (cap <= 0 && ctx.args.loop_echo_count <= 0) return;
    AutoReplyContext::ChatGuard& g = ctx.guards[session];
    const double now = ctx.clock.now();
    g.last_reply_at = now;
    g.message_since_reply = false;
    if (cap <= 0) return;
    g.reply_times.push_back(now);
    while (!g.reply_times.empty() && now - g.reply_times.front() >= HOUR_S) g.reply_times.pop_front();
    if (static_cast<int>(g.reply_times.size()) < cap) return;
    // The chat may be answered again once the oldest of these replies is an hour old.
    pause_for_loop(ctx, session, g.reply_times.front() + HOUR_S,
                   QStringLiteral("1小时内已自动回复%1条，达到每小时上限%2条").arg(g.reply_times.size()).arg(cap));
}

bool loop_detected(AutoReplyContext& ctx, const QString& session, const QString& message) {
    const int needed = ctx.args.loop_echo_count;
    if (needed <= 0) return false;
    AutoReplyContext::ChatGuard& g = ctx.guards[session];
    const double now = ctx.clock.now();
    const bool right_after = g.last_reply_at > 0 && !g.message_since_reply && now - g.last_reply_at <= ECHO_WINDOW_S;
    g.message_since_reply = true;
    if (!right_after) {
        g.echo_run = 0;
        g.echo_text.clear();
        return false;
    }
    g.echo_run = g.echo_run > 0 && near_same_text(g.echo_text, message) ? g.echo_run + 1 : 1;
    g.echo_text = message;
    if (g.echo_run < needed) return false;
    pause_for_loop(ctx, session, now + std::max(ctx.args.loop_pause_minutes, 0.0) * 60.0,
                   QStringLiteral("对方连续%1条几乎相同的消息都紧跟在自动回复之后（%2），疑似与机器人互相回复")
                       .arg(g.echo_run)
                       .arg(message.left(30)));
    return true;
}

std::optional<OwnerWrite> watch_owner_rows(AutoReplyContext& ctx, const QString& session,
                                           const std::vector<loomwright::Element>& rows) {
    if (ctx.args.takeover_minutes <= 0 || rows.empty()) return std::nullopt;
    AutoReplyContext::ChatGuard& g = ctx.guards[session];
    const RuntimeId previous = g.watched_last_row;
    g.watched_last_row = rows.back().runtime_id();
    if (previous.empty()) return std::nullopt;
    std::size_t from = rows.size();
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].runtime_id() == previous) {
            from = i + 1;
            break;
        }
    }
    std::optional<std::size_t> newest;
    QString text;
    for (std::size_t i = from; i < rows.size(); ++i) {
        if (bubble_side(ctx, rows[i]) != BubbleSide::Own) continue;
        const QString shown = normalize_msg_text(extract_item_text(rows[i]));
        if (robot_wrote(ctx, session, g, shown)) continue;
        newest = i;
        text = shown;
    }
    if (!newest) return std::nullopt;
    OwnerWrite write{text, {}};
    for (std::size_t i = *newest + 1; i < rows.size(); ++i) write.rows_after.insert(rows[i].runtime_id());
    return write;
}

void start_takeover(AutoReplyContext& ctx, const QString& session, const OwnerWrite& write) {
    AutoReplyContext::ChatGuard& g = ctx.guards[session];
    const double minutes = ctx.args.takeover_minutes;
    g.paused_until = std::max(g.paused_until, ctx.clock.now() + minutes * 60.0);
    g.takeover = true;
    const int dropped = drop_queued(ctx, session, write.rows_after);
    ctx.log(QStringLiteral("人工接管"),
            QStringLiteral("%1 本账号亲自发了消息（%2），%3分钟内不自动回复该会话（至 %4）%5")
                .arg(session, write.text.left(30), minutes_text(minutes), clock_text(g.paused_until),
                     dropped > 0 ? QStringLiteral("，已放弃其之前的待回复%1条").arg(dropped) : QString()));
}

}  // namespace skiffhand::auto_reply
