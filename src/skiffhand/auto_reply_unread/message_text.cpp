/*
 * Compares chat texts after normalising both sides, so differences in white space alone do not
 * count.
 */
#include "skiffhand/auto_reply_unread/message_text.h"

#include "common/text_utils.h"

namespace skiffhand::auto_reply {

QString normalize_msg_text(const QString& text) { return tallowmere::normalize_message_text(text); }

bool text_match_loose(const QString& a, const QString& b) {
    const QString na = normalize_msg_text(a), nb = normalize_msg_text(b);
    if (na.isEmpty() || nb.isEmpty()) return false;
    if (na == nb) return true;
    const int la = tallowmere::cp_length(na), lb = tallowmere::cp_length(nb);
    const QString& shorter = la <= lb ? na : nb;
    const QString& longer = la <= lb ? nb : na;
    // The length floor keeps a short text such as 明天见 from matching every longer message that
    // happens to contain it.
    return tallowmere::cp_length(shorter) >= 8 && longer.contains(shorter);
}

}  // namespace skiffhand::auto_reply
