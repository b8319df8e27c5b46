#include "skiffhand/auto_reply_unread/chat_guard.h"

#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace skiffhand::auto_reply {

// What the guards keep of one session; untouched while both guards are off.
struct ChatGuardState {
    RuntimeId watched_last_row;                          // the open chat's last row at the previous look
    std::deque<std::pair<double, QString>> robot_texts;  // texts the robot set out to send (time, normalised)
    double card_sent_at = 0.0;                           // the last mini-program card it forwarded
    double paused_until = 0.0;                           // left alone while the clock is before it
    bool takeover = false;                               // the pause is a takeover, else the loop breaker's
    std::deque<double> reply_times;                      // replies of the last hour
    double last_reply_at = 0.0;
    bool message_since_reply = false;  // a message was taken for an answer since the last reply
    int echo_run = 0;                  // near-same messages in a row, each right after a reply
    QString echo_text;
};

struct ChatGuards::Sessions {
    QHash<QString, ChatGuardState> by_session;
};

ChatGuards::ChatGuards() : sessions_(std::make_unique<Sessions>()) {}
ChatGuards::~ChatGuards() = default;

struct ChatGuardAccess {
    static QHash<QString, ChatGuardState>& of(ChatGuards& guards) { return guards.sessions_->by_session; }
    static const QHash<QString, ChatGuardState>& of(const ChatGuards& guards) { return guards.sessions_->by_session; }
};

namespace {

QHash<QString, ChatGuardState>& guards_of(AutoReplyContext& ctx) { return ChatGuardAccess::of(ctx.guards); }
const QHash<QString, ChatGuardState>& guards_of(const AutoReplyContext& ctx) { return ChatGuardAccess::of(ctx.guards); }

// A message counts as an answer to the robot's reply when it is the first one taken since that
// reply, within this time.
constexpr double ECHO_WINDOW_S = 60.0;
constexpr double HOUR_S = 3600.0;
// How long a text the robot set out to send (or a card it forwarded) tells its own bubbles apart.
constexpr double OWN_SEND_MEMORY_S = 1800.0;

QString clock_text(double at) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
}

QString minute_text(double at) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0)).toString(QStringLiteral("HH:mm"));
}

