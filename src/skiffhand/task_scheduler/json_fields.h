#pragma once
// Lenient reads of fields of coordination files, which other processes (or people) may have
// written badly.
#include "common/json_file.h"

#include <QString>

#include <string>

namespace skiffhand::task_scheduler {

// A number field; missing, null, empty or non-numeric text count as 0. Numeric text is read.
inline double number_or_zero(const tallowmere::ordered_json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return 0.0;
    return tallowmere::json_number(object[key]).value_or(0.0);
}

// A text field; anything that is not a string gives an empty text.
inline QString text_or_empty(const tallowmere::ordered_json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return QString();
    return QString::fromStdString(object[key].get<std::string>());
}

// Python-style truthiness of a field: absent, null, false, 0 and "" are unset.
inline bool field_is_set(const tallowmere::ordered_json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return false;
    const auto& value = object[key];
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

}  // namespace skiffhand::task_scheduler
