#include "skiffhand/wechat_window_scripts/open_wechat_window.h"

#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/desktop.h"
#include "loomwright/desktop_platform.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <exception>
#include <string>
#include <vector>

namespace skiffhand::wechat_window {

namespace lp = loomwright::platform;

namespace {

constexpr double TASKKILL_TIMEOUT_S = 15.0;

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Each name gets its own try block, so a failure on one doesn't spare the others. No result is
// passed back: the caller goes on to Narrator whether or not anything was ended.
void end_wechat(lp::SystemServices& system) {
    for (const char* image : {"Weixin.exe", "WeChat.exe", "WeChatAppEx.exe"}) {
        try {
            system.run_command({"taskkill", "/F", "/IM", image}, TASKKILL_TIMEOUT_S);
        } catch (const std::exception&) {
            // nothing running under that name, or taskkill itself missing: the next one
        }
    }
}

// True means that a launch call returned without throwing, not that Narrator is seen running.
bool start_narrator(lp::SystemServices& system) {
    try {
        system.start_process({"Narrator.exe"});
        return true;
    } catch (const std::exception&) {
    }
    try {
        // The empty argument takes the place of the window title that "start" may read from its
        // first quoted argument.
        system.start_process({"cmd", "/c", "start", "", "narrator"});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int open_wechat_window(const loomwright::Automation& automation, const UiLeaseProbe& ui_lease_in_use,
                       const DebugLog& log) {
    const QString key = QStringLiteral("打开微信主窗口");
    try {
        const loomwright::Element main = loomwright::Navigator::open_weixin(automation, false);
        log(key, QStringLiteral("成功"));
        log(QStringLiteral("窗口类名"), main.class_name());
        log(QStringLiteral("窗口标题"), main.name());
        return OPEN_OK;
    } catch (const loomwright::NotFoundError& e) {
        log(key, QStringLiteral("失败: %1").arg(error_text(e)));
    } catch (const std::exception& e) {
        log(key, QStringLiteral("失败: %1").arg(error_text(e)));
        return OPEN_FAILED;
    }

    // WeChat runs but its UI cannot be located. Ending it logs the user out on the phone too, so
    // not after a stop request, and never while another robot works in (or waits for) WeChat's
    // window.
    automation.clock().check_interrupts();
    bool in_use = true;
    try {
        in_use = ui_lease_in_use ? ui_lease_in_use() : false;
    } catch (const std::exception& e) {
        log(QStringLiteral("异常处理"), QStringLiteral("无法确认微信UI执行权状态: %1").arg(error_text(e)));
    }
    if (in_use) {
        log(QStringLiteral("异常处理"), QStringLiteral("检测到UI识别失败，但其他机器人正在使用微信窗口，未退出微信"));
        return OPEN_FAILED;
    }
    log(QStringLiteral("异常处理"), QStringLiteral("检测到UI识别失败，准备退出微信并开启讲述人"));
    end_wechat(automation.system());
    if (start_narrator(automation.system()))
        log(QStringLiteral("讲述人模式"), QStringLiteral("已尝试启动 Narrator.exe，请在登录微信前保持开启后重试"));
    else
        log(QStringLiteral("讲述人模式"), QStringLiteral("启动失败，请手动按 Win + Ctrl + Enter 开启讲述人后重试"));
    return OPEN_NARRATOR_STARTED;
}

int open_wechat_window_main(const QStringList& /*argv*/, tallowmere::RobotEnv& env) {
    const DebugLog log = make_debug_log(env);
    if (const std::optional<int> early =
            start_up(env, log, QStringLiteral("检测到非 Windows 系统，无法执行微信窗口打开操作")))
        return *early;
    const loomwright::Automation automation(loomwright::desktop_platform(), *env.clock);
    const task_scheduler::TaskScheduler scheduler(loomwright::process_running, *env.clock, *env.random);
    return open_wechat_window(automation, [&scheduler]() { return scheduler.wechat_ui_in_use(); }, log);
}

}  // namespace skiffhand::wechat_window
