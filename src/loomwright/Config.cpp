/*
 * Keeps one mutex-guarded set of settings behind every globalConfig object. The objects hold no
 * values: a getter copies one field through read, and a setter passes its ConfigValue through
 * write, which checks the type before storing. A single value is consistent under concurrent use,
 * but two getter calls take the lock separately and may straddle a change. ConfigValue's type name
 * and text serve the refusal message.
 */
#include "loomwright/Config.h"

#include "common/py_format.h"

#include <mutex>

namespace loomwright {

namespace {

struct Settings {
    bool is_maximize = false;
    std::pair<int, int> window_size{1000, 1000};
    bool close_weixin = true;
    double load_delay = 3.5;
    int search_pages = 5;
    bool window_maximize = false;
    double send_delay = 0.2;
    bool clear = true;
};

std::mutex& settings_mutex() {
    static std::mutex mu;
    return mu;
}

// Created on first use, so a setting can be read during another file's static initialisation,
// before GlobalConfig itself is constructed. The caller holds settings_mutex while using the
// reference.
Settings& settings() {
    static Settings s;
    return s;
}

template <typename T>
T read(T Settings::*field) {
    std::lock_guard<std::mutex> lock(settings_mutex());
    return settings().*field;
}

// Wanted is the alternative the value must hold and T the field's own type; they differ for
// search_pages, stored as int but offered as long long. No conversion between alternatives takes
// place: 3 is refused for load_delay while 3.0 is accepted.
template <typename Wanted, typename T>
void write(const char* name, const char* type_name, const ConfigValue& value, T Settings::*field) {
    const auto* typed = std::get_if<Wanted>(&value.value());
    if (!typed)
        throw ConfigTypeError(QString::fromLatin1(name) + QStringLiteral("必须是") + type_name +
                              QStringLiteral("类型,但传入了") + value.type_name() + ":" +
                              value.text());
    // Locked after the check, so a refused value leaves the setting as it was.
    std::lock_guard<std::mutex> lock(settings_mutex());
    settings().*field = static_cast<T>(*typed);
}

}  // namespace

QString ConfigValue::type_name() const {
    // The numbers are positions in the variant's list of alternatives, so reordering that list
    // means changing this switch and the one in text().
    switch (value_.index()) {
    case 0: return QStringLiteral("NoneType");
    case 1: return QStringLiteral("bool");
    case 2: return QStringLiteral("int");
    case 3: return QStringLiteral("float");
    case 4: return QStringLiteral("tuple");
    default: return QStringLiteral("str");
    }
}

QString ConfigValue::text() const {
    switch (value_.index()) {
    case 0: return QStringLiteral("None");
    case 1: return std::get<bool>(value_) ? QStringLiteral("True") : QStringLiteral("False");
    case 2: return QString::number(std::get<long long>(value_));
    case 3: return tallowmere::format_float(std::get<double>(value_));
    case 4: {
        const auto& t = std::get<Tuple>(value_);
        return QStringLiteral("(%1, %2)").arg(t.first).arg(t.second);
    }
    default: return std::get<QString>(value_);
    }
}

globalConfig GlobalConfig;

globalConfig::globalConfig() = default;

bool globalConfig::is_maximize() const { return read(&Settings::is_maximize); }
std::pair<int, int> globalConfig::window_size() const { return read(&Settings::window_size); }
bool globalConfig::close_weixin() const { return read(&Settings::close_weixin); }
double globalConfig::load_delay() const { return read(&Settings::load_delay); }
int globalConfig::search_pages() const { return read(&Settings::search_pages); }
bool globalConfig::window_maximize() const { return read(&Settings::window_maximize); }
double globalConfig::send_delay() const { return read(&Settings::send_delay); }
bool globalConfig::clear() const { return read(&Settings::clear); }

void globalConfig::set_is_maximize(const ConfigValue& v) {
    write<bool>("is_maximize", "bool", v, &Settings::is_maximize);
}
void globalConfig::set_window_size(const ConfigValue& v) {
    write<ConfigValue::Tuple>("window_size", "tuple", v, &Settings::window_size);
}
void globalConfig::set_close_weixin(const ConfigValue& v) {
    write<bool>("close_weixin", "bool", v, &Settings::close_weixin);
}
void globalConfig::set_load_delay(const ConfigValue& v) {
    write<double>("load_delay", "float", v, &Settings::load_delay);
}
void globalConfig::set_search_pages(const ConfigValue& v) {
    write<long long>("search_pages", "int", v, &Settings::search_pages);
}
void globalConfig::set_window_maximize(const ConfigValue& v) {
    write<bool>("window_maximize", "bool", v, &Settings::window_maximize);
}
void globalConfig::set_send_delay(const ConfigValue& v) {
    write<double>("send_delay", "float", v, &Settings::send_delay);
}
void globalConfig::set_clear(const ConfigValue& v) { write<bool>("clear", "bool", v, &Settings::clear); }

void globalConfig::reset_defaults() {
    std::lock_guard<std::mutex> lock(settings_mutex());
    // All the fields change under one lock, so no getter runs between them.
    settings() = Settings{};
}

}  // namespace loomwright
