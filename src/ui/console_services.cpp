#include "ui/console_services.h"

#include "common/random_source.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/desktop.h"
#include "loomwright/element/element.h"
#include "loomwright/platform/platform.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QGuiApplication>
#include <QScreen>

namespace tallowmere::ui {

HealthCheckRun health_check_of(const std::shared_ptr<loomwright::platform::Platform>& platform) {
    return [platform](std::optional<qint64> own_robot_pid) {
        RealClock clock;
        RandomSource random;
        const loomwright::Automation automation(*platform, clock);
        const skiffhand::task_scheduler::TaskScheduler scheduler(loomwright::process_running, clock, random);
        // The setup takes plain pointers to the locals above, which is enough because the check
        // runs to its end before this lambda returns.
        skiffhand::wechat_window::HealthCheckSetup setup;
        setup.automation = &automation;
        setup.scheduler = &scheduler;
        setup.service = skiffhand::wechat_window::service_probe_from_saved_state();
        if (own_robot_pid) setup.own_robot_pid = *own_robot_pid;
        return skiffhand::wechat_window::run_health_check(setup);
    };
}

std::function<std::optional<QRect>(const QRect&)> qt_screen_bound() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
    return [](const QRect& frame) -> std::optional<QRect> {
        const QScreen* screen = QGuiApplication::screenAt(frame.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        return screen->availableGeometry();
    };
}

ConsoleServices console_services_of(const std::shared_ptr<loomwright::platform::Platform>& platform) {
    ConsoleServices services;
    services.data_protection = std::shared_ptr<DataProtection>(platform, &platform->data_protection());
    auto clock = std::make_shared<RealClock>();
    services.clock = clock;
    services.desk = std::make_shared<WeChatDesk>(platform);
    services.run_health_check = health_check_of(platform);
    services.console_screen_bound = qt_screen_bound();
    services.lookup_account = [platform, clock]() {
        const loomwright::Automation automation(*platform, *clock);
        return loomwright::Tools::get_current_wxid(automation);
    };
    return services;
}

}  // namespace tallowmere::ui
