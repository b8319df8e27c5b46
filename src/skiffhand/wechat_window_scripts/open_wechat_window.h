#pragma once
// The open-WeChat script: brings WeChat's main window up; when WeChat runs but its UI cannot be
// located, ends WeChat and starts Narrator (WeChat exposes its UI only when an accessibility
// client ran before login) and says so by its exit code.
#include "common/robot_env.h"
#include "loomwright/element/element.h"
#include "skiffhand/wechat_window_scripts/debug_log.h"

#include <QStringList>

#include <functional>

namespace skiffhand::wechat_window {

enum OpenWeChatCode {
    OPEN_OK = 0,               // main window opened (or no WeChat desktop on this system)
    OPEN_PACKAGE_FAILED = 1,   // the desktop backend could not be built
    OPEN_FAILED = 2,           // not running, not logged in, offline, ...
    OPEN_NARRATOR_STARTED = 3  // UI not locatable: WeChat ended, Narrator started (or tried)
};

// Whether a robot holds the WeChat UI lease or waits for it; throws when that cannot be told.
using UiLeaseProbe = std::function<bool()>;

// The script's work after its start-up lines. Only a NotFoundError of the opening step leads to
// ending WeChat, and never while `ui_lease_in_use` says another robot works in WeChat's window
// (or cannot tell).
int open_wechat_window(const loomwright::Automation& automation, const UiLeaseProbe& ui_lease_in_use,
                       const DebugLog& log);

// `--run-script open_wechat_window` (no options).
int open_wechat_window_main(const QStringList& argv, tallowmere::RobotEnv& env);

}  // namespace skiffhand::wechat_window
