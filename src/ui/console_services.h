#pragma once
// What the console needs from the machine it runs on: facets of the process's one platform (its
// owner, the program entry, hands it over) and the real clock, replaced by fakes in tests. The
// console's windows see only this, never the backend itself.
#include "common/clock.h"
#include "skiffhand/wechat_window_scripts/health_check.h"
#include "loomwright/platform/data_protection.h"
#include "ui/wechat_desk.h"

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace loomwright::platform {
class Platform;
}

namespace tallowmere::ui {

// Per-user data protection for secrets at rest (the remembered password): DPAPI on Windows, the
// sealed key-file store of the `none` backend elsewhere.
using DataProtection = loomwright::platform::DataProtection;

// The logged-in WeChat account's id ("wxid_..."), empty when none is logged in or WeChat does not
// run. Throws when the lookup itself failed (the console then keeps the account it had). May be
// slow (a process and memory-map walk): the console calls it off the UI thread only.
using AccountLookup = std::function<QString()>;

// The health check (体检) over the process's platform, with the saved service session and the
// product's app-data root. `own_robot_pid` is the console's own running auto-reply child, if any.
// Blocks up to some twenty seconds: the console runs it off the UI thread.
using HealthCheckRun =
    std::function<std::vector<skiffhand::wechat_window::HealthItem>(std::optional<qint64> own_robot_pid)>;

struct ConsoleServices {
    std::shared_ptr<DataProtection> data_protection;
    AccountLookup lookup_account;
    // Time of log lines and log file dates, and of the dock, countdown and start-up poll timers;
    // the real clock unless a test passes a virtual one.
    std::shared_ptr<Clock> clock;
    // WeChat's process and windows as the console's readiness checks and dock see them.
    std::shared_ptr<WeChatDesk> desk;
    // The executable started in robot mode for child-process robots; empty: this program.
    QString robot_program;
    // Run by "体检" and before auto-reply starts; empty: the console has none (the button says so
    // and the start goes on without it).
    HealthCheckRun run_health_check;
    // The available area of the console's own display around a rectangle, when that display is
    // not the one WeChat's windows are measured on (the simulator beside a real X screen): the
    // dock keeps the console inside both. Empty: WeChat's work area alone bounds it.
    std::function<std::optional<QRect>(const QRect&)> console_screen_bound;
};

// The console_screen_bound of the display the application runs on (Qt's screens), or empty on
// the offscreen platform, which has no display of its own.
std::function<std::optional<QRect>(const QRect&)> qt_screen_bound();

HealthCheckRun health_check_of(const std::shared_ptr<loomwright::platform::Platform>& platform);

// The services over a platform: its data protection, the account Tools::get_current_wxid reads
// from WeChat's account folder, WeChat's process and windows, the health check and the real
// clock. Each keeps the platform alive.
ConsoleServices console_services_of(const std::shared_ptr<loomwright::platform::Platform>& platform);

}  // namespace tallowmere::ui
