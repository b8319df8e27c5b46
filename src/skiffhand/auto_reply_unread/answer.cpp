#include "skiffhand/auto_reply_unread/answer.h"

#include "common/clock.h"
#include "loomwright/desktop_lock.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/chat_sweep.h"
#include "skiffhand/auto_reply_unread/message_types.h"
#include "skiffhand/auto_reply_unread/miniprogram_forward.h"
#include "skiffhand/auto_reply_unread/reply_chat.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"
#include "skiffhand/auto_reply_unread/reply_send.h"

#include <algorithm>
#include <vector>

namespace skiffhand::auto_reply {

namespace {

// What the steps before a text reply decided: skipped, sent by a mini-program rule (or its short
// link as text), or to be answered with a text reply. A mini-program rule leaves and reopens the
// chat: `rid` is updated to the message's row as it is afterwards.
enum class RuleStep { Skipped, Sent, Reply };

// True when `session` was paused (the owner took it over) while the reply to `message`, already
// taken from its queue, was being made: the message is then left to the person, recorded as
// answered, and logged.
bool taken_over_meanwhile(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                          const QString& message) {
    if (!chat_paused(ctx, session)) return false;
    ctx.memory.remember_replied_runtime_id(session, rid, message);
    ctx.log(QStringLiteral("人工接管"), QStringLiteral("%1 -> 不再回复: %2").arg(session, text60(message)));
    return true;
}

RuleStep apply_rules(AutoReplyContext& ctx, const QString& session, RuntimeId& rid, const QString& message) {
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
            log_reply_record(ctx, session, message, QStringLiteral("[小程序卡片] %1").arg(short_link),
                             QStringLiteral("规则"), false);
        } else {
            ctx.log(QStringLiteral("短链转卡片失败"), QStringLiteral("%1 <- %2，降级发送短链文本").arg(session, reason));
            if (!send_reply(ctx, session, short_link, row)) {
                log_unanswered_record(ctx, session, message,
                                      QStringLiteral("小程序卡片和短链都未发出: %1").arg(ctx.last_send_failure));
                return RuleStep::Skipped;
            }
            ctx.log(QStringLiteral("短链发送"), QStringLiteral("%1 <- %2").arg(session, short_link));
            log_reply_record(ctx, session, message, short_link, QStringLiteral("规则"), ctx.last_send_quoted);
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
            log_reply_record(ctx, session, message, QStringLiteral("[小程序卡片] 转发自 %1").arg(*source),
                             QStringLiteral("规则"), false);
            ctx.memory.mark_replied(session, message, row);
            return RuleStep::Sent;
        }
        ctx.log(QStringLiteral("小程序转发失败"), QStringLiteral("%1 <- %2: %3").arg(session, *source, reason));
        // The text answer that follows quotes the message's row as it is now.
        rid = row;
    }
    return RuleStep::Reply;
}

// True when WeChat cannot take a send at all: its main window gone or hidden away, or logged out
// (no session list in it).
bool wechat_away(AutoReplyContext& ctx) {
    try {
        if (!ctx.main_window || !ctx.main_window->exists(0.0)) return true;
        return !ctx.window().find(ctx.main_window_locators.SessionList).exists(0.2);
    } catch (const std::exception&) {
        return true;
    }
}

// A send that surely left nothing in the chat (see AutoReplyContext::last_send_retryable): the
// message goes back to the head of its queue to be answered again, up to SEND_RETRIES times; then
// it is given up with its reason.
constexpr int SEND_RETRIES = 2;
constexpr double SEND_RETRY_WAIT_S = 1.0;

void put_back(AutoReplyContext& ctx, const QString& session, const PeerPair& item, AnswerFrom from) {
    if (from == AnswerFrom::UnreadQueue)
        ctx.queues.put_back_unread(session, item);
    else
        ctx.queues.put_back_active(session, item);
}

int& retries_of(AutoReplyContext& ctx, const QString& kind, const QString& session, const PeerPair& item) {
    if (ctx.send_retries.size() > 1000) ctx.send_retries.clear();
    return ctx.send_retries[kind + '\n' + session + '\n' + tallowmere::runtime_id_text(item.first) + '\n' + item.second];
}

// False when the tries are spent: the message is then given up (the caller records it).
bool put_back_to_send_again(AutoReplyContext& ctx, const QString& session, const PeerPair& item, AnswerFrom from) {
    int& tries = retries_of(ctx, QStringLiteral("send"), session, item);
    if (tries >= SEND_RETRIES) {
        ctx.log(QStringLiteral("引用失败"), QStringLiteral("%1 -> %2，已重发%3次，本条未回复")
                                              .arg(session, ctx.last_send_failure)
                                              .arg(tries));
        return false;
    }
    ++tries;
    put_back(ctx, session, item, from);
    ctx.log(QStringLiteral("发送重试"), QStringLiteral("%1 -> %2，本条放回队首重发（第%3次）: %4")
                                          .arg(session, ctx.last_send_failure)
                                          .arg(tries)
                                          .arg(text60(item.second)));
    ctx.clock.sleep(SEND_RETRY_WAIT_S);
    return true;
}

