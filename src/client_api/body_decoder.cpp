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
    // "deflate" is sometimes sent without its zlib header, which shows only once the header's
    // bytes are in, perhaps a piece or two later: until something has been inflated, the bytes so
    // far are kept (a little of them) to start again from the first one as a raw stream.
    if (!raw_tried_ && zs_.total_out == 0 && head_.size() + static_cast<qint64>(size) <= MAX_HEAD_BYTES)
        head_.append(data, static_cast<int>(size));
    else
        head_kept_ = false;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(size);
    char out[64 * 1024];
    while (zs_.avail_in > 0 && !ended_) {
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = sizeof out;
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR && !raw_tried_ && zs_.total_out == 0 && head_kept_) {
            raw_tried_ = true;
            if (!start_inflate(-15)) {
                undecodable_ = true;
                return false;
            }
            zs_.next_in = reinterpret_cast<Bytef*>(head_.data());
            zs_.avail_in = static_cast<uInt>(head_.size());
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
        if (produced > 0 && !head_.isEmpty()) head_.clear();  // a stream that inflates needs no second start
        if (rc == Z_STREAM_END) ended_ = true;
        if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
}

}  // namespace quaystone
