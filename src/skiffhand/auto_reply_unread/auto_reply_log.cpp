#include "skiffhand/auto_reply_unread/auto_reply_log.h"

#include "common/py_format.h"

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

}  // namespace skiffhand::auto_reply
