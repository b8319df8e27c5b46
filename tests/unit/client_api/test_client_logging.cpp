// The client's debug lines: masking, literal formatting, and no secret in any line.
#include "client_api/client.h"
#include "client_api/client_logger.h"
#include "client_test_support.h"
#include "scripted_server.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

using namespace quaystone;

namespace {

// Checks the client's debug output at two levels. The formatting and masking helpers are called
// directly on small values; then a client runs login, get_me and a failing chat against a loopback
// server while stderr is captured. The captured text is split into lines, each line loses its
// timestamp prefix, and the remaining messages are compared by position. The answers are
// registered and the base URL is overridden before the client is built, since its constructor
// already writes the first line.
TEST(ClientLogging, MasksByLength) {
    struct Case {
        QString value;
        QString token;
        QString device;
    };
    // The lengths sit on the boundary. At 12 characters a token is hidden whole and a device id
    // shown whole; at 13 a token keeps its first 6 and last 4, a device id its first 8 and last 6.
    // As 8 + 6 exceeds 13, the "h" shows up on both sides of the dots. The last row has 13
    // characters but 39 UTF-8 bytes, so it fails if lengths are counted in bytes.
    const std::vector<Case> cases = {
        {QString(), QString(), QString()},
        {QStringLiteral("abcdefghijkl"), QStringLiteral("***"), QStringLiteral("abcdefghijkl")},
        {QStringLiteral("abcdefghijklm"), QStringLiteral("abcdef...jklm"), QStringLiteral("abcdefgh...hijklm")},
        {QStringLiteral("令牌令牌令牌令牌令牌令牌令"), QStringLiteral("令牌令牌令牌...牌令牌令"),
         QStringLiteral("令牌令牌令牌令牌...牌令牌令牌令")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_token(c.value), c.token) << c.value.toStdString();
        EXPECT_EQ(mask_device_id(c.value), c.device) << c.value.toStdString();
    }
    // ordered_json keeps insertion order, so comparing the dump checks the key order as well. The
    // one-letter device id is short enough to pass unchanged.
    const ordered_json body{{"phone", "138"}, {"password", "pw"}, {"token", "abcdefghijklm"}, {"device_id", "d"}};
    EXPECT_EQ(mask_body(body).dump(),
              R"({"phone":"138","password":"***","token":"abcdef...jklm","device_id":"d"})");
}

TEST(ClientLogging, FieldsAreSortedLiterals) {
    EXPECT_EQ(py_literal("it's"), QStringLiteral("\"it's\""));
    // Single quotes are the default and double quotes are used when the text holds only single
    // ones. With both kinds present, as here, single quotes stay and the inner one is escaped.
    EXPECT_EQ(py_literal("a'b\"c\\\n\x01"), QStringLiteral("'a\\'b\"c\\\\\\n\\x01'"));
    EXPECT_EQ(py_literal("你好"), QStringLiteral("'你好'"));
    // The keys are given unsorted so that the sorting shows. The nested braces of key and value
    // pairs become an object, while {1, 2.0} becomes a list because its first element is not a
    // string.
    const ordered_json fields{{"status_code", 200}, {"elapsed_ms", 12.5}, {"body", nullptr},
                              {"headers", {{"A", "x"}, {"B", true}}}, {"list", {1, 2.0}}};
    EXPECT_EQ(debug_line(QStringLiteral("api.x"), fields),
              QStringLiteral("api.x | body=None, elapsed_ms=12.5, headers={'A': 'x', 'B': True}, "
                             "list=[1, 2.0], status_code=200"));
    // With no fields the " | " separator is dropped too.
    EXPECT_EQ(debug_line(QStringLiteral("client.init"), ordered_json::object()), QStringLiteral("client.init"));
}

TEST(ClientLogging, ErrorPagesEchoingTheRequestAreMasked) {
    ScriptedServer server;
    BaseUrlOverride url(server.base_url());
    TempStateFile state;
    const QString token = QStringLiteral("T0KEN-abcdefghij-9876");
    const QString password = QStringLiteral("秘\"密-pass-1234");
    const std::string escaped = ordered_json(password.toStdString()).dump(-1, ' ', true);
    // Pages echoing the request: the password as sent, JSON-escaped, and the token header.
    server.answer("POST", "/client/login",
                  {500, "bad request: password=" + password.toStdString() + " json=" + escaped, "text/plain"});
    server.answer("GET", "/client/me", {502, "X-Staff-Token: " + token.toStdString(), "text/plain"});
    QStringList messages;
    ::testing::internal::CaptureStderr();
    {
        QuaystoneClient client(QString(), QStringLiteral("device-id-0123456789"), std::nullopt, 5.0, state.path());
        try {
            client.login(QStringLiteral("13800000000"), password);
        } catch (const QuaystoneClientError& e) {
            messages << e.message() << QString::fromStdString(e.response_data()->dump());
        }
        client.set_token(token);
        try {
            client.get_me();
        } catch (const QuaystoneClientError& e) {
            messages << e.message() << QString::fromStdString(e.response_data()->dump());
        }
    }
    const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(messages.size(), 4);
    QStringList shown = messages;
    shown << log;
    for (const QString& text : shown) {
        EXPECT_FALSE(text.contains(token)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("pass-1234"))) << text.toStdString();
    }
    EXPECT_TRUE(messages[0].contains(QStringLiteral("password=***"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[2].contains(QStringLiteral("T0KEN-...9876"))) << messages[2].toStdString();
}

TEST(ClientLogging, ExchangeLinesNeverCarryTheTokenOrPassword) {
    ScriptedServer server;
    BaseUrlOverride url(server.base_url());
    TempStateFile state;
    const QString token = QStringLiteral("T0KEN-abcdefghij-9876");
    const QString password = QStringLiteral("秘密-pass-1234");
    server.answer("POST", "/client/login",
                  {200, R"({"code": 200, "message": "ok", "data": {"api_token": ")" + token.toStdString() + R"("}})"});
    server.answer("POST", "/client/chat", {500, "upstream exploded"});
    server.answer("GET", "/client/me", {200, R"({"code": 200, "message": "好", "data": {"api_token": "zzz"}})"});

    ::testing::internal::CaptureStderr();
    {
        QuaystoneClient client(QString(), QStringLiteral("device-id-0123456789"), std::nullopt, 5.0, state.path());
        client.login(QStringLiteral("13800000000"), password);
        client.get_me();
        EXPECT_THROW(client.chat(QStringLiteral("wxid_a"), QStringLiteral("在吗")), QuaystoneServerError);
    }
    const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());

    EXPECT_FALSE(log.contains(token));
    EXPECT_FALSE(log.contains(password));
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Fatal, because the checks below index messages up to 6.
    ASSERT_EQ(lines.size(), 7);  // init, 2 x (request, response), request, http_error
    const QRegularExpression prefix(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[DEBUG\\] "));
    QStringList messages;
    for (const QString& line : lines) {
        const auto m = prefix.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        messages << line.mid(m.capturedLength());
    }
    const QString base = server.base_url();
    EXPECT_EQ(messages[0], QStringLiteral("client.init | base_url='%1', device_id='device-i...456789', has_token=False").arg(base));
    // The device id has 20 characters, so its first 8 and last 6 remain. No staff token header
    // appears, since login has not succeeded yet.
    EXPECT_EQ(messages[1],
              QStringLiteral("api.request | body={'phone': '13800000000', 'password': '***', 'device_id': "
                             "'device-i...456789'}, headers={'Content-Type': 'application/json', 'X-Device-Id': "
                             "'device-i...456789'}, method='POST', path='/client/login', url='%1/client/login'")
                  .arg(base));
    // The elapsed time differs from run to run, so a pattern replaces the exact text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^api.response \\| business_code=200, elapsed_ms=\\d+\\.\\d{1,2}, message='ok', "
                    "method='POST', path='/client/login', status_code=200$"))
                    .match(messages[2]).hasMatch()) << messages[2].toStdString();
    EXPECT_EQ(messages[3],
              QStringLiteral("api.request | body=None, headers={'Content-Type': 'application/json', "
                             "'X-Staff-Token': 'T0KEN-...9876', 'X-Device-Id': 'device-i...456789'}, "
                             "method='GET', path='/client/me', url='%1/client/me'").arg(base));
    EXPECT_TRUE(messages[4].startsWith(QStringLiteral("api.response | business_code=200, elapsed_ms=")));
    EXPECT_FALSE(messages[4].contains(QStringLiteral("zzz")));  // success bodies are not logged
    // A 500 with a plain text body is logged as http_error in place of a response line. Message 5,
    // the chat request, has no text check of its own.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^api.http_error \\| elapsed_ms=[0-9.]+, method='POST', path='/client/chat', "
                    "response_preview='upstream exploded', status_code=500$"))
                    .match(messages[6]).hasMatch()) << messages[6].toStdString();
}

}  // namespace
