// The client's decoding of an answer's body as it streams in: any bytes, cut into pieces at any
// places, under any of the encodings, end in a body within the cap or in a refusal, never in a
// crash, a hang or memory beyond the cap.
#include "client_api/body_decoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const encodings[] = {"", "gzip", "deflate", "x-gzip", " GZIP ", "br"};
    if (size < 2) return 0;
    const char* encoding = encodings[data[0] % (sizeof encodings / sizeof encodings[0])];
    const std::size_t piece = 1 + data[1] % 64;  // how the network cut the body
    constexpr qint64 cap = 256 * 1024;
    quaystone::BodyDecoder decoder(QByteArray(encoding), cap);
    for (std::size_t at = 2; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        if (!decoder.feed(reinterpret_cast<const char*>(data + at), n)) break;
    }
    if (decoder.body().size() > cap) std::abort();
    return 0;
}
