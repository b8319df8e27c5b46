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

using loomwright::Element;

// The text of a row: its name (the reply part when it carries an inline quote), else the
// de-duplicated texts of its Text/Document/Edit descendants joined by line breaks; "" when
// nothing can be read.
QString extract_item_text(const Element& row);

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

// Up to `limit` messages of the other party read upwards from the bottom of the open chat, oldest
// first; a dated divider (yesterday, a weekday, a date) ends the walk. Empty when the message list
// or the input box is missing.
// `walk` (when given) receives where the collected messages sit among the rows.
struct PeerWalk {
    // How many of the collected messages, counted from the newest, came after the account's
    // newest own bubble (all of them when the walk met none).
    int after_own = 0;
    // Whether the walk met one of the account's own bubbles at all.
    bool own_met = false;
    // Per collected message, oldest first: how many rows of the other party of any kind (voice,
    // images, files and stickers included, as the session list's unread count has them) lie
    // below it.
    std::vector<int> peer_rows_below;
    // The other party's rows of any kind the walk passed (up to where it stopped).
    int peer_rows = 0;
    // Bubbles of the other party below the account's newest own bubble whose text was still
    // empty (long messages WeChat has not loaded yet), newest first: how many rows of the other
    // party lie below each, and its runtime id.
    std::vector<std::pair<int, RuntimeId>> unloaded;
    // Pages the list was scrolled up to read rows above the view (scrolled back to the newest
    // afterwards).
    int pages_up = 0;
};
// `cover_peer_rows`: how many of the other party's newest rows (of any kind) the caller wants read,
// such as the session list's unread count; while the view holds fewer, the list is scrolled up a
// page at a time (up to UNREAD_SCROLL_MAX_PAGES) until they are read, the account's own bubble or
// an earlier day's divider is reached, then back to the newest. 0 reads the view only.
std::vector<PeerPair> collect_recent_peer_items(AutoReplyContext& ctx, int limit,
                                                const QString& chat_name = {}, PeerWalk* walk = nullptr,
                                                int cover_peer_rows = 0);

inline constexpr int UNREAD_SCROLL_MAX_PAGES = 10;
// WeChat redraws the list a moment after a scroll key.
inline constexpr double MESSAGE_LIST_SCROLL_SETTLE_S = 0.05;
// Runtime ids of the other party's messages whose place is kept per chat (the oldest forgotten
// all at once beyond it).
inline constexpr std::size_t ROW_PLACES_KEEP = 400;

// Keys ({PGUP}, {END}, {UP}...) pressed on the message list (focused first), then the redraw
// waited for.
void scroll_message_list(AutoReplyContext& ctx, const Element& list, const QString& keys);
// The list scrolled up one page from `rows` (the rows it showed): the rows it shows now and the
// index among them of the row that was at the top before. Absent when the list shows nothing or
// the two views cannot be matched up; index 0 when it did not move (at the top of the chat).
std::optional<std::pair<std::vector<Element>, std::size_t>> page_up_message_list(AutoReplyContext& ctx,
                                                                                const Element& list,
                                                                                const std::vector<Element>& rows);
// Records where a message of the other party sits (see AutoReplyContext::row_places).
void remember_row_place(AutoReplyContext& ctx, const QString& chat_name, const RuntimeId& rid, const QString& text,
                        const QString& above, const QString& below);

// The rectangle of a row's bubble (its content, without the avatar or the blank part of the row):
// the Text descendant that carries the row's text, else the first content descendant. Absent
// when the row shows none or it cannot be read.
std::optional<loomwright::Rect> bubble_rect(const Element& row);

QString build_item_signature(const Element& row);
QString build_peer_item_key(const Element& row);
QString build_quote_probe_cache_key(const Element& row, const QString& text = {});

bool probe_item_has_quote_action(AutoReplyContext& ctx, const Element& row, const QString& text = {});

// One "坐标诊断" line when the robot runs with --log-geometry; nothing otherwise.
void log_item_geometry(AutoReplyContext& ctx, const QString& chat_name, const Element& row,
                       const QString& source, const QString& stage, const QString& verdict,
                       const QString& text = {});
QString rect_to_text(const std::optional<loomwright::Rect>& rect);

}  // namespace skiffhand::auto_reply
