#include "guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quaystone::service {

namespace {

using Clock = std::chrono::steady_clock;

// When the lookup fails, `ip` and `port` keep the values the caller gave them. Numeric flags avoid
// a DNS query, which could stall the worker.
void numeric_address(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

// Milliseconds left until `deadline`, at least 0.
int millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline becomes 0, so poll returns at once; a negative value would make it wait
    // without limit. The one-hour ceiling keeps the result within int.
    return static_cast<int>(std::clamp<long long>(left, 0, 1000L * 3600));
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A connection's byte stream with deadlines: each request must be read whole before its
// deadline and within its byte budget; writes wait at most the write time-out for room.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int sock, SSL* ssl, double write_seconds) : sock_(sock), ssl_(ssl), write_seconds_(write_seconds) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) numeric_address(addr, len, remote_ip_, remote_port_);
        len = sizeof addr;
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) numeric_address(addr, len, local_ip_, local_port_);
    }

    void start_request(Clock::time_point deadline, std::size_t budget) {
        deadline_ = deadline;
        budget_ = budget;
    }
    // True once a read was refused (overdue, over budget, failed): the connection must close
    // even though an answer (400) may have been written.
    bool was_cut() const { return cut_; }
    // poll sees only the socket, so bytes already in buffer_ or decrypted inside OpenSSL must be
    // checked first, or a request that has arrived would seem absent.
    bool buffered() const { return offset_ < filled_ || (ssl_ && SSL_pending(ssl_) > 0); }
    const std::string& remote_ip() const { return remote_ip_; }

    // Waits until the socket is readable or `deadline` passes.
    bool wait_readable(Clock::time_point deadline) const { return buffered() || wait(POLLIN, deadline); }

    bool is_readable() const override { return wait_readable(deadline_); }
    bool is_writable() const override { return wait(POLLOUT, after(write_seconds_)); }

    ssize_t read(char* ptr, size_t size) override {
        // The socket is touched only when the buffer is used up, so small reads stay cheap. The
        // budget is charged here, by bytes fetched: with 1000 left, at most 1000 are requested
        // even though the buffer holds 4096.
        if (offset_ >= filled_) {
            if (budget_ == 0) {
                cut_ = true;
                return -1;
            }
            const ssize_t n = fill(std::min(sizeof buffer_, budget_));
            if (n <= 0) return -1;
            budget_ -= static_cast<std::size_t>(n);
            offset_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        // May return fewer bytes than asked. Leftovers stay in the buffer across start_request, so
        // the start of a following request is not lost.
        const std::size_t n = std::min(size, filled_ - offset_);
        std::memcpy(ptr, buffer_ + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // One deadline covers all retries of this call. The result may be less than `size`, and
        // the caller has to send the rest.
        const auto deadline = after(write_seconds_);
        for (;;) {
            if (ssl_) {
                // SSL_get_error also consults the thread's error queue, so entries left by an
                // earlier operation would make a mere retry look like a failure.
                ERR_clear_error();
                // SSL_write takes an int, hence the cap. Retries repeat the same pointer and
                // length, as OpenSSL requires by default.
                const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                if (n > 0) return n;
                const int e = SSL_get_error(ssl_, n);
                if (!retry(e, deadline)) return -1;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
                const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
                if (n >= 0) return n;
                if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !wait(POLLOUT, deadline)) return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_ip_;
        port = local_port_;
    }
    ::socket_t socket() const override { return sock_; }

    // Completes the TLS handshake before `deadline`.
    bool handshake(Clock::time_point deadline) {
        for (;;) {
            ERR_clear_error();
            const int r = SSL_accept(ssl_);
            if (r == 1) return true;
            if (!retry(SSL_get_error(ssl_, r), deadline)) return false;
        }
    }

private:
    bool wait(short events, Clock::time_point deadline) const {
        for (;;) {
            pollfd p{sock_, events, 0};
            // The remaining time is recomputed on each pass, so interruptions by signals do not
            // extend the wait. Hang-ups and errors also count as ready; the next read or write
            // reports them.
            const int r = ::poll(&p, 1, millis_until(deadline));
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    // After an SSL call wanted more: waits for it until `deadline`; false when it cannot go on.
    bool retry(int ssl_error, Clock::time_point deadline) const {
        // TLS may need to read in order to write and the reverse, so the direction follows the
        // error, not the calling operation.
        if (ssl_error == SSL_ERROR_WANT_READ) return wait(POLLIN, deadline);
        if (ssl_error == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, deadline);
        return false;
    }

    ssize_t fill(std::size_t want) {
        for (;;) {
            // Overdue, however steadily the bytes trickle in.
            if (Clock::now() >= deadline_) {
                cut_ = true;
                return -1;
            }
            if (ssl_) {
                ERR_clear_error();
                const int n = SSL_read(ssl_, buffer_, static_cast<int>(want));
                if (n > 0) return n;
                if (!retry(SSL_get_error(ssl_, n), deadline_)) return cut();
            } else {
                const ssize_t n = ::recv(sock_, buffer_, want, 0);
                if (n >= 0) return n;
                if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !wait(POLLIN, deadline_)) return cut();
            }
        }
    }

    ssize_t cut() {
        cut_ = true;
        return -1;
    }

    int sock_;
    SSL* ssl_;
    bool cut_ = false;
    double write_seconds_;
    std::string remote_ip_, local_ip_;
    int remote_port_ = 0, local_port_ = 0;
    // With this deadline and a zero budget, reads are refused until start_request has been called.
    Clock::time_point deadline_ = Clock::now();
    std::size_t budget_ = 0;
    char buffer_[4096];
    std::size_t offset_ = 0, filled_ = 0;
};

// The answer to a connection over its address's cap, sent before closing it.
std::string busy_answer() {
    const std::string body = "{\"code\":503,\"message\":\"连接过多，请稍后再试\",\"data\":null}";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The connection the current worker thread serves, for close_connection_after_response().
thread_local bool* close_requested = nullptr;

}  // namespace

// Does nothing outside a request. The flag is found through a thread-local pointer, so the handler
// must call this on the thread that runs serve_request.
void close_connection_after_response() {
    if (close_requested) *close_requested = true;
}

bool AddressSlots::take(const std::string& address, double wait_seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    Address& a = open_[address];
    if (a.open < per_address_) {
        ++a.open;
        return true;
    }
    if (a.idle <= a.asked) return false;  // every slot is serving a request (or already given way)
    ++a.asked;
    ++a.waiting;  // keeps the entry, and so `a`, while this waits
    freed_.wait_until(lock, after(wait_seconds), [&] { return a.open < per_address_; });
    --a.waiting;
    if (a.open < per_address_) {
        ++a.open;
        return true;
    }
    if (a.asked > 0) --a.asked;  // nobody took it up in time
    return false;
}

void AddressSlots::give_back(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(address);
    if (it == open_.end()) return;
    Address& a = it->second;
    if (a.open > 0) --a.open;
    if (a.open == 0 && a.idle == 0 && a.asked == 0 && a.waiting == 0) open_.erase(it);
    freed_.notify_all();
}

void AddressSlots::idle(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_[address].idle;
}

void AddressSlots::not_idle(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    Address& a = open_[address];
    if (a.idle > 0) --a.idle;
    // Fewer idle connections than requests to give way: the surplus requests are void.
    a.asked = std::min(a.asked, a.idle);
}

bool AddressSlots::asked_to_give_way(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    Address& a = open_[address];
    if (a.asked == 0 || a.idle == 0) return false;
    --a.asked;
    --a.idle;
    return true;
}

void ConnectionRunner::run(int sock, SSL_CTX* tls, const std::atomic<::socket_t>& listening,
                           const ServeRequest& serve_request) {
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        if (ssl) SSL_set_fd(ssl, sock);
    }
    GuardedStream stream(sock, ssl, 20);
    const std::string address = stream.remote_ip();
    const bool admitted = slots_.take(address);
    if (!admitted) {
        // Over TLS the answer needs the handshake first: a short one, since this connection
        // holds a worker without a slot.
        const bool answerable = !tls || (ssl && stream.handshake(after(std::min(2.0, limits_.request_seconds))));
        if (answerable) {
            const std::string answer = busy_answer();
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n = stream.write(answer.data() + sent, answer.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // Closing with the request still unread would reset the connection, and the client
            // would see a network failure instead of the answer: the request is read and dropped
            // (briefly, and only a little of it) after the answer has been sent.
            if (ssl) SSL_shutdown(ssl);
            else ::shutdown(sock, SHUT_WR);
            stream.start_request(after(0.5), 64 * 1024);
            char sink[4096];
            while (stream.read(sink, sizeof sink) > 0) {
            }
        }
    } else if (!tls || (ssl && stream.handshake(after(limits_.request_seconds)))) {
        bool first = true;
        for (std::size_t served = 0; served < limits_.requests_per_connection; ++served) {
            // Wait for the next request in short steps so that a stopping server is not held up,
            // and, between requests, so that a newcomer of the same address at its cap gets the
            // slot of this idle connection.
            const auto idle_end = first ? after(limits_.request_seconds) : after(limits_.idle_seconds);
            bool ready = false, give_way = false;
            if (!first) slots_.idle(address);
            while (listening != INVALID_SOCKET && !ready && Clock::now() < idle_end) {
                ready = stream.wait_readable(std::min(idle_end, after(0.05)));
                if (!ready && !first && slots_.asked_to_give_way(address)) {
                    give_way = true;
                    break;
                }
            }
            if (!first && !give_way) slots_.not_idle(address);
            if (!ready || listening == INVALID_SOCKET) break;
            first = false;
            stream.start_request(after(limits_.request_seconds), limits_.bytes_per_request);
            bool closed = false, close_after = false;
            const bool last = served + 1 == limits_.requests_per_connection;
            close_requested = &close_after;
            const bool ok = serve_request(stream, last, closed);
            close_requested = nullptr;
            if (!ok || closed || close_after || stream.was_cut()) break;
        }
    }
    if (ssl) {
        if (admitted) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (admitted) slots_.give_back(address);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace quaystone::service
