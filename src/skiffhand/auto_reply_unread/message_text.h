#pragma once
// Comparisons of chat message texts.
#include <QString>

namespace skiffhand::auto_reply {

// Runs of white space become one space, ends trimmed.
QString normalize_msg_text(const QString& text);

// Equal after normalisation, or the shorter (at least 8 characters) contained in the longer.
bool text_match_loose(const QString& a, const QString& b);

}  // namespace skiffhand::auto_reply
