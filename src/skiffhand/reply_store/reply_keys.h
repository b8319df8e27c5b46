#pragma once
// Keys that identify a chat message in the reply memories and the recent-reply file. Texts are
// normalised first (runs of white space become one space, ends trimmed); digests are SHA-1 of the
// UTF-8 bytes as 40 lower-case hexadecimal digits. An empty result means "no key".
#include "common/runtime_id.h"

#include <QString>

#include <optional>
#include <utility>

namespace skiffhand::reply_store {

using tallowmere::RuntimeId;

// "rid:<session>:<ids joined by ','>" (session untrimmed); none for an empty runtime id.
QString build_runtime_key(const QString& session, const RuntimeId& rid);
// "rtxt:" + sha1(trimmed session|normalised text); none when either is empty.
QString build_persistent_text_key(const QString& session, const QString& text);
// "slink:" + sha1(trimmed session|trimmed keyword); none when either is empty.
QString build_shortlink_trigger_key(const QString& session, const QString& keyword);
// "stxt:" + sha1(trimmed friend|normalised text), the timed-send robot's marker; none when either is empty.
QString build_sent_text_key(const QString& friend_name, const QString& text);
// "<session>|<ids or 'none'>|<sha1 of the normalised text or 'empty'>"; never empty.
QString build_reply_identity_key(const QString& session, const RuntimeId& rid, const QString& text);
// sha1 of the normalised text; none for an empty text.
QString build_pending_text_key(const QString& text);
// sha1 of "<ids or 'none'>|<normalised text or '[empty]'>[|<w>x<h>]"; never empty.
// item_size: width and height of the list item's rectangle, when it could be read.
QString build_runtime_text_key(const RuntimeId& rid, const QString& text,
                               std::optional<std::pair<int, int>> item_size = std::nullopt);

}  // namespace skiffhand::reply_store
