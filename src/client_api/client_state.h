#pragma once
// The client's saved state: base URL (for information), device id and the session token, kept in
// <app-data root>/config/quaystone_client.json. The token is stored protected for the current user.
#include <QString>

#include <optional>

namespace quaystone {

struct QuaystoneClientState {
    QString base_url;
    QString device_id;
    std::optional<QString> token;
    // The file is there but could not be read (no access, I/O error, not a regular file, too
    // big): it is left as it is rather than replaced by what little is known.
    bool file_unreadable = false;
};

constexpr double DEFAULT_TIMEOUT = 20.0;

// The service origin: TALLOWMERE_API_BASE_URL from the environment when set and non-empty, else
// the value the program was built with; trailing "/" removed.
QString default_base_url();

// Why requests to this base URL are refused ("" when they are allowed): only https://, or
// http:// to a loopback host, so a token never crosses a network in clear.
QString base_url_refusal(const QString& base_url);

QString get_client_app_root();
QString get_client_state_path();

// A new random version-4 UUID as 32 lower-case hexadecimal digits.
QString new_random_device_id();

// Reads the state file (missing, unparsable or non-object counts as {}). The device id falls back
// to the fingerprint, then to a random id; an unreadable protected token counts as absent.
QuaystoneClientState load_state(const QString& path = QString());

// The token as written in the state file, and back. Protection goes through the platform;
// a plain token (a file written before protection) reads as itself. decode gives nullopt when
// protected bytes cannot be read back; encode gives nullopt when protection is unavailable.
std::optional<QString> encode_stored_token(const QString& token);
std::optional<QString> decode_stored_token(const QString& stored);

}  // namespace quaystone
