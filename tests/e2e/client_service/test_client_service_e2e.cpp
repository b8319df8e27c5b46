// The client against quaystone-server: a whole session, the service's limits, and TLS.
#include "client_api/client.h"
#include "client_api/http_transport.h"
#include "client_test_support.h"
#include "common/text_utils.h"
#include "scripted_server.h"
#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quaystone;

namespace {

// The password mixes Chinese and ASCII characters, so it has to survive UTF-8 encoding on the
// command's input and in the login request.
const QString PHONE = QStringLiteral("13800000000");
const QString PASSWORD = QStringLiteral("门店-pass-2026");

// Each test gets a fresh database with one member of staff, one reply rule and one active model.
// They are added by administration commands before a server runs; the test then starts its own
// ServerProcess on db() with the options it needs.
class ClientAgainstService : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TempStateFile state;
    QString db() const { return QDir(dir.path()).filePath(QStringLiteral("service.db")); }

    void SetUp() override {
        // The password goes in on standard input, ended by a newline. As an argument it would be
        // refused, which AdministrationRefusesUnsafeOrBrokenInput checks.
        ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", PHONE, "--name", QStringLiteral("小王"),
                                      "--package", QStringLiteral("标准版")},
                                     PASSWORD.toUtf8() + "\n").exit_code, 0);
        ASSERT_EQ(run_server_command({"add-rule", "--db", db(), "--phone", PHONE, "--keyword", QStringLiteral("价格"),
                                      "--reply", QStringLiteral("99 元一份")}).exit_code, 0);
        ASSERT_EQ(run_server_command({"add-model", "--db", db(), "--id", "m-2", "--name", "Model 2", "--active"})
                      .exit_code, 0);
    }

    // Takes no server address: each test puts one in place with a BaseUrlOverride before it calls
    // this. Clients made here share one state file, so a second client that must not disturb the
    // first needs a path of its own.
    QuaystoneClient new_client(const QString& device = QStringLiteral("device-e2e-000000001")) {
        return QuaystoneClient(QString(), device, std::nullopt, 5.0, state.path());
    }

    // Raw bytes of the database and its write-ahead log.
    QByteArray database_bytes() const {
        QByteArray all;
        // In write-ahead mode SQLite puts new pages into the -wal file first, so the main file
        // alone could miss what was just written. A file that cannot be opened adds nothing.
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile f(db() + suffix);
            if (f.open(QIODevice::ReadOnly)) all += f.readAll();
        }
        return all;
    }

    // Reads the first session's digest over a connection of its own, while the server is running.
    // The text is copied into digest before the statement is finalized, because SQLite frees the
    // column's memory then. Without a session row the result is empty.
    QString stored_token_digest() const {
        sqlite3* handle = nullptr;
        sqlite3_open_v2(db().toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(handle, "SELECT token_sha256 FROM sessions", -1, &st, nullptr);
        QString digest;
        if (sqlite3_step(st) == SQLITE_ROW) digest = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(handle);
        return digest;
    }
};