// Time dividers and system lines are rows of this class; message bubbles never are.
bool is_item_view(const loomwright::Element& row) {
    try {
        return row.class_name() == QStringLiteral("mmui::ChatItemView");
    } catch (const std::exception&) {
        return false;
    }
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

// Drops the session's queued messages, but for those `keep` holds to, and takes them as answered
// for this run (the person answered them, or the chat is one the robot stays out of): the captures
// do not queue them again. Returns how many were dropped.
int drop_queued_unless(AutoReplyContext& ctx, const QString& session, const std::function<bool(const PeerPair&)>& keep) {
    return ctx.queues.drop_unless(session, keep);
}

// The same, keeping the messages whose row is in `keep`.
int drop_queued(AutoReplyContext& ctx, const QString& session, const std::set<RuntimeId>& keep) {
    return drop_queued_unless(ctx, session,
                              [&](const PeerPair& item) { return !item.first.empty() && keep.count(item.first) > 0; });
}

void pause_for_loop(AutoReplyContext& ctx, const QString& session, double until, const QString& why) {
    ChatGuardState& g = guards_of(ctx)[session];
    g.paused_until = std::max(g.paused_until, until);
    g.takeover = false;
    const int dropped = drop_queued(ctx, session, {});
    ctx.log(QStringLiteral("防循环"), QStringLiteral("%1 %2，已暂停自动回复至 %3%4")
                                        .arg(session, why, clock_text(g.paused_until),
                                             dropped > 0 ? QStringLiteral("，放弃待回复%1条").arg(dropped) : QString()));
}

// The account's own bubble `text` in `session` is one the robot sent: a text it set out to send
// or remembers as sent (quotes of its replies read as their reply part), or a card it forwarded.
bool robot_wrote(AutoReplyContext& ctx, const QString& session, const ChatGuardState& g,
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
    const auto it = guards_of(ctx).constFind(session);
    return it != guards_of(ctx).constEnd() && it->paused_until > 0 && ctx.clock.now() < it->paused_until;
}

void end_expired_pauses(AutoReplyContext& ctx) {
    const double now = ctx.clock.now();
    for (auto it = guards_of(ctx).begin(); it != guards_of(ctx).end(); ++it) {
        ChatGuardState& g = *it;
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
    ChatGuardState& g = guards_of(ctx)[session];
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
    ChatGuardState& g = guards_of(ctx)[session];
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
    ChatGuardState& g = guards_of(ctx)[session];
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
    ChatGuardState& g = guards_of(ctx)[session];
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
    OwnerWrite write{text, {}, {}, {}, 0};
    for (std::size_t i = *newest + 1; i < rows.size(); ++i) write.rows_after.insert(rows[i].runtime_id());
    return write;
}

std::optional<double> divider_time(const QString& text, double now) {
    static const QRegularExpression re(QStringLiteral("^(昨天\\s)?(\\d{2}):(\\d{2})$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = re.match(normalize_msg_text(text));
    if (!m.hasMatch()) return std::nullopt;
    const QTime time(m.captured(2).toInt(), m.captured(3).toInt());
    if (!time.isValid()) return std::nullopt;
    QDate day = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now * 1000.0)).date();
    if (!m.captured(1).isEmpty()) day = day.addDays(-1);
    const double at = static_cast<double>(QDateTime(day, time).toMSecsSinceEpoch()) / 1000.0;
    if (at > now) return std::nullopt;  // drawn before midnight and not redrawn: no telling the day
    return at;
}

std::optional<OwnerWrite> newest_owner_bubble(AutoReplyContext& ctx, const QString& session,
                                              const std::vector<loomwright::Element>& rows,
                                              std::optional<double> newest_at) {
    if (ctx.args.takeover_minutes <= 0 || rows.empty()) return std::nullopt;
    ChatGuardState& g = guards_of(ctx)[session];
    // Rows new to the watch (the chat was opened again) are watched from here on; in rows already
    // watched, what came since the last look is left to watch_owner_rows.
    const bool watched = !g.watched_last_row.empty() &&
                         std::any_of(rows.begin(), rows.end(), [&](const loomwright::Element& row) {
                             return row.runtime_id() == g.watched_last_row;
                         });
    if (!watched) g.watched_last_row = rows.back().runtime_id();
    std::optional<std::size_t> own;
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (!is_item_view(rows[i]) && bubble_side(ctx, rows[i]) == BubbleSide::Own) {
            own = i;
            break;
        }
    }
    if (!own) return std::nullopt;
    const QString text = normalize_msg_text(extract_item_text(rows[*own]));
    if (robot_wrote(ctx, session, g, text)) return std::nullopt;
    OwnerWrite write{text, {}, {}, {}, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > *own) write.rows_after.insert(rows[i].runtime_id());
        if (i == *own || is_item_view(rows[i])) continue;
        const auto [peer, shown] = is_peer_message_item(ctx, session, rows[i]);
        if (peer) (i > *own ? write.peer_texts_after : write.peer_texts_before).insert(normalize_msg_text(shown));
    }
    // Rows carry no times: WeChat draws a divider before a message written more than five minutes
    // after the one before it, so the nearest divider above the bubble is no later than it.
    const auto is_divider = [&](std::size_t i) {
        return is_item_view(rows[i]) && CHAT_TIMESTAMP_RE().match(normalize_msg_text(extract_item_text(rows[i]))).hasMatch();
    };
    bool divider_seen = false;
    for (std::size_t i = *own; i-- > 0;) {
        if (!is_divider(i)) continue;
        divider_seen = true;
        write.written_after = divider_time(normalize_msg_text(extract_item_text(rows[i])), ctx.clock.now()).value_or(0.0);
        break;
    }
    // In a conversation that went on without a pause the divider above is old: then the time of
    // the newest message (from the session list) less five minutes for each row below the bubble
    // is no later than it either, when no divider lies below it.
    bool chained = false;
    if (newest_at) {
        int below = 0;
        bool divided = false;
        for (std::size_t i = *own + 1; i < rows.size() && !divided; ++i) {
            divided = is_divider(i);
            ++below;
        }
        if (!divided) {
            chained = true;
            write.written_after = std::max(write.written_after, *newest_at - below * 300.0);
        }
    }
    if (!divider_seen && !chained)
        ctx.log(QStringLiteral("人工接管"),
                QStringLiteral("%1 本账号最近的消息（%2）看不出发送时间，不按人工接管暂停").arg(session, text.left(30)));
    return write;
}

bool written_within_takeover(const AutoReplyContext& ctx, const OwnerWrite& write) {
    return write.written_after > 0 && ctx.clock.now() - write.written_after < ctx.args.takeover_minutes * 60.0;
}

void drop_answered_by_owner(AutoReplyContext& ctx, const QString& session, const OwnerWrite& write) {
    drop_queued_unless(ctx, session, [&](const PeerPair& item) {
        // Dropped only when seen above the owner's bubble and not below it.
        const QString text = normalize_msg_text(item.second);
        if (!write.peer_texts_before.count(text) || write.peer_texts_after.count(text)) return true;
        ctx.log(QStringLiteral("人工接管"),
                QStringLiteral("%1 -> 不再回复: %2（本账号在其后发过言）").arg(session, item.second.left(60)));
        return false;
    });
}

void start_takeover(AutoReplyContext& ctx, const QString& session, const OwnerWrite& write) {
    ChatGuardState& g = guards_of(ctx)[session];
    const double minutes = ctx.args.takeover_minutes;
    const bool known = write.written_after > 0;
    g.paused_until = std::max(g.paused_until, (known ? write.written_after : ctx.clock.now()) + minutes * 60.0);
    g.takeover = true;
    const int dropped = drop_queued(ctx, session, write.rows_after);
    ctx.log(QStringLiteral("人工接管"),
            QStringLiteral("%1 本账号%2亲自发了消息（%3），%4分钟内不自动回复该会话（至 %5）%6")
                .arg(session, known ? QStringLiteral("于 %1 之后").arg(minute_text(write.written_after)) : QString(),
                     write.text.left(30), minutes_text(minutes), clock_text(g.paused_until),
                     dropped > 0 ? QStringLiteral("，已放弃其之前的待回复%1条").arg(dropped) : QString()));
}

}  // namespace skiffhand::auto_reply
