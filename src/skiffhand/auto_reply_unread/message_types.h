#pragma once
// Which chat texts the robot may answer or quote, and the two system lines that mark where a
// conversation with a new friend begins. Pure functions of the text.
#include <QString>

namespace skiffhand::auto_reply {

bool should_auto_reply_text(const QString& text);
bool is_friend_accept_system_text(const QString& text);
bool is_greeting_divider_text(const QString& text);
bool should_attempt_quote_text(const QString& text);

// WeChat's line for the other party patting the account ("\"张三\" 拍了拍我"), which counts in the
// chat's unread mark like a message; the account's own pats ("我拍了拍…") do not.
bool is_peer_pat_line_text(const QString& text);

}  // namespace skiffhand::auto_reply
