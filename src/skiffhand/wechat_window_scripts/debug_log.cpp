/*
 * Provides the log function and the first steps of a script run: facts about the computer, then a
 * trial of the desktop backend. Scripts call make_debug_log first and hand the result to start_up;
 * a value returned from there is the exit code to end with.
 */
#include "skiffhand/wechat_window_scripts/debug_log.h"

#include "loomwright/desktop.h"
#include "loomwright/desktop_platform.h"

#include <QtGlobal>

#include <exception>

namespace skiffhand::wechat_window {

// The function holds a reference to env, so it must not be used after env is gone.
DebugLog make_debug_log(tallowmere::RobotEnv& env) {
    return [&env](const QString& key, const QString& value) {
        env.out(QStringLiteral("[DEBUG] %1: %2").arg(key, value));
    };
}

std::optional<int> start_up(tallowmere::RobotEnv& env, const DebugLog& log, const QString& not_windows_text) {
    log(QStringLiteral("时间"), QString::fromStdString(tallowmere::iso_local_seconds(env.clock->now())));
    log(QStringLiteral("运行环境"), QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())));
    log(QStringLiteral("系统平台"), QString::fromStdString(loomwright::operating_system_description()));
    // Moved on before each risky call, so that the handler can log which of the two failed.
    const char* step = "判断桌面后端";
    try {
        if (!loomwright::wechat_desktop_reachable()) {
            log(QStringLiteral("状态"), not_windows_text);
            return 0;
        }
        step = "创建桌面后端";
        // Called only to build the backend inside this try block; the result is not needed here.
        loomwright::desktop_platform();
    } catch (const std::exception& e) {
        log(QStringLiteral("导入loomwright"), QStringLiteral("失败: %1").arg(QString::fromUtf8(e.what())));
        log(QStringLiteral("异常位置"), QString::fromUtf8(step));
        return 1;
    }
    return std::nullopt;
}

}  // namespace skiffhand::wechat_window
