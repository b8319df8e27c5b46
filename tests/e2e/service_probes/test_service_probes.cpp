// quaystone-server against hostile and unlucky clients on loopback: bodies framed to slip past the
// size limit, bodies sent before the caller is known, slow clients, forged log lines, password
// guessing spread over addresses, and administration input that is blank.
#include "raw_http.h"
#include "server_process.h"

#include <QDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ordered_json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

const QString PHONE = QStringLiteral("13800000000");
const std::string PASSWORD = "门店-pass-2026";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each extra header must bring its own "\r\n", since Content-Length follows directly. The length
// is that of the bytes sent, so for a gzip body it is the packed size.
std::string request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& extra_headers = {}) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The device id is the same one the login requests carry in their X-Device-Id header.
std::string login_body(const std::string& password) {
    return ordered_json{{"phone", PHONE.toStdString()}, {"password", password}, {"device_id", "probe-device-0001"}}.dump();
}

// Frames a body as HTTP chunks: size in hexadecimal, data, and a final chunk of size 0. With
// pieces of 7, a body of 15 bytes becomes chunks of 7, 7 and 1. The piece must not be 0, or the
// loop would never advance.
std::string chunked(const std::string& body, size_t piece) {
    std::string out;
    char size[32];
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // 31 is the largest window, 15, plus 16, which asks zlib for a gzip header and trailer in
    // place of its own format.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have, so a single call with Z_FINISH is
    // enough; the string is cut to the real size afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Gives each test a new database with one staff account. Servers are started by the tests
// themselves, as each needs its own options.
class ServiceProbes : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString db() const { return QDir(dir.path()).filePath(QStringLiteral("service.db")); }

    void SetUp() override {
        // The password goes in through standard input, ended by a newline, and not as an argument.
        ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", PHONE, "--name", QStringLiteral("小王")},
                                     QByteArray::fromStdString(PASSWORD) + "\n").exit_code, 0);
    }

    static int port_of(const ServerProcess& server) {
        return server.base_url().mid(server.base_url().lastIndexOf(QLatin1Char(':')) + 1).toInt();
    }

    // Logs in over a raw connection and returns the token.
    static std::string login(int port) {
        RawConnection c(port);
        c.send_all(request("POST", "/client/login", login_body(PASSWORD), "X-Device-Id: probe-device-0001\r\n"));
        // Parsing without exceptions turns a broken or missing answer into a value that is no
        // object, and so into an empty token for the caller to check.
        const auto answer = ordered_json::parse(body_of(c.read_answer(10)), nullptr, false);
        return answer.is_object() ? answer["data"].value("api_token", "") : "";
    }

    // The size in bytes of the longest stored message: 0 when the table is empty, -1 when the
    // query gave no row.
    long long longest_chat_message() const {
        sqlite3* handle = nullptr;
        sqlite3_open_v2(db().toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        // LENGTH counts characters for text; the cast to BLOB makes it count bytes, which is what
        // the test compares with.
        sqlite3_prepare_v2(handle, "SELECT COALESCE(MAX(LENGTH(CAST(message AS BLOB))), 0) FROM chats", -1, &st, nullptr);
        long long longest = -1;
        if (sqlite3_step(st) == SQLITE_ROW) longest = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(handle);
        return longest;
    }
};

