/*
 * Draws numbers and ids from one engine behind a mutex, so threads can share a source; both kinds
 * of draw advance the same state, and a fixed seed repeats results only for the same order of
 * calls.
 */
#include "common/random_source.h"

namespace tallowmere {

RandomSource::RandomSource() {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    engine_.seed(seq);
}

RandomSource::RandomSource(std::uint64_t seed) : engine_(seed) {}

double RandomSource::uniform(double a, double b) {
    std::lock_guard<std::mutex> lock(mu_);
    // The distribution requires a <= b, so swapped bounds are put in order; equal bounds return
    // without using up a draw.
    if (b < a) std::swap(a, b);
    if (a == b) return a;
    std::uniform_real_distribution<double> dist(a, b);
    return dist(engine_);
}

QString RandomSource::uuid4_hex() {
    std::lock_guard<std::mutex> lock(mu_);
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t v = engine_();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(v >> (8 * j));
    }
    // Sets the version and variant bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char* digits = "0123456789abcdef";
    QString out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0F]));
    }
    return out;
}

}  // namespace tallowmere
