#pragma once
// The auto-reply robot's only log: "[AUTO] {key}: {value}" lines on its standard output.
#include <QHash>
#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace skiffhand::auto_reply {

// A log value rendered as the robot writes it: texts as they are, numbers in their shortest
// round-trip form (2.0 as "2.0"), booleans as True/False, errors as their message.
class LogValue {
public:
    LogValue(const QString& text) : text_(text) {}
    LogValue(const char* text) : text_(QString::fromUtf8(text)) {}
    LogValue(const std::string& text) : text_(QString::fromStdString(text)) {}
    LogValue(double number);
    LogValue(int number) : text_(QString::number(number)) {}
    LogValue(long long number) : text_(QString::number(number)) {}
    LogValue(bool flag) : text_(flag ? QStringLiteral("True") : QStringLiteral("False")) {}
    LogValue(const std::exception& error) : text_(QString::fromUtf8(error.what())) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// Step-by-step UI actions are logged under this key and never written.
inline const char* const UI_ACTION_LOG_KEY = "UI操作";

class AutoReplyLog {
public:
    explicit AutoReplyLog(std::function<void(const QString&)> sink) : sink_(std::move(sink)) {}
    void log(const QString& key, const LogValue& value) const;

    // The formatted line, or an empty text when the key is dropped.
    static QString format_line(const QString& key, const LogValue& value);

private:
    std::function<void(const QString&)> sink_;
};

// The polling loop's chatter (session-list scans, scheduling notes and their failures) repeats
// the same lines every cycle while nothing changes. Such a line written again within `window_s` of
// its last writing is held back and counted; when it is next written, the count goes with it.
// Every other line passes unchanged.
class RepeatedLineFilter {
public:
    using Now = std::function<double()>;
    RepeatedLineFilter(std::function<void(const QString&)> sink, Now now, double window_s = 60.0);
    void operator()(const QString& line);

private:
    struct Seen {
        double written_at = 0.0;
        int held = 0;
    };
    std::function<void(const QString&)> sink_;
    Now now_;
    double window_s_;
    QHash<QString, Seen> seen_;
};

// {text60}, {text80} and {x:.1f} of the log lines.
QString text60(const QString& text);
QString text80(const QString& text);
QString one_decimal(double value);

}  // namespace skiffhand::auto_reply
