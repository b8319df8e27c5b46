// The client against a scripted loopback server: request shapes, answer parsing and the mapping of
// failures to error kinds.
#include "client_api/client.h"
#include "client_api/http_transport.h"
#include "common/clock.h"
#include "client_test_support.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <typeindex>

using namespace quaystone;

namespace {

// Drives QuaystoneClient over real loopback sockets and checks what it sends, returns, throws and
// saves. Most tests use a fixture with a scripted server, a base URL override and a temporary
// state file: they register an answer for a method and path, make the call, then look at the
// result, the recorded requests or the saved token. The transport tests use a socket that accepts
// no connection, or unusable addresses, to provoke failures without any HTTP answer. The last test
// raises the interrupt flag from a second thread while a request waits.
const QString TOKEN = QStringLiteral("tok-0123456789abcdef");

std::string gzip_bytes(const QByteArray& plain) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Members are built in declaration order, and url reads the server's address in its initializer,
// so server has to stay declared before it. GoogleTest builds a new fixture for each test, so
// answers, recorded requests and saved state do not carry over.
class ClientProtocol : public ::testing::Test {
protected:
    ScriptedServer server;
    BaseUrlOverride url{server.base_url()};
    TempStateFile state;

    // The default gives a client that is already logged in; std::nullopt gives one without a
    // token. The base URL argument is empty because the override supplies the address. Clients
    // made within one test share a state file, so a later one overwrites what an earlier one
    // saved.
    QuaystoneClient make_client(const std::optional<QString>& token = TOKEN) {
        return QuaystoneClient(QString(), QStringLiteral("device-0001"), token, 5.0, state.path());
    }
};

// One row of the failure table: the first fields describe the scripted answer, the rest the
// expected error. kind is the exact exception class, business_code is empty when the answer holds
// no numeric code, and logs_out tells whether the failure also drops the token.
struct FailureCase {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::type_index kind;
    QString message;
    std::optional<long long> business_code;
    bool logs_out;
};

TEST_F(ClientProtocol, FailuresMapToErrorKindsAsTheTableSays) {
    const std::vector<FailureCase> cases = {
        {"200 with code 401", 200, R"({"code": 401, "message": "x"})", "application/json",
         typeid(QuaystoneAuthenticationError), QStringLiteral("x"), 401, true},
        {"500 with code 401", 500, R"({"code": 401, "message": "会话过期"})", "application/json",
         typeid(QuaystoneAuthenticationError), QStringLiteral("会话过期"), 401, true},
        {"404 plain text", 404, "Not Found here", "text/plain", typeid(QuaystoneValidationError),
         QStringLiteral("HTTP 404: Not Found here"), std::nullopt, false},
        {"502 empty", 502, "", "text/plain", typeid(QuaystoneServerError),
         QStringLiteral("HTTP 502: 请求失败"), std::nullopt, false},
        {"500 JSON", 500, R"({"code": 500, "message": "服务内部错误"})", "application/json",
         typeid(QuaystoneServerError), QStringLiteral("服务内部错误"), 500, false},
        {"500 plain text", 500, "Internal Server Error", "text/plain", typeid(QuaystoneServerError),
         QStringLiteral("HTTP 500: Internal Server Error"), std::nullopt, false},
        {"418 JSON without message", 418, R"({"code": 7})", "application/json",
         typeid(QuaystoneClientError), QStringLiteral("HTTP 418"), 7, false},
        {"200 with code 0", 200, R"({"code": 0})", "application/json", typeid(QuaystoneClientError),
         QStringLiteral("请求失败: HTTP 200"), 0, false},
        {"code 200 as a string", 200, R"({"code": "200", "message": "字符串"})", "application/json",
         typeid(QuaystoneClientError), QStringLiteral("字符串"), std::nullopt, false},
        {"200 with code 500 keeps the base class", 200, R"({"code": 500, "message": "忙"})",
         "application/json", typeid(QuaystoneClientError), QStringLiteral("忙"), 500, false},
        {"403", 403, R"({"code": 403, "message": "停用"})", "application/json",
         typeid(QuaystoneForbiddenError), QStringLiteral("停用"), 403, false},
        {"200 with code 403", 200, R"({"code": 403, "message": "无权"})", "application/json",
         typeid(QuaystoneForbiddenError), QStringLiteral("无权"), 403, false},
        {"422 JSON list", 422, "[1, 2]", "application/json", typeid(QuaystoneValidationError),
         QStringLiteral("HTTP 422: 响应格式不合法"), std::nullopt, false},
        {"400", 400, R"({"code": 400, "message": "坏请求"})", "application/json",
         typeid(QuaystoneValidationError), QStringLiteral("坏请求"), 400, false},
        {"429", 429, R"({"code": 429, "message": "慢点"})", "application/json",
         typeid(QuaystoneRateLimitError), QStringLiteral("慢点"), 429, false},
        {"200 not JSON", 200, "<html>", "text/html", typeid(QuaystoneServerError),
         QStringLiteral("服务端返回了非 JSON 数据"), std::nullopt, false},
        {"200 invalid UTF-8", 200, "{\"code\": 200, \"message\": \"\xff\"}", "application/json",
         typeid(QuaystoneServerError), QStringLiteral("服务端返回了非 JSON 数据"), std::nullopt, false},
        {"200 JSON list", 200, "[1]", "application/json", typeid(QuaystoneServerError),
         QStringLiteral("服务端响应格式不合法"), std::nullopt, false},
        {"302 redirect is not followed", 302, "", "text/plain", typeid(QuaystoneServerError),
         QStringLiteral("服务端返回了重定向（HTTP 302），请检查服务地址"), std::nullopt, false},
        {"301 with a success body is no success", 301, R"({"code": 200, "message": "ok", "data": {}})",
         "application/json", typeid(QuaystoneServerError),
         QStringLiteral("服务端返回了重定向（HTTP 301），请检查服务地址"), std::nullopt, false},
        {"200 nested deeper than the limit", 200,
         R"({"code": 200, "a": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "application/json", typeid(QuaystoneServerError), QStringLiteral("服务端返回了非 JSON 数据"),
         std::nullopt, false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("GET", "/client/me", {c.status, c.body, c.content_type});
        QuaystoneClient client = make_client();
        try {
            client.get_me();
            ADD_FAILURE() << "no error raised";
        } catch (const QuaystoneClientError& e) {
            EXPECT_EQ(std::type_index(typeid(e)), c.kind);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status_code(), std::optional<int>(c.status));
            EXPECT_EQ(e.business_code(), c.business_code);
            EXPECT_TRUE(e.response_data().has_value());
        }
        EXPECT_EQ(client.is_authenticated(), !c.logs_out);
        EXPECT_EQ(state.json().at("token").is_null(), c.logs_out);
    }
}

TEST_F(ClientProtocol, RequestsCarryHeadersAndBodiesInTheServiceFormat) {
    server.answer("POST", "/client/login",
                  {200, R"({"code": 200, "message": "ok", "data": {"api_token": "  tok-new-000000001  "}})"});
    server.answer("POST", "/client/chat",
                  {200, R"({"code": 200, "data": {"reply": "好的", "reply_source": "rule", "record_id": 9}})"});
    server.answer("POST", "/client/heartbeat", {200, R"({"code": 200.0, "message": "ok"})"});
    QuaystoneClient client = make_client(std::nullopt);

    client.login(QStringLiteral(" 13800000000 "), QStringLiteral(" pass word "));
    EXPECT_EQ(client.token(), QStringLiteral("tok-new-000000001"));
    const ordered_json data = client.chat(QStringLiteral(" wxid_a "), QStringLiteral(" 你好 \"世界\" "));
    EXPECT_EQ(data.at("record_id"), 9);
    client.heartbeat();

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body,
              R"({"phone": "13800000000", "password": " pass word ", "device_id": "device-0001"})");
    EXPECT_EQ(seen[0].header("X-Device-Id"), "device-0001");
    EXPECT_EQ(seen[0].header("X-Staff-Token"), "<absent>");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"wxid": "wxid_a", "message": "你好 \"世界\"", "nickname": ""})");
    EXPECT_EQ(seen[1].header("X-Staff-Token"), "tok-new-000000001");
    EXPECT_EQ(seen[1].header("X-Device-Id"), "device-0001");
    EXPECT_EQ(seen[2].body, "");
    EXPECT_EQ(seen[2].header("Content-Length"), "0");
    // A body goes with "Expect: 100-continue" (the server's interim answer spares it the wait for
    // a delayed acknowledgement); a request without a body has nothing to wait for.
    EXPECT_EQ(seen[1].header("Expect"), "100-continue");
    EXPECT_EQ(seen[2].header("Expect"), "<absent>");
}

