#include "client_api/http_transport.h"

#include "client_api/body_decoder.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace quaystone {

namespace {

struct Job {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body;
    int timeout_ms = 20000;
    int deadline_ms = 30000;
    bool expect_continue = false;
    std::promise<HttpOutcome> promise;
    std::atomic<bool> interrupted{false};
    QPointer<QNetworkReply> reply;  // touched on the network thread only
};

// True unless the error is one of the connection level (1-99: refused, closed early, TLS, ...):
// the others come with a complete HTTP answer whose status says what went wrong.
bool is_http_status_error(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return code == 0 || code >= 100;
}

// The answer's body as it streams in: taken off the reply at once and decoded by BodyDecoder
// (never by the access manager, which would inflate a whole network read at a time, however big
// that makes it), counted against MAX_RESPONSE_BYTES.
class BodyReader {
public:
    // Takes what the reply has. False once the body is over the cap or cannot be inflated.
    bool take(QNetworkReply* reply) {
        if (failed_) return false;
        if (!decoder_) {
            if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return true;
            decoder_ = std::make_unique<BodyDecoder>(reply->rawHeader("Content-Encoding"), MAX_RESPONSE_BYTES);
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (declared > MAX_RESPONSE_BYTES) return fail(true);
            if (decoder_->undecodable()) return fail(false);
        }
        char in[16 * 1024];
        for (;;) {
            const qint64 n = reply->read(in, sizeof in);
            if (n <= 0) return true;
            if (!decoder_->feed(in, static_cast<std::size_t>(n))) return fail(decoder_->too_big());
        }
    }

    QByteArray body() const { return decoder_ ? decoder_->body() : QByteArray(); }
    bool too_big = false;
    bool undecodable = false;

private:
    bool fail(bool over_cap) {
        failed_ = true;
        (over_cap ? too_big : undecodable) = true;
        return false;
    }

    std::unique_ptr<BodyDecoder> decoder_;
    bool failed_ = false;
};

class NetworkWorker : public QObject {
public:
    void run(const std::shared_ptr<Job>& job) {
        if (job->interrupted) {
            finish(job, HttpOutcome{false, 0, {}, QStringLiteral("interrupted")});
            return;
        }
        if (!nam_) nam_ = new QNetworkAccessManager(this);
        QNetworkRequest request(job->url);
        for (const auto& header : job->headers) request.setRawHeader(header.first, header.second);
        // Set here, the access manager leaves compressed bodies to BodyReader.
        if (!request.hasRawHeader("Accept-Encoding")) request.setRawHeader("Accept-Encoding", "gzip, deflate");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (job->url.scheme() == QLatin1String("https")) {
            QString ca_error;
            request.setSslConfiguration(ssl_configuration(&ca_error));
            if (!ca_error.isEmpty()) {
                finish(job, HttpOutcome{false, 0, {}, ca_error});
                return;
            }
        }
        QNetworkReply* reply = nullptr;
        if (job->body) {
            request.setHeader(QNetworkRequest::ContentLengthHeader, job->body->size());
            // Qt hands the body to its socket after the header, in a second write, and sets no
            // TCP_NODELAY: the body would wait for the acknowledgement of the header, which the
            // server delays (40 ms on Linux, up to 200 ms on Windows). A server answering this
            // with "100 Continue" acknowledges the header at once; Qt skips that interim answer.
            if (job->expect_continue) request.setRawHeader("Expect", "100-continue");
            reply = nam_->sendCustomRequest(request, job->method, *job->body);
        } else {
            reply = nam_->sendCustomRequest(request, job->method);
        }
        job->reply = reply;

        auto timed_out = std::make_shared<bool>(false);
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        const int ms = job->timeout_ms;
        connect(timer, &QTimer::timeout, reply, [reply, timed_out] {
            *timed_out = true;
            reply->abort();
        });
        auto restart = [timer, ms] { timer->start(ms); };
        connect(reply, &QNetworkReply::uploadProgress, timer, restart);
        connect(reply, &QNetworkReply::downloadProgress, timer, restart);
        connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
        connect(reply, &QNetworkReply::encrypted, timer, restart);
        timer->start(ms);

        // The whole request ends by its deadline, however the bytes trickle in: a server that
        // sends one byte now and then keeps the wait above restarting.
        auto overdue = std::make_shared<bool>(false);
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, reply, [reply, overdue] {
            *overdue = true;
            reply->abort();
        });
        deadline->start(job->deadline_ms);

