#pragma once
// The timed-send robot's marker of each text it sent, left in the auto-reply robot's recent-reply
// file so that the auto-reply robot can tell such texts from messages of the other party.
#include "common/clock.h"

#include <QString>

namespace skiffhand::friend_messaging {

inline constexpr double SENT_MARKER_TTL_SECONDS = 259200.0;  // 3 days

// Adds "stxt:<sha1(friend|text)>" = now to the recent-reply file (its path by default), dropping
// entries that are not numbers and own markers older than ttl_seconds; other entries stay.
// Throws std::runtime_error when the file cannot be written. Nothing for an empty friend or text.
void remember_recent_sent_text(const QString& friend_name, const QString& text, tallowmere::Clock& clock,
                               double ttl_seconds = SENT_MARKER_TTL_SECONDS,
                               const QString& recent_reply_file = QString());

}  // namespace skiffhand::friend_messaging
