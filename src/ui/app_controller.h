#pragma once
// The console's controller: owns the settings store and the one service client of the console
// process, and leads from login to the console window and back when the user switches account.
#include "client_api/client.h"
#include "ui/console_services.h"
#include "ui/main_window.h"

#include <QObject>
#include <QPointer>
#include <QSettings>

#include <memory>
#include <optional>
#include <utility>

class QApplication;

namespace tallowmere::ui {

class AppController : public QObject {
    Q_OBJECT
public:
    AppController(QApplication& app, ConsoleServices services);
    // Waits (bounded) for robots that outlived their window.
    ~AppController() override;

    // The login dialog in forced mode; without a login returns 0 at once, otherwise runs the
    // event loop and returns its exit code.
    int run();

    // Shows the login dialog; true when a console window was opened.
    bool show_login_window(bool force);
    // As above; a login window closed without a login while the client still holds
    // `kept_token` reopens the console with `kept` (the records of the window it replaced).
    bool show_login_window(bool force, const std::optional<QString>& kept_token,
                           const std::pair<std::optional<nlohmann::ordered_json>,
                                           std::optional<nlohmann::ordered_json>>& kept);
    void open_main_window(std::optional<nlohmann::ordered_json> staff_info,
                          std::optional<nlohmann::ordered_json> user_info);
    // "切换账号": closes the console window (its heartbeat and robots stop), then the login dialog.
    void handle_switch_account();

    MainWindow* main_window() const { return main_window_; }
    quaystone::QuaystoneClient& api_client() { return *api_client_; }
    QSettings& settings() { return settings_; }

    // How long a closed window's heartbeat request may keep the client before the login dialog
    // takes it (the client's own time-out bounds the request; this is a safety margin over it).
    int client_release_wait_ms() const;

private:
    // Closes the console window and waits (without freezing) until its heartbeat has let go of
    // the client; returns the window, which the caller deletes.
    MainWindow* close_main_window();
    void drop_main_window();

    QApplication& app_;
    ConsoleServices services_;
    QSettings settings_;
    std::unique_ptr<quaystone::QuaystoneClient> api_client_;
    QPointer<MainWindow> main_window_;
};

// Qt's own texts in Chinese (message box buttons and the like), when the translation is installed.
void install_chinese_translation(QApplication& app);

// The console entry: application name, Qt's texts in Chinese, the controller over the process's
// platform (handed in by its owner, the program entry). Without one (no backend could be built,
// for the reason `why`) it tells the user so in a message box and returns 1.
int run_console(QApplication& app, std::shared_ptr<loomwright::platform::Platform> platform,
                const QString& why = QString());

}  // namespace tallowmere::ui