TEST_F(ServiceProbes, BodiesAreBoundedHoweverFramed) {
    ServerProcess server(db(), {"--quiet"});
    const int port = port_of(server);
    const std::string token = login(port);
    ASSERT_FALSE(token.empty());
    const std::string auth = "X-Staff-Token: " + token + "\r\nX-Device-Id: probe-device-0001\r\n";
    // 204800 letters, so the message alone is 200 KB before any JSON is added around it.
    const std::string big_chat =
        ordered_json{{"wxid", "wxid_probe"}, {"message", std::string(200 * 1024, 'a')}}.dump();

    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    // Ends without the blank line, so that the Transfer-Encoding header can still be added.
    const std::string chunk_head = "POST /client/chat HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + auth;
    // A run of one letter packs very small, so its Content-Length would pass a limit that looks
    // only at the announced size. That case expects 415, a refusal of the encoding, where the
    // others expect 413.
    const std::string packed = gzip(big_chat);
    const std::vector<Case> cases = {
        {"chunked 200 KB", chunk_head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big_chat, 8192), 413},
        {"gzip of 200 KB", request("POST", "/client/chat", packed, auth + "Content-Encoding: gzip\r\n"), 415},
        {"length 200 KB", request("POST", "/client/chat", big_chat, auth), 413},
    };
    for (const Case& c : cases) {
        RawConnection conn(port);
        ASSERT_TRUE(conn.connected());
        // The result is not checked: the server may answer and close before it has taken the whole
        // body, and only the answer counts.
        conn.send_all(c.bytes);
        EXPECT_EQ(status_of(conn.read_answer(10)), c.status) << c.what;
    }
    // Small chunked bodies are still read whole.
    const std::string small_chat = ordered_json{{"wxid", "wxid_probe"}, {"message", "价格多少"}}.dump();
    RawConnection conn(port);
    // The JSON is 46 bytes, so pieces of 7 make six full chunks and one of 4. The cut at byte 42
    // falls inside the last Chinese character, which is whole again only if the chunks are joined
    // byte for byte.
    conn.send_all(chunk_head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(small_chat, 7));
    EXPECT_EQ(status_of(conn.read_answer(10)), 200);
    server.stop();
    // Four characters of three bytes each make 12. A larger value would mean that a refused
    // message had been stored, even if only in part.
    EXPECT_EQ(longest_chat_message(), static_cast<long long>(std::string("价格多少").size()));
}

TEST_F(ServiceProbes, BodyIsNotReadBeforeTheCallerIsKnown) {
    ServerProcess server(db(), {"--quiet"});
    const int port = port_of(server);
    // Headers announcing a 300 KB gzip body, and no token: the answer comes without the body.
    for (const char* path : {"/client/logout", "/client/chat", "/client/heartbeat"}) {
        RawConnection conn(port);
        conn.send_all(std::string("POST ") + path +
                      " HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\nContent-Type: application/json\r\n\r\n");
        const auto start = Clock::now();
        const std::string answer = conn.read_answer(5);
        EXPECT_EQ(status_of(answer), 401) << path;
        // A server waiting for the announced body would give no answer in this time, as the body
        // is never sent.
        EXPECT_LT(seconds_since(start), 3.0) << path;
    }
}

