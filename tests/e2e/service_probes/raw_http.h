#pragma once
// A raw HTTP/1.1 connection to a loopback server, from a chosen loopback source address, for
// probes that no well-behaved client library would send.
#include <string>

class RawConnection {
public:
    RawConnection(int port, const char* source_address = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the connection is gone.
    bool send_all(const std::string& bytes);
    // Reads until one whole answer (headers and Content-Length body) has come, the server closed
    // the connection, or `seconds` passed; returns what came.
    std::string read_answer(double seconds);
    // True when the server closes the connection within `seconds` (what it sends meanwhile is read
    // and dropped).
    bool closed_within(double seconds);

private:
    int fd_ = -1;
    std::string pending_;
};

// The status code of an answer, or 0 when there is none.
int status_of(const std::string& answer);
// The body of an answer (after the blank line).
std::string body_of(const std::string& answer);
