#pragma once
// The automation package's settings. Every construction of `globalConfig` refers to the one shared
// set of values (a change through one object is seen through every other), and `GlobalConfig` is
// the instance the package's operations read when the caller leaves an optional argument out.
// Operations read the settings at call time.
//
// Writers take a ConfigValue so that a value of the wrong type is refused at run time with the
// setting's type-error message, as the settings' callers (scripts, rule files) expect: a float
// setting refuses a whole number, an int setting refuses a bool.
#include <QString>

#include <stdexcept>
#include <utility>
#include <variant>

namespace loomwright {

// A dynamically typed value as handed to a setting's writer.
class ConfigValue {
public:
    using Tuple = std::pair<int, int>;
    ConfigValue(std::nullptr_t) : value_(std::monostate{}) {}
    ConfigValue(bool v) : value_(v) {}
    ConfigValue(int v) : value_(static_cast<long long>(v)) {}
    ConfigValue(long long v) : value_(v) {}
    ConfigValue(double v) : value_(v) {}
    ConfigValue(Tuple v) : value_(v) {}
    ConfigValue(const QString& v) : value_(v) {}
    ConfigValue(const char* v) : value_(QString::fromUtf8(v)) {}

    // "bool", "int", "float", "tuple", "str" or "NoneType".
    QString type_name() const;
    // The value as text: True/False, 3, 3.5, (1000, 1000), the text itself, None.
    QString text() const;

    const std::variant<std::monostate, bool, long long, double, Tuple, QString>& value() const {
        return value_;
    }

private:
    std::variant<std::monostate, bool, long long, double, Tuple, QString> value_;
};

// A writer was given a value of the wrong type; what() is the message in UTF-8.
class ConfigTypeError : public std::invalid_argument {
public:
    explicit ConfigTypeError(const QString& message)
        : std::invalid_argument(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

class globalConfig {
public:
    globalConfig();

    bool is_maximize() const;               // main window maximised when an operation opens it
    std::pair<int, int> window_size() const;  // (width, height) when not maximised
    bool close_weixin() const;              // hide the main window when an operation is done
    double load_delay() const;              // seconds for mini-program / channels pages to load
    int search_pages() const;               // session-list pages scanned before the search box
    bool window_maximize() const;           // separate windows opened are maximised
    double send_delay() const;              // seconds between pasting and sending
    bool clear() const;                     // empty the input box before putting messages in

    void set_is_maximize(const ConfigValue& value);
    void set_window_size(const ConfigValue& value);
    void set_close_weixin(const ConfigValue& value);
    void set_load_delay(const ConfigValue& value);
    void set_search_pages(const ConfigValue& value);
    void set_window_maximize(const ConfigValue& value);
    void set_send_delay(const ConfigValue& value);
    void set_clear(const ConfigValue& value);

    // Back to the defaults (for tests; the program never changes a value at run time).
    void reset_defaults();
};

// The settings every operation reads.
extern globalConfig GlobalConfig;

}  // namespace loomwright
