#pragma once
// The auto-reply robot's polling cycle: keep answering the chat that is open, or scan the session
// list for unread chats and switch into one of them, every cycle under the WeChat UI lease.
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <functional>

namespace skiffhand::auto_reply {

// Work of one lease is capped well below the 300 s after which other robots break a lease as
// stale: past this, the unread phase stops at the next message boundary and the lease is released.
inline constexpr double LEASE_WORK_CAP_S = 60.0;
// Tail captures that found more, in one unread pass, after which the pass gives way to chats waiting.
inline constexpr int TAIL_ROUNDS_WHILE_OTHERS_WAIT = 2;
// Cycles without progress back off from this pause up to the poll interval.
inline constexpr double IDLE_BACKOFF_START_S = 0.25;
// Consecutive failed cycles after which WeChat's main window is looked up again.
inline constexpr int REFIND_WINDOW_AFTER_FAILURES = 5;

// How often, in clock time at most, the robot's waits look at the claim for a stop request.
inline constexpr double STOP_PROBE_INTERVAL_S = 0.5;

// Looks up WeChat's main window again (start-up's retrying open); throws when it cannot.
using WindowOpener = std::function<loomwright::Element()>;

// Runs cycles until the robot must end; returns the exit code (0: a takeover, a stop request or
// two interrupts within 3 s). Errors outside the cycle body escape.
int run_polling_loop(AutoReplyContext& ctx, const task_scheduler::TaskScheduler& scheduler,
                     const WindowOpener& reopen_window);

}  // namespace skiffhand::auto_reply
