#include "skiffhand/auto_reply_unread/chat_sweep.h"

#include "common/clock.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/session_policy.h"

#include <algorithm>
#include <set>

namespace skiffhand::auto_reply {

using loomwright::Element;
using loomwright::Locator;
using loomwright::platform::ControlType;

namespace {

constexpr int SWEEP_TAIL_ITEMS = 12;

// Time dividers and system lines.
const QString CHAT_ITEM_VIEW_CLASS = QStringLiteral("mmui::ChatItemView");

// Today's time divider ("14:05"); a divider naming another day is older.
bool todays_divider(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\d{2}:\\d{2}$"));
    return re.match(text).hasMatch();
}

// The row of the account's newest own bubble among `rows` when this robot or the timed send wrote
// it (a text either remembers sending, or the robot's quoting reply) and the other party wrote
// below it: those rows came after the robot's own message, so they are not history even at the
// chat's first look. Absent when the newest own bubble is the owner's, when a row's side cannot
// be read, when an earlier day's divider lies below it, or when the other party wrote nothing
// after it. Runs inside a MessageListPass.
std::optional<std::size_t> robot_row_before_new_peer_rows(AutoReplyContext& ctx, const QString& title,
                                                          const std::vector<Element>& rows) {
    bool peer_below = false;
    for (std::size_t i = rows.size(); i-- > 0;) {
        const Element& row = rows[i];
        QString class_name;
        QString text;
        try {
            class_name = row.class_name();
            text = normalize_msg_text(extract_item_text(row));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (class_name == CHAT_ITEM_VIEW_CLASS) {
            if (CHAT_TIMESTAMP_RE().match(text).hasMatch() && !todays_divider(text)) return std::nullopt;
            continue;
        }
        if (row.runtime_id().empty()) continue;
        switch (bubble_side(ctx, row)) {
        case BubbleSide::Unreadable: return std::nullopt;
        case BubbleSide::Peer: peer_below = true; continue;
        case BubbleSide::Own: break;
        }
        const bool robot = !text.isEmpty() && (ctx.memory.looks_like_recent_self_sent(title, text) ||
                                               looks_like_self_quote_text(ctx, title, text));
        if (!robot || !peer_below) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

}  // namespace

SweepResult sweep_open_chat(AutoReplyContext& ctx, const QString& source, SweepMode mode,
                            const std::optional<QString>& expected_friend, const std::optional<QString>& title_now) {
    const bool enqueue_to_active = mode == SweepMode::Enqueue;
    try {
        const std::optional<QString> title_read = title_now ? title_now : read_current_chat_title(ctx);
        if (!title_read || title_read->isEmpty()) return {};
        const QString title = *title_read;
        if (expected_friend && title != *expected_friend) return {title, 0};
        if (should_skip_friend(ctx, title)) return {title, 0};
        // The title was read just now: the group test need not read it again; in a cycle, a
        // chat of this title already looked at needs no second look.
        const auto group_test = [&] {
            if (!ctx.cycle_reads) return is_auto_reply_group_chat(ctx);
            if (const std::optional<bool> known = ctx.cycle_reads->group_label(title)) return *known;
            const bool group = is_auto_reply_group_chat(ctx);
            ctx.cycle_reads->note_group_label(title, group);
            return group;
        };
        if (group_test()) {
            remember_group_chat(ctx, title, source);
            return {title, 0};
        }
        const ChatRows shown = read_rows(ctx);
        const std::vector<Element>& rows = shown.rows;
        if (rows.empty()) return {title, 0};
        const MessageListPass pass(ctx, *shown.list);
        // The account's owner writing in the chat (human takeover, off by default); acted on once
        // the other party's new rows are queued, so that those below the owner's bubble stay.
        const std::optional<OwnerWrite> owner = watch_owner_rows(ctx, title, rows);
        const Element& last = rows.back();
        AutoReplyContext::ChatBaseline now_base{last.runtime_id(), build_item_signature(last), extract_item_text(last)};

        static const std::set<RuntimeId> none;
        const auto waiting_it = ctx.unloaded_long_messages.constFind(title);
        const std::set<RuntimeId>& waiting = waiting_it == ctx.unloaded_long_messages.constEnd() ? none : *waiting_it;
        // Rows [0, end) as history: seen, but for unread long messages still waiting for their text.
        const auto remember_as_history = [&](std::size_t end) {
            for (std::size_t i = 0; i < end; ++i) {
                const RuntimeId rid = rows[i].runtime_id();
                if (rid.empty() || waiting.count(rid)) continue;
                const auto [peer, text] = is_peer_message_item(ctx, title, rows[i]);
                if (peer) remember_seen(ctx, title, rid, runtime_text_key(rows[i], rid, text), build_peer_item_key(rows[i]));
            }
        };
        // The first look at a chat the robot did not enter itself (the chat open when it started).
        bool first_look_unentered = false;
        if (!ctx.active_last.contains(title)) {
            // Entered through the capture: the rows down to the newest one it read are history
            // to this sweep (the capture took what was new there); rows below it came since.
            const auto entry = ctx.entry_last.constFind(title);
            first_look_unentered = entry == ctx.entry_last.constEnd();
            if (entry != ctx.entry_last.constEnd()) {
                std::optional<std::size_t> at;
                for (std::size_t i = rows.size(); i-- > 0;)
                    if (rows[i].runtime_id() == entry->runtime && extract_item_text(rows[i]) == entry->text) {
                        at = i;
                        break;
                    }
                if (at) {
                    remember_as_history(*at + 1);
                    ctx.active_last.insert(title, *entry);
                }
                ctx.entry_last.remove(title);
            }
        }
        std::size_t from = rows.size() > SWEEP_TAIL_ITEMS ? rows.size() - SWEEP_TAIL_ITEMS : 0;
        if (first_look_unentered) {
            // The robot's own message (or the timed send's) is the newest own bubble and the other
            // party wrote after it, in a chat left open (nothing badged it): the rows down to that
            // message are history, those below it are new.
            if (const std::optional<std::size_t> own = robot_row_before_new_peer_rows(ctx, title, rows)) {
                const Element& row = rows[*own];
                remember_as_history(*own + 1);
                ctx.active_last.insert(title, {row.runtime_id(), build_item_signature(row), extract_item_text(row)});
                from = std::min(from, *own + 1);
                ctx.log(QStringLiteral("会话基线"),
                        QStringLiteral("%1 首次查看: 本账号自动发出的消息之后有对方消息，按新消息处理").arg(title));
            }
        }
        const auto base = ctx.active_last.constFind(title);
        if (base == ctx.active_last.constEnd()) {
            // The first look at a chat: everything visible is history.
            remember_as_history(rows.size());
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
        // The previous sweep's last row, when it is still in the list with the same text: rows below
        // it came since. A bubble there whose class and text were seen before is the customer
        // writing the same words again, unless it directly follows a bubble of the same words.
        std::optional<std::size_t> base_at;
        if (!base->runtime.empty())
            for (std::size_t i = rows.size(); i-- > 0;)
                if (rows[i].runtime_id() == base->runtime) {
                    if (extract_item_text(rows[i]) == base->text) base_at = i;
                    break;
                }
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
            const bool came_since = base_at && i > *base_at && !(i > 0 && build_peer_item_key(rows[i - 1]) == peer_key);
            if (!peer_key.isEmpty() && !came_since && ctx.memory.has_seen_peer_key(title, peer_key)) {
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
            if (mode != SweepMode::LookOnly)
                remember_seen(ctx, title, item.rid, item.runtime_key, item.peer_key);
        }
        ctx.active_last.insert(title, now_base);

        int added = 0;
        if (!collected.empty() && enqueue_to_active) {
            added = ctx.queues.enqueue_active(title, collected, source);
            if (added > 0) {
                const QString prefix = source.isEmpty() ? QString() : source + QStringLiteral(": ");
                ctx.log(QStringLiteral("当前会话缓存"), QStringLiteral("%1%2 新增%3条待回复（队列%4）")
                                                          .arg(prefix, title)
                                                          .arg(added)
                                                          .arg(ctx.queues.active_size(title)));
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
                added += ctx.queues.enqueue_active(title, after, source);
            }
            start_takeover(ctx, title, *owner);
            added = std::min(added, ctx.queues.active_size(title));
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

void refresh_current_session_badge(AutoReplyContext& ctx, const QString& session) {
    try {
        const Element& window = ctx.window();
        const Element chats = window.find(ctx.side_bar.Chats);
        if (chats.exists(ROW_EXISTS_S)) chats.click();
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
        if (!ctx.window().find(ctx.edits.CurrentChatEdit).exists(ROW_EXISTS_S)) return 0;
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

}  // namespace skiffhand::auto_reply
