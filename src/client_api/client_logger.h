#pragma once
// The service client's debug log: one process-wide logger writing to standard error, and the
// masking that keeps tokens and device ids out of its lines.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <mutex>

namespace quaystone {

using ordered_json = nlohmann::ordered_json;

class ClientLogger {
public:
    static constexpr const char* NAME = "TallowmereBot.client_api";

    QString name() const { return QString::fromLatin1(NAME); }
    // Writes "YYYY-MM-DD HH:MM:SS,mmm [DEBUG] message" (local time) to standard error, flushed.
    void debug(const QString& message);

private:
    std::mutex mutex_;
};

// The one logger of the process, created on first use.
ClientLogger& get_client_logger();

// "" for "", "***" up to 12 characters, else the first 6 + "..." + the last 4.
QString mask_token(const QString& token);
// "" for "", whole up to 12 characters, else the first 8 + "..." + the last 6.
QString mask_device_id(const QString& device_id);
// A request body with `password` as "***", `token` and `device_id` masked; null stays null.
ordered_json mask_body(const ordered_json& body);

// Text from the service (an error page, say) with each secret of the request replaced: a page
// that echoes the request shows "***" (a token its masked form) instead of the secret, in its
// plain and its JSON-escaped spellings. Empty secrets are ignored.
QByteArray mask_secrets(const QByteArray& text, const QStringList& passwords, const QStringList& tokens);
// Request headers with X-Staff-Token and X-Device-Id masked.
ordered_json mask_headers(const ordered_json& headers);

// A value written as a literal: 'text' (quoted and escaped), digits, True/False/None,
// {'key': value, ...} and [value, ...].
QString py_literal(const ordered_json& value);

// "event" or "event | name=value, ..." with the fields sorted by name.
QString debug_line(const QString& event, const ordered_json& fields);

}  // namespace quaystone