TEST(ClientNetwork, AServerRefusingTheExpectationGetsThePlainRequest) {
    TempStateFile state;
    httplib::Server server;
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;  // Expect header, body
    // A final 417 answer (not an interim one), given before the body is read.
    server.set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& res) {
        res.status = 417;
        res.set_header("Connection", "close");
        return 0;
    });
    server.Post("/client/chat", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        seen.emplace_back(req.has_header("Expect") ? req.get_header_value("Expect") : "<absent>", req.body);
        res.set_content(R"({"code": 200, "data": {"reply": "好的"}})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        BaseUrlOverride url(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QuaystoneClient client(QString(), QStringLiteral("dev"), TOKEN, 5.0, state.path());
        for (int i = 0; i < 2; ++i) {
            try {
                EXPECT_EQ(client.chat(QStringLiteral("w"), QStringLiteral("hi")).at("reply"), "好的");
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    clear_client_connections();
    server.stop();
    thread.join();
    // The refused request never reached the handler; both chats arrived whole, without the header.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [expect, body] : seen) {
        EXPECT_EQ(expect, "<absent>");
        EXPECT_EQ(body, R"({"wxid": "w", "message": "hi", "nickname": ""})");
    }
}

TEST_F(ClientProtocol, ChatChecksArgumentsBeforeSendingAndTheAnswerAfter) {
    QuaystoneClient client = make_client();
    const std::vector<std::pair<QString, QString>> bad = {{QStringLiteral("   "), QStringLiteral("hi")},
                                                          {QStringLiteral("w"), QStringLiteral(" \n ")}};
    const QStringList messages = {QStringLiteral("chat 请求缺少 wxid"), QStringLiteral("chat 请求缺少 message")};
    for (int i = 0; i < 2; ++i) {
        try {
            client.chat(bad[i].first, bad[i].second);
            ADD_FAILURE() << "no error";
        } catch (const QuaystoneValidationError& e) {
            EXPECT_EQ(e.message(), messages[i]);
            EXPECT_FALSE(e.status_code().has_value());
        }
    }
    EXPECT_TRUE(server.requests().empty());

    const std::vector<std::pair<std::string, QString>> answers = {
        {R"({"code": 200, "data": ["x"]})", QStringLiteral("聊天接口响应格式不合法")},
        {R"({"code": 200, "data": {"reply": "  "}})", QStringLiteral("聊天接口未返回 reply")},
        {R"({"code": 200, "data": {"reply": [1, 2]}})", QStringLiteral("聊天接口未返回 reply")},
        {R"({"code": 200, "data": {"reply": {"t": "x"}}})", QStringLiteral("聊天接口未返回 reply")},
        {R"({"code": 200, "data": {"reply": 12}})", QStringLiteral("聊天接口未返回 reply")},
    };
    for (const auto& [body, message] : answers) {
        server.answer("POST", "/client/chat", {200, body});
        try {
            client.chat(QStringLiteral("w"), QStringLiteral("hi"));
            ADD_FAILURE() << "no error";
        } catch (const QuaystoneServerError& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
}

TEST_F(ClientProtocol, LoginWithoutTokenAndCallsWithoutLoginFail) {
    // The answer reports success and has a data object, but no api_token in it.
    server.answer("POST", "/client/login", {200, R"({"code": 200, "data": {"staff": {}}})"});
    QuaystoneClient client = make_client(std::nullopt);
    try {
        client.login(QStringLiteral("1"), QStringLiteral("2"));
        ADD_FAILURE() << "no error";
    } catch (const QuaystoneServerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("登录响应缺少 token"));
    }
    try {
        // The failed login left no token behind, so this call is refused inside the client.
        client.heartbeat();
        ADD_FAILURE() << "no error";
    } catch (const QuaystoneAuthenticationError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("未登录，缺少 staff token"));
    }
    // Only the login was received; heartbeat failed without sending anything.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ClientProtocol, ReplyRulesAndAiModelsTakeTheirShapes) {
    QuaystoneClient client = make_client();
    server.answer("GET", "/client/reply-rules", {200, R"({"code": 200, "data": [{"keyword": "价", "reply": "99"}]})"});
    EXPECT_EQ(client.get_reply_rules().size(), 1u);
    // An empty object is not read as an empty rule list: data has to be a list.
    server.answer("GET", "/client/reply-rules", {200, R"({"code": 200, "data": {}})"});
    EXPECT_THROW(client.get_reply_rules(), QuaystoneServerError);

    struct ModelsCase {
        const char* body;
        ordered_json model_id;    // id of the chosen model, null when none
        ordered_json active_id;
        size_t count;
    };
    // The chosen model is found in steps. A single data.model is taken as it is, and its id
    // becomes the active id. In a list, active_model_id decides first, so "b" beats the is_active
    // flag on "a". If it matches no entry, as with "zz", the flagged entry "c" is chosen while the
    // active id still reads "zz". The stray 3 counts towards the size of 3 but cannot be chosen.
    // is_active must be the boolean true, so a 1 selects nothing.
    const std::vector<ModelsCase> cases = {
        {R"({"code": 200, "message": "m", "data": {"model": {"id": "a"}}})", "a", "a", 1},
        {R"({"code": 200, "active_model_id": "b", "data": [{"id": "a", "is_active": true}, {"id": "b"}]})",
         "b", "b", 2},
        {R"({"code": 200, "active_model_id": "zz", "data": [3, {"id": "a"}, {"id": "c", "is_active": true}]})",
         "c", "zz", 3},
        {R"({"code": 200, "data": [{"id": "a", "is_active": 1}]})", nullptr, nullptr, 1},
    };
    for (const ModelsCase& c : cases) {
        SCOPED_TRACE(c.body);
        server.answer("GET", "/client/ai-models", {200, c.body});
        const AiModelsResult r = client.get_ai_models();
        // at() throws on a null value, so a missing model is compared as null instead of being
        // asked for its id.
        EXPECT_EQ(r.model.is_null() ? ordered_json() : r.model.at("id"), c.model_id);
        EXPECT_EQ(r.active_model_id, c.active_id);
        EXPECT_EQ(r.models.size(), c.count);
        EXPECT_EQ(r.code, 200);
    }
    // The first body has a model that is not an object, the second has data that is neither an
    // object nor a list.
    for (const char* bad : {R"({"code": 200, "data": {"model": 1}})", R"({"code": 200, "data": "x"})"}) {
        server.answer("GET", "/client/ai-models", {200, bad});
        try {
            client.get_ai_models();
            ADD_FAILURE() << bad;
        } catch (const QuaystoneServerError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("AI 模型响应格式不合法"));
        }
    }
}

TEST_F(ClientProtocol, LogoutClearsTheSavedToken) {
    server.answer("POST", "/client/logout", {200, R"({"code": 200, "message": "bye"})"});
    QuaystoneClient client = make_client();
    // The constructor has already saved the token, so the null found after logout is the work of
    // logout and not the starting state.
    EXPECT_FALSE(state.json().at("token").is_null());
    client.logout();
    EXPECT_FALSE(client.is_authenticated());
    EXPECT_TRUE(state.json().at("token").is_null());
}

// A listening socket that is never accepted: the connection is made, no answer ever comes.
class SilentListener {
public:
    // Zeroing addr leaves the port at 0, which makes the system pick a free one; getsockname then
    // reads back which it was. The kernel completes incoming connections from the listen backlog
    // by itself, so a client connects and sends without accept ever being called.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        // getsockname reads this as the size of the buffer and writes the used length back, so it
        // has to be set first.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Accepts one connection after another and hands each to `serve` on its own thread.
class RawServer {
public:
    explicit RawServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0 || stop_) {
                    if (client >= 0) ::close(client);
                    return;
                }
                workers_.emplace_back([this, client] {
                    char buf[4096];
                    ::recv(client, buf, sizeof buf, 0);  // the request; its content does not matter
                    serve_(client);
                    ::close(client);
                });
            }
        });
    }
    ~RawServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& w : workers_) w.join();
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::atomic<bool> stop_{false};

