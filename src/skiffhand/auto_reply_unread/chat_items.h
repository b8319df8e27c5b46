#pragma once
// Reading the open chat: which rows of the message list are messages of the other party, their
// texts and identity keys, the quote-menu probe, and the newest peer messages in order. Rows are
// the direct ListItem children of the chat's message list, top (oldest visible) to bottom.
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/read_scopes.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace skiffhand::auto_reply {

// The text a long message stands under while its bubble has not loaded its text.
inline const QString LONG_MESSAGE = QStringLiteral("[长消息]");

using loomwright::Element;

// The text of a row: its name (the reply part when it carries an inline quote), else the
// de-duplicated texts of its Text/Document/Edit descendants joined by line breaks; "" when
// nothing can be read.
QString extract_item_text(const Element& row);

// A card row WeChat names by its kind on the first line and the card's texts below (a forwarded
// chat record, a red packet, a transfer, a location, a contact card): no text the customer typed,
// whatever the card says. `class_name` is the row's; a text row is never a card.
bool is_card_row_name(const QString& class_name, const QString& row_name);

struct InlineQuote {
    QString reply;
    QString quoted_from;
    QString quoted;
};
// "好的 引用 张三 的消息 : 明天见" -> {好的, 张三, 明天见}; absent without a non-empty reply part.
std::optional<InlineQuote> parse_inline_quote_message(const QString& text);

// Where a row sits in the message list decides whose it is (BubbleSide, read_scopes.h). Unreadable
// when the row's rectangle (or the list's) cannot be read: such a row is skipped for this pass
// rather than taken for the other party's.
BubbleSide bubble_side(AutoReplyContext& ctx, const Element& row);
bool is_my_bubble_fast(AutoReplyContext& ctx, const Element& row);

bool is_replyable_peer_item(AutoReplyContext& ctx, const Element& row);

// One pass over the rows of the message list read together (a sweep, a collection): the list's
// rectangle is read once at the start and used for every row of the pass. Passes nest; the
// outermost one reads.
class MessageListPass {
public:
    explicit MessageListPass(AutoReplyContext& ctx);
    // The list element the caller has just read: its rectangle is taken from it.
    MessageListPass(AutoReplyContext& ctx, const Element& list);
    ~MessageListPass();
    MessageListPass(const MessageListPass&) = delete;
    MessageListPass& operator=(const MessageListPass&) = delete;

    // The list's rectangle as the pass read it at its start; absent when it could not be read.
    const std::optional<loomwright::Rect>& list_rect() const { return list_rect_; }

private:
    AutoReplyContext& ctx_;
    bool outermost_;
    std::optional<loomwright::Rect> list_rect_;
};

// (accepted, text). With a chat name, the robot's own quoting bubbles and texts it sent recently
// are refused; require_quote_menu right-clicks the row once per run (cached) to see "引用".
std::pair<bool, QString> is_peer_message_item(AutoReplyContext& ctx, const QString& chat_name,
                                              const Element& row, bool allow_empty_text = false,
                                              bool require_quote_menu = false);

bool looks_like_self_quote_text(AutoReplyContext& ctx, const QString& chat_name, const QString& text);

// Texts normalised, pairs with an empty text dropped, order kept.
std::vector<PeerPair> merge_quote_context_pairs(const std::vector<PeerPair>& pairs);

// The rectangle of a row's bubble (its content, without the avatar or the blank part of the row):
// the Text descendant that carries the row's text, else the first content descendant. Absent
// when the row shows none or it cannot be read.
std::optional<loomwright::Rect> bubble_rect(const Element& row);

QString build_item_signature(const Element& row);
QString build_peer_item_key(const Element& row);
// The runtime text key of a bubble of the other party (a long message not loaded yet by its mark).
QString runtime_text_key(const loomwright::Element& row, const RuntimeId& rid, const QString& text);
// Marks one bubble of the other party as seen: runtime id, runtime text key and (when given and
// not empty) its peer item key.
void remember_seen(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                   const QString& runtime_key, const QString& peer_key);

QString build_quote_probe_cache_key(const Element& row, const QString& text = {});

bool probe_item_has_quote_action(AutoReplyContext& ctx, const Element& row, const QString& text = {});

// One "坐标诊断" line when the robot runs with --log-geometry; nothing otherwise.
void log_item_geometry(AutoReplyContext& ctx, const QString& chat_name, const Element& row,
                       const QString& source, const QString& stage, const QString& verdict,
                       const QString& text = {});
QString rect_to_text(const std::optional<loomwright::Rect>& rect);

}  // namespace skiffhand::auto_reply
