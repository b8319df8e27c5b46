#include "skiffhand/auto_reply_unread/active_chat.h"

#include "common/clock.h"
#include "loomwright/desktop_lock.h"
#include "skiffhand/auto_reply_unread/answer.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_sweep.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/entry_capture.h"
#include "skiffhand/auto_reply_unread/open_chat.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/auto_reply_unread/unread_scan.h"

#include <algorithm>

namespace skiffhand::auto_reply {

namespace {

bool is_reply_chat(const AutoReplyContext& ctx, const std::optional<QString>& name) {
    return open_chat_named(ctx, name).reply;
}

// A negative setting becomes 0, so the sleep between two answers gets no negative time.
double burst_gap(const AutoReplyContext& ctx) { return std::max(ctx.args.burst_gap, 0.0); }

}  // namespace

namespace {

// The sweep into the active queue that several checks share: true when the open chat is `name`
// and has work.
bool open_chat_has_work(AutoReplyContext& ctx, const QString& name, const QString& source) {
    const SweepResult sweep = sweep_open_chat(ctx, source, SweepMode::Enqueue, name);
    return sweep.name == name && (sweep.added > 0 || ctx.queues.active_size(name) > 0);
}

}  // namespace

std::optional<loomwright::NewMessages> scan_logged(AutoReplyContext& ctx, const QString& name) {
    const QString prefix = name.isEmpty() ? QString() : name + QStringLiteral(" -> ");
    try {
        return scan_for_new_messages(ctx);
    } catch (const tallowmere::KeyboardInterrupt& e) {
        ctx.log(QStringLiteral("扫描中断"), prefix + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("扫描异常"), QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// ---- the open chat as the cycle reads it ---------------------------------------------------

OpenChat open_chat_named(const AutoReplyContext& ctx, const std::optional<QString>& name) {
    OpenChat out;
    if (!name || name->isEmpty()) return out;
    out.name = name;
    out.policy = get_session_policy(ctx, *name);
    out.reply = out.policy == SessionPolicy::Reply && !chat_paused(ctx, *name);
    return out;
}

OpenChat read_open_chat(AutoReplyContext& ctx) { return open_chat_named(ctx, get_current_chat_name(ctx)); }

// ---- scheduling checks --------------------------------------------------------------------

bool open_chat_priority_spent(const AutoReplyContext& ctx, const std::optional<QString>& name) {
    return name && ctx.open_turns_chat == *name && ctx.open_turns >= OPEN_CHAT_TURNS_IN_A_ROW;
}

bool others_waiting(const AutoReplyContext& ctx, const QString& session) {
    // Chats the robot leaves alone (ignored, paused by a takeover) keep their marks: they wait for
    // nothing the robot would do.
    const auto waits = [&](const QString& name) {
        return name != session && get_session_policy(ctx, name) != SessionPolicy::Ignore && !chat_paused(ctx, name);
    };
    for (auto it = ctx.unread_since.constBegin(); it != ctx.unread_since.constEnd(); ++it)
        if (waits(it.key())) return true;
    for (const QString& name : ctx.queues.unread_order())
        if (ctx.queues.unread_size(name) > 0 && waits(name)) return true;
    return false;
}

void count_open_chat_turn(AutoReplyContext& ctx, const QString& session) {
    if (ctx.open_turns_chat == session) {
        ++ctx.open_turns;
    } else {
        ctx.open_turns_chat = session;
        ctx.open_turns = 1;
    }
}

namespace {

// Whether the open chat keeps the robot now: a chat it answers, its turns in a row not spent, and
// either it may be answered at once or nobody else waits. Its cooldown spaces two bursts to one
// customer; it is no reason to keep the others waiting meanwhile.
bool open_chat_holds(const AutoReplyContext& ctx, const OpenChat& open) {
    if (!open.reply || open_chat_priority_spent(ctx, open.name)) return false;
    return ctx.schedule.active_next_at(*open.name) <= ctx.clock.now() || !others_waiting(ctx, *open.name);
}

}  // namespace

bool has_active_priority(const AutoReplyContext& ctx, const OpenChat& open) {
    return open_chat_holds(ctx, open) && ctx.queues.active_size(*open.name) > 0;
}

bool has_active_priority(const AutoReplyContext& ctx, const std::optional<QString>& name) {
    return has_active_priority(ctx, open_chat_named(ctx, name));
}

bool should_defer_session_list_scan(AutoReplyContext& ctx, const OpenChat& open, const QString& purpose) {
    if (!open.reply) return false;
    if (open_chat_priority_spent(ctx, open.name)) return false;
    const QString& name = *open.name;
    if (others_waiting(ctx, name)) return false;  // they are served meanwhile
    const double left = ctx.schedule.active_next_at(name) - ctx.clock.now();
    if (left <= 0) return false;
    ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前会话冷却中，%2延后%3s").arg(name, purpose, one_decimal(left)));
    return true;
}

bool should_defer_session_list_scan(AutoReplyContext& ctx, const std::optional<QString>& name, const QString& purpose) {
    return should_defer_session_list_scan(ctx, open_chat_named(ctx, name), purpose);
}

bool should_stay_on_current_chat(AutoReplyContext& ctx, const std::optional<QString>& name) {
    if (!open_chat_holds(ctx, open_chat_named(ctx, name))) return false;
    if (!open_chat_has_work(ctx, *name, QStringLiteral("扫描前校准"))) return false;
    ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 扫描未读前发现新消息，继续优先处理").arg(*name));
    return true;
}

bool should_stay_on_current_chat_before_switch(AutoReplyContext& ctx, const std::optional<QString>& name,
                                               const QString& target) {
    if (!is_reply_chat(ctx, name) || *name == target) return false;
    const bool holds = open_chat_holds(ctx, open_chat_named(ctx, name));
    if (open_chat_has_work(ctx, *name, QStringLiteral("切换前校准")) && holds) {
        ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 在切换到 %2 前发现新消息，取消切换").arg(*name, target));
        return true;
    }
    const int moved = ctx.queues.move_active_to_unread(*name, QStringLiteral("切换前转入"));
    if (ctx.queues.unread_size(*name) > 0 && !ctx.unread_since.contains(*name))
        ctx.unread_since.insert(*name, {ctx.clock.now(), 0});
    if (moved > 0) {
        ctx.log(QStringLiteral("会话轮转"),
                QStringLiteral("%1 有%2条新消息，先切换到等待更久的 %3，这些消息按等待顺序稍后回复")
                    .arg(*name).arg(moved).arg(target));
    }
    return false;
}

bool should_resume_current_chat(AutoReplyContext& ctx, const std::optional<QString>& name,
                                const loomwright::NewMessages* cycle_scan) {
    return should_resume_current_chat(ctx, open_chat_named(ctx, name), cycle_scan);
}

bool should_resume_current_chat(AutoReplyContext& ctx, const OpenChat& open, const loomwright::NewMessages* cycle_scan) {
    if (!open.reply) return false;
    if (open_chat_priority_spent(ctx, open.name)) return false;
    const QString& name_ = *open.name;
    const std::optional<QString>& name = open.name;
    if (open_chat_holds(ctx, open) && open_chat_has_work(ctx, name_, QStringLiteral("扫描后校准"))) {
        ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前会话有新消息，继续优先处理").arg(name_));
        return true;
    }
    if (should_defer_session_list_scan(ctx, open, QStringLiteral("当前会话复检"))) return false;
    std::optional<loomwright::NewMessages> scan;
    if (cycle_scan) scan = *cycle_scan;
    else scan = scan_logged(ctx, name_);
    const int count = scan ? scan->count(name_).value_or(0) : 0;
    if (count <= 0) return false;
    // The open chat marked unread (a message that came while WeChat was hidden): the sweeps saw
    // nothing new, so the messages the mark counts are read into its unread queue and the mark
    // cleared; the queue is worked like any other. Nothing read: the mark is cleared all the same,
    // so it cannot hold the robot here.
    const int added = capture_current_chat_to_unread_pending(ctx, *name, count, QStringLiteral("当前会话未读"), false, count);
    refresh_current_session_badge(ctx, *name);
    ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 在会话列表出现新未读%2条，已读入待回复%3条").arg(*name).arg(count).arg(added));
    return false;
}

int get_latest_unread_count(AutoReplyContext& ctx, const QString& name) {
    if (should_defer_session_list_scan(ctx, name, QStringLiteral("未读角标复检"))) return 0;
    // Messages another robot handed over show no mark in the list: they count until read, besides
    // what the mark counts (it came after them).
    const int handed = ctx.handed_unread.value(name, 0);
    // The session's own item in sight tells its count as a whole scan would, at once; only one
    // out of sight needs the list paged.
    try {
        if (const std::optional<loomwright::Element> item = session_item_in_sight(ctx, name))
            return counted_unread(*item) + handed;
    } catch (const std::exception&) {
    }
    const std::optional<loomwright::NewMessages> scan = scan_logged(ctx, name);
    if (!scan) return handed > 0 ? handed : -1;
    return scan->count(name).value_or(0) + handed;
}

bool should_click_session_badge(AutoReplyContext& ctx, const QString& name,
                                const std::optional<QString>& current_chat_name, bool enqueue_to_active) {
    ctx.clock.sleep(0.35);
    if (current_chat_name && *current_chat_name == name) {
        if (should_defer_session_list_scan(ctx, name, QStringLiteral("点击会话项"))) return false;
        // Without queueing, a bubble that arrived during the pause above stays unseen: the unread
        // phase has made its last capture by now, and the next cycle's current-chat sweep must
        // still find it.
        sweep_open_chat(ctx, QStringLiteral("点击前校准"), enqueue_to_active ? SweepMode::Enqueue : SweepMode::LookOnly);
        if (enqueue_to_active && ctx.queues.active_size(name) > 0) {
            ctx.log(QStringLiteral("会话刷新"), QStringLiteral("%1 点击前发现当前会话又有新消息，暂不点头像").arg(name));
            return false;
        }
    }
    const int n = get_latest_unread_count(ctx, name);
    if (n > 0) {
        ctx.log(QStringLiteral("会话刷新"), QStringLiteral("%1 点击前发现未读标记=%2，暂不点头像").arg(name).arg(n));
        return false;
    }
    return true;
}

bool should_resume_original_chat_after_switch(AutoReplyContext& ctx, const std::optional<QString>& original,
                                              const QString& target) {
    if (!is_reply_chat(ctx, original) || *original == target) return false;
    if (open_chat_priority_spent(ctx, original)) return false;  // those who waited longer first
    const int latest = get_latest_unread_count(ctx, *original);
    if (latest <= 0) return false;
    ctx.log(QStringLiteral("会话优先"),
            QStringLiteral("%1 在进入 %2 会话后出现未读(%3)，先回原会话").arg(*original, target).arg(latest));
    return true;
}

// ---- read-only sessions -------------------------------------------------------------------

void consume_unread_without_reply(AutoReplyContext& ctx, const QString& name, const QString& source) {
    try {
        if (get_current_chat_name(ctx) != name) {
            const auto [ok, reason] = _open_chat_strict(ctx, name);
            if (!ok) {
                ctx.log(QStringLiteral("已读处理失败"), QStringLiteral("%1 -> 打开会话失败: %2").arg(name, reason));
                suppress_read_only_session(ctx, name, READ_ONLY_SUPPRESS_SECONDS, QStringLiteral("打开会话失败"));
                return;
            }
        }
        if (is_auto_reply_group_chat(ctx, name)) remember_group_chat(ctx, name, source);
        refresh_current_session_badge(ctx, name);
        ctx.schedule.set_consumed_open_read_only(name);
        const int after = get_latest_unread_count(ctx, name);
        if (after > 0) {
            ctx.log(QStringLiteral("已读处理"), QStringLiteral("%1 复检仍有未读=%2，暂不回复").arg(name).arg(after));
            suppress_read_only_session(ctx, name, READ_ONLY_SUPPRESS_SECONDS, QStringLiteral("复检未读=%1").arg(after));
        } else {
            ctx.schedule.lift_read_only_suppression(name);
            ctx.log(QStringLiteral("已读处理"), QStringLiteral("%1 已消费未读").arg(name));
        }
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("已读处理失败"), QStringLiteral("%1 -> %2").arg(name, QString::fromUtf8(e.what())));
        suppress_read_only_session(ctx, name, READ_ONLY_SUPPRESS_SECONDS, QStringLiteral("处理异常"));
    }
}

// ---- the current-chat handler -------------------------------------------------------------

std::optional<QString> handle_active_chat(AutoReplyContext& ctx, double now_ts) {
    return handle_active_chat(ctx, now_ts, read_open_chat(ctx));
}

std::optional<QString> handle_active_chat(AutoReplyContext& ctx, double now_ts, const OpenChat& open_chat,
                                          bool* only_looked) {
    bool looked = false;
    struct Report {
        bool& looked;
        bool* out;
        ~Report() {
            if (out) *out = looked;
        }
    } report{looked, only_looked};
    try {
        const std::optional<QString>& open = open_chat.name;
        looked = true;
        if (!open) return std::nullopt;
        if (*open != ctx.schedule.consumed_open_read_only()) ctx.schedule.clear_consumed_open_read_only();
        const SessionPolicy policy = open_chat.policy;
        if (policy == SessionPolicy::Ignore) return std::nullopt;
        if (policy == SessionPolicy::ReadOnly) {
            if (is_read_only_suppressed(ctx, *open, now_ts)) return std::nullopt;
            // Consumed once while open: left alone until the session list shows it unread again.
            if (ctx.schedule.consumed_open_read_only() == *open) return std::nullopt;
            looked = false;
            consume_unread_without_reply(ctx, *open, QStringLiteral("当前会话只读消费"));
            return open;
        }

        // The title read by the cycle a moment ago: not read again.
        const SweepResult sweep = sweep_open_chat(ctx, QStringLiteral("当前会话监听"), SweepMode::Enqueue, std::nullopt, open);
        if (!sweep.name) return std::nullopt;
        const QString name = *sweep.name;
        if (ctx.queues.active_size(name) == 0 || chat_paused(ctx, name)) return std::nullopt;
        const double cooldown_end = ctx.schedule.active_next_at(name);
        if (now_ts < cooldown_end) {
            ctx.log(QStringLiteral("当前会话等待"), QStringLiteral("%1 待回复%2条，发送间隔剩余%3s")
                                                      .arg(name)
                                                      .arg(ctx.queues.active_size(name))
                                                      .arg(one_decimal(cooldown_end - now_ts)));
            return std::nullopt;
        }
        looked = false;

        const int burst_limit = std::max(1, ctx.args.max_burst_active);
        int sent = 0, skipped = 0;
        RuntimeId last_answered;
        auto burst_pause = [&] {
            if (ctx.queues.active_size(name) > 0 && sent < burst_limit) ctx.clock.sleep(burst_gap(ctx));
        };
        while (ctx.queues.active_size(name) > 0 && sent < burst_limit && !chat_paused(ctx, name)) {
            ctx.clock.check_stop();  // between two messages, before the next is taken
            // On a locked desktop the answer would not reach WeChat: the message stays queued
            // and the polling loop pauses.
            if (loomwright::desktop_locked(ctx.window().automation())) throw loomwright::DesktopLockedError();
            const PeerPair item = *ctx.queues.pop_active(name);
            try {
                const Answered answered = answer_one(ctx, name, item, AnswerFrom::OpenChat);
                switch (answered.outcome) {
                    case AnswerOutcome::Skipped:
                        ++skipped;
                        continue;
                    case AnswerOutcome::SentByRule:
                        ++sent;
                        burst_pause();
                        continue;
                    case AnswerOutcome::Sent:
                        last_answered = answered.row;
                        ++sent;
                        burst_pause();
                        continue;
                }
            } catch (const loomwright::DesktopLockedError&) {
                throw;
            } catch (const WeChatAwayError&) {
                throw;
            } catch (const std::exception& e) {
                ++skipped;
                QStringList ids;
                for (int v : item.first) ids << QString::number(v);
                ctx.log(QStringLiteral("当前会话处理异常"), QStringLiteral("%1 rid=(%2) -> %3")
                                                             .arg(name, ids.join(QStringLiteral(", ")),
                                                                  QString::fromUtf8(e.what())));
            }
        }

        // A customer who just got an answer often writes again at once: the chat is looked at twice
        // more before the robot goes on, unless other chats wait (then what comes later is found
        // by the look before the switch, or gets its unread mark once the robot has left).
        if (sent > 0 && !others_waiting(ctx, name)) {
            for (int n = 1; n <= 2 && ctx.queues.active_size(name) == 0; ++n) {
                ctx.log(QStringLiteral("当前会话收尾"), QStringLiteral("%1 待回复为空，0.5s后做第%2次离开前复检").arg(name).arg(n));
                ctx.clock.sleep(0.5);
                sweep_open_chat(ctx, QStringLiteral("当前会话收尾复检"));
            }
        }

        const int waiting = ctx.queues.active_size(name);
        const double buffer = std::min(std::max(ctx.args.burst_gap, 0.2), 1.0);
        if (sent > 0 && waiting > 0) {
            ctx.schedule.set_active_next_at(name, ctx.clock.now() + buffer);
            ctx.log(QStringLiteral("当前会话续回"), QStringLiteral("%1 仍有%2条待回复，%3s后继续").arg(name).arg(waiting).arg(one_decimal(buffer)));
        } else if (sent > 0) {
            const double cd = random_cooldown(ctx.random, ctx.args.cooldown_active_min, ctx.args.cooldown_active_max);
            ctx.schedule.set_active_next_at(name, ctx.clock.now() + cd);
            ctx.log(QStringLiteral("当前会话冷却"), QStringLiteral("%1 -> %2s").arg(name, one_decimal(cd)));
        } else if (skipped > 0 && waiting == 0) {
            ctx.schedule.set_active_next_at(name, ctx.clock.now() + buffer);
            ctx.log(QStringLiteral("当前会话冷却"), QStringLiteral("%1 -> 跳过后缓冲%2s").arg(name, one_decimal(buffer)));
        }

        if (sent > 0) {
            count_open_chat_turn(ctx, name);
            sweep_open_chat(ctx, QStringLiteral("回复后校准"));
        }
        const int left = ctx.queues.active_size(name);
        const std::optional<QString> current = get_current_chat_name(ctx);
        if (sent > 0 && left == 0)
            mark_current_chat_visible_as_seen(ctx, name, QStringLiteral("当前会话回复后"), last_answered);
        // The click that refreshes the chat's item is left out while others wait: the switch to the
        // next of them comes at once.
        if (left == 0 && !others_waiting(ctx, name) && should_click_session_badge(ctx, name, current, true))
            refresh_current_session_badge(ctx, name);
        ctx.log(QStringLiteral("当前会话回复"),
                QStringLiteral("%1（发送%2，跳过%3，剩余%4）").arg(name).arg(sent).arg(skipped).arg(left));
        if (sent > 0 || skipped > 0) return name;
        return std::nullopt;
    } catch (const loomwright::DesktopLockedError&) {
        throw;
    } catch (const WeChatAwayError&) {
        throw;
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("当前会话监听异常"), QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

}  // namespace skiffhand::auto_reply
