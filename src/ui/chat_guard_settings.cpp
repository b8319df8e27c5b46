/*
 * Translates between the settings and the robot's text interface: options go out as name and value
 * pairs, and pause notices are picked from its output.
 */
#include "ui/chat_guard_settings.h"

namespace tallowmere::ui {

// The defaults give --takeover-minutes 10 --max-replies-per-hour 20 --loop-echo-count 3.
QStringList chat_guard_arguments(const ChatGuardSettings& s) {
    QStringList args;
    if (s.takeover_minutes > 0) args << QStringLiteral("--takeover-minutes") << QString::number(s.takeover_minutes);
    if (s.max_replies_per_hour > 0)
        args << QStringLiteral("--max-replies-per-hour") << QString::number(s.max_replies_per_hour);
    if (s.loop_detection) args << QStringLiteral("--loop-echo-count") << QString::number(LOOP_ECHO_COUNT);
    return args;
}

std::optional<QString> loop_pause_notice(const QString& output) {
    static const QString prefix = QStringLiteral("[AUTO] 防循环: ");
    std::optional<QString> notice;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(prefix)) continue;
        const QString text = line.mid(prefix.size()).trimmed();
        // Prefixed lines without this word are passed over, and each match overwrites the one
        // before, so the latest pause wins.
        if (text.contains(QStringLiteral("已暂停"))) notice = text;
    }
    return notice;
}

}  // namespace tallowmere::ui
