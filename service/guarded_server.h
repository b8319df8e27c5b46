#pragma once
// The HTTP(S) server with its connection handling taken over, so that slow or greedy clients
// cannot hold the worker threads: a cap on the connections one address may hold open, a deadline
// by which each request (TLS handshake, headers and body) must have arrived, a cap on the bytes
// read per request, and limits on kept-alive connections.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quaystone::service {

struct ConnectionLimits {
    // Open connections one remote address may hold; more are answered 503 and closed, unless one
    // of the address's kept-alive connections is idle between requests: that one is closed instead
    // (its client opens a new one for its next request), so that many clients behind one address
    // (a shop's consoles behind its NAT) share the slots by the requests they are making.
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

// Counts open connections per remote address, and which of them wait idle between requests.
class AddressSlots {
public:
    explicit AddressSlots(std::size_t per_address) : per_address_(per_address) {}
    // A slot for a new connection from `address`. At the cap, an idle connection of the address
    // is asked to give way and its slot is taken once it has closed, within `wait_seconds`;
    // false when the address is at its cap with none idle, or none gave way in time.
    bool take(const std::string& address, double wait_seconds = 1.0);
    void give_back(const std::string& address);
    // A kept-alive connection starts or stops waiting for its next request.
    void idle(const std::string& address);
    void not_idle(const std::string& address);
    // Asked by an idle connection while it waits: true (and it is no longer idle) when it is to
    // close for a newcomer of its address.
    bool asked_to_give_way(const std::string& address);

private:
    struct Address {
        std::size_t open = 0, idle = 0, asked = 0, waiting = 0;
    };
    std::size_t per_address_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::map<std::string, Address> open_;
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
