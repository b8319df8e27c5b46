// Throughput of quaystone-server's chat endpoint and the service client's round trip, on loopback,
// against the real server process with a fresh database in a private folder:
//  1. chat requests per second from one keep-alive connection, one request after another, and
//     from 4 keep-alive connections on 4 threads;
//  2. the median (and 90th percentile) round trip of QuaystoneClient::chat, which adds the client's
//     request building, its debug log lines and the hand-over to its network thread.
// Every chat is stored by the server (SQLite, WAL), so the figures include that write.
// The get_me figure is there for comparison: Qt's HTTP stack sends a POST's header and body in two
// writes without TCP_NODELAY, so a POST would wait for the peer's delayed acknowledgement of the
// header (about 40 ms on Linux) were it not for the client's "Expect: 100-continue", which the
// server answers at once; a GET has no body and never waited.
//
// Usage: bench_quaystone_chat [--seconds S (default 3)] [--calls N (default 500)]
// The client's debug lines go to standard error; the figures go to standard output.
#include "client_api/client.h"
#include "client_api/http_transport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* const PHONE = "13900000000";
const char* const PASSWORD = "bench-password";
const char* const DEVICE = "bench-device-0001";

bool run_admin(const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(QStringLiteral(QUAYSTONE_SERVER_PATH), args);
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Chats from one keep-alive connection for `seconds`; returns the number of 200 answers.
long chat_loop(int port, const std::string& token, double seconds, std::atomic<long>* failures) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    const httplib::Headers headers{{"X-Staff-Token", token}, {"X-Device-Id", DEVICE}};
    const std::string body = R"({"wxid": "wxid_friend_bench", "message": "请问价格多少", "nickname": "压测"})";
    long ok = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        auto res = cli.Post("/client/chat", headers, body, "application/json");
        if (res && res->status == 200) ++ok;
        else ++*failures;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    int calls = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--calls")) calls = std::atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    qputenv("LOCALAPPDATA", dir.path().toUtf8());
    QCoreApplication app(argc, argv);
    const QString db = QDir(dir.path()).filePath(QStringLiteral("bench.db"));
    if (!run_admin({"add-staff", "--db", db, "--phone", PHONE, "--name", "bench"}, QByteArray(PASSWORD) + "\n") ||
        !run_admin({"add-rule", "--db", db, "--phone", PHONE, "--keyword", "价格", "--reply", "99 元"})) {
        std::fprintf(stderr, "bench: could not prepare the database\n");
        return 1;
    }
    QProcess server;
    server.start(QStringLiteral(QUAYSTONE_SERVER_PATH),
                 {"serve", "--db", db, "--listen", "127.0.0.1:0", "--quiet", "--rate-limit", "0"});
    QByteArray line;
    while (!line.contains('\n') && server.waitForReadyRead(10000)) line += server.readAllStandardOutput();
    const QString url = QString::fromUtf8(line).trimmed().section(QLatin1Char(' '), -1);
    const int port = url.section(QLatin1Char(':'), -1).toInt();
    if (port <= 0) {
        std::fprintf(stderr, "bench: the server did not start\n");
        return 1;
    }
    qputenv("TALLOWMERE_API_BASE_URL", url.toUtf8());

    quaystone::QuaystoneClient client(QString(), QString::fromLatin1(DEVICE), std::nullopt, 20.0,
                                      QDir(dir.path()).filePath(QStringLiteral("state.json")));
    client.login(QString::fromLatin1(PHONE), QString::fromLatin1(PASSWORD));
    const std::string token = client.token()->toStdString();

    std::atomic<long> failures{0};
    const long single = chat_loop(port, token, seconds, &failures);
    std::vector<std::thread> threads;
    std::atomic<long> parallel{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { parallel += chat_loop(port, token, seconds, &failures); });
    for (auto& t : threads) t.join();

    // Round trips of one client operation, the first calls (opening the connection) left out.
    auto measure = [&](const std::function<void()>& call) {
        std::vector<double> ms;
        for (int i = 0; i < calls + 20; ++i) {
            const auto start = Clock::now();
            call();
            if (i >= 20) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        return std::make_pair(ms[ms.size() / 2], ms[static_cast<size_t>(0.9 * (ms.size() - 1))]);
    };
    const auto chat = measure([&] {
        client.chat(QStringLiteral("wxid_friend_bench"), QStringLiteral("请问价格多少"), QStringLiteral("压测"));
    });
    const auto me = measure([&] { client.get_me(); });

    std::printf("chat requests/s, 1 keep-alive connection:  %.0f\n", single / seconds);
    std::printf("chat requests/s, 4 keep-alive connections: %.0f\n", parallel / seconds);
    std::printf("failed requests: %ld\n", failures.load());
    std::printf("QuaystoneClient::chat round trip over %d calls: median %.3f ms, p90 %.3f ms\n", calls,
                chat.first, chat.second);
    std::printf("QuaystoneClient::get_me round trip over %d calls: median %.3f ms, p90 %.3f ms\n", calls,
                me.first, me.second);

    quaystone::clear_client_connections();
    server.terminate();
    server.waitForFinished(10000);
    return failures.load() == 0 ? 0 : 1;
}
