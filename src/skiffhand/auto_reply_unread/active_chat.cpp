#include "skiffhand/auto_reply_unread/active_chat.h"
#include "skiffhand/auto_reply_unread/miniprogram_forward.h"

#include "common/clock.h"
#include "loomwright/desktop_lock.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/open_chat.h"
#include "skiffhand/auto_reply_unread/pending_queues.h"
#include "skiffhand/auto_reply_unread/reply_chat.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"
#include "skiffhand/auto_reply_unread/reply_send.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/auto_reply_unread/unread_scan.h"

#include <algorithm>

namespace skiffhand::auto_reply {

namespace {

bool is_reply_chat(const AutoReplyContext& ctx, const std::optional<QString>& name) {
    return name && !name->isEmpty() && get_session_policy(ctx, *name) == SessionPolicy::Reply && !chat_paused(ctx, *name);
}

double burst_gap(const AutoReplyContext& ctx) { return std::max(ctx.args.burst_gap, 0.0); }

}  // namespace

bool taken_over_meanwhile(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                          const QString& message) {
    if (!chat_paused(ctx, session)) return false;
    ctx.memory.remember_replied_runtime_id(session, rid, message);
    ctx.log(QStringLiteral("人工接管"), QStringLiteral("%1 -> 不再回复: %2").arg(session, text60(message)));
    return true;
}

namespace {

// The sweep into the active queue that several checks share: true when the open chat is `name`
// and has work.
bool open_chat_has_work(AutoReplyContext& ctx, const QString& name, const QString& source) {
    const SweepResult sweep = sweep_current_chat_pending(ctx, std::nullopt, name, source, true);
    return sweep.name == name && (sweep.added > 0 || active_pending_size(ctx, name) > 0);
}

}  // namespace

QString text60(const QString& text) { return text.left(60); }

QString one_decimal(double value) { return QString::number(value, 'f', 1); }

QString text80(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace('\n', ' ').replace('\r', ' ');
    return out.left(80);
}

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

// ---- scheduling checks --------------------------------------------------------------------

bool has_active_priority(const AutoReplyContext& ctx, const std::optional<QString>& name) {
    return is_reply_chat(ctx, name) && active_pending_size(ctx, *name) > 0;
}

bool should_defer_session_list_scan(AutoReplyContext& ctx, const std::optional<QString>& name, const QString& purpose) {
    if (!is_reply_chat(ctx, name)) return false;
    const double left = ctx.active_next_reply_at.value(*name, 0.0) - ctx.clock.now();
    if (left <= 0) return false;
    ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前会话冷却中，%2延后%3s").arg(*name, purpose, one_decimal(left)));
    return true;
}

bool should_stay_on_current_chat(AutoReplyContext& ctx, const std::optional<QString>& name) {
    if (!is_reply_chat(ctx, name)) return false;
    if (!open_chat_has_work(ctx, *name, QStringLiteral("扫描前校准"))) return false;
    ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 扫描未读前发现新消息，继续优先处理").arg(*name));
    return true;
}

bool should_stay_on_current_chat_before_switch(AutoReplyContext& ctx, const std::optional<QString>& name,
                                               const QString& target) {
    if (!is_reply_chat(ctx, name) || *name == target) return false;
    if (!open_chat_has_work(ctx, *name, QStringLiteral("切换前校准"))) return false;
    ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 在切换到 %2 前发现新消息，取消切换").arg(*name, target));
    return true;
}

bool should_resume_current_chat(AutoReplyContext& ctx, const std::optional<QString>& name) {
    if (!is_reply_chat(ctx, name)) return false;
    if (open_chat_has_work(ctx, *name, QStringLiteral("扫描后校准"))) {
        ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前会话有新消息，继续优先处理").arg(*name));
        return true;
    }
    if (should_defer_session_list_scan(ctx, name, QStringLiteral("当前会话复检"))) return false;
    const std::optional<loomwright::NewMessages> scan = scan_logged(ctx, *name);
    const int count = scan ? scan->count(*name).value_or(0) : 0;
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
    const std::optional<loomwright::NewMessages> scan = scan_logged(ctx, name);
    if (!scan) return -1;
    return scan->count(name).value_or(0);
}

bool should_click_session_badge(AutoReplyContext& ctx, const QString& name,
                                const std::optional<QString>& current_chat_name, bool enqueue_to_active) {
    ctx.clock.sleep(0.35);
    if (current_chat_name && *current_chat_name == name) {
        if (should_defer_session_list_scan(ctx, name, QStringLiteral("点击会话项"))) return false;
        // Without queueing, a bubble that arrived during the pause above stays unseen: the unread
        // phase has made its last capture by now, and the next cycle's current-chat sweep must
        // still find it.
        sweep_current_chat_pending(ctx, std::nullopt, std::nullopt, QStringLiteral("点击前校准"), enqueue_to_active,
                                   enqueue_to_active);
        if (enqueue_to_active && active_pending_size(ctx, name) > 0) {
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
    const int latest = get_latest_unread_count(ctx, *original);
    if (latest <= 0) return false;
    ctx.log(QStringLiteral("会话优先"),
            QStringLiteral("%1 在进入 %2 会话后出现未读(%3)，先回原会话").arg(*original, target).arg(latest));
    return true;
}

// ---- read-only sessions -------------------------------------------------------------------

void consume_unread_without_reply(AutoReplyContext& ctx, const QString& name, int /*count*/, const QString& source) {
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
        ctx.consumed_open_read_only = name;
        const int after = get_latest_unread_count(ctx, name);
        if (after > 0) {
            ctx.log(QStringLiteral("已读处理"), QStringLiteral("%1 复检仍有未读=%2，暂不回复").arg(name).arg(after));
            suppress_read_only_session(ctx, name, READ_ONLY_SUPPRESS_SECONDS, QStringLiteral("复检未读=%1").arg(after));
        } else {
            ctx.read_only_suppress_until.remove(name);
            ctx.log(QStringLiteral("已读处理"), QStringLiteral("%1 已消费未读").arg(name));
        }
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("已读处理失败"), QStringLiteral("%1 -> %2").arg(name, QString::fromUtf8(e.what())));
        suppress_read_only_session(ctx, name, READ_ONLY_SUPPRESS_SECONDS, QStringLiteral("处理异常"));
    }
}

RuleStep filter_and_apply_rules(AutoReplyContext& ctx, const QString& session, RuntimeId& rid,
                                const QString& message) {
    if (looks_like_self_quote_text(ctx, session, message)) {
        ctx.log(QStringLiteral("自发过滤"), QStringLiteral("%1 -> 命中引用文本特征").arg(session));
        return RuleStep::Skipped;
    }
    if (ctx.memory.looks_like_recent_self_sent(session, message)) {
        ctx.log(QStringLiteral("自发过滤"), QStringLiteral("%1 -> 命中最近发送文本").arg(session));
        return RuleStep::Skipped;
    }
    if (!should_auto_reply_text(message)) {
        ctx.log(QStringLiteral("消息类型跳过"), QStringLiteral("%1 -> %2").arg(session, text60(message)));
        return RuleStep::Skipped;
    }
    if (ctx.memory.is_replied_before(session, message, rid, false)) {
        ctx.log(QStringLiteral("防重跳过"), QStringLiteral("%1 -> %2").arg(session, text60(message)));
        return RuleStep::Skipped;
    }
    if (loop_detected(ctx, session, message)) {
        ctx.memory.remember_replied_runtime_id(session, rid, message);
        return RuleStep::Skipped;
    }
    if (const auto rule = choose_shortlink_rule(message, ctx.shortlink_rules)) {
        const auto& [keyword, short_link] = *rule;
        if (!ctx.memory.should_trigger_shortlink(session, keyword)) {
            ctx.log(QStringLiteral("短链抑制"), QStringLiteral("%1 -> %2 冷却中，跳过重复触发").arg(session, keyword));
            ctx.memory.mark_replied(session, message, rid);
            return RuleStep::Skipped;
        }
        ctx.log(QStringLiteral("短链命中"), text80(message));
        // The card or link sent and the message recorded as answered, as one step.
        const tallowmere::Clock::StopDeferral answering(ctx.clock);
        const std::vector<PeerPair> before = visible_peer_rows(ctx, session);
        note_robot_send(ctx, session, QString());
        const auto [ok, reason] = prepare_and_forward_miniprogram_from_shortlink(
            ctx, session, short_link, ctx.args.mini_shortlink_source_chat);
        // The flow left the chat and opened it again: its rows are new.
        const RuntimeId row = refind_after_reopen(ctx, session, rid, message, before);
        if (ok) {
            ctx.log(QStringLiteral("短链转卡片"), QStringLiteral("%1 <- %2").arg(session, reason));
            note_robot_reply(ctx, session);
        } else {
            ctx.log(QStringLiteral("短链转卡片失败"), QStringLiteral("%1 <- %2，降级发送短链文本").arg(session, reason));
            if (!send_reply(ctx, session, short_link, row)) {
                return RuleStep::Skipped;
            }
            ctx.log(QStringLiteral("短链发送"), QStringLiteral("%1 <- %2").arg(session, short_link));
        }
        ctx.memory.remember_shortlink_trigger(session, keyword);
        ctx.memory.mark_replied(session, message, row);
        return RuleStep::Sent;
    }
    if (const auto source = choose_miniprogram_source(message, ctx.mini_forward_rules)) {
        const tallowmere::Clock::StopDeferral answering(ctx.clock);  // the card forwarded and recorded
        const std::vector<PeerPair> before = visible_peer_rows(ctx, session);
        note_robot_send(ctx, session, QString());
        const auto [ok, reason] = forward_latest_miniprogram(ctx, *source, session);
        const RuntimeId row = refind_after_reopen(ctx, session, rid, message, before);
        if (ok) {
            ctx.log(QStringLiteral("小程序转发"), QStringLiteral("%1 <- %2").arg(session, *source));
            note_robot_reply(ctx, session);
            ctx.memory.mark_replied(session, message, row);
            return RuleStep::Sent;
        }
        ctx.log(QStringLiteral("小程序转发失败"), QStringLiteral("%1 <- %2: %3").arg(session, *source, reason));
        // The text answer that follows quotes the message's row as it is now.
        rid = row;
    }
    return RuleStep::Reply;
}

// ---- the current-chat handler -------------------------------------------------------------

std::optional<QString> handle_active_chat(AutoReplyContext& ctx, double now_ts) {
    try {
        const std::optional<QString> open = get_current_chat_name(ctx);
        if (!open) return std::nullopt;
        if (*open != ctx.consumed_open_read_only) ctx.consumed_open_read_only.clear();
        const SessionPolicy policy = get_session_policy(ctx, *open);
        if (policy == SessionPolicy::Ignore) return std::nullopt;
        if (policy == SessionPolicy::ReadOnly) {
            if (is_read_only_suppressed(ctx, *open, now_ts)) return std::nullopt;
            // Consumed once while open: left alone until the session list shows it unread again.
            if (ctx.consumed_open_read_only == *open) return std::nullopt;
            consume_unread_without_reply(ctx, *open, 0, QStringLiteral("当前会话只读消费"));
            return open;
        }

        const SweepResult sweep = sweep_current_chat_pending(ctx, now_ts, std::nullopt, QStringLiteral("当前会话监听"));
        if (!sweep.name) return std::nullopt;
        const QString name = *sweep.name;
        if (active_pending_size(ctx, name) == 0 || chat_paused(ctx, name)) return std::nullopt;
        const double cooldown_end = ctx.active_next_reply_at.value(name, 0.0);
        if (now_ts < cooldown_end) {
            ctx.log(QStringLiteral("当前会话等待"), QStringLiteral("%1 待回复%2条，发送间隔剩余%3s")
                                                      .arg(name)
                                                      .arg(active_pending_size(ctx, name))
                                                      .arg(one_decimal(cooldown_end - now_ts)));
            return std::nullopt;
        }

        const int burst_limit = std::max(1, ctx.args.max_burst_active);
        int sent = 0, skipped = 0;
        RuntimeId last_answered;
        auto burst_pause = [&] {
            if (active_pending_size(ctx, name) > 0 && sent < burst_limit) ctx.clock.sleep(burst_gap(ctx));
        };
        while (active_pending_size(ctx, name) > 0 && sent < burst_limit && !chat_paused(ctx, name)) {
            ctx.clock.check_stop();  // between two messages, before the next is taken
            // On a locked desktop the answer would not reach WeChat: the message stays queued
            // and the polling loop pauses.
            if (loomwright::desktop_locked(ctx.window().automation())) throw loomwright::DesktopLockedError();
            const PeerPair item = *pop_active_pending(ctx, name);
            RuntimeId rid = item.first;
            const QString& message = item.second;
            try {
                switch (filter_and_apply_rules(ctx, name, rid, message)) {
                    case RuleStep::Skipped:
                        ++skipped;
                        continue;
                    case RuleStep::Sent:
                        ++sent;
                        burst_pause();
                        continue;
                    case RuleStep::Reply:
                        break;
                }
                sweep_current_chat_pending(ctx, std::nullopt, std::nullopt, QStringLiteral("百炼前补扫"), false, false);
                const QString reply = make_reply(ctx, name, message);
                sweep_current_chat_pending(ctx, std::nullopt, std::nullopt, QStringLiteral("百炼后补扫"), false, false);
                if (taken_over_meanwhile(ctx, name, rid, message)) {
                    ++skipped;
                    continue;
                }
                ctx.log(QStringLiteral("发送内容"), QString(reply).replace('\n', ' '));
                // Recorded as soon as the send is confirmed: a stop or a kill during the pause and
                // re-read below must not answer it again after a restart.
                if (!send_reply_and_mark_replied(ctx, name, reply, rid, message)) {
                    ++skipped;
                    continue;
                }
                last_answered = rid;
                ++sent;
                ctx.clock.sleep(0.5);
                sweep_current_chat_pending(ctx, std::nullopt, std::nullopt, QStringLiteral("发送后待回复复检"), true);
                ctx.log(QStringLiteral("当前会话命中"), text80(message));
                burst_pause();
            } catch (const loomwright::DesktopLockedError&) {
                // Locked during the answer: the message waits at the head of its queue.
                return_active_pending(ctx, name, item);
                throw;
            } catch (const std::exception& e) {
                ++skipped;
                QStringList ids;
                for (int v : rid) ids << QString::number(v);
                ctx.log(QStringLiteral("当前会话处理异常"), QStringLiteral("%1 rid=(%2) -> %3")
                                                             .arg(name, ids.join(QStringLiteral(", ")),
                                                                  QString::fromUtf8(e.what())));
            }
        }

        if (sent > 0) {
            for (int n = 1; n <= 2 && active_pending_size(ctx, name) == 0; ++n) {
                ctx.log(QStringLiteral("当前会话收尾"), QStringLiteral("%1 待回复为空，0.5s后做第%2次离开前复检").arg(name).arg(n));
                ctx.clock.sleep(0.5);
                sweep_current_chat_pending(ctx, std::nullopt, std::nullopt, QStringLiteral("当前会话收尾复检"), true);
            }
        }

        const int waiting = active_pending_size(ctx, name);
        const double buffer = std::min(std::max(ctx.args.burst_gap, 0.2), 1.0);
        if (sent > 0 && waiting > 0) {
            ctx.active_next_reply_at[name] = ctx.clock.now() + buffer;
            ctx.log(QStringLiteral("当前会话续回"), QStringLiteral("%1 仍有%2条待回复，%3s后继续").arg(name).arg(waiting).arg(one_decimal(buffer)));
        } else if (sent > 0) {
            const double cd = random_cooldown(ctx.random, ctx.args.cooldown_active_min, ctx.args.cooldown_active_max);
            ctx.active_next_reply_at[name] = ctx.clock.now() + cd;
            ctx.log(QStringLiteral("当前会话冷却"), QStringLiteral("%1 -> %2s").arg(name, one_decimal(cd)));
        } else if (skipped > 0 && waiting == 0) {
            ctx.active_next_reply_at[name] = ctx.clock.now() + buffer;
            ctx.log(QStringLiteral("当前会话冷却"), QStringLiteral("%1 -> 跳过后缓冲%2s").arg(name, one_decimal(buffer)));
        }

        if (sent > 0) sweep_current_chat_pending(ctx, std::nullopt, std::nullopt, QStringLiteral("回复后校准"), true);
        const int left = active_pending_size(ctx, name);
        const std::optional<QString> current = get_current_chat_name(ctx);
        if (sent > 0 && left == 0)
            mark_current_chat_visible_as_seen(ctx, name, QStringLiteral("当前会话回复后"), last_answered);
        if (left == 0 && should_click_session_badge(ctx, name, current, true)) refresh_current_session_badge(ctx, name);
        ctx.log(QStringLiteral("当前会话回复"),
                QStringLiteral("%1（发送%2，跳过%3，剩余%4）").arg(name).arg(sent).arg(skipped).arg(left));
        if (sent > 0 || skipped > 0) return name;
        return std::nullopt;
    } catch (const loomwright::DesktopLockedError&) {
        throw;
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("当前会话监听异常"), QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

}  // namespace skiffhand::auto_reply
