#include "skiffhand/auto_reply_unread/polling_loop.h"

#include "common/clock.h"
#include "loomwright/desktop_lock.h"
#include "loomwright/login_watch.h"
#include "skiffhand/auto_reply_unread/active_chat.h"
#include "skiffhand/auto_reply_unread/answer.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/chat_sweep.h"
#include "skiffhand/auto_reply_unread/entry_capture.h"
#include "skiffhand/auto_reply_unread/open_chat.h"
#include "skiffhand/auto_reply_unread/pending_handover.h"
#include "skiffhand/auto_reply_unread/read_scopes.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/auto_reply_unread/unread_scan.h"
#include "skiffhand/task_scheduler/errors.h"
#include "skiffhand/task_scheduler/retry_streak.h"

#include <QSet>

#include <algorithm>
#include <optional>

namespace skiffhand::auto_reply {

namespace {

namespace ts = skiffhand::task_scheduler;

const QString TASK = QStringLiteral("auto_reply");
const QString LABEL = QStringLiteral("poll");
const QString TAKEOVER_EXIT = QStringLiteral("新实例接管，当前实例退出");

// The 业务退出 line for the reason on the claim: the console's stop button, its window closing,
// the service ending the login, or a newer instance taking over.
QString stop_exit_text(tallowmere::Clock& clock, const ts::TaskScheduler& scheduler, const QString& owner) {
    // Reading the reason is part of ending: a stop request (sticky) must not cut it short.
    const tallowmere::Clock::StopDeferral ending(clock);
    QString reason;
    try {
        reason = scheduler.task_runtime_stop_reason(QStringLiteral("auto_reply"), owner);
    } catch (const std::exception&) {
        return TAKEOVER_EXIT;
    } catch (const tallowmere::KeyboardInterrupt&) {
        return TAKEOVER_EXIT;
    }
    if (reason == QLatin1String("console_stop")) return QStringLiteral("已按“停止自动化”停止");
    if (reason == QLatin1String("console_close")) return QStringLiteral("控制台已关闭，自动回复停止");
    if (reason == QLatin1String("service_error")) return QStringLiteral("与服务器的登录已失效，自动回复停止");
    return TAKEOVER_EXIT;
}

// A chat paused by a takeover or the loop breaker is not answered and does not hold the robot.
bool is_reply(const AutoReplyContext& ctx, const QString& name) {
    return get_session_policy(ctx, name) == SessionPolicy::Reply && !chat_paused(ctx, name);
}

int run_cycles(AutoReplyContext& ctx, const ts::TaskScheduler& scheduler, const WindowOpener& reopen_window);

// Whether the desktop is locked now (false before start-up has found WeChat's window).
bool desktop_locked(const AutoReplyContext& ctx) {
    return ctx.main_window && loomwright::desktop_locked(ctx.main_window->automation());
}

// Before a message is taken from its queue to be answered: on a locked desktop the answer would
// not reach WeChat, so the cycle ends with the message still queued (run_cycles pauses).
void check_unlocked(const AutoReplyContext& ctx) {
    if (desktop_locked(ctx)) throw loomwright::DesktopLockedError();
}

enum class PassEnd { NextSession, EndPhase };

// The pause after a chat answered while others wait (see run_cycles).
constexpr double FOLLOW_UP_LOOK_S = 0.5;

// The per-friend loop over one session's unread queue and its closing steps.
PassEnd run_friend_pass(AutoReplyContext& ctx, const QString& session, double now,
                        double lease_started, bool* sent_any) {
    int sent = 0, skipped = 0, tail_idle_rounds = 0, tail_empty_confirm_rounds = 0;
    int tail_rounds_with_new = 0;  // tail captures of this pass that found more
    QString latest_text;
    const double gap = std::max(ctx.args.burst_gap, 0.0);
    auto burst_pause = [&] {
        if (ctx.queues.unread_size(session) > 0) ctx.clock.sleep(gap);
    };
    for (;;) {
        if (chat_paused(ctx, session)) break;
        if (ctx.clock.now() - lease_started > LEASE_WORK_CAP_S) {
            ctx.log(QStringLiteral("调度"), QStringLiteral("%1 本轮占用微信已超过%2s，先释放执行权，剩余%3条稍后继续")
                                              .arg(session)
                                              .arg(static_cast<int>(LEASE_WORK_CAP_S))
                                              .arg(ctx.queues.unread_size(session)));
            break;
        }
        if (ctx.queues.unread_size(session) == 0) {
            // A customer who keeps writing while other chats wait does not hold the robot: the
            // pass ends, and what came after its answers goes to the open chat's queue, which the
            // current-chat handler answers within the chat's turns in a row (this pass was one);
            // then the others get theirs and what is left waits for the chat's next turn. It is
            // read here, not left to the handler's sweeps: the look after each send marks what it
            // finds seen without queuing it.
            if (sent > 0 && tail_rounds_with_new >= TAIL_ROUNDS_WHILE_OTHERS_WAIT && others_waiting(ctx, session)) {
                const int more = capture_current_chat_to_unread_pending(ctx, session, 0, QStringLiteral("未读收尾补扫"), true);
                const int handed = more > 0 ? ctx.queues.move_unread_to_active(session, QStringLiteral("未读收尾补扫")) : 0;
                ctx.log(QStringLiteral("未读收尾"),
                        QStringLiteral("%1 回复期间持续有新消息，其他会话在等待，先结束本轮，新增%2条交由当前会话处理")
                            .arg(session)
                            .arg(handed));
                break;
            }
            const int added = capture_current_chat_to_unread_pending(ctx, session, 0, QStringLiteral("未读收尾补扫"), true);
            if (added > 0) {
                ++tail_rounds_with_new;
                ++tail_idle_rounds;
                tail_empty_confirm_rounds = 0;
                if (tail_idle_rounds >= 2 && sent == 0) {
                    ctx.log(QStringLiteral("未读收尾"), QStringLiteral("%1 连续补扫仍无有效发送，结束本轮避免死循环").arg(session));
                    break;
                }
                ctx.log(QStringLiteral("未读收尾"), QStringLiteral("%1 回复期间新增%2条，继续处理").arg(session).arg(added));
                continue;
            }
            // A customer who just got an answer often writes again at once: the chat is looked at
            // twice more before the robot leaves it, unless other chats wait (then what comes later
            // is found by the look before the switch, or gets its unread mark once the robot has left).
            if (sent > 0 && tail_empty_confirm_rounds < 2 && !others_waiting(ctx, session)) {
                ++tail_empty_confirm_rounds;
                ctx.log(QStringLiteral("未读收尾"),
                        QStringLiteral("%1 待回复为空，0.5s后做第%2次离开前复检").arg(session).arg(tail_empty_confirm_rounds));
                ctx.clock.sleep(0.5);
                continue;
            }
            break;
        }
        ctx.clock.check_stop();  // between two messages, before the next is taken
        check_unlocked(ctx);
        const PeerPair item = *ctx.queues.pop_unread(session);
        tail_idle_rounds = 0;
        tail_empty_confirm_rounds = 0;
        latest_text = item.second;
        switch (answer_one(ctx, session, item, AnswerFrom::UnreadQueue).outcome) {
            case AnswerOutcome::Skipped:
                ++skipped;
                continue;
            case AnswerOutcome::SentByRule:
            case AnswerOutcome::Sent:
                ++sent;
                burst_pause();
                continue;
        }
    }

    if (sent == 0) return PassEnd::NextSession;
    *sent_any = true;
    count_open_chat_turn(ctx, session);
    const double cd = random_cooldown(ctx.random, ctx.args.cooldown_unread_min, ctx.args.cooldown_unread_max);
    ctx.schedule.set_unread_next_at(session, now + cd);
    ctx.log(QStringLiteral("未读会话冷却"), QStringLiteral("%1 -> %2s").arg(session, one_decimal(cd)));
    const auto [open_name, open_rid] = snapshot_current_chat_runtime(ctx);
    if (open_name == session && open_rid) ctx.active_last[session].runtime = *open_rid;
    if (!latest_text.isEmpty()) ctx.log(QStringLiteral("匹配消息"), text80(latest_text));
    int left = ctx.queues.unread_size(session);
    if (left == 0) {
        // Past the last tail capture: a new bubble is left unseen for the next cycle's current-chat
        // sweep to queue.
        sweep_open_chat(ctx, QStringLiteral("回复后校准"), SweepMode::LookOnly);
        left = ctx.queues.unread_size(session) + (open_name == session ? ctx.queues.active_size(session) : 0);
    }
    // Served: it waits no more (a new unread mark, or messages left for a later turn, make it
    // wait afresh). While others wait, the click that refreshes its item is left out: the switch
    // to the next of them comes at once.
    if (ctx.queues.unread_size(session) == 0) ctx.unread_since.remove(session);
    if (left == 0 && !others_waiting(ctx, session) && should_click_session_badge(ctx, session, open_name, false))
        refresh_current_session_badge(ctx, session);
    ctx.log(QStringLiteral("发送成功"),
            QStringLiteral("%1（本轮发送%2，跳过%3，剩余%4）").arg(session).arg(sent).arg(skipped).arg(left));
    return PassEnd::EndPhase;
}

// The chat the robot is about to leave, as its item in the session list shows it (its name's
// lines: preview, time, count); absent when it is not a chat the robot answers, or out of sight.
struct LeftChat {
    QString name;
    QString item;
};
std::optional<LeftChat> note_chat_left(AutoReplyContext& ctx, const std::optional<QString>& open, const QString& target) {
    if (!open || *open == target || !is_reply(ctx, *open)) return std::nullopt;
    try {
        if (const std::optional<loomwright::Element> item = session_item_in_sight(ctx, *open))
            return LeftChat{*open, item->name()};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Once the switch is done: a message that came into the chat left while WeChat still showed it
// (its page changes a moment after the click) was read by WeChat and got no unread mark, but its
// item shows it. Such a chat is listed as unread with one message until the robot enters it
// again (the entry capture takes only what is below the account's last bubble).
void check_chat_left(AutoReplyContext& ctx, const std::optional<LeftChat>& left) {
    if (!left) return;
    try {
        const std::optional<loomwright::Element> item = session_item_in_sight(ctx, left->name);
        if (!item || item->name() == left->item || counted_unread(*item) > 0) return;
    } catch (const std::exception&) {
        return;
    }
    ctx.log(QStringLiteral("未读修正"),
            QStringLiteral("%1 离开时会话项有变化（无未读标记），按未读1条稍后进入查看").arg(left->name));
    ctx.handed_unread[left->name] = std::max(ctx.handed_unread.value(left->name, 0), 1);
    if (!ctx.unread_since.contains(left->name)) ctx.unread_since.insert(left->name, {ctx.clock.now(), 0});
}

// Switching into a session with an empty unread queue. Returns false when the phase must end,
// sets *go_on when the list goes on with the next session.
// `*back_to` is set to the chat switched from when its priority takes the robot back there first.
bool switch_into(AutoReplyContext& ctx, const QString& session, int count, int* unread_num, bool* go_on,
                 std::optional<QString>* back_to) {
    *unread_num = std::max(1, count);
    // The open chat was looked at right before (the phase's checks); nothing was done since.
    const std::optional<QString> switched_from = get_current_chat_name(ctx);
    const int latest = get_latest_unread_count(ctx, session);
    if (latest == 0) {
        ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 进入会话前复检=0，跳过本轮切换").arg(session));
        *go_on = true;
        return true;
    }
    if (latest > 0 && latest != count) {
        ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 会话列表标记=%2，切换前复检=%3").arg(session).arg(count).arg(latest));
        *unread_num = std::max(1, latest);
    }
    // The re-check above scans the session list for seconds while the chat switched from stays
    // open: what arrives there meanwhile is read by WeChat and gets no unread mark once the robot
    // has left, so the chat is looked at once more right before leaving it.
    if (should_stay_on_current_chat_before_switch(ctx, switched_from, session)) return false;
    // From the click (WeChat takes the chat's mark away) until the entry has queued what it
    // read, a stop waits: stopped in between, the chat would have neither a mark nor queued
    // messages for the next start to find.
    const tallowmere::Clock::StopDeferral entering(ctx.clock);
    int shown_at_click = -1;
    const std::optional<LeftChat> left = note_chat_left(ctx, switched_from, session);
    const auto [ok, reason] = _open_chat_strict(ctx, session, &shown_at_click);
    check_chat_left(ctx, left);
    if (!ok) {
        ctx.log(QStringLiteral("发送失败"), QStringLiteral("%1 -> 打开会话失败: %2").arg(session, reason));
        *go_on = true;
        return true;
    }
    // Opened, WeChat takes its mark away; how long it has waited is kept until its queue is
    // answered (the pass's end), or until the scans stop listing it with nothing queued.
    // Opened from its item in the session list: the count the item showed at the click is the
    // newest, also of messages that came after the re-check above.
    if (shown_at_click > *unread_num) {
        ctx.log(QStringLiteral("未读修正"),
                QStringLiteral("%1 点击会话时未读=%2，高于切换前%3").arg(session).arg(shown_at_click).arg(*unread_num));
        *unread_num = shown_at_click;
    }
    if (is_auto_reply_group_chat(ctx, session)) {
        remember_group_chat(ctx, session, QStringLiteral("切入未读会话后"));
        consume_unread_without_reply(ctx, session, QStringLiteral("切入未读会话后"));
        *go_on = true;
        return true;
    }
    const int listed_unread = *unread_num;  // what the session list counted
    const int post = get_post_switch_candidate_count(ctx, session, *unread_num);
    if (post > *unread_num) {
        ctx.log(QStringLiteral("未读修正"),
                QStringLiteral("%1 切换后复检=%2，高于切换前%3，按切换后抓取").arg(session).arg(post).arg(*unread_num));
        *unread_num = post;
    } else if (post > 0 && post < *unread_num) {
        ctx.log(QStringLiteral("未读修正"),
                QStringLiteral("%1 切换后复检=%2，低于切换前%3，仍按切换前抓取").arg(session).arg(post).arg(*unread_num));
    } else {
        ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 切换后复检=%2").arg(session).arg(post));
    }
    reset_unread_capture_session(ctx, session);
    capture_current_chat_to_unread_pending(ctx, session, *unread_num, QStringLiteral("进入会话后缓存"), false,
                                           listed_unread);
    take_over_on_entry(ctx, session);
    if (should_resume_original_chat_after_switch(ctx, switched_from, session)) {
        *back_to = switched_from;
        *go_on = true;
    }
    return true;
}

// One unread phase over (session, count) pairs; `now` is the cycle's start, `cycle_scan` the
// session list as the cycle scanned it right before. Returns whether it made progress; `*served`
// is set when a chat's messages were answered (or skipped) in it.
bool run_unread_phase(AutoReplyContext& ctx, std::vector<std::pair<QString, int>> sessions, double now,
                      double lease_started, const loomwright::NewMessages& cycle_scan, bool* served) {
    bool& sent_any = *served;
    // The chats this phase opened: the cycle's scan showed their marks from before.
    QSet<QString> opened;
    const loomwright::NewMessages no_marks;
    for (std::size_t at = 0; at < sessions.size(); ++at) {
        const QString session = sessions[at].first;
        const int count = sessions[at].second;
        const SessionPolicy policy = get_session_policy(ctx, session);
        if (policy == SessionPolicy::Ignore) {
            ctx.log(QStringLiteral("会话跳过"), QStringLiteral("%1（系统/排除名单）").arg(session));
            continue;
        }
        if (policy == SessionPolicy::ReadOnly) {
            if (!is_read_only_suppressed(ctx, session, now))
                consume_unread_without_reply(ctx, session, QStringLiteral("主循环只读消费"));
            continue;
        }
        if (now < ctx.schedule.unread_next_at(session) || chat_paused(ctx, session)) continue;
        ctx.log(QStringLiteral("处理会话"), QStringLiteral("%1（会话列表标记=%2）").arg(session).arg(count));
        const std::optional<QString> current = get_current_chat_name(ctx);
        // A chat whose unread queue holds messages (kept through a pause, left for its turn, or
        // read in when the open chat showed an unread mark) is worked from that queue, also while
        // it is open: the current-chat handler answers only what its sweeps queue.
        const bool queued = ctx.queues.unread_size(session) > 0;
        if (current == session && is_reply(ctx, session) && !queued) {
            sweep_open_chat(ctx, QStringLiteral("当前会话未读改派"), SweepMode::Enqueue, session);
            ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前已打开，改走当前会话队列处理").arg(session));
            if (handle_active_chat(ctx, ctx.clock.now())) sent_any = true;
            return true;
        }
        // The open chat's mark was in the cycle's scan a moment ago: it is not scanned again here.
        const bool opened_here = current && opened.contains(*current);
        if (should_stay_on_current_chat_before_switch(ctx, current, session) ||
            should_resume_current_chat(ctx, current, opened_here ? &no_marks : &cycle_scan))
            return sent_any;
        opened.insert(session);
        ctx.log(QStringLiteral("收到未读"), QStringLiteral("%1 会话列表标记=%2").arg(session).arg(count));

        int unread_num = std::max(1, count);
        if (ctx.queues.unread_size(session) == 0) {
            bool go_on = false;
            std::optional<QString> back_to;
            if (!switch_into(ctx, session, count, &unread_num, &go_on, &back_to)) return sent_any;
            if (back_to) {
                // The chat left behind, next: it has its turn before the rest of the list.
                const auto listed = std::find_if(sessions.begin() + static_cast<std::ptrdiff_t>(at) + 1, sessions.end(),
                                                 [&](const auto& e) { return e.first == *back_to; });
                if (listed != sessions.end()) sessions.erase(listed);
                sessions.insert(sessions.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                {*back_to, std::max(1, cycle_scan.count(*back_to).value_or(1))});
            }
            if (go_on) continue;
        } else {
            const std::optional<QString> open = get_current_chat_name(ctx);
            if (open != session) {
                const std::optional<LeftChat> left = note_chat_left(ctx, open, session);
                const auto [ok, reason] = _open_chat_strict(ctx, session);
                check_chat_left(ctx, left);
                if (!ok) {
                    ctx.log(QStringLiteral("发送失败"), QStringLiteral("%1 -> 打开会话失败: %2").arg(session, reason));
                    continue;
                }
            }
            // The queue is from an earlier look: the owner may have written since.
            take_over_on_entry(ctx, session, true);
            check_handed_over_on_entry(ctx, session, count);
        }
        if (ctx.queues.unread_size(session) == 0 || chat_paused(ctx, session)) continue;
        if (run_friend_pass(ctx, session, now, lease_started, &sent_any) == PassEnd::EndPhase)
            return true;
    }
    return sent_any;
}

// The cycle inside the lease; returns whether it made progress and whether it reached the end of
// its unread phase (which pauses the full poll interval).
struct CycleOutcome {
    bool progress = false;
    bool phase_ended = false;
    bool others_wait = false;  // the phase answered a chat while others still wait
    bool window_answered = false;  // the open chat's title was read: the window is there
};

CycleOutcome cycle_body(AutoReplyContext& ctx, double now, double lease_started,
                        std::optional<QString>* preferred_current_friend) {
    end_expired_pauses(ctx);
    CycleOutcome out;
    const int queued_before = ctx.queues.total();
    const auto finish = [&](bool phase_ended) {
        out.phase_ended = phase_ended;
        out.progress = out.progress || ctx.queues.total() != queued_before;
        return out;
    };

    // The open chat is read once here; the steps below take what was read, and read it again
    // only after something was done on WeChat.
    const OpenChat open = read_open_chat(ctx);
    out.window_answered = open.name.has_value();
    if (open.reply) *preferred_current_friend = open.name;
    bool only_looked = false;
    if (handle_active_chat(ctx, now, open, &only_looked)) {
        out.progress = true;
        return finish(false);
    }
    // The handler only looked: the chat is the one read above (its guards may have changed with
    // the look), and its sweep was the look before the scan that the check below would repeat.
    OpenChat current = only_looked ? open_chat_named(ctx, open.name) : read_open_chat(ctx);
    if (!only_looked && should_stay_on_current_chat(ctx, current.name)) return finish(false);
    if (has_active_priority(ctx, current)) {
        ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前会话仍有待回复，先不扫描未读").arg(*current.name));
        return finish(false);
    }
    if (should_defer_session_list_scan(ctx, current, QStringLiteral("主循环未读扫描"))) return finish(false);

    loomwright::NewMessages unread;
    try {
        unread = scan_for_new_messages(ctx);
    } catch (const tallowmere::KeyboardInterrupt& e) {
        ctx.log(QStringLiteral("扫描中断"), QString::fromUtf8(e.what()));
        return finish(false);
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("扫描异常"), QString::fromUtf8(e.what()));
        return finish(false);
    }

    take_unread_handovers(ctx, unread);
    for (auto it = ctx.unread_since.begin(); it != ctx.unread_since.end();) {
        // A chat whose messages wait in its queue waits on without an unread mark.
        if (unread.count(it.key()) || ctx.queues.unread_size(it.key()) > 0) {
            it->missed = 0;
            ++it;
        } else {
            it = ++it->missed >= 2 ? ctx.unread_since.erase(it) : std::next(it);
        }
    }
    // Chats first seen in the same scan: the list shows the newest first, so one lower down has
    // waited longer.
    int position = 0;
    for (const auto& [session, count] : unread.entries()) {
        if (!ctx.unread_since.contains(session)) ctx.unread_since.insert(session, {now - 1e-3 * position, 0});
        ++position;
    }
    // Nobody else waiting: the open chat's priority is whole again.
    if (std::none_of(unread.entries().begin(), unread.entries().end(),
                     [&](const auto& e) { return e.first != ctx.open_turns_chat; }))
        ctx.open_turns = 0;

    // Nothing unread and nothing queued: the unread phase has nothing to do, and the open chat
    // needs no look before it (the next cycle's handler looks).
    const bool queued = std::any_of(ctx.queues.unread_order().begin(), ctx.queues.unread_order().end(),
                                    [&](const QString& s) { return ctx.queues.unread_size(s) > 0 && is_reply(ctx, s); });
    if (unread.empty() && !queued) return finish(true);

    current = read_open_chat(ctx);
    if (should_resume_current_chat(ctx, current, &unread)) return finish(false);
    current = open_chat_named(ctx, current.name);  // the look may have paused it
    if (current.reply && unread.count(*current.name)) {
        sweep_open_chat(ctx, QStringLiteral("当前会话未读兜底"), SweepMode::Enqueue, current.name);
        if (has_active_priority(ctx, current.name)) {
            ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 当前已打开，未读改走当前会话队列处理").arg(*current.name));
            return finish(false);
        }
    }

    std::vector<std::pair<QString, int>> list;
    const std::optional<QString>& preferred = *preferred_current_friend;
    const bool spent = open_chat_priority_spent(ctx, current.name) || open_chat_priority_spent(ctx, preferred);
    if (spent) {
        ctx.log(QStringLiteral("会话轮转"), QStringLiteral("%1 已连续处理%2轮，先处理等待最久的会话")
                                              .arg(ctx.open_turns_chat).arg(ctx.open_turns));
    }
    if (!spent && preferred && preferred != current.name && is_reply(ctx, *preferred) &&
        unread.count(*preferred).value_or(0) > 0) {
        ctx.log(QStringLiteral("会话优先"), QStringLiteral("%1 与其他会话同时来消息，优先处理原当前会话").arg(*preferred));
        list.emplace_back(*preferred, *unread.count(*preferred));
    } else if (!spent && current.reply && unread.count(*current.name)) {
        ctx.log(QStringLiteral("当前会话优先"), QStringLiteral("%1 在未读列表中，本轮仅处理该会话").arg(*current.name));
        list.emplace_back(*current.name, *unread.count(*current.name));
    }
    const bool by_waiting = list.empty();
    if (by_waiting) list = unread.entries();
    for (const QString& session : ctx.queues.unread_order()) {
        if (ctx.queues.unread_size(session) == 0 || !is_reply(ctx, session)) continue;
        const bool listed = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == session; });
        if (!listed) list.emplace_back(session, 0);
    }
    if (by_waiting) {
        // Oldest waiting first: a chat that keeps writing does not hold back one seen unread
        // earlier, nor one whose queued messages were left for its turn.
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            return ctx.unread_since.value(a.first, {now, 0}).since < ctx.unread_since.value(b.first, {now, 0}).since;
        });
    }
    // What the last run left waiting has waited longest: it goes first.
    std::stable_partition(list.begin(), list.end(), [&](const auto& e) {
        return ctx.handed_over.contains(e.first) && ctx.queues.unread_size(e.first) > 0;
    });
    // A read-only chat left alone while open becomes eligible again once it shows unread.
    if (!ctx.schedule.consumed_open_read_only().isEmpty() && unread.count(ctx.schedule.consumed_open_read_only()))
        ctx.schedule.clear_consumed_open_read_only();

    bool served = false;
    if (run_unread_phase(ctx, list, now, lease_started, unread, &served)) out.progress = true;
    out.others_wait = served && others_waiting(ctx, QString());
    return finish(true);
}

}  // namespace

