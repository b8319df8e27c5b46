#pragma once
// Synchronous HTTP for the service client. Requests run on one process-wide network thread (its
// connections are kept alive between calls); the calling thread blocks until the answer, a
// failure or the time-out. Any thread may call, with or without an event loop of its own.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace quaystone {

struct HttpOutcome {
    bool responded = false;  // an HTTP status line arrived
    int status = 0;
    QByteArray body;
    QString error;           // the failure's text when nothing arrived
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Largest decoded answer body taken; a bigger one fails the request ("响应过大") as it streams.
constexpr qint64 MAX_RESPONSE_BYTES = 8LL * 1024 * 1024;
// The whole request (connecting, sending, headers and body) ends after this many times
// `timeout_s`, however slowly the bytes keep coming.
constexpr double REQUEST_DEADLINE_FACTOR = 1.5;

// Sends one request. `timeout_s` bounds connecting and each wait for data (the clock restarts
// whenever bytes move); REQUEST_DEADLINE_FACTOR times it bounds the whole request. Certificates are always verified; TALLOWMERE_API_CA_FILE may name a PEM
// file of extra trusted certificates (read when a connection is made; a kept-alive connection keeps
// the settings it was made with). Redirects are not followed. Throws
// tallowmere::KeyboardInterrupt, after aborting the request, when an interrupt is raised while
// waiting.
HttpOutcome send_http_request(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                              const std::optional<QByteArray>& body, double timeout_s);

// Closes the kept-alive connections (a test does this before it stops a local server).
void clear_client_connections();

// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool is_loopback_host(const QString& host);

}  // namespace quaystone
