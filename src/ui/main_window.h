#pragma once
// The console window: three pages behind a menu, the account card with the switch of account,
// the heartbeat that stops all work when the service rejects the session, and the run log.
#include "ui/chat_guard_settings.h"
#include "ui/console_services.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QSettings;
class QSpinBox;
class QStackedWidget;

namespace quaystone {
class QuaystoneClient;
}

namespace tallowmere::ui {

class AddFriendPage;
class TodayCard;
class ApiHeartbeat;
class InProcessRobots;
class NarratorWait;
class ReplyRecordsDialog;
class ConsoleTray;
class RememberedFields;
class RobotProcess;
class RunLog;
class TimedSendPage;
class WeChatDock;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int NAV_PAGE_COUNT = 3;
    // Narrower than this, the bottom bar stacks its buttons.
    static constexpr int BOTTOM_BAR_ROW_WIDTH = 300;
    // The WeChat account seen last (its key), for a start without WeChat.
    static constexpr const char* LAST_WXID_KEY = "ui/last_wxid";
    // How often the WeChat account is looked up again while nothing is logged.
    static constexpr int ACCOUNT_POLL_MS = 15000;

    MainWindow(quaystone::QuaystoneClient& api_client, QSettings& settings,
               std::optional<nlohmann::ordered_json> staff_info,
               std::optional<nlohmann::ordered_json> user_info, const ConsoleServices& services);
    ~MainWindow() override;

    // The one entry for log text (UI thread).
    void append_log(const QString& text);
    void clear_log_output();
    void open_log_directory();
    // Stops every robot after a service failure, then warns with `title`. The heartbeat ends too,
    // unless `keep_trying` (the service could not be reached: it goes on trying, and the card says so).
    void stop_all_tasks_for_api_error(const QString& message, const QString& title, bool keep_trying = false);
    void refresh_account_summary();
    // A console opened without the staff record (a saved session, the login window cancelled)
    // asks the service whose session it is, off the UI thread: the card reads "账号：读取中…" and
    // then the name. A session no longer valid stops everything as a rejected heartbeat does and
    // says to log in again; a service out of reach is asked again once it answers.
    void fetch_account();

    // True while a heartbeat request uses the client; `client_released` follows its end.
    bool client_in_use() const;

    // --- robot control ---
    static constexpr const char* DEFAULT_REPLY_TEXT = "我已收到你的消息，稍后给你详细回复。";
    // How long the close waits for the auto-reply child after its stop sequence (stop request,
    // terminate, kill) has run its course.
    static constexpr int CLOSE_STOP_WAIT_MS = 9000;
    // How long the close waits for in-process robots after their stop request.
    static constexpr int CLOSE_ROBOT_WAIT_MS = 5000;

    // A child process for `auto_reply_unread`; every other script goes to the in-process runner
    // (nullptr then). With keep_ref the process is ended when the window closes.
    RobotProcess* start_process(const QString& script_name, const QStringList& args, bool keep_ref = true);
    void start_embedded_worker(const QString& script_name, const QStringList& args,
                               std::function<void(int)> on_done = {});
    // "启动服务": the readiness check runs off the UI thread; the rest follows when it is back.
    void start_auto_reply();
    // "停止自动化": returns at once; the stop runs its course and the finish resets the buttons.
    void stop_auto_reply();
    // The same, with the reason the robot is told ("console_stop", "console_close", "service_error").
    void stop_auto_reply_for(const QString& reason);
    void run_open_window();
    // "体检": the health check off the UI thread; its report goes to the log and a message box.
    void run_health_check();
    bool health_check_in_flight() const { return health_in_flight_; }
    QPushButton* health_button() const { return health_button_; }
    QString shortlink_rule_file() const;
    void load_shortlink_rules_to_editor();
    void save_shortlink_rules();
    // The takeover and loop-breaker settings of the auto-reply card.
    ChatGuardSettings chat_guard_settings() const;
    // Every chunk of the auto-reply robot's output: logged, and a chat it paused as a loop shown
    // in the card's notice.
    void on_auto_reply_output(const QString& text);

