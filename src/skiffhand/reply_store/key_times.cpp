#include "skiffhand/reply_store/key_times.h"

#include "common/json_file.h"

namespace skiffhand::reply_store {

void KeyTimes::put(const std::string& key, double time) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
        if (found->second->first == time) return;
        by_time_.erase(found->second);
        found->second = by_time_.emplace(time, &found->first);  // after the equal times already held
        return;
    }
    const auto added = index_.emplace(key, by_time_.end()).first;
    added->second = by_time_.emplace(time, &added->first);
}

std::optional<double> KeyTimes::get(const std::string& key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second->first;
}

bool KeyTimes::erase(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    by_time_.erase(found->second);
    index_.erase(found);
    return true;
}

void KeyTimes::clear() {
    by_time_.clear();
    index_.clear();
}

int KeyTimes::prune(double now, double ttl, std::size_t max_keys) {
    int removed = 0;
    while (!by_time_.empty() && (now - by_time_.begin()->first > ttl || index_.size() > max_keys)) {
        const auto oldest = index_.find(*by_time_.begin()->second);
        by_time_.erase(by_time_.begin());
        index_.erase(oldest);
        ++removed;
    }
    return removed;
}

nlohmann::ordered_json KeyTimes::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [time, key] : by_time_) tallowmere::append_new_key(out, *key, time);
    return out;
}

}  // namespace skiffhand::reply_store
