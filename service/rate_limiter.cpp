#include "rate_limiter.h"

#include <algorithm>

namespace quaystone::service {

bool RateLimiter::allow(const std::string& key, double now) {
    if (per_minute_ <= 0) return true;
    const double refill_per_s = per_minute_ / 60.0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Buckets untouched for a minute are full again: drop them so the map stays small.
    if (now - last_prune_ > 60.0) {
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = now - it->second.updated > 60.0 ? buckets_.erase(it) : std::next(it);
        last_prune_ = now;
    }
    auto [it, inserted] = buckets_.try_emplace(key, Bucket{per_minute_, now});
    Bucket& b = it->second;
    if (!inserted) {
        b.tokens = std::min(per_minute_, b.tokens + std::max(0.0, now - b.updated) * refill_per_s);
        b.updated = now;
    }
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

}  // namespace quaystone::service
