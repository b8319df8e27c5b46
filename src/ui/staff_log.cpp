#include "ui/staff_log.h"

#include <QHash>
#include <QRegularExpression>

namespace tallowmere::ui {

namespace {

QString with_task_names(QString text) {
    // "{task} 等待微信UI执行权中", "{task} 获得微信UI执行权，等待 2.0s", "{task} 等待微信UI执行权超时".
    static const QRegularExpression waiting(QStringLiteral("([a-z_]+) 等待微信UI执行权中"));
    static const QRegularExpression granted(QStringLiteral("([a-z_]+) 获得微信UI执行权，等待 ([0-9.]+)s"));
    static const QRegularExpression timeout(QStringLiteral("([a-z_]+) 等待微信UI执行权超时"));
    const auto replace = [&text](const QRegularExpression& pattern, const QString& form) {
        for (QRegularExpressionMatch m = pattern.match(text); m.hasMatch(); m = pattern.match(text)) {
            QString words = form;
            words.replace(QStringLiteral("{name}"), task_display_name(m.captured(1)));
            words.replace(QStringLiteral("{s}"), m.captured(2));
            text.replace(m.capturedStart(), m.capturedLength(), words);
        }
    };
    replace(waiting, QStringLiteral("{name}排队等待使用微信窗口（其他任务正在使用）"));
    replace(granted, QStringLiteral("{name}已轮到使用微信窗口（排队 {s} 秒）"));
    replace(timeout, QStringLiteral("{name}排队等待微信窗口超时（其他任务一直在使用）"));
    text.replace(QStringLiteral("微信UI执行权"), QStringLiteral("微信窗口使用权"));
    // The key of those lines: "调度" is the scheduler's word.
    static const QRegularExpression key(QStringLiteral("^((?:\\[[A-Z]+\\] )?)调度: "));
    text.replace(key, QStringLiteral("\\1排队: "));
    return text;
}

}  // namespace

StaffLine staff_line(const QString& line) {
    // The service client's own lines: "2027-01-03 07:30:00,123 [DEBUG] api.request | ...".
    static const QRegularExpression client_debug(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[(DEBUG|INFO)\\] "));
    if (client_debug.match(line).hasMatch()) return {StaffLine::Kind::Debug, line};
    // The open-WeChat robot's window details, and options kept for old command lines.
    if (line.startsWith(QStringLiteral("[DEBUG] 窗口类名: ")) || line.startsWith(QStringLiteral("[DEBUG] 窗口标题: ")) ||
        line.contains(QStringLiteral("兼容保留 --bailian-*")))
        return {StaffLine::Kind::Debug, line};

    // One answer or unanswered message as JSON, for the 回复记录 view (the view shows the
    // robot's own 发送内容/发送方式 lines for the same answer).
    if (line.startsWith(QStringLiteral("[AUTO] 回复记录: ")) || line.startsWith(QStringLiteral("[AUTO] 未回复记录: ")))
        return {StaffLine::Kind::Record, line};

    QString text = line;
    // Ctrl+C is how a robot is stopped at a command prompt; in the console it is the stop button.
    static const QRegularExpression ctrl_c_hint(QStringLiteral("[，,]?\\s*按 Ctrl\\+C 停止"));
    text.remove(ctrl_c_hint);
    text.replace(QStringLiteral("收到 Ctrl+C，停止监听"), QStringLiteral("收到结束信号，停止监听"));
    if (text.contains(QStringLiteral("执行权"))) text = with_task_names(text);
    if (text.trimmed().isEmpty()) return {StaffLine::Kind::Drop, QString()};
    return {StaffLine::Kind::Show, text};
}

QString robot_display_name(const QString& script_name) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("auto_reply_unread"), QStringLiteral("自动回复")},
        {QStringLiteral("add_friend_by_phone"), QStringLiteral("批量加好友")},
        {QStringLiteral("open_wechat_window"), QStringLiteral("打开微信")},
        {QStringLiteral("check_wechat_status"), QStringLiteral("微信状态检测")},
        {QStringLiteral("health_check"), QStringLiteral("体检")},
    };
    return names.value(script_name, script_name);
}

QString task_display_name(const QString& task_type) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("auto_reply"), QStringLiteral("自动回复")},
        {QStringLiteral("add_friend"), QStringLiteral("批量加好友")},
        {QStringLiteral("timed_send"), QStringLiteral("好友群发")},
    };
    return names.value(task_type, task_type);
}

QString robot_end_line(const QString& script_name, int exit_code, bool crashed) {
    const QString name = robot_display_name(script_name);
    if (crashed) return QStringLiteral("%1异常结束（进程崩溃，退出码 %2）").arg(name).arg(exit_code);
    return QStringLiteral("%1已结束（退出码 %2）").arg(name).arg(exit_code);
}

}  // namespace tallowmere::ui
