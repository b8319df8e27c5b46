/*
 * Writes a diagnosis of desktop WeChat as key and value lines and answers with an exit code. The
 * entry point lets start_up end the run early, then builds the automation and hands it to
 * check_wechat_status. Only a failed running test stops the diagnosis; later lookups turn a
 * std::exception into a line of their own, so one failure does not hide the next.
 */
#include "skiffhand/wechat_window_scripts/check_wechat_status.h"

#include "loomwright/WeChatTools.h"
#include "loomwright/desktop_platform.h"

#include <exception>
#include <functional>

namespace skiffhand::wechat_window {

namespace {

QString or_empty_mark(const QString& text) { return text.isEmpty() ? QStringLiteral("<空>") : text; }

QString failure(const std::exception& e) { return QStringLiteral("异常: %1").arg(QString::fromUtf8(e.what())); }

// One folder line: the path, "<空>" when empty, the failure otherwise.
void folder_line(const DebugLog& log, const QString& key, const std::function<QString()>& lookup) {
    try {
        log(key, or_empty_mark(lookup()));
    } catch (const std::exception& e) {
        log(key, failure(e));
    }
}

}  // namespace

int check_wechat_status(const loomwright::Automation& automation, const DebugLog& log) {
    using loomwright::Tools;
    bool running = false;
    try {
        running = Tools::is_weixin_running(automation);
        log(QStringLiteral("微信运行中"), running ? QStringLiteral("True") : QStringLiteral("False"));
    } catch (const std::exception& e) {
        log(QStringLiteral("微信运行中"), failure(e));
        // Without knowing whether WeChat runs, the remaining lines would have no footing.
        return 2;
    }

    folder_line(log, QStringLiteral("微信路径"), [&] { return Tools::where_weixin(automation, false); });

    // The folder lookups before and after this block do not depend on a running WeChat; the window
    // search does.
    if (running) {
        try {
            loomwright::WxWindowManage manager(automation);
            // Must come before window_type is read, which tells the login window (0) from the main
            // window. It is not consulted when no window was found.
            const loomwright::WindowHandle hwnd = manager.find_wx_window();
            if (hwnd == 0)
                log(QStringLiteral("窗口识别"), QStringLiteral("未识别到主窗口/登录窗口（可能未暴露 UI）"));
            else
                log(QStringLiteral("微信已登录"),
                    manager.window_type == 0 ? QStringLiteral("False") : QStringLiteral("True"));
        } catch (const std::exception& e) {
            log(QStringLiteral("窗口识别"), failure(e));
        }
    } else {
        log(QStringLiteral("微信已登录"), QStringLiteral("False"));
    }

    folder_line(log, QStringLiteral("wxid目录"), [&] { return Tools::where_wxid_folder(automation); });
    folder_line(log, QStringLiteral("聊天文件目录"), [&] { return Tools::where_chatfile_folder(automation); });
    return 0;
}

int check_wechat_status_main(const QStringList& /*argv*/, tallowmere::RobotEnv& env) {
    const DebugLog log = make_debug_log(env);
    if (const std::optional<int> early = start_up(env, log, QStringLiteral("检测到非 Windows 系统，跳过微信检测")))
        return *early;
    const loomwright::Automation automation(loomwright::desktop_platform(), *env.clock);
    return check_wechat_status(automation, log);
}

}  // namespace skiffhand::wechat_window