        // The decoded body is taken as it arrives and counted, so that a small compressed answer
        // that inflates to gigabytes is given up at the cap instead of filling the memory.
        auto reader = std::make_shared<BodyReader>();
        auto take = [reply, reader] {
            if (!reader->take(reply)) reply->abort();
        };
        connect(reply, &QNetworkReply::metaDataChanged, this, take);
        connect(reply, &QNetworkReply::readyRead, this, take);

        // Certificate problems are never ignored; their texts go into the failure's text.
        auto ssl_errors = std::make_shared<QStringList>();
        connect(reply, &QNetworkReply::sslErrors, this, [ssl_errors](const QList<QSslError>& errors) {
            for (const QSslError& e : errors) *ssl_errors << e.errorString();
        });

        connect(reply, &QNetworkReply::finished, this,
                [this, job, reply, timed_out, overdue, reader, ms, ssl_errors] {
            HttpOutcome out;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!*timed_out && !*overdue && !job->interrupted) reader->take(reply);
            if (reader->too_big) {
                out.error = QStringLiteral("响应过大（超过 %1 MB），已放弃").arg(MAX_RESPONSE_BYTES / (1024 * 1024));
            } else if (reader->undecodable) {
                out.error = QStringLiteral("响应内容无法解压");
            } else if (*overdue) {
                out.error = QStringLiteral("请求超时（%1 秒内未完成）").arg(job->deadline_ms / 1000.0);
            } else if (*timed_out) {
                out.error = QStringLiteral("请求超时（%1 秒内没有收到数据）").arg(ms / 1000.0);
            } else if (job->interrupted) {
                out.error = QStringLiteral("interrupted");
            } else if (status.isValid() && is_http_status_error(reply->error())) {
                out.responded = true;
                out.status = status.toInt();
                out.body = reader->body();
            } else {
                out.error = reply->errorString();
                if (!ssl_errors->isEmpty())
                    out.error += QStringLiteral(" (%1)").arg(ssl_errors->join(QStringLiteral("; ")));
            }
            reply->deleteLater();
            finish(job, std::move(out));
        });
    }

    // Queued after run() for the same job, so it executes later. The pointer is null if run()
    // ended early or the reply has since been deleted, and then there is nothing to abort.
    void abort(const std::shared_ptr<Job>& job) {
        if (job->reply) job->reply->abort();
    }

    void clear_connections() {
        if (nam_) nam_->clearConnectionCache();
    }

private:
    // Must happen exactly once for each job: a second set_value throws, and without one the caller
    // keeps waiting. Either an early return of run() or the finished handler calls it.
    static void finish(const std::shared_ptr<Job>& job, HttpOutcome outcome) {
        job->promise.set_value(std::move(outcome));
    }

    // System CAs plus the ones of TALLOWMERE_API_CA_FILE; peers are always verified.
    QSslConfiguration ssl_configuration(QString* error) {
        const QString ca_file = qEnvironmentVariable("TALLOWMERE_API_CA_FILE");
        // The configuration is built on first use and again when the variable names another path;
        // a failure text is kept along with it.
        if (!ssl_ready_ || ca_file != ssl_ca_file_) {
            ssl_ = QSslConfiguration::defaultConfiguration();
            ssl_ca_error_.clear();
            if (!ca_file.isEmpty()) {
                const QList<QSslCertificate> extra = QSslCertificate::fromPath(ca_file, QSsl::Pem);
                if (extra.isEmpty())
                    ssl_ca_error_ = QStringLiteral("无法读取 TALLOWMERE_API_CA_FILE 中的证书: %1").arg(ca_file);
                else
                    ssl_.setCaCertificates(ssl_.caCertificates() + extra);
            }
            ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
            ssl_ca_file_ = ca_file;
            ssl_ready_ = true;
        }
        *error = ssl_ca_error_;
        return ssl_;
    }

    // These fields need no lock, because the worker's methods run on the network thread.
    QNetworkAccessManager* nam_ = nullptr;
    bool ssl_ready_ = false;
    QString ssl_ca_file_;
    QString ssl_ca_error_;
    QSslConfiguration ssl_;
};