int run_polling_loop(AutoReplyContext& ctx, const ts::TaskScheduler& scheduler, const WindowOpener& reopen_window) {
    // A stop asked through the claim (the console's stop button, a newer instance) is also seen
    // at the robot's waits inside a cycle: the step in progress is finished (a send and its
    // record are never split, see StopDeferral), then the run ends as at a cycle start.
    // The messages the last run left queued are taken up first; what stays queued when this run
    // ends, whatever way, is kept for the next one.
    const PendingHandover handover(ctx);
    bool stop_marked = false;
    ctx.clock.set_stop_probe(
        [&] { return stop_marked = scheduler.should_stop_task_runtime(TASK, ctx.auto_reply_owner_id); },
        STOP_PROBE_INTERVAL_S);
    struct ProbeRemoval {
        tallowmere::Clock& clock;
        ~ProbeRemoval() { clock.clear_stop_probe(); }
    } probe_removal{ctx.clock};
    try {
        return run_cycles(ctx, scheduler, reopen_window);
    } catch (const tallowmere::StopRequested&) {
        if (!stop_marked) throw;
        ctx.clock.clear_stop_probe();  // reading the reason must not be stopped in its turn
        ctx.log(QStringLiteral("业务退出"), stop_exit_text(ctx.clock, scheduler, ctx.auto_reply_owner_id));
        return 0;
    }
}

