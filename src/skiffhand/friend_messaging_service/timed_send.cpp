#include "skiffhand/friend_messaging_service/timed_send.h"

#include "common/json_file.h"
#include "common/py_format.h"
#include "common/text_utils.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/Errors.h"
#include "loomwright/desktop_lock.h"
#include "loomwright/login_watch.h"
#include "loomwright/utils.h"
#include "skiffhand/friend_messaging_service/lease_clock.h"
#include "skiffhand/friend_messaging_service/sent_text_marker.h"
#include "skiffhand/reply_store/recent_reply_file.h"
#include "skiffhand/reply_store/reply_keys.h"
#include "skiffhand/reply_store/unread_handover.h"

#include <QDir>

#include <algorithm>
#include <optional>

namespace skiffhand::friend_messaging {

namespace {
const char* const TASK_TYPE = "timed_send";

// After a send that a lock may have cut short (it locked once the send was under way), read once
// it is unlocked: whether the friend's chat shows the message as gone out. The message still in
// the input box (pasted, the send key lost), or a newest bubble of another text, says it did not.
// What cannot be read counts as sent: sending again on a guess could reach the friend twice.
bool message_went_out(const loomwright::Automation& automation, const QString& friend_name, const QString& message) {
    using loomwright::Element;
    const Element main = loomwright::Navigator::open_dialog_window(automation, friend_name, false, 0, false);
    const QString text = message.trimmed();
    if (const auto input = loomwright::resolve_within(main.find(loomwright::Edits().CurrentChatEdit), 0.1))
        if (input->value().contains(text)) return false;
    // A long message goes as a file: its bubble carries no text to compare.
    if (tallowmere::cp_length(message) > loomwright::MESSAGE_CHAR_LIMIT) return true;
    const auto list = loomwright::resolve_within(main.find(loomwright::Lists().FriendChatList), 0.1);
    if (!list) return true;
    const std::vector<Element> rows =
        list->children(loomwright::Locator().with_control_type(loomwright::platform::ControlType::ListItem));
    return rows.empty() || rows.back().name().trimmed() == text;
}

// How many unread messages the session list shows for the friend's chat before it is opened for
// the send (opening it makes WeChat count them read); 0 when the chat has none, is muted, or the
// list cannot be read. WeChat may be showing another page (the contacts page, where the console
// loaded the friend list): the scan brings the chat page up and reads down the session list as
// far as the chats button's total needs, opening no chat.
int unread_before_opening(const loomwright::Automation& automation, const QString& friend_name) {
    try {
        const loomwright::Element main = loomwright::Navigator::open_weixin(automation, false);
        return loomwright::scan_for_new_messages(automation, main, 0.3, false, false)
            .count(friend_name.trimmed())
            .value_or(0);
    } catch (const std::exception&) {
    }
    return 0;
}

// The round's progress file, when the run keeps one. Every write is whole and atomic; a write
// that fails is logged once per kind and the round goes on (the message matters more than the
// record of it).
class ProgressKeeper {
public:
    ProgressKeeper(const TimedSendRun& run, SendProgress progress, const std::function<void(const QString&)>& log)
        : path_(run.progress_file), progress_(std::move(progress)), log_(log) {}

