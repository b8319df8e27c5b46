/*
 * Formats the robot's log lines and thins out the repeating ones. AutoReplyLog builds a line and
 * passes it to its sink; RepeatedLineFilter can stand behind that sink, keeping a time and a count
 * for each distinct chatter line.
 */
#include "skiffhand/auto_reply_unread/auto_reply_log.h"

#include "common/py_format.h"

#include <QStringList>

#include <algorithm>

namespace skiffhand::auto_reply {

LogValue::LogValue(double number) : text_(tallowmere::format_float(number)) {}

QString AutoReplyLog::format_line(const QString& key, const LogValue& value) {
    if (key == QString::fromUtf8(UI_ACTION_LOG_KEY)) return QString();
    return QStringLiteral("[AUTO] %1: %2").arg(key, value.text());
}

void AutoReplyLog::log(const QString& key, const LogValue& value) const {
    const QString line = format_line(key, value);
    if (!line.isEmpty() && sink_) sink_(line);
}

RepeatedLineFilter::RepeatedLineFilter(std::function<void(const QString&)> sink, Now now, double window_s)
    : sink_(std::move(sink)), now_(std::move(now)), window_s_(window_s) {}

void RepeatedLineFilter::operator()(const QString& line) {
    static const QStringList chatter{QStringLiteral("[AUTO] 会话扫描: "), QStringLiteral("[AUTO] 扫描异常: "),
                                     QStringLiteral("[AUTO] 调度异常: "), QStringLiteral("[AUTO] 会话优先: "),
                                     QStringLiteral("[AUTO] 当前会话等待: ")};
    const bool is_chatter =
        std::any_of(chatter.begin(), chatter.end(), [&](const QString& prefix) { return line.startsWith(prefix); });
    if (!is_chatter) {
        sink_(line);
        return;
    }
    const double now = now_();
    // An expired entry with a held count stays, so that its count can still be written; the others
    // go, which keeps the table from growing with old lines.
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (now - it->written_at >= window_s_ && it->held == 0) it = seen_.erase(it);
        else ++it;
    }
    auto it = seen_.find(line);
    if (it != seen_.end() && now - it->written_at < window_s_) {
        ++it->held;
        return;
    }
    // With a 60 s window, a line written at 0 and repeated at 10 and 20 is held twice; at 65 it is
    // written with the count 2, and a new window starts.
    const int held = it == seen_.end() ? 0 : it->held;
    sink_(held > 0 ? line + QStringLiteral("（此前重复%1次未显示）").arg(held) : line);
    seen_.insert(line, Seen{now, 0});
}

QString text60(const QString& text) { return text.left(60); }

QString one_decimal(double value) { return QString::number(value, 'f', 1); }

QString text80(const QString& text) {
    QString out = text;
    // The pair goes first, so that a Windows line end becomes one space, not two.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace('\n', ' ').replace('\r', ' ');
    return out.left(80);
}

}  // namespace skiffhand::auto_reply
