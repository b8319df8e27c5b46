#pragma once
// Walking the open chat's message list: the newest messages of the other party read upwards from
// the bottom, a page at a time above the view when the session list counts more, and the scroll
// keys that move the list. Reading one row (its text, whose it is) is chat_items.h's.
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace skiffhand::auto_reply {

using loomwright::Element;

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
    // With `read_back_to`: whether the walk met the message it was reading back to.
    bool met_read_back = false;
    // The list's bottom row when the walk began: its runtime id and normalised text.
    std::optional<std::pair<RuntimeId, QString>> bottom;
    // The same row as the open-chat sweeps keep it: the newest row this walk read.
    std::optional<AutoReplyContext::ChatBaseline> bottom_baseline;
};
// `cover_peer_rows`: how many of the other party's newest rows (of any kind) the caller wants read,
// such as the session list's unread count; while the view holds fewer, the list is scrolled up a
// page at a time (up to UNREAD_SCROLL_MAX_PAGES) until they are read, the account's own bubble or
// an earlier day's divider is reached, then back to the newest. 0 reads the view only.
// `read_back_to` (when given): the walk goes on upwards, a page at a time and past the account's
// own bubbles, until it meets a message of the other party for which it is true (collected, and
// the walk ends there), an earlier day's divider, the chat's top or the page bound.
using PeerRowTest = std::function<bool(const RuntimeId&, const QString&)>;
std::vector<PeerPair> collect_recent_peer_items(AutoReplyContext& ctx, int limit,
                                                const QString& chat_name = {}, PeerWalk* walk = nullptr,
                                                int cover_peer_rows = 0, const PeerRowTest& read_back_to = {});

inline constexpr int UNREAD_SCROLL_MAX_PAGES = 10;
// A scroll key that reaches the top of the rows WeChat has laid out asks it for older ones, which
// it lays out above the view about this long after.
inline constexpr double OLDER_MESSAGES_LOAD_S = 1.0;
// WeChat redraws the list a moment after a scroll key.
inline constexpr double MESSAGE_LIST_SCROLL_SETTLE_S = 0.05;
// The other party's messages whose place is kept per chat (the one read longest ago forgotten
// beyond it): a queue rarely holds more, and each place takes about half a kilobyte.
inline constexpr std::size_t ROW_PLACES_KEEP = 100;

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

}  // namespace skiffhand::auto_reply
