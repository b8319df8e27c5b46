#pragma once
// QuaystoneClient: the one client of the backend service (login, heartbeat, account, reply rules,
// chat, AI models). Calls are synchronous and raise the error kinds of errors.h; the logged-in
// state is shared with other processes only through the state file.
#include "client_api/client_state.h"
#include "client_api/errors.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace quaystone {

using ordered_json = nlohmann::ordered_json;

// Result of get_ai_models.
struct AiModelsResult {
    ordered_json model;            // the active model, or null
    ordered_json models;           // every model
    ordered_json active_model_id;  // as the service gave it, or null
    ordered_json message;
    ordered_json code;
};

class QuaystoneClient {
public:
    // base_url is accepted and ignored: the client always talks to default_base_url(). An empty
    // device id takes the one load_state yields for the state file; an empty state path is the
    // default one. With auto_persist the state file is written at once.
    explicit QuaystoneClient(const QString& base_url = QString(), const QString& device_id = QString(),
                             const std::optional<QString>& token = std::nullopt,
                             double timeout = DEFAULT_TIMEOUT, const QString& state_path = QString(),
                             bool auto_persist = true);

    // A client with the state file's device id and token.
    static QuaystoneClient from_saved_state(const QString& state_path = QString(),
                                            const QString& base_url = QString(),
                                            double timeout = DEFAULT_TIMEOUT, bool auto_persist = true);

    const QString& base_url() const { return base_url_; }
    double timeout() const { return timeout_; }
    const QString& state_path() const { return state_path_; }
    bool auto_persist() const { return auto_persist_; }
    const QString& device_id() const { return device_id_; }
    const std::optional<QString>& token() const { return token_; }

    // Writes the state file (token protected; null when absent). Throws QuaystoneClientError when
    // the file cannot be written.
    void save_state();
    // Drops the token; keep_device_id false derives the device id again.
    void clear_state(bool keep_device_id = true);
    void set_token(const std::optional<QString>& token);
    bool is_authenticated() const { return token_.has_value() && !token_->isEmpty(); }
    // {"X-Staff-Token": token, "X-Device-Id": device id}; QuaystoneAuthenticationError without a token.
    ordered_json authenticated_headers() const;

    ordered_json login(const QString& phone, const QString& password, const QString& device_id = QString());
    ordered_json logout();
    ordered_json heartbeat();
    ordered_json get_me();
    ordered_json get_reply_rules();
    // Returns the answer's `data` (reply, reply_source, record_id, ...).
    ordered_json chat(const QString& wxid, const QString& message,
                      const std::optional<QString>& nickname = std::nullopt);
    AiModelsResult get_ai_models();

    // The request machinery, public for the tests of the protocol details.
    ordered_json _request(const QByteArray& method, const QString& path,
                          const std::optional<ordered_json>& json_body = std::nullopt,
                          bool require_auth = true);
    ordered_json _parse_success_response(const QByteArray& body, int status_code);
    [[noreturn]] void _raise_from_response(const QByteArray& body, int status_code);
    [[noreturn]] void _raise_by_status(int status_code, const QString& message,
                                       std::optional<long long> business_code,
                                       std::optional<ordered_json> response_data);
    void _debug(const QString& event, const ordered_json& fields = ordered_json::object()) const;

private:
    void persist_if_auto();

    QString base_url_;
    double timeout_;
    QString state_path_;
    bool auto_persist_;
    QString device_id_;
    std::optional<QString> token_;
};

// Request bodies as the service expects them: key order kept, UTF-8, non-ASCII as is, ", " and
// ": " as separators.
QByteArray encode_request_body(const ordered_json& body);

}  // namespace quaystone