// Follows one token from login to logout and on to its refusal by the server, then searches both
// sides' logs for secrets. The digest is compared before logout, while the session it belongs to
// is still in use.
TEST_F(ClientAgainstService, WholeSessionThenTheOldTokenIsRefused) {
    ServerProcess server(db());
    BaseUrlOverride url(server.base_url());
    ::testing::internal::CaptureStderr();
    QuaystoneClient client = new_client();

    // The spaces around the phone are deliberate: the login must work in spite of them.
    const ordered_json login = client.login(QStringLiteral(" 13800000000 "), PASSWORD);
    EXPECT_EQ(login.at("data").at("staff").at("name"), "小王");
    EXPECT_EQ(login.at("data").at("user_info").at("package"), "标准版");
    const QString token = *client.token();
    EXPECT_EQ(token.size(), 64);

    EXPECT_EQ(client.get_me().at("data").at("nickname"), "小王");
    const ordered_json rules = client.get_reply_rules();
    EXPECT_EQ(rules, ordered_json::parse(R"([{"keyword": "价格", "reply": "99 元一份"}])"));

    // The message contains the rule's keyword 价格, so the rule's text comes back. The next message,
    // 在吗, does not contain it and gets the default reply.
    const ordered_json by_rule = client.chat(QStringLiteral("wxid_friend_1"), QStringLiteral("请问价格多少"),
                                             QStringLiteral("张三"));
    EXPECT_EQ(by_rule.at("reply"), "99 元一份");
    EXPECT_EQ(by_rule.at("reply_source"), "rule");
    const ordered_json by_default = client.chat(QStringLiteral("wxid_friend_1"), QStringLiteral("在吗"));
    EXPECT_EQ(by_default.at("reply_source"), "default");
    // Both chats are recorded one after the other, so the second record's id is the first one's
    // plus 1.
    EXPECT_EQ(by_default.at("record_id").get<long long>(), by_rule.at("record_id").get<long long>() + 1);

    EXPECT_EQ(client.heartbeat().at("code"), 200);
    const AiModelsResult models = client.get_ai_models();
    EXPECT_EQ(models.active_model_id, "m-2");
    EXPECT_EQ(models.model.at("name"), "Model 2");

    // The service keeps only the token's digest; the client's file keeps it protected.
    EXPECT_EQ(stored_token_digest(), tallowmere::sha256_hex(token));
    // Looks at raw bytes rather than at columns, so the token would be found wherever it had been
    // written.
    EXPECT_FALSE(database_bytes().contains(token.toUtf8()));
    EXPECT_FALSE(state.bytes().contains(token.toUtf8()));

    client.logout();
    EXPECT_TRUE(state.json().at("token").is_null());
    EXPECT_THROW(client.heartbeat(), QuaystoneAuthenticationError);  // no token: nothing sent

    // Puts the logged-out token back by hand. Without it the client would refuse the call itself,
    // as just above, and the server's own check would not be reached.
    client.set_token(token);
    try {
        client.heartbeat();
        ADD_FAILURE() << "the old token was accepted";
    } catch (const QuaystoneAuthenticationError& e) {
        EXPECT_EQ(e.status_code(), 401);
        EXPECT_EQ(e.business_code(), 401);
        EXPECT_EQ(e.message(), QStringLiteral("登录已失效，请重新登录"));
    }
    // A 401 from the server clears the saved token just as logout does.
    EXPECT_TRUE(state.json().at("token").is_null());

    try {
        client.login(PHONE, QStringLiteral("wrong password"));
        ADD_FAILURE() << "a wrong password logged in";
    } catch (const QuaystoneAuthenticationError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("手机号或密码错误"));
    }
    // Ends the capture started before the client was made. The server's log comes separately, from
    // its own process, and is complete only once the server has stopped.
    const QString client_log = QString::fromStdString(::testing::internal::GetCapturedStderr());
    const QString server_log = server.stop();
    EXPECT_TRUE(client_log.contains(QStringLiteral("api.response")));
    EXPECT_TRUE(server_log.contains(QStringLiteral("POST /client/chat 200")));
    // The searches cover a successful login, chats, a refused token and a wrong password; neither
    // log may hold the token or the real password.
    for (const QString& log : {client_log, server_log}) {
        EXPECT_FALSE(log.contains(token));
        EXPECT_FALSE(log.contains(PASSWORD));
    }
}

// The order matters: the device and rate checks have to run while the token is fresh, and the
// pause that lets it expire comes after them.
TEST_F(ClientAgainstService, IdleTokensRateLimitsDevicesAndDisabledStaff) {
    ServerProcess server(db(), {"--token-idle-seconds", "1", "--rate-limit", "3"});
    BaseUrlOverride url(server.base_url());
    QuaystoneClient client = new_client();
    client.login(PHONE, PASSWORD);

    // The token is bound to the device that logged in.
    QuaystoneClient elsewhere(QString(), QStringLiteral("another-device"), client.token(), 5.0,
                              QDir(dir.path()).filePath(QStringLiteral("other.json")));
    // A forbidden answer leaves the token in place, unlike a 401, which drops it.
    EXPECT_THROW(elsewhere.get_me(), QuaystoneForbiddenError);
    EXPECT_TRUE(elsewhere.is_authenticated());

    // With a limit of 3, these three calls pass and the fourth is refused. The login and the other
    // device's refused call before them must not have used up any of the three.
    client.get_me();
    client.get_me();
    client.get_me();
    EXPECT_THROW(client.get_me(), QuaystoneRateLimitError);
    EXPECT_TRUE(client.is_authenticated());

    // 1.6 seconds without a call is past the 1 second idle limit.
    QThread::msleep(1600);
    try {
        client.heartbeat();
        ADD_FAILURE() << "an idle token was accepted";
    } catch (const QuaystoneAuthenticationError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("登录已超时，请重新登录"));
    }
    EXPECT_FALSE(client.is_authenticated());

    // Changes the database while the server is running; the next login must notice without a
    // restart.
    ASSERT_EQ(run_server_command({"disable-staff", "--db", db(), "--phone", PHONE}).exit_code, 0);
    EXPECT_THROW(client.login(PHONE, PASSWORD), QuaystoneForbiddenError);
    // Validation failures of the service reach the caller as such.
    EXPECT_THROW(client.login(QStringLiteral(" "), PASSWORD), QuaystoneValidationError);
}

