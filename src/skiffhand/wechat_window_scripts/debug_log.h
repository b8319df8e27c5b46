#pragma once
// The start-up shared by the two short WeChat-window scripts: "[DEBUG] {key}: {value}" lines,
// the time, runtime and platform lines, and the checks that end a run before it touches WeChat.
#include "common/robot_env.h"

#include <QString>

#include <functional>
#include <optional>

namespace skiffhand::wechat_window {

using DebugLog = std::function<void(const QString& key, const QString& value)>;

DebugLog make_debug_log(tallowmere::RobotEnv& env);

// Writes 时间, 运行环境 and 系统平台. Then, without a WeChat desktop, writes 状态
// `not_windows_text` and gives 0; when the desktop backend cannot be built, writes
// 导入loomwright "失败: {exc}" and where it failed, and gives 1. Gives nullopt when the
// script may go on.
std::optional<int> start_up(tallowmere::RobotEnv& env, const DebugLog& log, const QString& not_windows_text);

}  // namespace skiffhand::wechat_window
