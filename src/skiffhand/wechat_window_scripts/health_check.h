#pragma once
// The health check (体检): one pass over everything the robots need — WeChat installed, new
// enough, running, its UI readable, logged in; the controls the robots look for in its main
// window; the service and the login; the app-data folder; no other instance of the robot — each
// item saying in plain Chinese what is wrong and what to do. Every check is bounded in time: the
// element lookups wait at most a second or two, the service request has its own time-out and the
// main window is touched only while holding the WeChat UI lease (waited for a bounded time).
#include "client_api/client.h"
#include "common/robot_env.h"
#include "loomwright/element/element.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace skiffhand::task_scheduler {
class TaskScheduler;
}

namespace skiffhand::wechat_window {

// The oldest WeChat the robots work with (major, minor, patch, build).
inline constexpr std::array<unsigned, 4> HEALTH_MIN_WECHAT_VERSION{4, 1, 8, 0};
// The task type whose second instance the check looks for.
inline const char* const HEALTH_ROBOT_TASK = "auto_reply";
// How long the check waits for the WeChat UI lease before it leaves the window alone.
inline constexpr double HEALTH_UI_LEASE_TIMEOUT_S = 10.0;
// The service request's time-out.
inline constexpr double HEALTH_SERVICE_TIMEOUT_S = 8.0;

struct HealthItem {
    enum Level {
        Ok,
        Warn,     // worth knowing; the robots still work (with less)
        Fail,     // the auto-reply robot cannot work this way
        Skipped,  // not checked: an item above already failed
    };
    QString name;
    Level level = Ok;
    QString finding;  // what was found, or what is wrong
    QString advice;   // what to do; empty when nothing needs doing
};

// The service and the login as one request with the saved session shows them.
struct ServiceStatus {
    enum Kind {
        Valid,
        NotLoggedIn,   // no saved session: nothing was sent
        LoginInvalid,  // the service refused the session (401)
        Unreachable,   // no answer (network, time-out)
        Failed,        // an answer, but an error (403, 5xx, malformed)
    };
    Kind kind = Valid;
    QString message;
};
using ServiceProbe = std::function<ServiceStatus()>;

// One heartbeat with a client `make_client` builds (its time-out bounds the request).
using ServiceClientFactory = std::function<quaystone::QuaystoneClient()>;
ServiceProbe service_probe(ServiceClientFactory make_client);
// The same with the client of the saved state (the one the robots build), `timeout_s` bounded.
ServiceProbe service_probe_from_saved_state(double timeout_s = HEALTH_SERVICE_TIMEOUT_S);

struct HealthCheckSetup {
    const loomwright::Automation* automation = nullptr;
    // Coordination files: the robot's runtime claim and the WeChat UI lease.
    const task_scheduler::TaskScheduler* scheduler = nullptr;
    // Empty: the service is not checked (both items say so).
    ServiceProbe service;
    // The app-data root whose writability is tested; empty: the product's own.
    QString app_root;
    // A running robot that is the asker's own (the console's child): not another instance.
    std::optional<std::int64_t> own_robot_pid;
};

std::vector<HealthItem> run_health_check(const HealthCheckSetup& setup);

// True when no item failed (warnings and skipped items do not count).
bool health_passed(const std::vector<HealthItem>& items);
// The failed items, in order.
std::vector<HealthItem> failed_items(const std::vector<HealthItem>& items);
// One line: "✓ 微信运行: 微信正在运行", "✗ 微信登录: 微信未登录 → 请在微信里扫码登录",
// "! ..." for a warning, "- ..." for an item not checked.
QString format_health_item(const HealthItem& item);
// Every item's line, then the verdict line.
QStringList format_health_report(const std::vector<HealthItem>& items);

// `--run-script health_check` (no options): one "[CHECK] " line per item and the verdict; 0 when
// nothing failed, 1 otherwise (0 also on a system without a WeChat desktop, as every robot).
int health_check_main(const QStringList& argv, tallowmere::RobotEnv& env);

}  // namespace skiffhand::wechat_window