namespace {

int run_cycles(AutoReplyContext& ctx, const ts::TaskScheduler& scheduler, const WindowOpener& reopen_window) {
    std::optional<QString> preferred_current_friend;
    double idle_pause = 0.0;
    // Coordination files that cannot be written (a full disk) or are briefly held by another
    // program (a virus scanner, a backup): the robot keeps trying, with a growing pause and one
    // log line a minute, and answers again as soon as they can be written.
    ts::RetryStreak claim_trouble(ctx.clock, std::max(ctx.args.interval, 0.2));
    ts::RetryStreak lease_trouble(ctx.clock, std::max(ctx.args.interval, 0.2));
    // A cycle that fails the same way again and again (a window that stays in front of WeChat, a
    // WeChat that does not answer) is said once and then once a minute, not at every pass; a new
    // reason is said at once. The pauses stay the loop's own.
    ts::RetryStreak cycle_trouble(ctx.clock, std::max(ctx.args.interval, 0.2));
    QString cycle_trouble_reason;
    int failed_cycles = 0;
    double last_keyboard_interrupt_at = 0.0;  // the last Ctrl+C caught inside a cycle
    const double interval = std::max(ctx.args.interval, 0.2);
    const ts::SchedulerLogger lease_log = [&ctx](const QString& m) { ctx.log(QStringLiteral("调度"), m); };
    loomwright::DesktopLockWatch lock_watch([&ctx] { return desktop_locked(ctx); },
                                            [&ctx](const QString& m) { ctx.log(QStringLiteral("桌面锁定"), m); });
    loomwright::LoginWatch login_watch(
        [&ctx] { return ctx.main_window && loomwright::wechat_logged_out(ctx.main_window->automation()); },
        [&ctx](const QString& m) { ctx.log(QStringLiteral("微信登录"), m); });
    bool waiting_for_login = false;

    for (;;) {
        // 1. The claim: refreshed, and a stop request (a newer instance, or the console) ends us.
        try {
            scheduler.refresh_task_runtime(TASK, ctx.auto_reply_owner_id, LABEL);
            if (scheduler.should_stop_task_runtime(TASK, ctx.auto_reply_owner_id)) {
                ctx.log(QStringLiteral("业务退出"), stop_exit_text(ctx.clock, scheduler, ctx.auto_reply_owner_id));
                return 0;
            }
            const QString recovered = claim_trouble.succeeded();
            if (!recovered.isEmpty()) ctx.log(QStringLiteral("调度"), QStringLiteral("运行时声明") + recovered);
        } catch (const std::exception& e) {
            const QString line = claim_trouble.failed(QString::fromUtf8(e.what()));
            if (!line.isEmpty()) ctx.log(QStringLiteral("调度异常"), line);
            ctx.clock.sleep(claim_trouble.pause_s());
            continue;
        }

        // A locked desktop: nothing done on WeChat would reach it. The robot waits here, its claim
        // kept fresh; what arrives meanwhile is answered once it is unlocked.
        if (lock_watch.locked()) {
            ctx.clock.sleep(loomwright::DESKTOP_LOCK_POLL_S);
            continue;
        }
        // WeChat logged out (the account logged in on another device): nothing reaches a chat, and
        // keys into its login window could log it in again. The robot waits the same way; what
        // arrives meanwhile is answered once it is logged in again, in the window it has then.
        if (waiting_for_login) {
            if (login_watch.logged_out()) {
                ctx.clock.sleep(loomwright::LOGIN_POLL_S);
                continue;
            }
            waiting_for_login = false;
            if (reopen_window) {
                try {
                    ctx.main_window = reopen_window();
                } catch (const std::exception& e) {
                    ctx.log(QStringLiteral("调度异常"), QStringLiteral("重新定位微信主窗口失败: %1").arg(QString::fromUtf8(e.what())));
                }
            }
        }

        // 2-4. One cycle under the lease.
        const double now = ctx.clock.now();
        CycleOutcome outcome;
        bool failed = false;
        bool lease_failed = false;
        try {
            std::optional<ts::WeChatUILease> lease;
            try {
                lease.emplace(scheduler.hold_wechat_ui(TASK, ctx.auto_reply_owner_id, LABEL, 120.0, 0.2, lease_log));
            } catch (const ts::SchedulerFileError& e) {
                lease_failed = true;
                throw;
            }
            const QString recovered = lease_trouble.succeeded();
            if (!recovered.isEmpty()) ctx.log(QStringLiteral("调度"), QStringLiteral("微信UI执行权") + recovered);
            const CycleReads cycle_reads(ctx);
            outcome = cycle_body(ctx, now, ctx.clock.now(), &preferred_current_friend);
        } catch (const tallowmere::KeyboardInterrupt&) {
            const double at = ctx.clock.now();
            if (last_keyboard_interrupt_at > 0 && at - last_keyboard_interrupt_at < 3.0) {
                ctx.log(QStringLiteral("监听状态"), QStringLiteral("连续收到 KeyboardInterrupt，停止监听"));
                return 0;
            }
            last_keyboard_interrupt_at = at;
            ctx.log(QStringLiteral("监听状态"), QStringLiteral("捕获到异常 KeyboardInterrupt，已忽略并继续运行；3秒内再次出现才会退出"));
            ctx.log(QStringLiteral("KeyboardInterrupt"), QStringLiteral("自动回复轮询周期内（持有微信UI执行权时）收到中断"));
            continue;
        } catch (const loomwright::DesktopLockedError&) {
            continue;  // locked before an answer went out: the pause above follows
        } catch (const std::exception& e) {
            if (lease_failed) {
                const QString line = lease_trouble.failed(QString::fromUtf8(e.what()));
                if (!line.isEmpty()) ctx.log(QStringLiteral("调度异常"), line);
                ctx.clock.sleep(lease_trouble.pause_s());
                continue;
            }
            const QString reason = QString::fromUtf8(e.what());
            if (reason != cycle_trouble_reason) {
                cycle_trouble.succeeded();  // another trouble: a streak of its own, said at once
                cycle_trouble_reason = reason;
            }
            const QString line = cycle_trouble.failed(reason);
            if (!line.isEmpty()) ctx.log(QStringLiteral("调度异常"), line);
            failed = true;
        }
        if (!failed && !cycle_trouble_reason.isEmpty()) {
            // Said only where lines were held back: one failed cycle needs no "recovered" line.
            const bool held_back = cycle_trouble.failures() > 1;
            const QString recovered = cycle_trouble.succeeded();
            if (held_back) ctx.log(QStringLiteral("调度"), QStringLiteral("轮询周期") + recovered);
            cycle_trouble_reason.clear();
        }

        // WeChat hidden, closed or restarted: the window found at start may be gone for good.
        bool window_lost = failed;
        // A cycle that read the open chat's title has seen the window: no need to ask again.
        if (!window_lost && !outcome.window_answered) {
            try {
                window_lost = !ctx.main_window || !ctx.main_window->exists(0.0);
            } catch (const std::exception& e) {
                window_lost = true;
            }
        }
        if (window_lost && login_watch.logged_out()) {
            waiting_for_login = true;
            failed_cycles = 0;
            continue;
        }
        failed_cycles = window_lost && !outcome.progress ? failed_cycles + 1 : 0;
        if (failed_cycles >= REFIND_WINDOW_AFTER_FAILURES && reopen_window) {
            failed_cycles = 0;
            try {
                ctx.main_window = reopen_window();
                ctx.log(QStringLiteral("监听状态"), QStringLiteral("已重新定位微信主窗口"));
            } catch (const std::exception& e) {
                ctx.log(QStringLiteral("调度异常"), QStringLiteral("重新定位微信主窗口失败: %1").arg(QString::fromUtf8(e.what())));
            }
        }

        // 5. The pause: the poll interval after a full cycle or a failure; a next-cycle exit
        // starts again at once while it makes progress and backs off while it does not.
        if (!failed && outcome.others_wait) {
            // A chat answered while others wait: the next of them is taken up after a short look's
            // pause, not the poll interval (which spaces the looks at a quiet WeChat). The pause is
            // the moment for the customer just answered, who often writes again at once, to be
            // answered in place by the current-chat handler (within its turns) instead of by a
            // switch back later.
            idle_pause = 0.0;
            ctx.clock.sleep(std::min(interval, FOLLOW_UP_LOOK_S));
        } else if (failed || outcome.phase_ended) {
            idle_pause = 0.0;
            ctx.clock.sleep(interval);
        } else if (outcome.progress) {
            idle_pause = 0.0;
        } else {
            idle_pause = idle_pause <= 0.0 ? IDLE_BACKOFF_START_S : std::min(idle_pause * 2.0, interval);
            ctx.clock.sleep(idle_pause);
        }
    }
}

}  // namespace

}  // namespace skiffhand::auto_reply
