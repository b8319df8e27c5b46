#pragma once
// The recent-reply file (`auto_reply_recent.json`: key -> time) is rewritten by two robots in two
// processes: the auto-reply robot saves its whole map, the timed-send robot adds its sent-text
// markers. Every write goes through one read-modify-write under the file's lock
// ("<path>.lock"), so neither can wipe what the other saved meanwhile.
#include "common/clock.h"

#include <QString>

#include <functional>
#include <nlohmann/json.hpp>

namespace skiffhand::reply_store {

// The folder `cache` under the app-data root, created on first use; the working directory when it
// cannot be created.
QString resolve_reply_cache_dir();

// <cache folder>/auto_reply_recent.json
QString resolve_recent_reply_file();

// Takes "<path>.lock", reads the file's object ({} when missing or unusable), writes whatever
// `update` returns, releases the lock. The lock wait is not cut short by Ctrl+C: a save always
// finishes. Returns false with `error` set on failure.
bool update_recent_reply_file(const QString& path, tallowmere::Clock& clock,
                              const std::function<nlohmann::ordered_json(nlohmann::ordered_json current)>& update,
                              QString* error = nullptr);

}  // namespace skiffhand::reply_store
