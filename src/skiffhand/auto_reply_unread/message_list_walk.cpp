#include "skiffhand/auto_reply_unread/message_list_walk.h"

#include "common/text_utils.h"
#include "loomwright/element/locator.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/message_types.h"
#include "skiffhand/auto_reply_unread/peer_verdict.h"

#include <QRegularExpression>

#include <algorithm>

namespace skiffhand::auto_reply {

namespace {

using namespace detail;
using loomwright::Locator;
using loomwright::platform::ControlType;

const QRegularExpression& bare_time_re() {
    static const QRegularExpression re(QStringLiteral("^\\d{2}:\\d{2}$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

std::vector<Element> list_rows(const Element& list) {
    return list.children(Locator().with_control_type(ControlType::ListItem));
}

QString row_text(const Element& row) { return normalize_msg_text(extract_item_text(row)); }

// Where `top` (the first row of the view before a scroll) sits among `rows`: by runtime id with
// the same text, else where the first rows of `before` appear again in that order; absent when
// neither tells.
std::optional<std::size_t> overlap_index(const std::vector<Element>& before, const std::vector<QString>& before_texts,
                                         const std::vector<Element>& rows) {
    const RuntimeId top = safe_runtime_id(before.front());
    std::vector<QString> texts;
    texts.reserve(rows.size());
    for (const Element& r : rows) texts.push_back(row_text(r));
    if (!top.empty())
        for (std::size_t j = 0; j < rows.size(); ++j)
            if (safe_runtime_id(rows[j]) == top && texts[j] == before_texts.front()) return j;
    const std::size_t k = std::min<std::size_t>(3, before_texts.size());
    std::optional<std::size_t> found;
    for (std::size_t j = 0; j + k <= rows.size(); ++j) {
        bool same = true;
        for (std::size_t m = 0; m < k && same; ++m) same = texts[j + m] == before_texts[m];
        if (!same) continue;
        if (found) return std::nullopt;  // twice: cannot tell where the view was
        found = j;
    }
    return found;
}

}  // namespace

void scroll_message_list(AutoReplyContext& ctx, const Element& list, const QString& keys) {
    list.type_keys(keys, 0.0, true);
    ctx.clock.sleep(MESSAGE_LIST_SCROLL_SETTLE_S);
}

std::optional<std::pair<std::vector<Element>, std::size_t>> page_up_message_list(AutoReplyContext& ctx,
                                                                                const Element& list,
                                                                                const std::vector<Element>& rows) {
    if (rows.empty()) return std::nullopt;
    std::vector<QString> texts;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, rows.size()); ++i) texts.push_back(row_text(rows[i]));
    scroll_message_list(ctx, list, QStringLiteral("{PGUP}"));
    std::vector<Element> now = list_rows(list);
    if (now.empty()) return std::nullopt;
    auto at = overlap_index(rows, texts, now);
    if (at && *at == 0) {
        // At the top of what WeChat has laid out: the key asked it for the older messages, which
        // come a moment later above the view. Once they are there, the list goes up into them.
        ctx.clock.sleep(OLDER_MESSAGES_LOAD_S);
        scroll_message_list(ctx, list, QStringLiteral("{PGUP}"));
        now = list_rows(list);
        if (now.empty()) return std::nullopt;
        at = overlap_index(rows, texts, now);
    }
    if (!at) return std::nullopt;
    return std::make_pair(std::move(now), *at);
}

void remember_row_place(AutoReplyContext& ctx, const QString& chat_name, const RuntimeId& rid, const QString& text,
                        const QString& above, const QString& below) {
    if (chat_name.trimmed().isEmpty() || rid.empty()) return;
    auto& places = ctx.row_places[chat_name.trimmed()];
    const QString norm = normalize_msg_text(text);
    places[{rid, norm}] = {norm, above, below, ++ctx.row_places_read};
    // Beyond the bound the row read longest ago is forgotten (one per row added, so the chat
    // keeps the places of its newest rows, those its queue can still hold).
    if (places.size() > ROW_PLACES_KEEP)
        places.erase(std::min_element(places.begin(), places.end(), [](const auto& a, const auto& b) {
            return a.second.remembered < b.second.remembered;
        }));
}

namespace {
constexpr int LAZY_PAGE_WAITS = 3;
constexpr double LAZY_PAGE_WAIT_S = 0.5;
}  // namespace

std::vector<PeerPair> collect_recent_peer_items(AutoReplyContext& ctx, int limit, const QString& chat_name,
                                                PeerWalk* walk, int cover_peer_rows, const PeerRowTest& read_back_to) {
    if (walk) *walk = PeerWalk();
    if (limit <= 0) return {};
    const Element& window = ctx.window();
    // The list with its rows and what they show in one lookup; pages scrolled to later are read
    // afresh.
    const auto list = loomwright::resolve_within(window.find(ctx.lists.FriendChatList.reading_subtree()), 0.1);
    if (!list) return {};
    if (!loomwright::resolve_within(window.find(ctx.edits.CurrentChatEdit), 0.1)) return {};

    std::vector<Element> rows = list->children_as_read(Locator().with_control_type(ControlType::ListItem));
    const MessageListPass pass(ctx, *list);
    if (walk && !rows.empty()) {
        walk->bottom = std::make_pair(rows.back().runtime_id(), row_text(rows.back()));
        walk->bottom_baseline =
            AutoReplyContext::ChatBaseline{rows.back().runtime_id(), build_item_signature(rows.back()), extract_item_text(rows.back())};
    }
    std::vector<PeerPair> newest_first;
    std::vector<int> below_first;        // per pair: the other party's rows below it
    std::vector<std::size_t> walked_at;  // per pair: its place in `walked`
    std::vector<QString> walked;         // the texts of the rows walked, newest first, across pages
    int peer_rows = 0;                   // the other party's rows walked so far, every kind
    std::optional<int> before_own;       // pairs collected when the newest own bubble was met
    bool stopped = false, scrolled = false, met_read_back = false;
    int pages = 0;
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(rows.size()) - 1;
    for (;;) {
        for (; i >= 0 && !stopped; --i) {
            const Element& row = rows[static_cast<std::size_t>(i)];
            const QString raw = extract_item_text(row);
            const QString t = normalize_msg_text(raw);
            walked.push_back(t);
            if (CHAT_TIMESTAMP_RE().match(t).hasMatch()) {
                if (bare_time_re().match(t).hasMatch()) continue;  // today's divider
                stopped = true;                                      // an earlier day: older history
                break;
            }
            const RuntimeId rid = row.runtime_id();
            if (rid.empty()) continue;
            PeerVerdict v = judge_peer_row(ctx, chat_name, row, raw, false, false);
            if (!v.accepted()) {
                if (v.from_peer()) {
                    if (walk && v.refusal == Refusal::Empty && !before_own) walk->unloaded.emplace_back(peer_rows, rid);
                    ++peer_rows;
                } else if (safe_class_name(row) == CHAT_ITEM_VIEW && is_peer_pat_line_text(t)) {
                    ++peer_rows;  // WeChat counts the other party's pat in the unread mark like a message
                } else if ((walk || cover_peer_rows > 0) && !before_own && safe_class_name(row) != CHAT_ITEM_VIEW &&
                           bubble_side(ctx, row) == BubbleSide::Own) {
                    before_own = static_cast<int>(newest_first.size());
                }
                continue;
            }
            if (v.text.isEmpty()) v.text = QStringLiteral("[长消息]");
            newest_first.emplace_back(rid, v.text);
            walked_at.push_back(walked.size() - 1);
            below_first.push_back(peer_rows++);
            if (read_back_to && read_back_to(rid, v.text)) met_read_back = stopped = true;
            if (static_cast<int>(newest_first.size()) >= limit) stopped = true;
        }
        // More of the other party's rows are counted than the view held: older ones are above it.
        // The list goes up a page at a time until they are covered, the account's own bubble or an
        // earlier day's divider shows where the new ones begin, or the bound is reached.
        if (stopped || pages >= UNREAD_SCROLL_MAX_PAGES) break;
        if (!read_back_to && (before_own || peer_rows >= cover_peer_rows)) break;
        auto older = page_up_message_list(ctx, *list, rows);
        // WeChat lays out a long chat's history a page at a time: at the top of what it has laid
        // out, the page above comes a moment after the key. While rows the mark counts are missing,
        // that page is waited for.
        for (int wait = 0; !read_back_to && older && older->second == 0 && wait < LAZY_PAGE_WAITS; ++wait) {
            ctx.clock.sleep(LAZY_PAGE_WAIT_S);
            older = page_up_message_list(ctx, *list, rows);
        }
        if (!older || older->second == 0) break;  // at the top, or the view cannot be matched
        scrolled = true;
        ++pages;
        rows = older->first;
        i = static_cast<std::ptrdiff_t>(older->second) - 1;
    }
    if (scrolled) {
        scroll_message_list(ctx, *list, QStringLiteral("{END}"));
        ctx.log(QStringLiteral("未读修正"), QStringLiteral("%1 向上翻看%2页，读到对方消息%3条")
                                              .arg(chat_name.trimmed())
                                              .arg(pages)
                                              .arg(peer_rows));
    }
    for (std::size_t k = 0; k < newest_first.size(); ++k) {
        const std::size_t w = walked_at[k];
        remember_row_place(ctx, chat_name, newest_first[k].first, newest_first[k].second,
                           w + 1 < walked.size() ? walked[w + 1] : QString(), w > 0 ? walked[w - 1] : QString());
    }
    if (walk) {
        walk->after_own = before_own.value_or(static_cast<int>(newest_first.size()));
        walk->own_met = before_own.has_value();
        walk->peer_rows_below.assign(below_first.rbegin(), below_first.rend());
        walk->peer_rows = peer_rows;
        walk->pages_up = pages;
        walk->met_read_back = met_read_back;
    }
    std::reverse(newest_first.begin(), newest_first.end());
    return merge_quote_context_pairs(newest_first);
}

}  // namespace skiffhand::auto_reply
