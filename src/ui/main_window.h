#pragma once
// The console window: three pages behind a menu, the account card with the switch of account,
// the heartbeat that stops all work when the service rejects the session, and the run log.
#include "ui/console_services.h"

#include <QMainWindow>
#include <nlohmann/json.hpp>

#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QStackedWidget;

namespace quaystone {
class QuaystoneClient;
}

namespace tallowmere::ui {

class AddFriendPage;
class ApiHeartbeat;
class InProcessRobots;
class RunLog;
class TimedSendPage;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int NAV_PAGE_COUNT = 3;

    MainWindow(quaystone::QuaystoneClient& api_client, QSettings& settings,
               std::optional<nlohmann::ordered_json> staff_info,
               std::optional<nlohmann::ordered_json> user_info, const ConsoleServices& services);
    ~MainWindow() override;

    // The one entry for log text (UI thread).
    void append_log(const QString& text);
    void clear_log_output();
    void open_log_directory();
    // Stops the heartbeat and every robot after a service failure, then warns with `title`.
    void stop_all_tasks_for_api_error(const QString& message, const QString& title);
    void refresh_account_summary();

    // True while a heartbeat request uses the client; `client_released` follows its end.
    bool client_in_use() const;

    RunLog& run_log() const { return *run_log_; }
    ApiHeartbeat& heartbeat() const { return *heartbeat_; }
    InProcessRobots& in_process_robots() const { return *robots_; }
    AddFriendPage* add_friend_page() const { return add_friend_page_; }
    TimedSendPage* timed_send_page() const { return timed_send_page_; }
    QListWidget* nav_list() const { return nav_list_; }
    QStackedWidget* pages() const { return pages_; }
    QLabel* account_line() const { return account_line_; }
    QLabel* account_hint() const { return account_hint_; }
    QPlainTextEdit* log_view() const { return log_view_; }
    QPushButton* menu_button() const { return menu_button_; }

signals:
    void switch_account_requested();
    void client_released();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    QWidget* build_control_page();
    void show_nav_menu();
    void on_nav_changed(int row);

    quaystone::QuaystoneClient& api_client_;
    QSettings& settings_;
    std::optional<nlohmann::ordered_json> api_staff_info_;
    std::optional<nlohmann::ordered_json> api_user_info_;
    ConsoleServices services_;
    bool stopped_for_api_error_ = false;

    QListWidget* nav_list_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* account_line_ = nullptr;
    QLabel* account_hint_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QPushButton* menu_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    AddFriendPage* add_friend_page_ = nullptr;
    TimedSendPage* timed_send_page_ = nullptr;

    RunLog* run_log_ = nullptr;
    ApiHeartbeat* heartbeat_ = nullptr;
    InProcessRobots* robots_ = nullptr;
};

}  // namespace tallowmere::ui