// Owns the thread and its worker. The worker is moved before the thread starts. On destruction it
// is deleted on its own thread while the event loop still runs; after quit() the blocking call
// would have nobody to carry it out.
class NetworkThread {
public:
    NetworkThread() {
        thread_.setObjectName(QStringLiteral("quaystone-network"));
        worker_ = new NetworkWorker;
        worker_->moveToThread(&thread_);
        thread_.start();
    }
    ~NetworkThread() {
        NetworkWorker* worker = worker_;
        QMetaObject::invokeMethod(worker_, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    NetworkWorker* worker() const { return worker_; }

private:
    QThread thread_;
    NetworkWorker* worker_;
};

std::mutex& network_mutex() {
    static std::mutex mu;
    return mu;
}

std::unique_ptr<NetworkThread>& network_slot() {
    static std::unique_ptr<NetworkThread> slot;
    return slot;
}

// Stopped with the application object, so no Qt object outlives it.
void stop_network_thread() {
    // Declared outside the locked block, so the thread is joined after the mutex is released.
    std::unique_ptr<NetworkThread> doomed;
    {
        std::lock_guard<std::mutex> lock(network_mutex());
        doomed = std::move(network_slot());
    }
}

NetworkWorker* network_worker() {
    std::lock_guard<std::mutex> lock(network_mutex());
    auto& slot = network_slot();
    if (!slot) {
        slot = std::make_unique<NetworkThread>();
        // Without an application object no routine is registered, and the static slot ends the
        // thread at program exit.
        if (QCoreApplication::instance()) qAddPostRoutine(stop_network_thread);
    }
    return slot->worker();
}

}  // namespace

namespace {

// Set once a server refused the expectation (417); the requests after that go without it.
std::atomic<bool> expectation_refused{false};

bool has_header(const HttpHeaders& headers, const char* name) {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

HttpOutcome send_once(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                      const std::optional<QByteArray>& body, double timeout_s, bool expect_continue) {
    auto job = std::make_shared<Job>();
    job->expect_continue = expect_continue;
    job->method = method;
    job->url = url;
    job->headers = headers;
    job->body = body;
    job->timeout_ms = std::max(1, static_cast<int>(timeout_s * 1000.0 + 0.5));
    job->deadline_ms = std::max(job->timeout_ms, static_cast<int>(timeout_s * 1000.0 * REQUEST_DEADLINE_FACTOR + 0.5));
    std::future<HttpOutcome> result = job->promise.get_future();
    NetworkWorker* worker = network_worker();
    QMetaObject::invokeMethod(worker, [worker, job] { worker->run(job); }, Qt::QueuedConnection);
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (tallowmere::interrupt_pending()) {
            job->interrupted = true;
            QMetaObject::invokeMethod(worker, [worker, job] { worker->abort(job); }, Qt::QueuedConnection);
            result.wait();
            tallowmere::take_interrupt_flag();
            throw tallowmere::KeyboardInterrupt();
        }
    }
    return result.get();
}

}  // namespace

HttpOutcome send_http_request(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                              const std::optional<QByteArray>& body, double timeout_s) {
    const bool expect_continue = body && !body->isEmpty() && !expectation_refused.load() &&
                                 !has_header(headers, "Expect");
    HttpOutcome out = send_once(method, url, headers, body, timeout_s, expect_continue);
    if (expect_continue && out.responded && out.status == 417) {
        // The server did not take the request: sent again as a plain one (RFC 9110, 10.1.1).
        // On a connection of its own: the refused request's body may still be on the old one.
        expectation_refused = true;
        clear_client_connections();
        out = send_once(method, url, headers, body, timeout_s, false);
    }
    return out;
}

// Blocks until the worker has done it, so the cache is cleared on return. It starts the network
// thread if none is running.
void clear_client_connections() {
    NetworkWorker* worker = network_worker();
    QMetaObject::invokeMethod(worker, [worker] { worker->clear_connections(); },
                              Qt::BlockingQueuedConnection);
}

bool is_loopback_host(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace quaystone
