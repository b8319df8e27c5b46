#pragma once
// Constants and text patterns shared by the whole auto-reply engine.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace skiffhand::auto_reply {

inline constexpr double AUTO_REPLY_POLL_INTERVAL_S = 2.0;
inline constexpr double AUTO_REPLY_ACTIVE_COOLDOWN_MIN_S = 2.0;
inline constexpr double AUTO_REPLY_ACTIVE_COOLDOWN_MAX_S = 3.0;
inline constexpr double AUTO_REPLY_UNREAD_COOLDOWN_MIN_S = 2.0;
inline constexpr double AUTO_REPLY_UNREAD_COOLDOWN_MAX_S = 3.0;
extern const char* const AUTO_REPLY_SKIP_FRIENDS;

inline constexpr double READ_ONLY_SUPPRESS_SECONDS = 90.0;
inline constexpr double RECENT_REPLY_TTL_SECONDS = 2592000.0;  // 30 days
inline constexpr double RECENT_SENT_TTL_SECONDS = 900.0;       // 15 minutes

// Sessions that are only ever marked read, never answered.
QStringList read_only_session_names();

// Patterns (Unicode-aware: \d, \s match every script's digits and spaces).
const QRegularExpression& CHAT_TIMESTAMP_RE();        // whole text is a time divider
const QRegularExpression& QUOTE_PREFIX_RE();          // "引用 X 的消息:" at the start
const QRegularExpression& INLINE_QUOTE_MESSAGE_RE();  // groups reply, quoted_from, quoted
const QRegularExpression& VOICE_MESSAGE_RE();         // "语音3\"秒..." at the start

}  // namespace skiffhand::auto_reply
