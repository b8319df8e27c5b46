#pragma once
// Per-key request budget: a bucket of `per_minute` requests that refills evenly over a minute.
#include <mutex>
#include <string>
#include <unordered_map>

namespace quaystone::service {

class RateLimiter {
public:
    // per_minute 0 turns the limit off.
    explicit RateLimiter(double per_minute) : per_minute_(per_minute) {}

    // Takes one request from the key's bucket at time `now` (seconds); false when it is empty.
    bool allow(const std::string& key, double now);

private:
    struct Bucket {
        double tokens;
        double updated;
    };
    double per_minute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    double last_prune_ = 0;
};

}  // namespace quaystone::service