TEST_F(ServiceProbes, SlowClientsDoNotStarveOthers) {
    ServerProcess server(db(), {"--quiet", "--request-timeout", "2"});
    const int port = port_of(server);
    // Ten clients from one address that send a header line every half second, forever.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 10; ++i) {
        // The slow clients share an address of their own, so a limit counted per address would not
        // touch the two addresses tried below.
        slow.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send_all("GET /client/me HTTP/1.1\r\n");
    }
    // Atomic, because the test's thread sets it while the sending thread reads it.
    std::atomic<bool> stop{false};
    // Until the join only EXPECT is used: an ASSERT would return early and destroy a thread that
    // is still joinable, which ends the whole program. The vector is not changed while the thread
    // runs, and sending on a connection the server has closed just returns false.
    std::thread drip([&] {
        for (int line = 0; !stop; ++line) {
            for (auto& c : slow) c->send_all("X-Slow-" + std::to_string(line) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Lets the slow requests reach the server before anyone else asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Others are served at once, the same address included once its slow connections are cut.
    for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
        RawConnection legit(port, from);
        legit.send_all("GET /client/me HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto start = Clock::now();
        EXPECT_EQ(status_of(legit.read_answer(5)), 401) << from;
        // At the first try the slow requests have about 1.7 s of their 2 s left, so an answer that
        // had to wait for them to be cut would miss this limit.
        EXPECT_LT(seconds_since(start), 1.5) << from;
    }
    // Every slow connection is closed once its request is overdue.
    for (auto& c : slow) EXPECT_TRUE(c->closed_within(5.0));
    stop = true;
    drip.join();
    RawConnection again(port, "127.0.0.2");
    again.send_all("GET /client/me HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(again.read_answer(5)), 401);
}

TEST_F(ServiceProbes, ClientsBehindOneAddressShareItsSlotsByTheirRequests) {
    ServerProcess server(db(), {"--quiet"});
    const int port = port_of(server);
    const std::string me = "GET /client/me HTTP/1.1\r\nHost: x\r\n\r\n";
    // Twenty consoles behind one NAT address, each keeping its connection open after a request:
    // the idle ones give way, so every newcomer is served (401: no token), none refused.
    std::vector<std::unique_ptr<RawConnection>> consoles;
    for (int i = 0; i < 20; ++i) {
        consoles.push_back(std::make_unique<RawConnection>(port, "127.0.0.4"));
        ASSERT_TRUE(consoles.back()->send_all(me));
        EXPECT_EQ(status_of(consoles.back()->read_answer(5)), 401) << "console " << i;
    }
    int closed = 0;
    for (auto& c : consoles) closed += c->closed_within(0.2);
    EXPECT_GE(closed, 12) << "the idle connections that gave way are closed";

    // Connections in the middle of a request never give way: at the cap, a ninth is refused.
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 8; ++i) {
        busy.push_back(std::make_unique<RawConnection>(port, "127.0.0.5"));
        ASSERT_TRUE(busy.back()->send_all("GET /client/me HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawConnection ninth(port, "127.0.0.5");
    ASSERT_TRUE(ninth.send_all(me));
    EXPECT_EQ(status_of(ninth.read_answer(5)), 503);
    RawConnection elsewhere(port, "127.0.0.6");
    ASSERT_TRUE(elsewhere.send_all(me));
    EXPECT_EQ(status_of(elsewhere.read_answer(5)), 401);
}

TEST_F(ServiceProbes, TheCapPerAddressIsASetting) {
    ServerProcess server(db(), {"--quiet", "--connections-per-address", "2"});
    const int port = port_of(server);
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<RawConnection>(port, "127.0.0.7"));
        ASSERT_TRUE(busy.back()->send_all("GET /client/me HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawConnection third(port, "127.0.0.7");
    ASSERT_TRUE(third.send_all("GET /client/me HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(status_of(third.read_answer(5)), 503);
    // One address may never hold every worker.
    const auto refused = run_server_command({"serve", "--db", db(), "--listen", "127.0.0.1:0",
                                             "--connections-per-address", "32"});
    EXPECT_NE(refused.exit_code, 0);
}

TEST_F(ServiceProbes, RequestLogEscapesControlCharacters) {
    ServerProcess server(db());
    RawConnection conn(port_of(server));
    // %0A is a newline and %1B an escape character. Written out decoded, the path would start a
    // second log line that looks like a successful login.
    conn.send_all("GET /client/x%0A2026-01-01%2000:00:00%20127.0.0.1%20POST%20/client/login%20200%1B[2J HTTP/1.1\r\n"
                  "Host: x\r\n\r\n");
    EXPECT_EQ(status_of(conn.read_answer(5)), 404);
    const QString log = server.stop();
    EXPECT_FALSE(log.contains(QStringLiteral("\n2026-01-01 00:00:00"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0x1B))) << log.toStdString();
    // The newline must show as the four characters \x0a, while decoded spaces stay as they are.
    // The real status, 404, still ends the entry.
    EXPECT_TRUE(log.contains(QStringLiteral("/client/x\\x0a2026-01-01 00:00:00"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\\x1b[2J 404"))) << log.toStdString();
}

TEST_F(ServiceProbes, GuessesSpreadOverAddressesAreHeldBackPerAccount) {
    ServerProcess server(db(), {"--quiet", "--login-rate-limit", "20"});
    const int port = port_of(server);
    // Each attempt uses a new connection from the given address and returns the status; the full
    // answer is handed back only when asked for, to read its headers.
    auto attempt = [&](const char* from, const std::string& password, std::string* answer = nullptr) {
        RawConnection conn(port, from);
        conn.send_all(request("POST", "/client/login", login_body(password), "X-Device-Id: probe-device-0001\r\n"));
        const std::string got = conn.read_answer(10);
        if (answer) *answer = got;
        return status_of(got);
    };
    // The real user has logged in from 127.0.0.1 before.
    ASSERT_EQ(attempt("127.0.0.1", PASSWORD), 200);
    // 30 guesses from three addresses, each well under its own per-address limit.
    int checked = 0, held_back = 0;
    const char* guessers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    // i % 3 deals the guesses out in turn, ten to each address, which is half of the 20 allowed
    // per address.
    for (int i = 0; i < 30; ++i) {
        const int status = attempt(guessers[i % 3], "wrong-" + std::to_string(i));
        // 401 means the password was checked and found wrong, 429 that the attempt was turned
        // away.
        checked += status == 401;
        held_back += status == 429;
    }
    // Of 30 guesses at most 8 may be checked, which leaves at least 22 held back.
    EXPECT_LE(checked, 8);
    EXPECT_GE(held_back, 22);
    // The real user is not locked out from the address they used before.
    EXPECT_EQ(attempt("127.0.0.1", PASSWORD), 200);
    // From a new address the account waits, but not for long.
    std::string answer;
    ASSERT_EQ(attempt("127.0.0.5", PASSWORD, &answer), 429);
    const size_t at = answer.find("Retry-After: ");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "Retry-After: "; atoi stops at the end of the line.
    const int wait = std::atoi(answer.c_str() + at + 13);
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 30);
    // Waits just as long as the server said, so the next login also proves that the announced time
    // is true.
    std::this_thread::sleep_for(std::chrono::seconds(wait));
    EXPECT_EQ(attempt("127.0.0.5", PASSWORD), 200);
}

TEST_F(ServiceProbes, AddStaffRefusesBlankValues) {
    struct Case {
        QString phone, name;
        QByteArray password;
    };
    // One blank value in each row, the others being valid: a phone of spaces, a name of a space
    // and a tab, a password of eight spaces.
    const Case refused[] = {
        {QStringLiteral("   "), QStringLiteral("小李"), "secret-123\n"},
        {QStringLiteral("13900000000"), QStringLiteral(" \t"), "secret-123\n"},
        {QStringLiteral("13900000000"), QStringLiteral("小李"), "        \n"},
    };
    for (const Case& c : refused) {
        const CommandOutput out = run_server_command({"add-staff", "--db", db(), "--phone", c.phone, "--name", c.name}, c.password);
        EXPECT_EQ(out.exit_code, 2) << c.phone.toStdString() << "|" << c.name.toStdString();
    }
    // Spaces around a phone number are accepted, unlike a phone that is nothing but spaces.
    ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", QStringLiteral(" 13900000000 "), "--name",
                                  QStringLiteral("小李")}, "secret-123\n").exit_code, 0);
    const CommandOutput list = run_server_command({"list-staff", "--db", db()});
    // The tabs on both sides show that the number was stored without its spaces.
    EXPECT_TRUE(list.out.contains(QStringLiteral("\t13900000000\t小李\t"))) << list.out.toStdString();
    // The count would be higher if one of the refused calls had added an account after all.
    EXPECT_EQ(list.out.count(QLatin1Char('\n')), 3) << list.out.toStdString();
}

}  // namespace
