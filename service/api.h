#pragma once
// The service's HTTP JSON API under /client/: login, logout, heartbeat, me, reply-rules, chat and
// ai-models. Every answer is the envelope {"code", "message", "data"}; the HTTP status and the
// code agree (200, 400, 401, 403, 404, 413, 415, 422, 429, 500). POST bodies are read only after
// the caller is known (login excepted), at most 64 KiB, never compressed.
#include "rate_limiter.h"
#include "store.h"

#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace quaystone::service {

struct ApiSettings {
    // A session unused for longer than this answers 401 and is removed.
    double token_idle_seconds = 3600;
    // Requests per minute allowed for one session token (0: no limit).
    double requests_per_minute = 300;
    // Login attempts per minute allowed from one remote address (0: no limit). Each account is
    // also held back after repeated failures (LoginBackoff).
    double logins_per_minute = 20;
    std::string default_reply = "您好，消息已收到，我们会尽快回复您。";
    // One line per request on standard error (method, path, status; never headers or bodies).
    bool log_requests = true;
    // Seconds since the epoch; tests replace it.
    std::function<double()> now;
};

class Api {
public:
    Api(Store& store, ApiSettings settings);
    ~Api();

    // Registers the routes and the error handlers on the server.
    void mount(httplib::Server& server);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quaystone::service
