#include "client_api/client_logger.h"

#include "common/py_format.h"
#include "common/text_utils.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quaystone {

using tallowmere::cp_left;
using tallowmere::cp_length;
using tallowmere::cp_mid;

void ClientLogger::debug(const QString& message) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    // The whole line is built before the lock is taken and written with one call under it, so
    // lines from several threads do not mix.
    const QByteArray line = (stamp + QStringLiteral(" [DEBUG] ") + message + QLatin1Char('\n')).toUtf8();
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

ClientLogger& get_client_logger() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static ClientLogger logger;
    return logger;
}

QString mask_token(const QString& token) {
    const int n = cp_length(token);
    if (n == 0) return QString();
    // Short tokens are hidden whole because the long form shows ten characters: the 13 characters
    // "abcdefghijklm" become "abcdef...jklm".
    if (n <= 12) return QStringLiteral("***");
    return cp_left(token, 6) + QStringLiteral("...") + cp_mid(token, n - 4);
}

QString mask_device_id(const QString& device_id) {
    const int n = cp_length(device_id);
    if (n <= 12) return device_id;
    // For a 32-character id this shows positions 0 to 7 and 26 to 31.
    return cp_left(device_id, 8) + QStringLiteral("...") + cp_mid(device_id, n - 6);
}

namespace {

QString text_of(const ordered_json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

}  // namespace

// Changes a copy, so the body being sent stays intact. Keys are compared exactly and at the top
// level only. A null token is masked through its text "null" and shows as "***".
ordered_json mask_body(const ordered_json& body) {
    if (!body.is_object()) return body;
    ordered_json masked = body;
    for (auto& [key, value] : masked.items()) {
        if (key == "password")
            value = "***";
        else if (key == "token")
            value = mask_token(text_of(value)).toStdString();
        else if (key == "device_id")
            value = mask_device_id(text_of(value)).toStdString();
    }
    return masked;
}

QByteArray mask_secrets(const QByteArray& text, const QStringList& passwords, const QStringList& tokens) {
    QByteArray out = text;
    auto replace_all = [&out](const QString& secret, const QByteArray& shown) {
        if (secret.isEmpty()) return;
        const std::string s = secret.toStdString();
        // The secret as sent, and as a JSON writer may spell it (escaped, or \u-escaped).
        const std::string escaped = ordered_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const std::string ascii = ordered_json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        for (const std::string& form : {s, escaped.substr(1, escaped.size() - 2), ascii.substr(1, ascii.size() - 2)})
            if (!form.empty()) out.replace(QByteArray::fromStdString(form), shown);
    };
    for (const QString& password : passwords) replace_all(password, QByteArrayLiteral("***"));
    for (const QString& token : tokens) replace_all(token, mask_token(token).toUtf8());
    return out;
}

// The names must match those set in authenticated_headers letter for letter, as the comparison is
// case-sensitive.
ordered_json mask_headers(const ordered_json& headers) {
    ordered_json masked = headers;
    for (auto& [key, value] : masked.items()) {
        if (key == "X-Staff-Token")
            value = mask_token(text_of(value)).toStdString();
        else if (key == "X-Device-Id")
            value = mask_device_id(text_of(value)).toStdString();
    }
    return masked;
}

namespace {

QString quote_text(const QString& text) {
    const bool has_single = text.contains(QLatin1Char('\''));
    const bool has_double = text.contains(QLatin1Char('"'));
    // Double quotes are used only when the text has single quotes and no double ones: it's becomes
    // "it's". With both kinds present, single quotes enclose the text and inner ones are escaped.
    const QChar quote = has_single && !has_double ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    // Goes by code point, so a character outside the basic plane is not split into surrogates.
    // Control characters are escaped, which keeps the entry on one line; 0x1b becomes \x1b.
    for (const uint cp : text.toUcs4()) {
        if (cp == '\\') out += QStringLiteral("\\\\");
        else if (cp == quote.unicode()) out += QLatin1Char('\\') + quote;
        else if (cp == '\n') out += QStringLiteral("\\n");
        else if (cp == '\r') out += QStringLiteral("\\r");
        else if (cp == '\t') out += QStringLiteral("\\t");
        else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0))
            out += QStringLiteral("\\x%1").arg(cp, 2, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&cp, 1);
    }
    return out + quote;
}

}  // namespace

QString py_literal(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
        return QStringLiteral("None");
    case ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case ordered_json::value_t::number_integer:
        return QString::number(value.get<long long>());
    case ordered_json::value_t::number_unsigned:
        // Unsigned values have their own case because those above the signed 64-bit maximum would
        // come out negative as long long.
        return QString::number(value.get<unsigned long long>());
    case ordered_json::value_t::number_float:
        return tallowmere::format_float(value.get<double>());
    case ordered_json::value_t::string:
        return quote_text(QString::fromStdString(value.get<std::string>()));
    case ordered_json::value_t::array: {
        QStringList parts;
        for (const auto& item : value) parts << py_literal(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case ordered_json::value_t::object: {
        QStringList parts;
        for (const auto& [key, item] : value.items())
            parts << quote_text(QString::fromStdString(key)) + QStringLiteral(": ") + py_literal(item);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return QString::fromStdString(value.dump());
    }
}

QString debug_line(const QString& event, const ordered_json& fields) {
    if (!fields.is_object() || fields.empty()) return event;
    std::vector<std::string> names;
    // ordered_json keeps insertion order, so the names are sorted separately: event "e" with {"b":
    // 1, "a": "x"} gives "e | a='x', b=1".
    for (const auto& [key, value] : fields.items()) names.push_back(key);
    std::sort(names.begin(), names.end());
    QStringList parts;
    for (const std::string& name : names)
        parts << QString::fromStdString(name) + QLatin1Char('=') + py_literal(fields.at(name));
    return event + QStringLiteral(" | ") + parts.join(QStringLiteral(", "));
}

}  // namespace quaystone
