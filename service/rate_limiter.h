#pragma once
// Per-key request budget: a bucket of `per_minute` requests that refills evenly over a minute.
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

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

// Failed logins per account, whatever address they come from. After `free_failures` failures in a
// row, the account's password is checked again only once 2^(failures - free_failures) seconds
// (at most `max_wait_s`) have passed since the last failure; attempts meanwhile are refused
// without checking it. Failures are forgotten after `forget_after_s` without a new one; a
// success does not clear them. An address the account has logged in from since the service
// started is not held back (its own per-address limit still applies), so a guesser elsewhere
// does not lock the real user out.
class LoginBackoff {
public:
    LoginBackoff(int free_failures = 5, double max_wait_s = 30, double forget_after_s = 900)
        : free_failures_(free_failures), max_wait_s_(max_wait_s), forget_after_s_(forget_after_s) {}

    // Seconds still to wait before a password may be checked for `account` from `address`; 0: go.
    double wait_for(const std::string& account, const std::string& address, double now);
    void failed(const std::string& account, double now);
    void succeeded(const std::string& account, const std::string& address);

private:
    struct Failures {
        int count = 0;
        double last = 0;
    };
    int free_failures_;
    double max_wait_s_;
    double forget_after_s_;
    std::mutex mutex_;
    std::unordered_map<std::string, Failures> failures_;
    std::set<std::pair<std::string, std::string>> known_addresses_;
    double last_prune_ = 0;
};

}  // namespace quaystone::service
