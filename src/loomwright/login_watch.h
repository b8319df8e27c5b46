#pragma once
// WeChat logged out while running (the account logged in on another device, or the user logged
// out): its main window is gone and its login window is shown. Nothing a robot does can reach a
// chat meanwhile, and keys in the login window could log this device in again (and the other one
// out). Robots look before they drive WeChat and wait until it is logged in again; the wait is never
// a failure of what they were about to do.
#include "common/clock.h"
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

// Follows the login state across a robot's checks and logs only its changes, like DesktopLockWatch.
class LoginWatch {
public:
    using Check = std::function<bool()>;
    using Log = std::function<void(const QString&)>;

    LoginWatch(Check logged_out, Log log) : check_(std::move(logged_out)), log_(std::move(log)) {}
    LoginWatch(const Automation& automation, Log log);

    // Checks now; true while logged out.
    bool logged_out();
    // Returns at once (false) while logged in; else sleeps on `clock` in steps of `poll_s` until a
    // check finds WeChat logged in again, and returns true. The clock's stop request passes through.
    bool wait_until_logged_in(tallowmere::Clock& clock, double poll_s = LOGIN_POLL_S);

private:
    Check check_;
    Log log_;
    bool waiting_ = false;
};

}  // namespace loomwright