// Tells two kinds of failure apart by exit code: 2 when the arguments or the password are not
// acceptable, 1 when the input is well formed but clashes with what the database holds.
TEST_F(ClientAgainstService, AdministrationRefusesUnsafeOrBrokenInput) {
    // Plain HTTP beyond loopback, a password on the command line, a short password, a taken phone.
    EXPECT_EQ(run_server_command({"serve", "--db", db(), "--listen", "0.0.0.0:0"}).exit_code, 2);
    EXPECT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", "1", "--name", "n", "--password", "x"})
                  .exit_code, 2);
    EXPECT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", "1", "--name", "n"}, "abc\n").exit_code, 2);
    const CommandOutput taken =
        run_server_command({"add-staff", "--db", db(), "--phone", PHONE, "--name", "n"}, "longenough\n");
    EXPECT_EQ(taken.exit_code, 1);
    // Quotes in values are data, never SQL.
    const QString odd_phone = QStringLiteral("1' OR '1'='1");
    ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", odd_phone, "--name", "x'); DROP TABLE staff;--"},
                                 "another-pass\n").exit_code, 0);
    const CommandOutput list = run_server_command({"list-staff", "--db", db()});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("小王")));
    EXPECT_TRUE(list.out.contains(odd_phone));
    // An encoded Argon2 hash names its algorithm, so this word in the listing would mean that
    // password hashes are printed.
    EXPECT_FALSE(list.out.contains(QStringLiteral("argon2")));

    ServerProcess server(db());
    BaseUrlOverride url(server.base_url());
    QuaystoneClient client = new_client();
    // Uses the password of the other member of staff. If the phone were pasted into a query, its
    // OR part would match every row; as plain data it finds one account, whose password is
    // different.
    EXPECT_THROW(client.login(odd_phone, PASSWORD), QuaystoneAuthenticationError);
    client.login(odd_phone, QStringLiteral("another-pass"));
    EXPECT_EQ(client.get_me().at("data").at("phone"), odd_phone.toStdString());
}

TEST_F(ClientAgainstService, TlsIsVerifiedAndAnAddedCaIsTrusted) {
    const QString cert = QDir(dir.path()).filePath(QStringLiteral("cert.pem"));
    const QString key = QDir(dir.path()).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                   "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
                   cert});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

    ServerProcess server(db(), {"--tls-cert", cert, "--tls-key", key}, QStringLiteral("https"));
    BaseUrlOverride url(server.base_url());
    QuaystoneClient client = new_client();
    qunsetenv("TALLOWMERE_API_CA_FILE");
    EXPECT_THROW(client.login(PHONE, PASSWORD), QuaystoneNetworkError);

    // The connection to a host keeps the TLS settings it was made with: start afresh.
    qputenv("TALLOWMERE_API_CA_FILE", cert.toUtf8());
    clear_client_connections();
    client.login(PHONE, PASSWORD);
    EXPECT_EQ(client.chat(QStringLiteral("w"), QStringLiteral("价格?")).at("reply_source"), "rule");

    // Over its address's cap the client reads the service's 503 over TLS too, not a broken link:
    // a connection that has not finished its handshake holds the one slot here.
    ServerProcess capped(db(), {"--tls-cert", cert, "--tls-key", key, "--connections-per-address", "1"},
                         QStringLiteral("https"));
    BaseUrlOverride capped_url(capped.base_url());
    QTcpSocket holder;
    holder.connectToHost(QStringLiteral("127.0.0.1"), QUrl(capped.base_url()).port());
    ASSERT_TRUE(holder.waitForConnected(5000));
    QThread::msleep(300);
    clear_client_connections();
    QuaystoneClient refused = new_client();
    try {
        refused.login(PHONE, PASSWORD);
        ADD_FAILURE() << "a login over the cap succeeded";
    } catch (const QuaystoneClientError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("连接过多"))) << e.message().toStdString();
    }
    qunsetenv("TALLOWMERE_API_CA_FILE");
}

}  // namespace
