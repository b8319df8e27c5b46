#pragma once
// An answer's body as it streams in: inflated here when it is compressed (gzip, zlib or raw
// deflate), piece by piece, and counted against a cap on the decoded size, so that a small
// compressed answer that inflates to gigabytes is given up at the cap instead of filling memory.
#include <QByteArray>

#include <zlib.h>

#include <cstddef>

namespace quaystone {

class BodyDecoder {
public:
    // `content_encoding` as the answer names it; `max_bytes` caps the decoded body.
    BodyDecoder(const QByteArray& content_encoding, qint64 max_bytes);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Takes the next piece of the body as it came off the wire. False once the body is over the
    // cap or cannot be decoded (and for every piece after that).
    bool feed(const char* data, std::size_t size);

    const QByteArray& body() const { return body_; }
    bool too_big() const { return too_big_; }
    bool undecodable() const { return undecodable_; }

private:
    bool start_inflate(int window_bits);
    bool inflate_piece(const char* data, std::size_t size);

    qint64 max_bytes_;
    QByteArray body_;
    bool encoded_ = false;
    bool too_big_ = false;
    bool undecodable_ = false;
    bool inflating_ = false;
    bool raw_tried_ = false;
    bool ended_ = false;
    // The first bytes, while nothing has been inflated yet (for the raw-deflate second start).
    static constexpr qint64 MAX_HEAD_BYTES = 64 * 1024;
    QByteArray head_;
    bool head_kept_ = true;
    z_stream zs_{};
};

}  // namespace quaystone
