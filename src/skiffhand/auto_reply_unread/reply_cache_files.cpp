#include "skiffhand/auto_reply_unread/reply_cache_files.h"

#include "common/json_file.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/reply_store/recent_reply_file.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace skiffhand::auto_reply {

namespace {

// Cache times: numbers or numeric text; non-finite values are unusable.
std::optional<double> number_of(const json& v) {
    // NaN must not get through: it breaks the ordering that nth_element relies on when pruning.
    const auto t = tallowmere::json_number(v);
    if (t && std::isfinite(*t)) return t;
    return std::nullopt;
}

}  // namespace

QString resolve_cache_file() { return reply_store::resolve_reply_cache_dir() + "/auto_reply_cache.json"; }
QString resolve_self_sent_file() { return reply_store::resolve_reply_cache_dir() + "/auto_reply_self_sent.json"; }

json load_replied_cache(const QString& path) {
    json out = json::object();
    const json data = tallowmere::read_json_object(path);
    // Keys of a parsed object are unique: appended as they come, in linear time overall.
    for (auto it = data.begin(); it != data.end(); ++it)
        if (const auto t = number_of(it.value())) tallowmere::append_new_key(out, it.key(), *t);
    return out;
}

bool save_replied_cache(const QString& path, const json& cache, QString* error) {
    return tallowmere::write_json_atomic(path, cache, error);
}

bool save_recent_reply_cache(const QString& path, const json& cache, tallowmere::Clock& clock,
                             QString* error) {
    // The current content is ignored: the caller's map replaces it whole.
    return reply_store::update_recent_reply_file(path, clock, [&cache](const json&) { return cache; }, error);
}

int prune_replied_cache(json& cache, double now, double ttl, std::size_t max_keys) {
    // Marks an entry to drop; no real time can equal it, as number_of lets only finite values
    // through.
    constexpr double GONE = -std::numeric_limits<double>::infinity();
    std::vector<double> times;
    times.reserve(cache.size());
    std::vector<double> live;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const auto t = number_of(it.value());
        // One slot per entry, in cache order, because the second pass matches times to entries by
        // index. An age of exactly ttl still counts as live, and so does a time later than `now`.
        times.push_back(t && now - *t <= ttl ? *t : GONE);
        if (times.back() != GONE) live.push_back(times.back());
    }
    // The newest max_keys stay: older than the cut-off goes, and of the entries at the cut-off
    // itself the earlier ones in file order go.
    double cut_off = GONE;
    std::size_t drop_at_cut_off = 0;
    if (live.size() > max_keys) {
        const std::size_t excess = live.size() - max_keys;
        // A partial sort is enough to find the cut-off. With times 10, 20, 20, 30 and max_keys 2,
        // excess is 2 and the cut-off 20; one time lies below it, so one of the two 20s must go as
        // well, leaving the second 20 and 30.
        std::nth_element(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(excess), live.end());
        cut_off = live[excess];
        drop_at_cut_off = excess - static_cast<std::size_t>(
                                       std::count_if(live.begin(), live.end(), [&](double t) { return t < cut_off; }));
    }
    int removed = 0;
    json kept = json::object();
    std::size_t i = 0;
    for (auto it = cache.begin(); it != cache.end(); ++it, ++i) {
        // Without an overflow cut_off is still GONE, so the first test alone must reject dead
        // entries.
        bool keep = times[i] != GONE && times[i] >= cut_off;
        if (keep && times[i] == cut_off && drop_at_cut_off > 0) {
            --drop_at_cut_off;
            keep = false;
        }
        if (keep) tallowmere::append_new_key(kept, it.key(), it.value());
        else ++removed;
    }
    if (removed) cache = std::move(kept);
    return removed;
}

json load_self_sent_cache(const QString& path) {
    json out = json::object();
    const json data = tallowmere::read_json_object(path);
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (!it.value().is_array()) continue;
        json entries = json::array();
        for (const json& e : it.value()) {
            if (!e.is_array() || e.size() != 2) continue;
            const auto t = number_of(e[0]);
            if (!t || !e[1].is_string()) continue;
            const QString norm = normalize_msg_text(QString::fromStdString(e[1].get<std::string>()));
            if (norm.isEmpty()) continue;
            entries.push_back(json::array({*t, norm.toStdString()}));
        }
        // Keys of an object are unique: appended in constant time, so a file of many chats
        // loads in time proportional to its size.
        if (!entries.empty()) tallowmere::append_new_key(out, it.key(), std::move(entries));
    }
    return out;
}

bool save_self_sent_cache(const QString& path, const json& cache, QString* error) {
    return tallowmere::write_json_atomic(path, cache, error);
}

int prune_self_sent_cache(json& cache, double now, double ttl, int max_items) {
    int removed = 0;
    json kept = json::object();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        json entries = json::array();
        const json& list = it.value();
        const int total = list.is_array() ? static_cast<int>(list.size()) : 1;
        if (list.is_array()) {
            for (const json& e : list) {
                if (!e.is_array() || e.size() != 2) continue;
                const auto t = number_of(e[0]);
                if (!t || now - *t > ttl || !e[1].is_string()) continue;
                if (normalize_msg_text(QString::fromStdString(e[1].get<std::string>())).isEmpty())
                    continue;
                entries.push_back(e);
            }
        }
        while (static_cast<int>(entries.size()) > max_items) entries.erase(entries.begin());
        removed += total - static_cast<int>(entries.size());
        if (!entries.empty()) tallowmere::append_new_key(kept, it.key(), std::move(entries));
    }
    if (removed) cache = std::move(kept);
    return removed;
}

}  // namespace skiffhand::auto_reply
