#include "client_api/client.h"

#include "client_api/client_logger.h"
#include "client_api/device_fingerprint.h"
#include "client_api/http_transport.h"
#include "common/json_file.h"
#include "common/text_utils.h"

#include <QUrl>

#include <chrono>
#include <cmath>
#include <functional>

namespace quaystone {

using tallowmere::trim_text;

namespace {

// Folds a blank token into an absent one, so token_ never holds an empty text: "  " becomes
// nullopt and " abc " becomes "abc".
std::optional<QString> trimmed_or_absent(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString t = trim_text(*text);
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// A JSON value as text: strings as they are, null as "", anything else in its JSON form.
QString text_of(const ordered_json& value) {
    if (value.is_null()) return QString();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// nested: member(member(envelope, "data"), "api_token") is null when data is missing or is an
// array. The result is a copy.
ordered_json member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? ordered_json() : *it;
}

// A code sent as text ("401") or as a float (401.0) yields nullopt and therefore cannot trigger
// the business-code tests in _raise_by_status.
std::optional<long long> integer_code(const ordered_json& code) {
    if (code.is_number_integer() || code.is_number_unsigned()) return code.get<long long>();
    return std::nullopt;
}

// 200 and 200.0 pass; the text "200", true and a missing code do not, so a reply with HTTP 200 but
// no code is handled as a failure.
bool is_success_code(const ordered_json& code) {
    if (code.is_number_integer() || code.is_number_unsigned()) return code.get<long long>() == 200;
    if (code.is_number_float()) return code.get<double>() == 200.0;
    return false;
}

// The envelope's message when it is a non-empty text (other non-empty values in JSON form).
QString envelope_message(const ordered_json& envelope) {
    const ordered_json message = member(envelope, "message");
    // false counts as no message, just like null, so the callers fall back to their own wording.
    if (message.is_null() || (message.is_boolean() && !message.get<bool>())) return QString();
    return text_of(message);
}

// Keeps a body that is not JSON as a JSON string for the exception's response data. Going through
// QString replaces invalid UTF-8, so a later dump() of that data does not throw on it.
ordered_json py_json_text(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toStdString();
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    // Rounds to two decimals by scaling: 12.3456 ms becomes 1234.56, then 1235, then 12.35.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return std::round(ms * 100.0) / 100.0;
}

}  // namespace

// Walks the value recursively because dump() offers either no spaces or line breaks, not the
// one-line form with ", " and ": ". For example {"a":[1,"x"]} is written as {"a": [1, "x"]}. Only
// leaves and keys go through dump(), which does the quoting and escaping.
QByteArray encode_request_body(const ordered_json& body) {
    std::string out;
    std::function<void(const ordered_json&)> write = [&](const ordered_json& value) {
        if (value.is_object()) {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                // The replace handler turns invalid UTF-8 into the replacement character; the
                // default handler would throw in the middle of building the body.
                out += ordered_json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                out += ": ";
                write(item);
            }
            out += '}';
        } else if (value.is_array()) {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                write(item);
            }
            out += ']';
        } else {
            out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    };
    write(body);
    return QByteArray(out.data(), static_cast<int>(out.size()));
}

// A device id given here wins over the one in the state file. The file's token is not picked up,
// so with auto-persist on, constructing without a token writes a null token to the file;
// from_saved_state is the way to resume a login.
QuaystoneClient::QuaystoneClient(const QString& /*base_url*/, const QString& device_id,
                                 const std::optional<QString>& token, double timeout,
                                 const QString& state_path, bool auto_persist)
    : base_url_(default_base_url()),
      timeout_(timeout),
      state_path_(state_path.isEmpty() ? get_client_state_path() : state_path),
      auto_persist_(auto_persist),
      device_id_(trim_text(device_id)),
      token_(trimmed_or_absent(token)) {
    // Must come before the save, so that the file receives the id. load_state falls back to the
    // fingerprint and then to a random id when the file has none.
    if (device_id_.isEmpty()) device_id_ = load_state(state_path_).device_id;
    persist_if_auto();
    // The id is masked here because debug_line prints fields exactly as it gets them.
    _debug(QStringLiteral("client.init"),
           ordered_json{{"base_url", base_url_.toStdString()},
                        {"device_id", mask_device_id(device_id_).toStdString()},
                        {"has_token", is_authenticated()}});
}

QuaystoneClient QuaystoneClient::from_saved_state(const QString& state_path, const QString& base_url,
                                                  double timeout, bool auto_persist) {
    const QuaystoneClientState state = load_state(state_path);
    // Built with auto-persist off, so the constructor cannot write the file before file_unreadable
    // has been looked at.
    QuaystoneClient client(base_url, state.device_id, state.token, timeout, state_path, /*auto_persist=*/false);
    // Set even if the write below is skipped or fails, so a later set_token or clear_state still
    // tries to save.
    client.auto_persist_ = auto_persist;
    // Writing back what was just read must not cost the login: a file that could not be read is
    // left alone, and a folder that cannot be written keeps the token in memory only.
    if (auto_persist && !state.file_unreadable) {
        try {
            client.save_state();
        } catch (const QuaystoneClientError& e) {
            client._debug(QStringLiteral("client.state_not_saved"), ordered_json{{"error", e.message().toStdString()}});
        }
    }
    return client;
}

void QuaystoneClient::save_state() {
    ordered_json token = nullptr;
    if (token_) {
        const std::optional<QString> sealed = encode_stored_token(*token_);
        if (sealed) {
            token = sealed->toStdString();
        } else {
            // Never written in clear: without data protection the token stays in memory only.
            _debug(QStringLiteral("client.token_not_saved"),
                   ordered_json{{"reason", "data protection unavailable"}});
        }
    }
    ordered_json state{{"base_url", base_url_.toStdString()},
                       {"device_id", device_id_.toStdString()},
                       {"token", token}};
    // Keys other writers added stay, in their order, after the three of the client (appended in
    // constant time each: a file with many keys must not make the login slow).
    ordered_json previous;
    if (tallowmere::read_json_file(state_path_, previous, nullptr, tallowmere::MAX_SMALL_JSON_FILE_BYTES) ==
            tallowmere::JsonRead::Ok &&
        previous.is_object()) {
        auto& entries = static_cast<ordered_json::object_t::Container&>(previous.get_ref<ordered_json::object_t&>());
        for (auto& [key, value] : entries)
            if (key != "base_url" && key != "device_id" && key != "token")
                tallowmere::append_new_key(state, key, std::move(value));
    }
    QString error;
    if (!tallowmere::write_json_atomic(state_path_, state, &error))
        throw QuaystoneClientError(QStringLiteral("保存登录状态失败: %1").arg(error));
}

// Callers change the members first and save second: when save_state throws, the new values already
// apply in memory.
void QuaystoneClient::persist_if_auto() {
    if (auto_persist_) save_state();
}

void QuaystoneClient::clear_state(bool keep_device_id) {
    token_.reset();
    if (!keep_device_id) {
        // The fingerprint is tried first, so the same machine may get its former id back; a random
        // id is used only when there is no fingerprint.
        device_id_ = resolve_device_fingerprint_id();
        if (device_id_.isEmpty()) device_id_ = new_random_device_id();
    }
    persist_if_auto();
}

// A blank token has the same effect as nullopt: the client is logged out.
void QuaystoneClient::set_token(const std::optional<QString>& token) {
    token_ = trimmed_or_absent(token);
    persist_if_auto();
}

ordered_json QuaystoneClient::authenticated_headers() const {
    if (!is_authenticated())
        throw QuaystoneAuthenticationError(QStringLiteral("未登录，缺少 staff token"));
    return ordered_json{{"X-Staff-Token", token_->toStdString()},
                        {"X-Device-Id", device_id_.toStdString()}};
}

void QuaystoneClient::_debug(const QString& event, const ordered_json& fields) const {
    get_client_logger().debug(debug_line(event, fields));
}

ordered_json QuaystoneClient::_request(const QByteArray& method, const QString& path,
                                       const std::optional<ordered_json>& json_body,
                                       bool require_auth) {
    QString relative = path;
    while (relative.startsWith(QLatin1Char('/'))) relative.remove(0, 1);
    const QString url = base_url_ + QLatin1Char('/') + relative;
    const std::string method_text = method.toUpper().toStdString();

    ordered_json headers{{"Content-Type", "application/json"}};
    if (require_auth) {
        const ordered_json auth = authenticated_headers();
        for (const auto& [key, value] : auth.items()) headers[key] = value;
    } else if (!device_id_.isEmpty()) {
        headers["X-Device-Id"] = device_id_.toStdString();
    }
    std::optional<QByteArray> body;
    if (json_body) body = encode_request_body(*json_body);
    else if (method_text == "POST") body = QByteArray();

    const auto start = std::chrono::steady_clock::now();
    _debug(QStringLiteral("api.request"),
           ordered_json{{"method", method_text},
                        {"path", path.toStdString()},
                        {"url", url.toStdString()},
                        {"headers", mask_headers(headers)},
                        {"body", json_body ? mask_body(*json_body) : ordered_json()}});

    auto network_failure = [&](const QString& text) {
        _debug(QStringLiteral("api.network_error"),
               ordered_json{{"method", method_text},
                            {"path", path.toStdString()},
                            {"elapsed_ms", elapsed_ms(start)},
                            {"error", text.toStdString()}});
        throw QuaystoneNetworkError(QStringLiteral("网络异常: %1").arg(text));
    };

    const QString refusal = base_url_refusal(base_url_);
    if (!refusal.isEmpty()) network_failure(refusal);

    HttpHeaders raw_headers;
    for (const auto& [key, value] : headers.items())
        raw_headers.append({QByteArray::fromStdString(key), QByteArray::fromStdString(value.get<std::string>())});
    const HttpOutcome outcome =
        send_http_request(method.toUpper(), QUrl(url), raw_headers, body, timeout_);
    if (!outcome.responded) network_failure(outcome.error);

    if (outcome.status >= 200 && outcome.status < 300) {
        const ordered_json envelope = _parse_success_response(outcome.body, outcome.status);
        _debug(QStringLiteral("api.response"),
               ordered_json{{"method", method_text},
                            {"path", path.toStdString()},
                            {"status_code", outcome.status},
                            {"business_code", member(envelope, "code")},
                            {"message", member(envelope, "message")},
                            {"elapsed_ms", elapsed_ms(start)}});
        return envelope;
    }
    // Anything else is a failure, a redirect included (redirects are never followed): its body
    // is shown only with the request's secrets masked, since error pages may echo the request.
    QStringList passwords;
    if (json_body && json_body->is_object())
        for (const char* key : {"password"}) {
            auto it = json_body->find(key);
            if (it != json_body->end() && it->is_string()) passwords << QString::fromStdString(it->get<std::string>());
        }
    QStringList tokens;
    if (token_) tokens << *token_;
    const QByteArray shown = mask_secrets(outcome.body, passwords, tokens);
    const QString text = QString::fromUtf8(shown);
    _debug(QStringLiteral("api.http_error"),
           ordered_json{{"method", method_text},
                        {"path", path.toStdString()},
                        {"status_code", outcome.status},
                        {"elapsed_ms", elapsed_ms(start)},
                        {"response_preview", tallowmere::cp_left(text, 500).toStdString()}});
    if (outcome.status >= 300 && outcome.status < 400)
        throw QuaystoneServerError(QStringLiteral("服务端返回了重定向（HTTP %1），请检查服务地址").arg(outcome.status),
                                   outcome.status, std::nullopt, py_json_text(shown));
    _raise_from_response(shown, outcome.status);
}

ordered_json QuaystoneClient::_parse_success_response(const QByteArray& body, int status_code) {
    const ordered_json parsed = tallowmere::parse_json_keep_order(body.constData(), body.constData() + body.size());
    if (parsed.is_discarded())
        throw QuaystoneServerError(QStringLiteral("服务端返回了非 JSON 数据"), status_code, std::nullopt,
                                   py_json_text(body));
    if (!parsed.is_object())
        throw QuaystoneServerError(QStringLiteral("服务端响应格式不合法"), status_code, std::nullopt, parsed);
    const ordered_json code = member(parsed, "code");
    if (!is_success_code(code)) {
        QString message = envelope_message(parsed);
        if (message.isEmpty()) message = QStringLiteral("请求失败: HTTP %1").arg(status_code);
        _raise_by_status(status_code, message, integer_code(code), parsed);
    }
    return parsed;
}

void QuaystoneClient::_raise_from_response(const QByteArray& body, int status_code) {
    const ordered_json parsed = tallowmere::parse_json_keep_order(body.constData(), body.constData() + body.size());
    if (parsed.is_discarded()) {
        const QString text = QString::fromUtf8(body);
        const QString message = text.isEmpty()
                                    ? QStringLiteral("HTTP %1: 请求失败").arg(status_code)
                                    : QStringLiteral("HTTP %1: %2").arg(status_code).arg(text);
        _raise_by_status(status_code, message, std::nullopt, py_json_text(body));
    }
    if (!parsed.is_object())
        _raise_by_status(status_code, QStringLiteral("HTTP %1: 响应格式不合法").arg(status_code),
                         std::nullopt, parsed);
    QString message = envelope_message(parsed);
    if (message.isEmpty()) message = QStringLiteral("HTTP %1").arg(status_code);
    _raise_by_status(status_code, message, integer_code(member(parsed, "code")), parsed);
}

// The order of the tests matters: 401 and 403 are recognised from the HTTP status or the
// envelope's code and come first, so HTTP 500 with code 403 is a forbidden error, not a server
// error. The later tests look at the HTTP status alone.
void QuaystoneClient::_raise_by_status(int status_code, const QString& message,
                                       std::optional<long long> business_code,
                                       std::optional<ordered_json> response_data) {
    if (status_code == 401 || business_code == 401) {
        // Dropping the token makes the next authenticated call fail locally. This holds for login
        // too: a login answered with 401 also ends a session held before.
        token_.reset();
        try {
            persist_if_auto();
        } catch (const QuaystoneClientError&) {
            // The authentication failure is what the caller must see.
        }
        throw QuaystoneAuthenticationError(message, status_code, business_code, std::move(response_data));
    }
    if (status_code == 403 || business_code == 403)
        throw QuaystoneForbiddenError(message, status_code, business_code, std::move(response_data));
    if (status_code == 400 || status_code == 404 || status_code == 422)
        throw QuaystoneValidationError(message, status_code, business_code, std::move(response_data));
    if (status_code == 429)
        throw QuaystoneRateLimitError(message, status_code, business_code, std::move(response_data));
    if (status_code >= 500)
        throw QuaystoneServerError(message, status_code, business_code, std::move(response_data));
    // Takes what is left, for instance HTTP 200 with business code 500.
    throw QuaystoneClientError(message, status_code, business_code, std::move(response_data));
}

ordered_json QuaystoneClient::login(const QString& phone, const QString& password, const QString& device_id) {
    const QString given_device = trim_text(device_id);
    // The new id is kept and saved before the request, so it stays even if the login then fails.
    // Comparing first avoids a needless write.
    if (!given_device.isEmpty() && given_device != device_id_) {
        device_id_ = given_device;
        persist_if_auto();
    }
    // The phone is trimmed but the password is sent exactly as given, since spaces may belong to
    // it.
    const ordered_json body{{"phone", trim_text(phone).toStdString()},
                            {"password", password.toStdString()},
                            {"device_id", device_id_.toStdString()}};
    ordered_json envelope = _request("POST", QStringLiteral("/client/login"), body, /*require_auth=*/false);
    // A numeric api_token is accepted in its text form; a missing or null one becomes "" and
    // raises the error below, which leaves any earlier token in place.
    const QString token = trim_text(text_of(member(member(envelope, "data"), "api_token")));
    if (token.isEmpty())
        throw QuaystoneServerError(QStringLiteral("登录响应缺少 token"), std::nullopt, std::nullopt, envelope);
    // If the state file cannot be written, this throws although the service accepted the login;
    // the token is then already set in memory.
    set_token(token);
    return envelope;
}

ordered_json QuaystoneClient::logout() {
    ordered_json envelope = _request("POST", QStringLiteral("/client/logout"));
    // Reached only after the service confirmed the logout. A network failure keeps the token so
    // the call can be repeated, while a 401 has already dropped it in _raise_by_status.
    set_token(std::nullopt);
    return envelope;
}

ordered_json QuaystoneClient::heartbeat() { return _request("POST", QStringLiteral("/client/heartbeat")); }

ordered_json QuaystoneClient::get_me() { return _request("GET", QStringLiteral("/client/me")); }

ordered_json QuaystoneClient::get_reply_rules() {
    const ordered_json envelope = _request("GET", QStringLiteral("/client/reply-rules"));
    ordered_json data = member(envelope, "data");
    // An empty list is a valid answer; missing or null data is an error.
    if (!data.is_array())
        throw QuaystoneServerError(QStringLiteral("回复规则响应格式不合法"), std::nullopt, std::nullopt, envelope);
    return data;
}

ordered_json QuaystoneClient::chat(const QString& wxid, const QString& message,
                                   const std::optional<QString>& nickname) {
    const QString clean_wxid = trim_text(wxid);
    const QString clean_message = trim_text(message);
    if (clean_wxid.isEmpty()) throw QuaystoneValidationError(QStringLiteral("chat 请求缺少 wxid"));
    if (clean_message.isEmpty()) throw QuaystoneValidationError(QStringLiteral("chat 请求缺少 message"));
    const ordered_json body{{"wxid", clean_wxid.toStdString()},
                            {"message", clean_message.toStdString()},
                            {"nickname", trim_text(nickname.value_or(QString())).toStdString()}};
    const ordered_json envelope = _request("POST", QStringLiteral("/client/chat"), body);
    ordered_json data = member(envelope, "data");
    if (!data.is_object())
        throw QuaystoneServerError(QStringLiteral("聊天接口响应格式不合法"), std::nullopt, std::nullopt, envelope);
    // Only text is ever sent to a customer: a list, a number or an object is no reply.
    const ordered_json reply = member(data, "reply");
    if (!reply.is_string() || trim_text(text_of(reply)).isEmpty())
        throw QuaystoneServerError(QStringLiteral("聊天接口未返回 reply"), std::nullopt, std::nullopt, envelope);
    return data;
}

// Accepts two shapes of data and brings them to one result: an object holding a single "model", or
// a list of models from which the active one is picked. Anything else, including null, throws.
AiModelsResult QuaystoneClient::get_ai_models() {
    const ordered_json envelope = _request("GET", QStringLiteral("/client/ai-models"));
    const ordered_json data = member(envelope, "data");
    AiModelsResult result;
    result.message = member(envelope, "message");
    result.code = member(envelope, "code");
    if (data.is_object()) {
        const ordered_json model = member(data, "model");
        if (!model.is_object())
            throw QuaystoneServerError(QStringLiteral("AI 模型响应格式不合法"), std::nullopt, std::nullopt, envelope);
        result.model = model;
        // Wrapped in a list of one, so callers can go through models the same way for both shapes.
        result.models = ordered_json::array({model});
        result.active_model_id = member(model, "id");
        return result;
    }
    if (data.is_array()) {
        result.active_model_id = member(envelope, "active_model_id");
        for (const auto& item : data) {
            // The null test is needed because an item without an id also yields null and would
            // otherwise match an absent active_model_id. Types count: the id 3 does not match "3".
            if (item.is_object() && !result.active_model_id.is_null() &&
                member(item, "id") == result.active_model_id) {
                result.model = item;
                break;
            }
        }
        // Second choice when no id matched: the first item whose is_active is exactly true, so 1
        // does not count. active_model_id stays as the service sent it, and model stays null if no
        // item qualifies, which is not an error.
        if (result.model.is_null()) {
            for (const auto& item : data) {
                const ordered_json active = member(item, "is_active");
                if (item.is_object() && active.is_boolean() && active.get<bool>()) {
                    result.model = item;
                    break;
                }
            }
        }
        result.models = data;
        return result;
    }
    throw QuaystoneServerError(QStringLiteral("AI 模型响应格式不合法"), std::nullopt, std::nullopt, envelope);
}

}  // namespace quaystone
