#pragma once
// The recent-reply file is rewritten by two robots in two processes (the auto-reply robot saves
// its whole map, the timed-send robot adds its sent-text markers). Every write goes through this
// read-modify-write under the file's lock, so neither can wipe what the other saved meanwhile.
#include "common/clock.h"

#include <QString>

#include <functional>
#include <nlohmann/json.hpp>

namespace skiffhand::auto_reply {

// Takes "<path>.lock", reads the file's object ({} when missing or unusable), writes whatever
// `update` returns, releases the lock. The lock wait is bounded by the lock's staleness and is
// not cut short by Ctrl+C: a save always finishes. Returns false with `error` set on failure.
bool update_recent_reply_file(const QString& path, tallowmere::Clock& clock,
                              const std::function<nlohmann::ordered_json(nlohmann::ordered_json current)>& update,
                              QString* error = nullptr);

}  // namespace skiffhand::auto_reply