// Another program's window in front of WeChat (a prompt, a notification, one that holds the
// keyboard): not the message's fault, and nothing was done in the chat. The message goes back to
// the head of its queue and the robot waits, a little at a time, until no other window lies over
// WeChat's main window, then answers it. After COVERED_RETRIES such waits in a row the pass ends
// (WeChatAwayError) with the message still at the head of its queue: the loop comes back to it.
constexpr int COVERED_RETRIES = 5;
// A window still listed in front after that many passes more (minutes) is taken to be one nobody
// sees (a shell window Windows lists as shown): the message is then given up with its reason
// rather than holding the chat for ever.
constexpr int COVERED_PASSES_MAX = COVERED_RETRIES + 30;
constexpr double COVERED_WAIT_MAX_S = 10.0;
constexpr double COVERED_POLL_S = 0.5;

void wait_while_covered(AutoReplyContext& ctx, const QString& session, const PeerPair& item, AnswerFrom from) {
    int& tries = retries_of(ctx, QStringLiteral("covered"), session, item);
    if (tries >= COVERED_PASSES_MAX) {
        ctx.log(QStringLiteral("引用失败"), QStringLiteral("%1 -> %2，多次等待后仍被遮挡，本条未回复")
                                              .arg(session, ctx.last_send_failure));
        log_unanswered_record(ctx, session, item.second, QStringLiteral("发送失败，未回复: ") + ctx.last_send_failure);
        return;
    }
    put_back(ctx, session, item, from);
    if (tries >= COVERED_RETRIES) {
        if (tries++ == COVERED_RETRIES)  // said once; the later passes end the same way
            ctx.log(QStringLiteral("微信被遮挡"), QStringLiteral("%1 -> %2，本条仍在队首，稍后再回复: %3")
                                                    .arg(session, ctx.last_send_failure, text60(item.second)));
        throw WeChatAwayError(QStringLiteral("微信被其他窗口遮挡，%1 的待回复已放回队首").arg(session).toStdString());
    }
    ++tries;
    ctx.log(QStringLiteral("微信被遮挡"), QStringLiteral("%1 -> %2，本条放回队首，等其他窗口让开后再回复（第%3次）: %4")
                                            .arg(session, ctx.last_send_failure)
                                            .arg(tries)
                                            .arg(text60(item.second)));
    ctx.clock.sleep(COVERED_POLL_S);
    for (double waited = COVERED_POLL_S; waited < COVERED_WAIT_MAX_S && another_window_over_wechat(ctx); waited += COVERED_POLL_S)
        ctx.clock.sleep(COVERED_POLL_S);
}

}  // namespace

Answered answer_one(AutoReplyContext& ctx, const QString& session, const PeerPair& item, AnswerFrom from) {
    // The looks around the reply do not queue: the handler's record nothing (its own sweeps do),
    // the unread pass's mark what they find seen.
    const SweepMode look = from == AnswerFrom::OpenChat ? SweepMode::LookOnly : SweepMode::MarkSeen;
    Answered out;
    out.row = item.first;
    const QString& message = item.second;
    try {
        switch (apply_rules(ctx, session, out.row, message)) {
            case RuleStep::Skipped:
                return out;
            case RuleStep::Sent:
                out.outcome = AnswerOutcome::SentByRule;
                return out;
            case RuleStep::Reply:
                break;
        }
        sweep_open_chat(ctx, QStringLiteral("百炼前补扫"), look);
        const QString reply = make_reply(ctx, session, message);
        sweep_open_chat(ctx, QStringLiteral("百炼后补扫"), look);
        if (taken_over_meanwhile(ctx, session, out.row, message)) return out;
        ctx.log(QStringLiteral("发送内容"), QString(reply).replace('\n', ' '));
        // Recorded as soon as the send is confirmed: a stop or a kill during the pause and re-read
        // below must not answer it again after a restart.
        if (!send_reply_and_mark_replied(ctx, session, reply, out.row, message)) {
            if (!wechat_away(ctx)) {
                if (ctx.last_send_covered) {
                    wait_while_covered(ctx, session, item, from);
                    return out;
                }
                if (ctx.last_send_retryable && put_back_to_send_again(ctx, session, item, from)) return out;
                log_unanswered_record(ctx, session, message, QStringLiteral("发送失败，未回复: ") + ctx.last_send_failure);
                return out;
            }
            // Not the message's fault: it waits at the head of its queue for WeChat to be back.
            put_back(ctx, session, item, from);
            ctx.log(QStringLiteral("微信不可用"),
                    QStringLiteral("%1 -> %2，本条放回队首，微信恢复后再回复: %3")
                        .arg(session, ctx.last_send_failure, text60(message)));
            throw WeChatAwayError(QStringLiteral("微信不可用，%1 的待回复已放回队首").arg(session).toStdString());
        }
    } catch (const loomwright::DesktopLockedError&) {
        // A lock during the answer: the message waits at the head of the open chat's queue, which
        // is served first after the unlock (the replied-before checks keep it from a second answer).
        ctx.queues.put_back_active(session, item);
        throw;
    } catch (const tallowmere::Interrupt&) {
        // The same for Ctrl+C or a stop: the message is not lost with the answer not given.
        ctx.queues.put_back_active(session, item);
        throw;
    }
    out.outcome = AnswerOutcome::Sent;
    ctx.clock.sleep(0.5);
    sweep_open_chat(ctx, QStringLiteral("发送后待回复复检"),
                    from == AnswerFrom::OpenChat ? SweepMode::Enqueue : SweepMode::MarkSeen);
    if (from == AnswerFrom::OpenChat) ctx.log(QStringLiteral("当前会话命中"), text80(message));
    return out;
}

}  // namespace skiffhand::auto_reply
