// Program entry: `<exe> --run-script <script> <args...>` runs one robot in this process and exits
// with its code; anything else starts the console.
#include "client_api/client_platform.h"
#include "common/clock.h"
#include "common/stop_request.h"
#include "loomwright/desktop_platform.h"
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/sim/sim_client_platform.h"
#include "robot/process_runner.h"
#include "ui/app_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <exception>

namespace {

// The process's platform (built here by the backend selection) shares with the service client the
// facets it uses. When no backend can be built (a TALLOWMERE_DESKTOP gone wrong), the client
// goes without them, and the robot meets the same error where it needs the desktop.
void hand_platform_to_client() {
    try {
        quaystone::use_client_platform(quaystone::ClientPlatform::of(loomwright::shared_desktop_platform()));
    } catch (const std::exception&) {
    }
}

// The system's end requests (a closed console window, logging off, shutting down, the console's
// terminate) are the process's stop request: the robot ends at its next wait point, in order, exit
// code 0 (never ignored as a first Ctrl+C may be).
void request_robot_stop() { tallowmere::request_process_stop(); }

int run_robot_mode(int argc, char** argv) {
    // A robot started from a terminal writes there, although the program is a GUI program.
    loomwright::platform::attach_robot_streams_to_parent_console();
    // Qt networking needs an application object; robots do not run an event loop of their own.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    tallowmere::install_interrupt_handlers();
    loomwright::platform::install_session_end_handlers(&request_robot_stop);
    tallowmere::RobotEnv env = tallowmere::make_process_robot_env();
    hand_platform_to_client();
    const int code = [&] {
        try {
            return tallowmere::run_embedded_script(args.at(2), args.mid(3), env);
        } catch (const tallowmere::StopRequested&) {
            return 0;
        } catch (const std::exception& e) {
            env.err(QString::fromUtf8(e.what()));
            return 1;
        } catch (const tallowmere::Interrupt& e) {
            env.err(QString::fromUtf8(e.what()));
            return 1;
        }
    }();
    // Still inside the application's lifetime: on Windows the process ends here with exactly this
    // code, its idle threads (the backend's, Qt's network thread) ended where they wait rather than
    // joined one by one right before the end.
    return loomwright::platform::end_robot_process(code);
}

// The console's platform is the process's one backend too; the service client gets the same
// facets as in robot mode. Without a backend the console says why and ends.
int run_console_mode(int argc, char** argv) {
    QApplication app(argc, argv);
    std::shared_ptr<loomwright::platform::Platform> platform;
    QString why;
    try {
        platform = loomwright::shared_desktop_platform();
        quaystone::use_client_platform(quaystone::ClientPlatform::of(platform));
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    return tallowmere::ui::run_console(app, platform, why);
}

}  // namespace

int main(int argc, char** argv) {
    // TALLOWMERE_DESKTOP=sim:<socket> puts robots and console on the WeChat simulator.
    loomwright::platform::sim::register_sim_client();
    if (argc >= 3 && QByteArray(argv[1]) == "--run-script") return run_robot_mode(argc, argv);
    return run_console_mode(argc, argv);
}
