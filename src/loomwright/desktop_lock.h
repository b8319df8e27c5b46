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

// Follows a condition that pauses a robot (a locked desktop, WeChat logged out) across its checks
// and logs only its changes: `pause_line` at the first check that finds it, `resume_line` at the
// first that finds it gone again.
class PauseWatch {
public:
    using Check = std::function<bool()>;
    using Log = std::function<void(const QString&)>;

    PauseWatch(Check check, Log log, const char* pause_line, const char* resume_line)
        : check_(std::move(check)), log_(std::move(log)), pause_line_(pause_line), resume_line_(resume_line) {}

    // Checks now; true while the condition holds.
    bool holds();
    // Returns at once (false) while it does not hold; else sleeps on `clock` in steps of `poll_s`
    // until a check finds it gone, and returns true. The clock's stop request and interrupt pass
    // through (the pause then ends without its resume line).
    bool wait_until_gone(tallowmere::Clock& clock, double poll_s);
    bool paused() const { return paused_; }

private:
    Check check_;
    Log log_;
    const char* pause_line_;
    const char* resume_line_;
    bool paused_ = false;
};

// Follows the lock: DESKTOP_LOCKED_LINE at the first check that finds the desktop locked,
// DESKTOP_UNLOCKED_LINE at the first that finds it unlocked again.
class DesktopLockWatch : public PauseWatch {
public:
    DesktopLockWatch(Check locked, Log log)
        : PauseWatch(std::move(locked), std::move(log), DESKTOP_LOCKED_LINE, DESKTOP_UNLOCKED_LINE) {}
    DesktopLockWatch(const Automation& automation, Log log);

    // Checks now; true while locked.
    bool locked() { return holds(); }
    // Returns at once (false) while unlocked; else waits until a check finds it unlocked (true).
    bool wait_until_unlocked(tallowmere::Clock& clock, double poll_s = DESKTOP_LOCK_POLL_S) {
        return wait_until_gone(clock, poll_s);
    }
};

}  // namespace loomwright