private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

bool send_all(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST(ClientNetwork, ATricklingAnswerEndsAtTheRequestDeadline) {
    TempStateFile state;
    std::atomic<bool> done{false};
    RawServer server([&done](int fd) {
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
        // One byte well within the wait for data, for far longer than the request may take.
        for (int i = 0; i < 200 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!send_all(fd, " ")) return;
        }
    });
    BaseUrlOverride url(server.base_url());
    QuaystoneClient client(QString(), QStringLiteral("dev"), TOKEN, 1.0, state.path());
    const auto start = std::chrono::steady_clock::now();
    try {
        client.heartbeat();
        ADD_FAILURE() << "no error";
    } catch (const QuaystoneNetworkError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("请求超时"))) << e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0 * REQUEST_DEADLINE_FACTOR + 3.0);
    done = true;
}

TEST(ClientNetwork, AnAnswerInflatingPastTheCapIsGivenUp) {
    TempStateFile state;
    // 64 MB of spaces inside a JSON string, sent gzip-compressed (about 64 KB on the wire).
    const QByteArray inflated = QByteArray("{\"code\": 200, \"message\": \"") + QByteArray(64 * 1024 * 1024, ' ') + "\"}";
    const std::string gzip = gzip_bytes(inflated);
    RawServer server([&gzip](int fd) {
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                     "Content-Length: " + std::to_string(gzip.size()) + "\r\n\r\n" + gzip);
    });
    BaseUrlOverride url(server.base_url());
    QuaystoneClient client(QString(), QStringLiteral("dev"), TOKEN, 5.0, state.path());
    try {
        client.heartbeat();
        ADD_FAILURE() << "no error";
    } catch (const QuaystoneNetworkError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("响应过大"))) << e.what();
    }
}

