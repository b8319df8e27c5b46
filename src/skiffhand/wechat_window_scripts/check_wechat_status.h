#pragma once
// The WeChat-status script: a diagnosis in "[DEBUG]" lines (running, install path, logged in,
// account folder, chat-file folder).
#include "common/robot_env.h"
#include "loomwright/element/element.h"
#include "skiffhand/wechat_window_scripts/debug_log.h"

#include <QStringList>

namespace skiffhand::wechat_window {

// After the start-up lines: 0 when the diagnosis is done, 2 when the running test failed.
int check_wechat_status(const loomwright::Automation& automation, const DebugLog& log);

// `--run-script check_wechat_status` (no options).
int check_wechat_status_main(const QStringList& argv, tallowmere::RobotEnv& env);

}  // namespace skiffhand::wechat_window
