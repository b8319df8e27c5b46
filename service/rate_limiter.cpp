#include "rate_limiter.h"

#include <algorithm>
#include <cmath>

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

double LoginBackoff::wait_for(const std::string& account, const std::string& address, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (now - last_prune_ > 60.0) {
        for (auto it = failures_.begin(); it != failures_.end();)
            it = now - it->second.last > forget_after_s_ ? failures_.erase(it) : std::next(it);
        last_prune_ = now;
    }
    if (known_addresses_.count({account, address})) return 0;
    auto it = failures_.find(account);
    if (it == failures_.end() || it->second.count < free_failures_) return 0;
    const double wait = std::min(max_wait_s_, std::pow(2.0, it->second.count - free_failures_));
    return std::max(0.0, it->second.last + wait - now);
}

void LoginBackoff::failed(const std::string& account, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Failures& f = failures_[account];
    if (now - f.last > forget_after_s_) f.count = 0;
    f.count = std::min(f.count + 1, 1000);
    f.last = now;
}

void LoginBackoff::succeeded(const std::string& account, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count stays: a success from one address does not give a guesser elsewhere fresh tries.
    // Bounded memory: the list of known addresses starts over once it is large.
    if (known_addresses_.size() >= 100000) known_addresses_.clear();
    known_addresses_.insert({account, address});
}

}  // namespace quaystone::service
