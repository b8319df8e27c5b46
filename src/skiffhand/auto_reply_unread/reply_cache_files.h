#pragma once
// The reply memory's cache files in the cache folder: the replied cache and the recent-reply file
// (JSON objects key -> time) and the self-sent cache (session -> [[time, normalised text], ...]).
// Unusable files read as empty; every write replaces the whole file.
#include "common/clock.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace skiffhand::auto_reply {

using json = nlohmann::ordered_json;

inline constexpr int SELF_SENT_MAX_ITEMS = 40;

QString resolve_cache_file();      // auto_reply_cache.json
QString resolve_self_sent_file();  // auto_reply_self_sent.json

// key -> time; entries whose value is not a number are skipped.
json load_replied_cache(const QString& path);
bool save_replied_cache(const QString& path, const json& cache, QString* error = nullptr);
// Most keys a key -> time cache keeps; beyond it the oldest are dropped (a busy shop answers a
// few thousand messages a day, two or three keys each).
inline constexpr std::size_t REPLIED_CACHE_MAX_KEYS = 50000;
// Removes entries older than ttl (or not numbers), then the oldest beyond max_keys; the rest keep
// their order. Gives the number removed.
int prune_replied_cache(json& cache, double now, double ttl, std::size_t max_keys = REPLIED_CACHE_MAX_KEYS);

// Writes the whole map to the shared recent-reply file under its lock.
bool save_recent_reply_cache(const QString& path, const json& cache, tallowmere::Clock& clock,
                             QString* error = nullptr);

json load_self_sent_cache(const QString& path);
bool save_self_sent_cache(const QString& path, const json& cache, QString* error = nullptr);
// Per session: entries no older than ttl with a text, then only the newest max_items; sessions
// left empty are removed. Gives a non-zero number when anything was removed.
int prune_self_sent_cache(json& cache, double now, double ttl, int max_items = SELF_SENT_MAX_ITEMS);

}  // namespace skiffhand::auto_reply
