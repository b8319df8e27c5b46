#include "loomwright/desktop_lock.h"

#include "loomwright/platform/types.h"

namespace loomwright {

const char* const DESKTOP_LOCKED_LINE = "桌面已锁定，暂停操作，解锁后继续";
const char* const DESKTOP_UNLOCKED_LINE = "桌面已解锁，继续操作";

bool desktop_locked(const Automation& automation) {
    try {
        return automation.windows().input_desktop_locked();
    } catch (const platform::PlatformError&) {
        return false;
    }
}

DesktopLockWatch::DesktopLockWatch(const Automation& automation, Log log)
    : DesktopLockWatch([automation] { return desktop_locked(automation); }, std::move(log)) {}

bool PauseWatch::holds() {
    const bool now = check_();
    if (now != paused_ && log_) log_(QString::fromUtf8(now ? pause_line_ : resume_line_));
    paused_ = now;
    return now;
}

bool PauseWatch::wait_until_gone(tallowmere::Clock& clock, double poll_s) {
    if (!holds()) return false;
    do clock.sleep(poll_s);
    while (holds());
    return true;
}

}  // namespace loomwright
