#pragma once
// What the run log shows the shop's staff. Robots write lines meant for a developer at a command
// prompt as well: the service client's debug lines on standard error (with their own time stamp),
// hints about Ctrl+C, options kept for old command lines, the scheduler's words for the WeChat UI
// lease. Each line is sorted here: shown as it is, shown in plain words, or kept only in the debug
// file beside the log.
#include <QString>

namespace tallowmere::ui {

struct StaffLine {
    // Show: view and log file; Record: the log file only (a machine-read record, such as the
    // auto-reply robot's 回复记录); Debug: the debug file only; Drop: nowhere.
    enum class Kind { Show, Record, Debug, Drop };
    Kind kind = Kind::Show;
    QString text;
};

// Sorts one line (already trimmed, without the console's time stamp).
StaffLine staff_line(const QString& line);

// The staff's name of a robot's script ("auto_reply_unread" -> "自动回复"); the script name
// itself when it has none.
QString robot_display_name(const QString& script_name);

// The staff's name of a task type of the WeChat UI lease ("add_friend" -> "批量加好友").
QString task_display_name(const QString& task_type);

// The end of a robot run: "自动回复已结束（退出码 0）"; "…异常结束…" for a crash.
QString robot_end_line(const QString& script_name, int exit_code, bool crashed = false);

}  // namespace tallowmere::ui