TEST(ClientNetwork, TransportFailuresRaiseNetworkErrors) {
    TempStateFile state;
    SilentListener silent;
    struct Case {
        QString base_url;
        QString message_part;
        double timeout;
    };
    const std::vector<Case> cases = {
        {silent.base_url(), QStringLiteral("超时"), 0.4},
        {QStringLiteral("http://127.0.0.1:1"), QStringLiteral("网络异常: "), 2.0},
        {QStringLiteral("http://example.com"), QStringLiteral("明文 HTTP"), 2.0},
        {QStringLiteral("ftp://127.0.0.1"), QStringLiteral("https://"), 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base_url.toStdString());
        // Declared inside the loop and before the client, so that each client takes the address of
        // its own row.
        BaseUrlOverride url(c.base_url);
        QuaystoneClient client(QString(), QStringLiteral("dev"), TOKEN, c.timeout, state.path());
        try {
            client.heartbeat();
            ADD_FAILURE() << "no error";
        } catch (const QuaystoneNetworkError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("网络异常: "))) << e.what();
            EXPECT_TRUE(e.message().contains(c.message_part)) << e.what();
            EXPECT_FALSE(e.status_code().has_value());
        }
        // A transport failure says nothing about whether the token is still valid, so it must not
        // log the client out.
        EXPECT_TRUE(client.is_authenticated());
    }
}

TEST(ClientNetwork, InterruptAbortsAWaitingRequestAndKeepsTheLogin) {
    TempStateFile state;
    SilentListener silent;
    BaseUrlOverride url(silent.base_url());
    // The 30 second timeout is far longer than the raiser's 200 ms, so the interrupt is what ends
    // the call. A timeout would raise a network error instead.
    QuaystoneClient client(QString(), QStringLiteral("dev"), TOKEN, 30.0, state.path());
    // The delay gives the main thread time to enter the request and start waiting for the answer.
    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tallowmere::raise_interrupt_flag();
    });
    EXPECT_THROW(client.chat(QStringLiteral("w"), QStringLiteral("hi")), tallowmere::KeyboardInterrupt);
    // Destroying a thread that is still joinable terminates the process. EXPECT_THROW lets the
    // test go on after a mismatch, so this line is reached either way.
    raiser.join();
    // Raising the exception has to consume the flag, or the next call that looks at it would be
    // interrupted as well.
    EXPECT_FALSE(tallowmere::interrupt_pending());
    EXPECT_TRUE(client.is_authenticated());
}

}  // namespace