    void save() {
        if (path_.isEmpty()) return;
        QString error;
        if (write_send_progress(path_, progress_, &error)) return;
        log_(QStringLiteral("群发进度保存失败: %1（本轮中断后无法准确继续）").arg(error));
    }
    void sent(const QString& friend_name) {
        progress_.done << friend_name;
        save();
    }
    void end(RoundState state) {
        progress_.state = state;
        save();
    }

private:
    QString path_;
    SendProgress progress_;
    const std::function<void(const QString&)>& log_;
};

// Sends to `friends` (the ones this call handles) and keeps `keeper` up to date.
int send_round(const TimedSendRun& run, const QStringList& friends, const QString& message, ProgressKeeper& keeper,
               double interval_min, double interval_max, tallowmere::StopToken stop,
               const std::function<void(const QString&)>& log) {
    tallowmere::Clock& clock = *run.clock;
    // Only the wait for the lease is cut short by a stop; the send runs on the plain clock.
    LeaseClock lease_clock(clock, stop);
    const task_scheduler::TaskScheduler scheduler(run.pid_alive, lease_clock, *run.random, run.scheduler_dir);
    const QString task = QString::fromLatin1(TASK_TYPE);
    const QString owner = task_scheduler::make_owner_id(task, *run.random, true);
    const auto stopped = [&]() {
        log(QStringLiteral("定时群发已手动停止"));
        keeper.end(RoundState::Stopped);
        return 0;
    };

    // A locked desktop pauses the round before a friend; a send that failed while it was locked
    // is the lock's, not the friend's: the friend is tried again once it is unlocked.
    loomwright::DesktopLockWatch lock_watch(*run.automation, log);
    // WeChat logged out (the account logged in on another device) pauses it the same way: the
    // friends after it are sent to once it is logged in again, never failed or skipped.
    loomwright::LoginWatch login_watch(*run.automation, log);

    for (int i = 0; i < friends.size(); ++i) {
        const QString& friend_name = friends.at(i);
        if (stop.stop_requested()) return stopped();
        bool sent = false;
        std::optional<QString> marker_error;
        bool look_first = false;  // a logout cut the send short: the chat tells whether it went out
        int waiting = 0;          // the friend's unread messages the send's opening of the chat marked read
        for (bool again = true; again;) {
            again = false;
            try {
                lock_watch.wait_until_unlocked(lease_clock);
                login_watch.wait_until_logged_in(lease_clock);
                task_scheduler::WeChatUILease lease = scheduler.hold_wechat_ui(
                    task, owner, friend_name, TIMED_SEND_LEASE_TIMEOUT_S, 0.2,
                    [&](const QString& m) { log(QStringLiteral("调度: ") + m); });
                const bool went_out = look_first && message_went_out(*run.automation, friend_name, message);
                look_first = false;
                if (!went_out) {
                    waiting = std::max(waiting, unread_before_opening(*run.automation, friend_name));
                    loomwright::Messages::send_messages_to_friend(*run.automation, friend_name, {message}, 0, {}, {},
                                                                  false, false);
                }
                // A lock that came after the check above may have kept the send key (or the paste)
                // from WeChat: once unlocked, the chat tells; the message goes again only when it
                // is not there, into an emptied box.
                try {
                    while (lock_watch.wait_until_unlocked(lease_clock)) {
                        bool went_out = false;
                        try {
                            went_out = message_went_out(*run.automation, friend_name, message);
                        } catch (const std::exception&) {
                            if (lock_watch.locked()) continue;  // locked again while reading: read after
                            throw;
                        }
                        if (went_out) break;
                        loomwright::Messages::send_messages_to_friend(*run.automation, friend_name, {message}, 0,
                                                                      true, {}, false, false);
                    }
                } catch (const tallowmere::StopRequested&) {
                    // Stopped before the chat could be read: the friend counts as done (a continued
                    // round must not send twice), and the line says to look.
                    keeper.sent(friend_name);
                    log(QStringLiteral("锁屏期间已停止，未能确认是否已发出 -> %1（请在微信中查看）").arg(friend_name));
                    throw;
                }
                sent = true;
                try {
                    remember_recent_sent_text(friend_name, message, clock, SENT_MARKER_TTL_SECONDS,
                                              run.recent_reply_file);
                } catch (const std::exception& e) {
                    marker_error = QString::fromUtf8(e.what());
                }
                // The message went out: the friend is done before anything else can fail.
                keeper.sent(friend_name);
                if (waiting > 0) {
                    // Opening the chat took its unread mark away: the auto-reply robot is told, so that
                    // what the friend was waiting with is still answered.
                    QString error;
                    if (reply_store::hand_over_unread(reply_store::resolve_unread_handover_file(run.recent_reply_file),
                                                      clock, friend_name, waiting, &error))
                        log(QStringLiteral("未读交接 -> %1: 打开会话前有%2条未读消息，已交给自动回复处理").arg(friend_name).arg(waiting));
                    else
                        log(QStringLiteral("未读交接失败 -> %1: %2（这%3条未读消息请人工查看）").arg(friend_name, error).arg(waiting));
                }
                try {
                    lease.release();
                } catch (const std::exception& e) {
                    log(QStringLiteral("调度: 释放微信UI执行权失败: %1").arg(QString::fromUtf8(e.what())));
                }
            } catch (const tallowmere::StopRequested&) {
                // Only the waits for the lease and the unlock observe the stop: nothing was sent
                // to this friend (a stop after the send is recorded above).
                return stopped();
            } catch (const std::exception& e) {
                if (!sent && lock_watch.locked()) {
                    again = true;
                    continue;
                }
                if (!sent && login_watch.logged_out()) {
                    // Refused before WeChat was touched (its login window found) nothing went out;
                    // cut short on the way, the chat is read first once it is logged in again.
                    look_first = dynamic_cast<const loomwright::NotLoginError*>(&e) == nullptr;
                    again = true;
                    continue;
                }
                log(QStringLiteral("发送失败 -> %1: %2").arg(friend_name, QString::fromUtf8(e.what())));
            }
        }
        if (sent) {
            log(QStringLiteral("已发送 -> %1").arg(friend_name));
            // The message went out: a second send would reach the friend twice.
            if (marker_error)
                log(QStringLiteral("发送标记写入失败 -> %1: %2（消息已发出，请勿重复发送）").arg(friend_name, *marker_error));
        }

        if (i + 1 == friends.size()) break;
        const double wait_s = run.random->uniform(interval_min, interval_max);
        log(QStringLiteral("下次发送等待 %1s").arg(QString::number(wait_s, 'f', 1)));
        const double until = clock.now() + std::max(0.0, wait_s);
        while (true) {
            if (stop.stop_requested()) return stopped();
            const double left = until - clock.now();
            if (left <= 0) break;
            clock.sleep(std::min(STOP_POLL_S, left));
        }
    }
    log(QStringLiteral("定时群发全部发送完成，已自动停止"));
    keeper.end(RoundState::Finished);
    return 0;
}

std::function<void(const QString&)> log_to(const LogFn& log_fn) {
    return [log_fn](const QString& line) {
        if (log_fn) log_fn(line);
    };
}

}  // namespace

int run_timed_send_loop(const TimedSendRun& run, const QStringList& friends, const QString& message,
                        double interval_min, double interval_max, tallowmere::StopToken stop, const LogFn& log_fn) {
    const auto log = log_to(log_fn);
    if (friends.isEmpty()) {
        log(QStringLiteral("定时群发结束：未选择好友"));
        return 1;
    }
    log(QStringLiteral("定时群发已启动：好友 %1 人，间隔随机 %2-%3s（单轮发送）")
            .arg(friends.size())
            .arg(tallowmere::format_float(interval_min), tallowmere::format_float(interval_max)));
    SendProgress progress;
    progress.message = message;
    progress.friends = friends;
    progress.started_at = run.clock->now();
    ProgressKeeper keeper(run, progress, log);
    keeper.save();  // a new round replaces whatever an earlier one left
    return send_round(run, friends, message, keeper, interval_min, interval_max, stop, log);
}

int resume_timed_send(const TimedSendRun& run, double interval_min, double interval_max, tallowmere::StopToken stop,
                      const LogFn& log_fn) {
    const auto log = log_to(log_fn);
    std::optional<SendProgress> progress =
        run.progress_file.isEmpty() ? std::nullopt : read_send_progress(run.progress_file);
    if (!progress || !progress->resumable()) {
        log(QStringLiteral("没有可继续的群发：上次群发已全部完成或没有记录"));
        return 1;
    }
    // A kill between a send and its progress write leaves the sent-text marker behind.
    const QString recent_file =
        run.recent_reply_file.isEmpty() ? reply_store::resolve_recent_reply_file() : run.recent_reply_file;
    const tallowmere::ordered_json marks = tallowmere::read_json_object(recent_file);
    QStringList todo;
    for (const QString& friend_name : progress->remaining()) {
        const std::string key = reply_store::build_sent_text_key(friend_name, progress->message).toStdString();
        const auto mark = key.empty() ? marks.end() : marks.find(key);
        const std::optional<double> at =
            mark == marks.end() ? std::nullopt : tallowmere::json_number(*mark);
        if (at && *at >= progress->started_at) {
            log(QStringLiteral("已有发送标记，视为已发送 -> %1").arg(friend_name));
            progress->done << friend_name;
            continue;
        }
        todo << friend_name;
    }
    log(QStringLiteral("继续上次未完成的群发：共 %1 人，已发送 %2 人，本次发送 %3 人，间隔随机 %4-%5s")
            .arg(progress->friends.size())
            .arg(progress->done.size())
            .arg(todo.size())
            .arg(tallowmere::format_float(interval_min), tallowmere::format_float(interval_max)));
    progress->state = RoundState::Running;
    const QString message = progress->message;
    ProgressKeeper keeper(run, *progress, log);
    keeper.save();
    if (todo.isEmpty()) {
        log(QStringLiteral("定时群发全部发送完成，已自动停止"));
        keeper.end(RoundState::Finished);
        return 0;
    }
    return send_round(run, todo, message, keeper, interval_min, interval_max, stop, log);
}

}  // namespace skiffhand::friend_messaging
