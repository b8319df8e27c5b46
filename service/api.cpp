/*
 * Serves the staff client's HTTP routes: login and logout, heartbeat, profile, reply rules, chat
 * answers and the model list. mount() registers Impl's handlers on an httplib server. Login trades
 * a phone and password for a token and stores the token's hash as a session; the other routes go
 * through authenticate(), which turns the token back into a session and a staff record. Handlers
 * share one Store, the settings with their clock, and the limiters. A helper that refuses a
 * request has already written the answer, so its caller must return at once.
 */
#include "api.h"

#include "common/json_nesting.h"
#include "crypto.h"
#include "guarded_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace quaystone::service {

using ordered_json = nlohmann::ordered_json;

namespace {

const char* const STAFF_TOKEN_HEADER = "X-Staff-Token";
const char* const DEVICE_ID_HEADER = "X-Device-Id";

// Strips ASCII whitespace at both ends; text made only of whitespace gives "". For "  ab " the
// first kept index is 2 and the last 3, so 3 - 2 + 1 = 2 characters are copied.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Writes the JSON envelope. Without data the "data" key is still present, as null. The keys of
// extra land beside "code" and "data" at the top level, not inside data, and one with the same
// name would replace it.
void reply(httplib::Response& res, int status, const std::string& message,
           ordered_json data = nullptr, ordered_json extra = ordered_json::object()) {
    ordered_json body = ordered_json::object();
    body["code"] = status;
    body["message"] = message;
    body["data"] = std::move(data);
    for (auto& [key, value] : extra.items()) body[key] = value;
    res.status = status;
    // With the replace handler, a string that is not valid UTF-8 is sent with replacement
    // characters; the default handler would throw here instead.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// Largest request body accepted, after any transfer coding is undone.
constexpr std::size_t MAX_BODY_BYTES = 64 * 1024;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which bytes
// from 0x80 up can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool is_chunked(const httplib::Request& req) {
    // A substring search, so a list of codings such as "gzip, chunked" counts as chunked too.
    return lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

// A request without Content-Length and without chunked framing carries no body.
bool has_body(const httplib::Request& req) {
    return is_chunked(req) || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// Reads the request's body, refusing more than MAX_BODY_BYTES however it is framed; false after
// answering 400 or 413 (the connection then closes, the rest of the body unread).
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res,
               std::string& body) {
    // A request without a body succeeds and leaves body untouched, so the callers' empty string
    // stays empty.
    if (!has_body(req)) return true;
    auto refuse = [&](int status, const char* message) {
        reply(res, status, message);
        close_connection_after_response();
        return false;
    };
    if (!is_chunked(req)) {
        const std::string length = req.get_header_value("Content-Length");
        // At most 12 digits, so std::stoull below can neither throw nor overflow: 999999999999
        // fits easily in 64 bits. Signs, spaces and an empty value are refused here as well.
        if (length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos)
            return refuse(400, "请求体长度不合法");
        // A declared length over the cap is refused before any of the body is read. A chunked body
        // declares no length, so only the count in the callback below bounds it.
        if (std::stoull(length) > MAX_BODY_BYTES) return refuse(413, "请求体过大");
    }
    bool too_large = false;
    const bool complete = reader([&](const char* data, size_t size) {
        // Checked before appending, so body never grows past the cap: with 60000 bytes held, a
        // piece of 6000 would make 66000 > 65536, and reading stops without it.
        if (body.size() + size > MAX_BODY_BYTES) {
            too_large = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    // Must be tested before complete: stopping the callback also makes the reader report failure,
    // and an oversized body would then be answered 400 instead of 413.
    if (too_large) return refuse(413, "请求体过大");
    if (!complete) return refuse(400, "请求体不完整");
    return true;
}

// Text safe for one log line: control characters (C0, DEL, C1), backslashes and bytes that are
// not UTF-8 are written as \xNN, so a request cannot forge lines or send terminal escapes.
std::string printable(const std::string& text) {
    std::string out;
    auto escape = [&](unsigned char c) {
        // Room for the four characters of an escape such as \x1b and the terminating zero.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // The backslash is escaped as well, so a request that literally contains \x0a is
            // logged as \x5cx0a and can't be mistaken for an escaped newline.
            if (c < 0x20 || c == 0x7f || c == '\\') escape(c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One UTF-8 sequence: its length from the lead byte, its continuation bytes checked.
        const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // A length of 0 marks a byte that can't start a sequence: a stray continuation byte, 0xC0,
        // 0xC1, or 0xF5 and above. The bounds test comes first, so the checks below never index
        // past the end of a cut-off sequence.
        bool valid = len > 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // U+0080..U+009F are C1 controls (0xC2 0x80..0x9F).
        if (valid && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) valid = false;
        // Only the lead byte is escaped and skipped; the bytes after it are judged afresh. 0xC3
        // followed by "A" gives \xc3A, and the C1 control 0xC2 0x85 gives \xc2\x85.
        if (!valid) {
            escape(c);
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

// The request body as a JSON object, or nullopt after answering 400.
std::optional<ordered_json> body_object(const std::string& text, httplib::Response& res) {
    // Nesting is bounded before parsing: copying a value recurses once per level.
    if (!tallowmere::json_nesting_within(text)) {
        reply(res, 400, "请求体不是合法的 JSON 对象");
        return std::nullopt;
    }
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // tests, instead of a throw that would end as a 500.
    ordered_json body = ordered_json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply(res, 400, "请求体不是合法的 JSON 对象");
        return std::nullopt;
    }
    return body;
}

// A text field, trimmed; other types count as missing.
std::string text_field(const ordered_json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

// Wall-clock seconds since the epoch, with a fraction; the clock used when the settings bring
// none.
double system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The state behind Api and the route handlers. It holds the Store by reference, so the Store must
// outlive it.
struct Api::Impl {
    Store& store;
    // Must stay declared before the two limiters: members are initialised in declaration order,
    // and the limiters read their rates from settings, the parameter st having been moved from by
    // then.
    ApiSettings settings;
    RateLimiter session_limiter;
    RateLimiter login_limiter;
    LoginBackoff login_backoff;

    Impl(Store& s, ApiSettings st)
        : store(s),
          settings(std::move(st)),
          session_limiter(settings.requests_per_minute),
          login_limiter(settings.logins_per_minute) {
        // Handlers call settings.now() without testing it, so an empty clock is filled in here.
        if (!settings.now) settings.now = system_now;
    }

    // What authenticate() found out about a request: the staff record, the session with last_seen
    // already set to this request's time, and the token's hash, which is the key of the session in
    // the store.
    struct Caller {
        Staff staff;
        Session session;
        std::string token_hash;
    };

    // The staff member behind the request's token, or nullopt after answering 401/403/429.
    std::optional<Caller> authenticate(const httplib::Request& req, httplib::Response& res) {
        const std::string token = trim(req.get_header_value(STAFF_TOKEN_HEADER));
        if (token.empty()) {
            reply(res, 401, "未登录，缺少 staff token");
            return std::nullopt;
        }
        const double now = settings.now();
        Caller caller;
        // Sessions are stored and looked up by the hash of the token, the same one login()
        // computes; the token itself is not handed to the store.
        caller.token_hash = sha256_hex(token);
        std::optional<Session> session = store.find_session(caller.token_hash);
        if (!session) {
            reply(res, 401, "登录已失效，请重新登录");
            return std::nullopt;
        }
        // The limit itself is still accepted: with a limit of 600 s, a session idle for exactly
        // 600 s passes and one idle for 601 s is removed.
        if (now - session->last_seen > settings.token_idle_seconds) {
            try {
                store.delete_session(caller.token_hash);
            } catch (const StoreError& e) {
                // A failed removal changes nothing for the caller: last_seen stays old, so the
                // token is refused as idle the next time too.
                std::fprintf(stderr, "quaystone-server: expired session not removed: %s\n", e.what());
            }
            reply(res, 401, "登录已超时，请重新登录");
            return std::nullopt;
        }
        // A token is bound to the computer that logged in with it.
        if (trim(req.get_header_value(DEVICE_ID_HEADER)) != session->device_id) {
            reply(res, 403, "设备与登录时不一致，请重新登录");
            return std::nullopt;
        }
        std::optional<Staff> staff = store.find_staff(session->staff_id);
        // The staff record is looked up on each request, so disabling an account stops its open
        // sessions at their next request, without deleting them.
        if (!staff || !staff->enabled) {
            reply(res, 403, "账号已停用");
            return std::nullopt;
        }
        // Counted per token and only after the checks above, so requests with unknown or expired
        // tokens use up no allowance here. A request refused at this point does not reach
        // touch_session, so it does not extend the session.
        if (!session_limiter.allow(caller.token_hash, now)) {
            reply(res, 429, "请求过于频繁，请稍后再试");
            return std::nullopt;
        }
        // Reads go on when the disk is full: only the session's idle clock misses a beat.
        try {
            store.touch_session(caller.token_hash, now);
        } catch (const StoreError& e) {
            std::fprintf(stderr, "quaystone-server: last_seen not saved: %s\n", e.what());
        }
        // The copy read earlier holds the previous time; heartbeat() reports this updated value as
        // the server time.
        session->last_seen = now;
        caller.staff = std::move(*staff);
        caller.session = std::move(*session);
        return caller;
    }

    static ordered_json staff_json(const Staff& s) {
        return ordered_json{{"id", s.id}, {"name", s.name}, {"phone", s.phone}};
    }

    // A route that needs a session: authenticated from its headers before any of its body is read.
    std::optional<Caller> authenticate_before_body(const httplib::Request& req, httplib::Response& res) {
        auto caller = authenticate(req, res);
        // On a kept-alive connection the unread body would be taken for the start of the next
        // request, so the connection closes instead. Without a body it can stay open.
        if (!caller && has_body(req)) close_connection_after_response();
        return caller;
    }

    // Checks run from cheap to costly: the limit per address before the body is read, then the
    // fields, then the wait after failed attempts, and only then the staff lookup and the password
    // check.
    void login(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        if (!login_limiter.allow(req.remote_addr, settings.now())) {
            reply(res, 429, "登录尝试过于频繁，请稍后再试");
            if (has_body(req)) close_connection_after_response();
            return;
        }
        std::string text;
        if (!read_body(req, reader, res, text)) return;
        auto body = body_object(text, res);
        if (!body) return;
        const std::string phone = text_field(*body, "phone");
        auto pw = body->find("password");
        // Unlike the phone, the password is not trimmed, since spaces may belong to it. A value
        // that is not a string counts as empty.
        const std::string password = pw != body->end() && pw->is_string() ? pw->get<std::string>() : "";
        if (phone.empty() || password.empty()) {
            reply(res, 422, "手机号和密码不能为空");
            return;
        }
        // The device_id in the body wins over the header. The session is bound to it, so later
        // requests must send the same value in the X-Device-Id header.
        std::string device_id = text_field(*body, "device_id");
        if (device_id.empty()) device_id = trim(req.get_header_value(DEVICE_ID_HEADER));
        if (device_id.empty()) {
            reply(res, 422, "缺少设备标识 device_id");
            return;
        }
        // The wait is asked for by phone and address together, while failed() below records by
        // phone alone.
        const double wait = login_backoff.wait_for(phone, req.remote_addr, settings.now());
        if (wait > 0) {
            // Rounded up, so a client that waits the stated time does not come back too early:
            // 12.2 s is announced as 13. The Retry-After header carries the same number.
            reply(res, 429, "该账号登录失败次数过多，请 " + std::to_string(static_cast<long long>(std::ceil(wait))) +
                                " 秒后再试");
            res.set_header("Retry-After", std::to_string(static_cast<long long>(std::ceil(wait))));
            return;
        }
        std::optional<Staff> staff = store.find_staff_by_phone(phone);
        // Also called when no staff has this phone, with a null hash; an unknown phone and a wrong
        // password get the same answer.
        if (!verify_password(staff ? &staff->password_hash : nullptr, password)) {
            login_backoff.failed(phone, settings.now());
            reply(res, 401, "手机号或密码错误");
            return;
        }
        // A correct password counts as a success even if the account turns out to be disabled,
        // which is told only to someone who knows the password.
        login_backoff.succeeded(phone, req.remote_addr);
        if (!staff->enabled) {
            reply(res, 403, "账号已停用");
            return;
        }
        const std::string token = new_session_token();
        // Only the hash is stored, so this answer is the one place where the client can get the
        // token.
        store.create_session(sha256_hex(token), staff->id, device_id, settings.now());
        ordered_json user = staff_json(*staff);
        user["package"] = staff->package;
        reply(res, 200, "登录成功",
              ordered_json{{"api_token", token},
                           {"device_id", device_id},
                           {"staff", staff_json(*staff)},
                           {"user_info", user}});
    }

    void logout(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        auto caller = authenticate_before_body(req, res);
        if (!caller) return;
        std::string ignored;
        // The content is not used, but it has to be read off the connection before the next
        // request can follow. If it is refused, the session stays.
        if (!read_body(req, reader, res, ignored)) return;
        store.delete_session(caller->token_hash);
        reply(res, 200, "已退出登录", ordered_json::object());
    }

    void heartbeat(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        auto caller = authenticate_before_body(req, res);
        if (!caller) return;
        std::string ignored;
        if (!read_body(req, reader, res, ignored)) return;
        // authenticate() has already set last_seen to the current time, so the call itself keeps
        // the session alive and server_time is now, not the previous visit.
        reply(res, 200, "ok",
              ordered_json{{"server_time", caller->session.last_seen},
                           {"idle_timeout_s", settings.token_idle_seconds}});
    }

    void me(const httplib::Request& req, httplib::Response& res) {
        auto caller = authenticate(req, res);
        if (!caller) return;
        const Staff& s = caller->staff;
        reply(res, 200, "ok",
              ordered_json{{"id", s.id},
                           {"name", s.name},
                           {"staff_name", s.name},
                           {"nickname", s.name},
                           {"phone", s.phone},
                           {"package", s.package},
                           {"device_id", caller->session.device_id},
                           {"login_at", caller->session.created_at}});
    }

    void reply_rules(const httplib::Request& req, httplib::Response& res) {
        auto caller = authenticate(req, res);
        if (!caller) return;
        ordered_json list = ordered_json::array();
        for (const Rule& r : store.rules_for(caller->staff.id))
            list.push_back(ordered_json{{"keyword", r.keyword}, {"reply", r.reply}});
        reply(res, 200, "ok", std::move(list));
    }

    // Answers a message with the first of the staff member's rules whose keyword occurs in it, or
    // else with the default reply, and stores the exchange.
    void chat(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        auto caller = authenticate_before_body(req, res);
        if (!caller) return;
        std::string text;
        if (!read_body(req, reader, res, text)) return;
        auto body = body_object(text, res);
        if (!body) return;
        ChatRecord record;
        record.staff_id = caller->staff.id;
        record.wxid = text_field(*body, "wxid");
        record.message = text_field(*body, "message");
        record.nickname = text_field(*body, "nickname");
        // Fields are trimmed and other types read as "", so a wxid of spaces or a number is
        // refused as missing.
        if (record.wxid.empty()) {
            reply(res, 422, "chat 请求缺少 wxid");
            return;
        }
        if (record.message.empty()) {
            reply(res, 422, "chat 请求缺少 message");
            return;
        }
        record.reply = settings.default_reply;
        record.reply_source = "default";
        for (const Rule& r : store.rules_for(caller->staff.id)) {
            // An empty keyword is skipped because find("") matches at position 0 of any message
            // and would hide the rules after it. Matching is by bytes, so case counts. The first
            // match in the store's order wins.
            if (!r.keyword.empty() && record.message.find(r.keyword) != std::string::npos) {
                record.reply = r.reply;
                record.reply_source = "rule";
                break;
            }
        }
        record.created_at = settings.now();
        // Stored before answering, since the answer carries the record's id.
        const std::int64_t record_id = store.add_chat(record);
        reply(res, 200, "ok",
              ordered_json{{"reply", record.reply},
                           {"reply_source", record.reply_source},
                           {"record_id", record_id},
                           {"wxid", record.wxid}});
    }

    void ai_models(const httplib::Request& req, httplib::Response& res) {
        auto caller = authenticate(req, res);
        if (!caller) return;
        ordered_json list = ordered_json::array();
        ordered_json active_id = nullptr;
        for (const AiModel& m : store.list_models()) {
            // If several models are marked active, the first one listed is reported; if none is,
            // active_model_id stays null.
            if (m.is_active && active_id.is_null()) active_id = m.id;
            list.push_back(ordered_json{
                {"id", m.id}, {"name", m.name}, {"provider", m.provider}, {"is_active", m.is_active}});
        }
        reply(res, 200, "ok", std::move(list), ordered_json{{"active_model_id", active_id}});
    }
};

Api::Api(Store& store, ApiSettings settings)
    : impl_(std::make_unique<Impl>(store, std::move(settings))) {}

Api::~Api() = default;

// The handlers keep a plain pointer to Impl, so this Api must outlive the server's use of them.
void Api::mount(httplib::Server& server) {
    Impl* impl = impl_.get();
    using Method = void (Impl::*)(const httplib::Request&, httplib::Response&);
    using BodyMethod = void (Impl::*)(const httplib::Request&, httplib::Response&, const httplib::ContentReader&);
    auto bind = [impl](Method m) {
        return [impl, m](const httplib::Request& req, httplib::Response& res) { (impl->*m)(req, res); };
    };
    // POST routes read their bodies themselves, bounded, and only once the caller may send one.
    auto bind_body = [impl](BodyMethod m) {
        return httplib::Server::HandlerWithContentReader(
            [impl, m](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                (impl->*m)(req, res, reader);
            });
    };
    server.Post("/client/login", bind_body(&Impl::login));
    server.Post("/client/logout", bind_body(&Impl::logout));
    server.Post("/client/heartbeat", bind_body(&Impl::heartbeat));
    server.Get("/client/me", bind(&Impl::me));
    server.Get("/client/reply-rules", bind(&Impl::reply_rules));
    server.Post("/client/chat", bind_body(&Impl::chat));
    server.Get("/client/ai-models", bind(&Impl::ai_models));

    // Compressed request bodies are refused before anything is read: no client of this service
    // sends them, and their decoded size is not known in advance.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // Trimmed and lowercased first, so " Identity " passes like a missing header, while "gzip"
        // gets 415.
        const std::string coding = lower(trim(req.get_header_value("Content-Encoding")));
        if (coding.empty() || coding == "identity") return httplib::Server::HandlerResponse::Unhandled;
        reply(res, 415, "不支持压缩的请求体");
        if (has_body(req)) close_connection_after_response();
        return httplib::Server::HandlerResponse::Handled;
    });

    // Answers the router or the transport produced without a body get an envelope too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
        // Handlers' own errors already carry an envelope, and their messages must not be
        // overwritten here.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // reply() sets the status again, so the one already chosen is passed back in to stay
        // unchanged.
        const int status = res.status;
        reply(res, status, status == 404 ? "接口不存在" : "请求无法处理");
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown";
            try {
                // Rethrowing is the way to get at the text of the exception. A null pointer must
                // not be rethrown, and what then stays "unknown", as it does for a type not
                // derived from std::exception.
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "quaystone-server: %s %s failed: %s\n", printable(req.method).c_str(),
                         printable(req.path).c_str(), printable(what).c_str());
            // The details go to the log only; the client gets a fixed message.
            reply(res, 500, "服务内部错误");
        });
    if (impl->settings.log_requests) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const std::time_t t = std::time(nullptr);
            char stamp[32];
            std::tm local{};
            // The reentrant form fills a local struct, as httplib serves requests on several
            // threads and std::localtime shares one buffer.
            localtime_r(&t, &local);
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
            std::fprintf(stderr, "%s %s %s %s %d\n", stamp, printable(req.remote_addr).c_str(),
                         printable(req.method).c_str(), printable(req.path).c_str(), res.status);
        });
    }
}

}  // namespace quaystone::service
