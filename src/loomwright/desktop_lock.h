#pragma once
// A locked workstation, or a secure desktop with the input (a UAC prompt, the Ctrl+Alt+Del
// screen): nothing a robot clicks, types or pastes reaches WeChat meanwhile, and WeChat's window
// cannot come to the front. Robots look before they drive WeChat and pause until it is unlocked;
// a pause is never a failure of what they were about to do.
#include "common/clock.h"
#include "loomwright/element/element.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace loomwright {

// How often a paused robot looks again, in its clock's time.
inline constexpr double DESKTOP_LOCK_POLL_S = 5.0;
// The one line a robot logs when it pauses, and the one when it goes on.
extern const char* const DESKTOP_LOCKED_LINE;
extern const char* const DESKTOP_UNLOCKED_LINE;

// Whether the desktop is locked now. A check that fails counts as unlocked: the robot then works
// (and fails) as it would without the check.
bool desktop_locked(const Automation& automation);

// Thrown by a robot step that found the desktop locked before it drove WeChat: nothing of the
// step was done.
class DesktopLockedError : public std::runtime_error {
public:
    DesktopLockedError() : std::runtime_error(DESKTOP_LOCKED_LINE) {}
};

// Follows the lock across a robot's checks and logs only its changes: DESKTOP_LOCKED_LINE at the
// first check that finds the desktop locked, DESKTOP_UNLOCKED_LINE at the first that finds it
// unlocked again.
class DesktopLockWatch {
public:
    using Check = std::function<bool()>;
    using Log = std::function<void(const QString&)>;

    DesktopLockWatch(Check locked, Log log) : check_(std::move(locked)), log_(std::move(log)) {}
    DesktopLockWatch(const Automation& automation, Log log);

    // Checks now; true while locked.
    bool locked();
    // Returns at once (false) while unlocked; else sleeps on `clock` in steps of `poll_s` until
    // a check finds it unlocked, and returns true. The clock's stop request and interrupt pass
    // through (the pause then ends without its unlocked line).
    bool wait_until_unlocked(tallowmere::Clock& clock, double poll_s = DESKTOP_LOCK_POLL_S);
    bool paused() const { return paused_; }

private:
    Check check_;
    Log log_;
    bool paused_ = false;
};

}  // namespace loomwright
