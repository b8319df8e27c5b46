#pragma once
// The HTTP(S) server with its connection handling taken over, so that slow or greedy clients
// cannot hold the worker threads: a cap on the connections one address may hold open, a deadline
// by which each request (TLS handshake, headers and body) must have arrived, a cap on the bytes
// read per request, and limits on kept-alive connections.
#include <httplib.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quaystone::service {

struct ConnectionLimits {
    // Open connections one remote address may hold; more are answered 503 and closed.
    std::size_t per_address = 8;
    // Seconds a client has to send a whole request once it has started (or to finish the TLS
    // handshake after connecting).
    double request_seconds = 10;
    // Seconds a kept-alive connection may stay idle between requests.
    double idle_seconds = 5;
    // Requests served on one connection before it is closed.
    std::size_t requests_per_connection = 100;
    // Bytes read for one request, headers and framing included; the connection is cut beyond.
    std::size_t bytes_per_request = 1024 * 1024;
    // Worker threads serving connections.
    std::size_t workers = 32;
};

// Called by a handler that answers without reading the request's body: the connection is
// closed after the answer instead of reading the rest of the body as the next request.
void close_connection_after_response();

// Counts open connections per remote address.
class AddressSlots {
public:
    explicit AddressSlots(std::size_t per_address) : per_address_(per_address) {}
    bool take(const std::string& address);
    void give_back(const std::string& address);

private:
    std::size_t per_address_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> open_;
};

// Serves one accepted socket with the limits above; `tls` is null for plain HTTP.
// `serve_request` runs one request on the stream (httplib's process_request).
class ConnectionRunner {
public:
    using ServeRequest = std::function<bool(httplib::Stream&, bool close_connection, bool& connection_closed)>;
    ConnectionRunner(const ConnectionLimits& limits, AddressSlots& slots) : limits_(limits), slots_(slots) {}
    void run(int sock, SSL_CTX* tls, const std::atomic<::socket_t>& listening,
             const ServeRequest& serve_request);

private:
    const ConnectionLimits& limits_;
    AddressSlots& slots_;
};

// httplib::Server or httplib::SSLServer with ConnectionRunner in place of its own socket loop.
template <class Base>
class GuardedServer : public Base {
public:
    template <class... Args>
    explicit GuardedServer(const ConnectionLimits& limits, Args&&... args)
        : Base(std::forward<Args>(args)...), limits_(limits), slots_(limits.per_address), runner_(limits_, slots_) {
        const std::size_t workers = limits_.workers;
        this->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
        this->set_keep_alive_max_count(limits_.requests_per_connection);
    }

private:
    bool process_and_close_socket(::socket_t sock) override {
        SSL_CTX* tls = nullptr;
        if constexpr (std::is_same_v<Base, httplib::SSLServer>) tls = this->ssl_context();
        runner_.run(sock, tls, this->svr_sock_, [this](httplib::Stream& strm, bool close, bool& closed) {
            return this->process_request(strm, close, closed, nullptr);
        });
        return true;
    }

    ConnectionLimits limits_;
    AddressSlots slots_;
    ConnectionRunner runner_;
};

}  // namespace quaystone::service
