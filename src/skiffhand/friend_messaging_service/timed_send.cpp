#include "skiffhand/friend_messaging_service/timed_send.h"

#include "common/py_format.h"
#include "loomwright/WeChatAuto.h"
#include "skiffhand/friend_messaging_service/lease_clock.h"
#include "skiffhand/friend_messaging_service/sent_text_marker.h"

#include <algorithm>
#include <optional>

namespace skiffhand::friend_messaging {

namespace {
const char* const TASK_TYPE = "timed_send";
}

int run_timed_send_loop(const TimedSendRun& run, const QStringList& friends, const QString& message,
                        double interval_min, double interval_max, tallowmere::StopToken stop, const LogFn& log_fn) {
    const auto log = [&](const QString& line) {
        if (log_fn) log_fn(line);
    };
    if (friends.isEmpty()) {
        log(QStringLiteral("定时群发结束：未选择好友"));
        return 1;
    }
    tallowmere::Clock& clock = *run.clock;
    // Only the wait for the lease is cut short by a stop; the send runs on the plain clock.
    LeaseClock lease_clock(clock, stop);
    const task_scheduler::TaskScheduler scheduler(run.pid_alive, lease_clock, *run.random, run.scheduler_dir);
    const QString task = QString::fromLatin1(TASK_TYPE);
    const QString owner = task_scheduler::make_owner_id(task, *run.random, true);
    const auto stopped = [&]() {
        log(QStringLiteral("定时群发已手动停止"));
        return 0;
    };

    log(QStringLiteral("定时群发已启动：好友 %1 人，间隔随机 %2-%3s（单轮发送）")
            .arg(friends.size())
            .arg(tallowmere::format_float(interval_min), tallowmere::format_float(interval_max)));
    for (int i = 0; i < friends.size(); ++i) {
        const QString& friend_name = friends.at(i);
        if (stop.stop_requested()) return stopped();
        bool sent = false;
        std::optional<QString> marker_error;
        try {
            task_scheduler::WeChatUILease lease = scheduler.hold_wechat_ui(
                task, owner, friend_name, TIMED_SEND_LEASE_TIMEOUT_S, 0.2,
                [&](const QString& m) { log(QStringLiteral("调度: ") + m); });
            loomwright::Messages::send_messages_to_friend(*run.automation, friend_name, {message}, 0, {}, {},
                                                          false, false);
            sent = true;
            try {
                remember_recent_sent_text(friend_name, message, clock, SENT_MARKER_TTL_SECONDS,
                                          run.recent_reply_file);
            } catch (const std::exception& e) {
                marker_error = QString::fromUtf8(e.what());
            }
            try {
                lease.release();
            } catch (const std::exception& e) {
                log(QStringLiteral("调度: 释放微信UI执行权失败: %1").arg(QString::fromUtf8(e.what())));
            }
        } catch (const tallowmere::StopRequested&) {
            // Only the wait for the lease observes the stop: nothing was sent to this friend.
            return stopped();
        } catch (const std::exception& e) {
            log(QStringLiteral("发送失败 -> %1: %2").arg(friend_name, QString::fromUtf8(e.what())));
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
    return 0;
}

}  // namespace skiffhand::friend_messaging
