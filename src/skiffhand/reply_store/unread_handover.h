#pragma once
// Unread messages one robot made WeChat count as read, handed to the auto-reply robot. Opening a
// chat (the timed send does, to send to a friend) takes away its unread mark: the messages the
// friend was waiting with would never show as unread again. The robot that opened the chat writes
// the chat and how many were unread into `unread_handover.json` (name -> {"count", "at"}, under
// the file's lock); the auto-reply robot takes the entries out and serves those chats as unread.
#include "common/clock.h"

#include <QString>

#include <utility>
#include <vector>

namespace skiffhand::reply_store {

// <cache folder>/unread_handover.json, or the file of that name beside `recent_reply_file`.
QString resolve_unread_handover_file(const QString& recent_reply_file = QString());

// Records that `chat` had `count` unread messages when it was opened. A later hand-over of the same
// chat adds its count (the chat was opened in between, so WeChat counted only newer messages) and
// keeps the earlier time. False with `error` set when it cannot be written.
bool hand_over_unread(const QString& path, tallowmere::Clock& clock, const QString& chat, int count,
                      QString* error = nullptr);

// The chats handed over and their counts, oldest first; the file is emptied of them. Entries older
// than `max_age_s` are dropped unread. Nothing (and no lock taken) when the file is missing.
std::vector<std::pair<QString, int>> take_unread_handovers(const QString& path, tallowmere::Clock& clock,
                                                           double max_age_s, QString* error = nullptr);

}  // namespace skiffhand::reply_store