    RobotProcess* auto_process() const { return auto_process_; }
    bool auto_reply_running() const;
    bool readiness_check_in_flight() const { return readiness_in_flight_; }
    bool open_window_running() const;
    WeChatDock& dock() const { return *dock_; }
    NarratorWait& narrator_wait() const { return *narrator_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QLineEdit* reply_field() const { return reply_field_; }
    QPlainTextEdit* shortlink_editor() const { return shortlink_editor_; }
    QSpinBox* takeover_minutes_box() const { return takeover_box_; }
    QSpinBox* reply_cap_box() const { return reply_cap_box_; }
    QCheckBox* loop_detection_box() const { return loop_box_; }
    QLabel* loop_notice() const { return loop_notice_; }
    // "未运行" / "运行中" / "正在停止…" in the auto-reply card's header.
    QLabel* auto_reply_status() const { return auto_status_; }
    QDialog* chat_guard_dialog() const { return chat_guard_dialog_; }
    // "回复记录": today's answers and unanswered messages (created at the first opening).
    void show_reply_records();
    ReplyRecordsDialog* reply_records_dialog() const { return reply_records_; }

    RunLog& run_log() const { return *run_log_; }
    RememberedFields& remembered_fields() const { return *remembered_; }
    ConsoleTray& tray() const { return *tray_; }
    // What closing the window by the user does while work goes on: true to go on closing (nothing
    // runs, or "停止并退出"), false when the window stays (in the tray, or "取消").
    bool confirm_user_close();
    TodayCard& today_card() const { return *today_card_; }
    ApiHeartbeat& heartbeat() const { return *heartbeat_; }
    InProcessRobots& in_process_robots() const { return *robots_; }
    AddFriendPage* add_friend_page() const { return add_friend_page_; }
    TimedSendPage* timed_send_page() const { return timed_send_page_; }
    QListWidget* nav_list() const { return nav_list_; }
    QStackedWidget* pages() const { return pages_; }
    QLabel* account_line() const { return account_line_; }
    QLabel* account_hint() const { return account_hint_; }
    QLabel* wechat_line() const { return wechat_line_; }
    // Whether the pages stand in one column (the window too narrow for their rows).
    bool pages_compact() const { return pages_compact_; }
    QPlainTextEdit* log_view() const { return log_view_; }
    QPushButton* menu_button() const { return menu_button_; }

    // The session ends (log-off, shutdown: the application's aboutToQuit): every robot is stopped
    // as closing the window stops them. Nothing when the window has closed already.
    void session_ending();

    // The staff and user records the console shows (from the login that opened it).
    const std::optional<nlohmann::ordered_json>& staff_info() const { return api_staff_info_; }
    const std::optional<nlohmann::ordered_json>& user_info() const { return api_user_info_; }

    // Keeps the whole window, its frame (title bar) included, inside `area`: lower when it is
    // taller, moved in when it stands out. Done once after the first show for the screen's
    // available area.
    void fit_frame_into(const QRect& area);

signals:
    void switch_account_requested();
    void client_released();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What closing the window stops (heartbeat, timers, robots), once.
    void stop_everything();
    void build();
    // The bottom bar's buttons side by side, or one under the other in a narrow console.
    void lay_out_bottom_bar();
    // The pages in one column when their side-by-side rows do not fit the window's width (a
    // console docked narrow), and back when the window is wide enough again.
    void lay_out_pages();
    // The card's WeChat line (which account the log and rules belong to), and the account
    // remembered for the next start.
    void on_account_seen();
    QWidget* build_control_page();
    QWidget* build_heading_page(const QString& title, const QString& description);
    QWidget* build_settings_card();
    void build_chat_guard_dialog();
    void show_nav_menu();
    void on_nav_changed(int row);
    void continue_auto_reply_start(bool ready);
    // Runs the health check off the UI thread; `done` gets whether nothing that matters failed
    // (true as well when the console has no health check).
    void check_health(const QString& purpose, std::function<void(bool passed)> done);
    void launch_auto_reply();
    void on_auto_finished();
    void set_auto_buttons(bool running);
    // Asks the auto-reply child to stop and waits for it (events keep flowing), bounded.
    void stop_auto_reply_and_wait();

    quaystone::QuaystoneClient& api_client_;
    QSettings& settings_;
    std::optional<nlohmann::ordered_json> api_staff_info_;
    std::optional<nlohmann::ordered_json> api_user_info_;
    ConsoleServices services_;
    bool stopped_for_api_error_ = false;
    bool reconnected_ = false;
    enum class AccountFetch { None, Reading, Unreachable, Failed };
    AccountFetch account_fetch_ = AccountFetch::None;

    QListWidget* nav_list_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* account_line_ = nullptr;
    QLabel* account_hint_ = nullptr;
    QLabel* wechat_line_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QPushButton* menu_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* health_button_ = nullptr;
    QBoxLayout* bottom_bar_ = nullptr;
    QBoxLayout* card_buttons_ = nullptr;  // 接管与防循环 / 回复记录 / 保存设置
    QBoxLayout* card_actions_ = nullptr;  // the loop notice and card_buttons_
    QBoxLayout* account_layout_ = nullptr;  // the account card: its lines and 切换账号
    bool fitted_once_ = false;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* root_layout_ = nullptr;
    bool pages_compact_ = false;
    int wide_pages_width_ = 0;  // what the pages need side by side (measured when they went compact)
    AddFriendPage* add_friend_page_ = nullptr;
    TimedSendPage* timed_send_page_ = nullptr;
    QLineEdit* reply_field_ = nullptr;
    QPlainTextEdit* shortlink_editor_ = nullptr;
    QSpinBox* takeover_box_ = nullptr;
    QSpinBox* reply_cap_box_ = nullptr;
    QCheckBox* loop_box_ = nullptr;
    QLabel* loop_notice_ = nullptr;
    QLabel* auto_status_ = nullptr;
    QDialog* chat_guard_dialog_ = nullptr;
    ReplyRecordsDialog* reply_records_ = nullptr;
    // The rule file could not be read when the editor was loaded: kept as a backup on save.
    bool shortlink_file_unreadable_ = false;

    TodayCard* today_card_ = nullptr;
    RunLog* run_log_ = nullptr;
    ApiHeartbeat* heartbeat_ = nullptr;
    InProcessRobots* robots_ = nullptr;
    WeChatDock* dock_ = nullptr;
    NarratorWait* narrator_ = nullptr;
    RememberedFields* remembered_ = nullptr;
    ConsoleTray* tray_ = nullptr;
    RobotProcess* auto_process_ = nullptr;
    QList<QPointer<RobotProcess>> child_processes_;
    QPointer<QObject> open_window_worker_;
    bool readiness_in_flight_ = false;
    bool health_in_flight_ = false;
    bool closing_ = false;
};

}  // namespace tallowmere::ui
