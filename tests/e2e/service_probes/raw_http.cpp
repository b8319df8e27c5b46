/*
 * Speaks HTTP/1.1 over a plain IPv4 socket, so that the caller decides each byte sent and the
 * loopback address it comes from. The constructor connects and the destructor closes; after a
 * failed connect the descriptor is -1 and sending returns false. Reads fix their end time once and
 * poll for what is left, so bytes trickling in do not prolong the wait. Bytes beyond one answer
 * are kept for the next read_answer.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as "wait forever".
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

RawConnection::RawConnection(int port, const char* source_address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    // The port stays 0, so the system picks a free one and only the address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source_address, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send_all(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // test process. One call may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

std::string RawConnection::read_answer(double seconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    std::string got = std::move(pending_);
    pending_.clear();
    for (;;) {
        const size_t head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            size_t length = 0;
            const size_t at = got.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". Without that header the answer ends at the
            // blank line.
            if (at != std::string::npos && at < head_end) length = std::strtoul(got.c_str() + at + 16, nullptr, 10);
            const size_t whole = head_end + 4 + length;
            if (got.size() >= whole) {
                pending_ = got.substr(whole);
                return got.substr(0, whole);
            }
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, millis_left(end)) <= 0) return got;
        char buffer[8192];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

bool RawConnection::closed_within(double seconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, millis_left(end)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value a reset; both count as closed.
        if (n <= 0) return true;
    }
}

int status_of(const std::string& answer) {
    // In "HTTP/1.1 413" the code starts at index 9 and ends at length 12.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string body_of(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}
