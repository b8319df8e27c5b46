#pragma once
// A key -> time map kept in expiry order: a lookup is a hash probe and an insert or a removal
// costs the logarithm of the size, so pruning the oldest entries costs only what it removes.
// Entries of equal time keep the order they came in: the earlier one is older.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace skiffhand::reply_store {

class KeyTimes {
public:
    // Sets the key's time; a key already held moves to its new place in the order.
    void put(const std::string& key, double time);
    std::optional<double> get(const std::string& key) const;
    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    bool erase(const std::string& key);
    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    void clear();

    // Removes entries older than ttl, then the oldest beyond max_keys; gives the number removed.
    int prune(double now, double ttl, std::size_t max_keys);

    // Keys with their times, oldest first (the file form: a JSON object key -> time).
    nlohmann::ordered_json to_json() const;

    template <typename F>
    void for_each_oldest_first(F&& f) const {
        for (const auto& [time, key] : by_time_) f(*key, time);
    }

private:
    // The order points at the index's own copy of each key (a node's key keeps its place
    // through rehashing): a key is held once, not twice.
    using Order = std::multimap<double, const std::string*>;
    Order by_time_;
    std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace skiffhand::reply_store
