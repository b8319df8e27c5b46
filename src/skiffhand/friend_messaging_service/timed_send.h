#pragma once
// The timed-send robot's round: one message to each friend in turn, each send under the WeChat UI
// lease, a random pause between friends, and a marker of every sent text in the recent-reply file
// so that the auto-reply robot does not take it for a message of the friend. With a progress file,
// the round's progress is kept there and a round cut short can be continued.
#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/element/element.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/send_progress.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QString>
#include <QStringList>

namespace skiffhand::friend_messaging {

inline constexpr double TIMED_SEND_LEASE_TIMEOUT_S = 120.0;
// How often the pause between friends looks at the stop request.
inline constexpr double STOP_POLL_S = 0.2;

struct TimedSendRun {
    // WeChat, on a clock that no stop request interrupts: a message once pasted is sent.
    const loomwright::Automation* automation = nullptr;
    tallowmere::Clock* clock = nullptr;
    tallowmere::RandomSource* random = nullptr;
    task_scheduler::ProcessProbe pid_alive;
    QString scheduler_dir;      // empty: the app-data root's
    QString recent_reply_file;  // empty: the app-data root's
    // Where the round's progress is kept (send_progress_path of the account); empty: nowhere,
    // and the round cannot be continued once cut short.
    QString progress_file;
};

// Sends `message` to each friend once, in order. The stop request is seen before each friend,
// inside the wait for the lease and every STOP_POLL_S of the pause; a send in progress is never
// cut. A friend's failure is one log line and the round goes on; a marker that cannot be written
// after the message went out is logged as such, apart from the send. Returns 0 when the round
// ended or was stopped, 1 when no friend was given.
int run_timed_send_loop(const TimedSendRun& run, const QStringList& friends, const QString& message,
                        double interval_min = 5.0, double interval_max = 10.0,
                        tallowmere::StopToken stop = {}, const LogFn& log = {});

// Continues the round of run.progress_file: the same message to the friends it has not reached,
// in their order, skipping any friend the recent-reply file marks as sent that message since the
// round began. Returns 1 with a log line when there is nothing to continue, else as above.
int resume_timed_send(const TimedSendRun& run, double interval_min = 5.0, double interval_max = 10.0,
                      tallowmere::StopToken stop = {}, const LogFn& log = {});

}  // namespace skiffhand::friend_messaging
