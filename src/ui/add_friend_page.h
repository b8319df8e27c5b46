#pragma once
// Page "批量加好友": chooses the workbook, writes the ready-made template to the Desktop, takes the
// greeting and the pause range in minutes, and runs the add-friend robot on a thread of the
// console's process. The page keeps the run as its handle: a second start is refused while it
// lasts, "停止批量添加" asks it to stop, and both buttons follow its end.
#include "ui/robot_progress.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include "ui/compact_layout.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace tallowmere {
class EmbeddedScriptWorker;
}

namespace tallowmere::ui {

class InProcessRobots;

class AddFriendPage : public QWidget {
    Q_OBJECT
public:
    // One column (captions above fields, buttons one under the other) in a narrow console.
    void set_compact(bool compact) { compact_.set_compact(compact); }
    static constexpr const char* SCRIPT_NAME = "add_friend_by_phone";
    static constexpr const char* RESULT_SHEET = "添加结果";
    // The file dialog's filter, in the staff's words.
    static constexpr const char* EXCEL_FILE_FILTER = "Excel 工作簿 (*.xlsx *.xlsm)";
    // A stop asks the run to end and waits this long, then this much more before it is left to
    // end by itself (a thread cannot be killed).
    static constexpr int STOP_WAIT_MS = 4000;
    static constexpr int KILL_WAIT_MS = 2000;

    using LogFn = std::function<void(const QString&)>;
    // Makes the worker of one run; the console's runs the robot itself.
    using WorkerFactory = std::function<EmbeddedScriptWorker*(const QString& script, const QStringList& args)>;

    // `refresh_log_file` is the run log's check of date and account that precedes every start.
    AddFriendPage(InProcessRobots& robots, LogFn log, std::function<void()> refresh_log_file,
                  QString desktop_dir, QWidget* parent = nullptr);

    void pick_excel_file();
    void save_excel_template_to_desktop();
    void run_add_friends();
    void stop_add_friends();

    // The robot's arguments for a workbook path, the two interval fields, the greeting field and
    // the daily limit (absent: the robot's default); nullopt when an interval is not a number.
    static std::optional<QStringList> robot_arguments(const QString& excel_path, const QString& min_text,
                                                      const QString& max_text, const QString& greeting,
                                                      std::optional<int> daily_limit = std::nullopt);
    // The daily-limit field: a whole number from 0 (no limit); empty counts as the default.
    static std::optional<int> daily_limit_of(const QString& text);
    // The path field made absolute: "~" is the home folder, a relative path is taken from the
    // working folder.
    static QString absolute_excel_path(const QString& text);

    bool running() const;
    const QString& desktop_dir() const { return desktop_dir_; }
    void set_worker_factory(WorkerFactory factory) { make_worker_ = std::move(factory); }

    QLineEdit* path_edit() const { return path_edit_; }
    QLineEdit* greeting_edit() const { return greeting_edit_; }
    QLineEdit* min_edit() const { return min_edit_; }
    QLineEdit* max_edit() const { return max_edit_; }
    QLineEdit* daily_limit_edit() const { return daily_limit_edit_; }
    QPushButton* pick_button() const { return pick_button_; }
    QPushButton* template_button() const { return template_button_; }
    QPushButton* run_button() const { return run_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    ProgressStrip* progress_strip() const { return strip_; }

private:
    CompactLayouts compact_;
    void on_add_friends_finished(int code);

    InProcessRobots& robots_;
    LogFn log_;
    std::function<void()> refresh_log_file_;
    QString desktop_dir_;
    WorkerFactory make_worker_;

    QPointer<EmbeddedScriptWorker> add_friend_process_;
    QString running_workbook_;  // canonical path of the workbook the run uses

    QLineEdit* path_edit_ = nullptr;
    QLineEdit* greeting_edit_ = nullptr;
    QLineEdit* min_edit_ = nullptr;
    QLineEdit* max_edit_ = nullptr;
    QLineEdit* daily_limit_edit_ = nullptr;
    QPushButton* pick_button_ = nullptr;
    QPushButton* template_button_ = nullptr;
    QPushButton* run_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    RobotProgress progress_{RobotProgress::Kind::AddFriend};
    ProgressStrip* strip_ = nullptr;
};

}  // namespace tallowmere::ui
