#include "client_api/body_decoder.h"

namespace quaystone {

BodyDecoder::BodyDecoder(const QByteArray& content_encoding, qint64 max_bytes) : max_bytes_(max_bytes) {
    const QByteArray encoding = content_encoding.trimmed().toLower();
    encoded_ = encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate";
    if (encoded_ && !start_inflate(15 + 32)) undecodable_ = true;
}

BodyDecoder::~BodyDecoder() {
    if (inflating_) inflateEnd(&zs_);
}

bool BodyDecoder::feed(const char* data, std::size_t size) {
    if (too_big_ || undecodable_) return false;
    if (!encoded_) {
        if (body_.size() + static_cast<qint64>(size) > max_bytes_) {
            too_big_ = true;
            return false;
        }
        body_.append(data, static_cast<int>(size));
        return true;
    }
    if (!inflate_piece(data, size)) return false;
    return true;
}

bool BodyDecoder::start_inflate(int window_bits) {
    if (inflating_) inflateEnd(&zs_);
    zs_ = z_stream{};
    inflating_ = inflateInit2(&zs_, window_bits) == Z_OK;
    return inflating_;
}

bool BodyDecoder::inflate_piece(const char* data, std::size_t size) {
    if (ended_) return true;  // bytes after the end of the stream are ignored
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(size);
    char out[64 * 1024];
    while (zs_.avail_in > 0 && !ended_) {
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = sizeof out;
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR && !raw_tried_ && zs_.total_out == 0 && body_.isEmpty()) {
            // "deflate" is sometimes sent without its zlib header.
            raw_tried_ = true;
            if (!start_inflate(-15)) {
                undecodable_ = true;
                return false;
            }
            zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            zs_.avail_in = static_cast<uInt>(size);
            continue;
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            undecodable_ = true;
            return false;
        }
        const qint64 produced = static_cast<qint64>(sizeof out - zs_.avail_out);
        if (body_.size() + produced > max_bytes_) {
            too_big_ = true;
            return false;
        }
        body_.append(out, static_cast<int>(produced));
        if (rc == Z_STREAM_END) ended_ = true;
        if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
}

}  // namespace quaystone
