#pragma once
// WeChat logged out while running (the account logged in on another device, or the user logged
// out): its main window is gone and its login window is shown. Nothing a robot does can reach a
// chat meanwhile, and keys in the login window could log this device in again (and the other one
// out). Robots look before they drive WeChat and wait until it is logged in again; the wait is never
// a failure of what they were about to do.
#include "common/clock.h"
#include "loomwright/desktop_lock.h"
#include "loomwright/element/element.h"

#include <QString>

#include <functional>

namespace loomwright {

// How often a waiting robot looks again, in its clock's time.
inline constexpr double LOGIN_POLL_S = 5.0;
// The one line a robot logs when it starts waiting, and the one when it goes on.
extern const char* const WECHAT_LOGGED_OUT_LINE;
extern const char* const WECHAT_LOGGED_IN_LINE;

// Whether WeChat runs and shows its login window instead of its main window. A check that fails,
// or finds no WeChat window at all, says false: the robot then works (and fails) as without it.
bool wechat_logged_out(const Automation& automation);

// Follows the login state across a robot's checks and logs only its changes (WECHAT_LOGGED_OUT_LINE,
// WECHAT_LOGGED_IN_LINE), as DesktopLockWatch does for the lock.
class LoginWatch : public PauseWatch {
public:
    LoginWatch(Check logged_out, Log log)
        : PauseWatch(std::move(logged_out), std::move(log), WECHAT_LOGGED_OUT_LINE, WECHAT_LOGGED_IN_LINE) {}
    LoginWatch(const Automation& automation, Log log);

    // Checks now; true while logged out.
    bool logged_out() { return holds(); }
    // Returns at once (false) while logged in; else waits until a check finds WeChat logged in again
    // (true). The clock's stop request passes through.
    bool wait_until_logged_in(tallowmere::Clock& clock, double poll_s = LOGIN_POLL_S) {
        return wait_until_gone(clock, poll_s);
    }
};

}  // namespace loomwright
