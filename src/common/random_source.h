#pragma once
// Randomness for robots (cooldowns, owner ids). Production seeds from the system; tests seed it.
#include <QString>

#include <cstdint>
#include <mutex>
#include <random>

namespace tallowmere {

class RandomSource {
public:
    // Seeded from std::random_device.
    RandomSource();
    explicit RandomSource(std::uint64_t seed);

    // Uniform in [a, b].
    double uniform(double a, double b);
    // A random version-4 UUID as 32 lower-case hexadecimal digits (no dashes).
    QString uuid4_hex();

private:
    std::mutex mu_;
    std::mt19937_64 engine_;
};

}  // namespace tallowmere
