#pragma once
// Shared by the row reads (chat_items.cpp) and the message-list walk (message_list_walk.cpp): why a
// row was refused as a message of the other party, and the reads of a row that fall back instead
// of throwing. Not for other callers: they use is_peer_message_item.
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

namespace skiffhand::auto_reply::detail {

using loomwright::Element;

// The class of the rows between messages (time dividers, system lines).
extern const QString CHAT_ITEM_VIEW;

// Reads that may fail give their fallback instead.
QString safe_class_name(const Element& row);
RuntimeId safe_runtime_id(const Element& row);

// Why a row was refused as a peer message, for callers that must tell the other party's rows of
// any kind (voice, images, files: they count as unread in the session list) from the account's own.
enum class Refusal { None, NotReplyable, Empty, OwnText, NoQuoteMenu, NotText };

struct PeerVerdict {
    Refusal refusal = Refusal::None;
    QString text;
    bool accepted() const { return refusal == Refusal::None; }
    // A message the other party sent, whatever its kind.
    bool from_peer() const { return refusal != Refusal::NotReplyable && refusal != Refusal::OwnText; }
};

// The verdict on a row whose text `raw` the caller has read.
PeerVerdict judge_peer_row(AutoReplyContext& ctx, const QString& chat_name, const Element& row, const QString& raw,
                           bool allow_empty_text, bool require_quote_menu);

}  // namespace skiffhand::auto_reply::detail
