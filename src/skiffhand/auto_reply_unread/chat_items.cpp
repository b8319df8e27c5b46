#include "skiffhand/auto_reply_unread/chat_items.h"

#include "common/runtime_id.h"
#include "common/text_utils.h"
#include "loomwright/element/locator.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/message_types.h"
#include "skiffhand/auto_reply_unread/peer_verdict.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace skiffhand::auto_reply {

namespace detail {

const QString CHAT_ITEM_VIEW = QStringLiteral("mmui::ChatItemView");

// Reads that may fail give their fallback instead.
QString safe_class_name(const Element& row) {
    try {
        return row.class_name();
    } catch (const std::exception&) {
        return {};
    }
}

RuntimeId safe_runtime_id(const Element& row) {
    try {
        return row.runtime_id();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace detail

namespace {

using namespace detail;

using loomwright::Locator;
using loomwright::Rect;
using loomwright::platform::ControlType;

constexpr double LIST_WAIT_S = 0.05;
constexpr double QUOTE_MENU_WAIT_S = 0.15;
constexpr int OWN_TEST_ANCHORS_PER_TYPE = 8;
constexpr int DIAGNOSTIC_ANCHORS_PER_TYPE = 12;

// Rows of these classes stay replyable when no text could be read from them, as with a voice
// message; a row of another class without text is refused.
bool is_message_class(const QString& class_name) {
    static const QStringList classes = {
        QStringLiteral("mmui::ChatTextItemView"), QStringLiteral("mmui::ChatVoiceItemView"),
        QStringLiteral("mmui::ChatBubbleItemView"), QStringLiteral("mmui::ChatBubbleReferItemView")};
    return classes.contains(class_name);
}

std::optional<Rect> safe_rect(const Element& element) {
    try {
        return element.rectangle();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A rectangle of nothing (UI Automation's answer for an element it cannot place) counts as unread.
bool placed(const Rect& r) { return r.width() > 0 && r.height() > 0; }

// The rectangles of the first `per_type` descendants of each control type, in that order, that
// are more than 2 pixels wide and high. The row's descendants are read in one lookup and sorted
// by type here.
std::vector<Rect> anchor_rects(const std::vector<Element>& found, std::initializer_list<ControlType> types,
                               int per_type) {
    std::vector<Rect> out;
    for (ControlType type : types) {
        int taken = 0;
        for (const Element& e : found) {
            if (taken >= per_type) break;
            if (e.control_type() != type) continue;
            ++taken;
            const Rect r = e.rectangle();
            if (r.width() > 2 && r.height() > 2) out.push_back(r);
        }
    }
    return out;
}

std::vector<Rect> collect_item_anchor_rects(const Element& row) {
    try {
        return anchor_rects(row.find_all_as_read(Locator()),
                            {ControlType::Button, ControlType::Image, ControlType::Text, ControlType::Document,
                             ControlType::Edit},
                            DIAGNOSTIC_ANCHORS_PER_TYPE);
    } catch (const std::exception&) {
        return {};
    }
}

// Empty when the list does not turn up within the wait or a read throws; bubble_side then calls
// the row unreadable, and it is not answered.
std::optional<Rect> read_message_list_rect(AutoReplyContext& ctx) {
    try {
        const auto list = loomwright::resolve_within(ctx.window().find(ctx.lists.FriendChatList), LIST_WAIT_S);
        if (!list) return std::nullopt;
        return list->rectangle();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Rect> message_list_rect(AutoReplyContext& ctx) {
    if (ctx.message_list_pass) return ctx.message_list_pass->list_rect();
    return read_message_list_rect(ctx);
}

// Where a row lies in the list: the free space at either side, cut off at 0 when the row sticks
// out, and the signed distance between the two middles, positive to the right. A list from 0 to
// 1000 and a row from 600 to 980 give left 600, right 20, bias 790 - 500 = 290.
struct Gaps {
    int left = 0;
    int right = 0;
    int bias = 0;
};
Gaps gaps_of(const Rect& list, const Rect& row) {
    return {std::max(0, row.left - list.left), std::max(0, list.right - row.right),
            row.mid_point().x - list.mid_point().x};
}

// The checks of the replyable test on a row whose text was read once by the caller.
bool replyable_with_text(AutoReplyContext& ctx, const Element& row, const QString& text) {
    auto reject = [&](const QString& stage, const QString& verdict, const QString& shown = {}) {
        log_item_geometry(ctx, QString(), row, QStringLiteral("replyable"), stage, verdict, shown);
        return false;
    };
    // The side comes first: an own or unreadable row is refused whatever its text. Unreadable is
    // refused as well because answering on a guess could answer the account's own message.
    switch (bubble_side(ctx, row)) {
    case BubbleSide::Own: return reject(QStringLiteral("fast"), QStringLiteral("self-fast"));
    case BubbleSide::Unreadable: return reject(QStringLiteral("fast"), QStringLiteral("skip-unreadable"));
    case BubbleSide::Peer: break;
    }
    const QString class_name = safe_class_name(row);
    if (class_name == CHAT_ITEM_VIEW)
        return reject(QStringLiteral("class"), QStringLiteral("skip-chat-item-view"));
    if (text.isEmpty() && !is_message_class(class_name))
        return reject(QStringLiteral("empty"),
                      "skip-" + (class_name.isEmpty() ? QStringLiteral("unknown") : class_name));
    // Judged by the text alone, whatever the row's class.
    if (CHAT_TIMESTAMP_RE().match(text).hasMatch())
        return reject(QStringLiteral("timestamp"), QStringLiteral("skip-timestamp"), text);
    log_item_geometry(ctx, QString(), row, QStringLiteral("replyable"), QStringLiteral("pass"),
                      QStringLiteral("peer"), text);
    return true;
}

// A picture, a video, a link card, a file or a mini-program card: its bubble holds an image (the
// picture, the first frame, the page's or the file's icon). A text row shows only texts; its
// avatar is a button. The row's name alone does not tell: a link card is named by its title.
bool shows_media_or_card(const Element& row) {
    if (safe_class_name(row) == QStringLiteral("mmui::ChatTextItemView")) return false;
    try {
        return !row.find_all_as_read(Locator().with_control_type(ControlType::Image)).empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<bool, QString> peer_message_with_text(AutoReplyContext& ctx, const QString& chat_name,
                                                const Element& row, const QString& raw, bool allow_empty_text,
                                                bool require_quote_menu) {
    const PeerVerdict v = judge_peer_row(ctx, chat_name, row, raw, allow_empty_text, require_quote_menu);
    return {v.accepted(), v.text};
}

}  // namespace

bool is_card_row_name(const QString& class_name, const QString& row_name) {
    if (class_name != QStringLiteral("mmui::ChatBubbleItemView")) return false;
    const QString name = row_name.trimmed();
    const int nl = name.indexOf('\n');
    if (nl <= 0) return false;
    static const QStringList kinds = {QStringLiteral("聊天记录"), QStringLiteral("红包"), QStringLiteral("转账"),
                                      QStringLiteral("位置"), QStringLiteral("个人名片")};
    return kinds.contains(name.left(nl).trimmed());
}

namespace detail {

PeerVerdict judge_peer_row(AutoReplyContext& ctx, const QString& chat_name, const Element& row, const QString& raw,
                           bool allow_empty_text, bool require_quote_menu) {
    if (!replyable_with_text(ctx, row, raw)) return {Refusal::NotReplyable, QString()};
    const QString norm = normalize_msg_text(raw);
    if (norm.isEmpty() && !allow_empty_text) return {Refusal::Empty, QString()};
    const QString chat = chat_name.trimmed();
    if (!chat.isEmpty()) {
        if (looks_like_self_quote_text(ctx, chat, norm)) return {Refusal::OwnText, norm};
        if (ctx.memory.looks_like_recent_self_sent(chat, norm)) return {Refusal::OwnText, norm};
    }
    const QString shown = norm.isEmpty() ? raw : norm;
    if (require_quote_menu && !probe_item_has_quote_action(ctx, row, shown)) return {Refusal::NoQuoteMenu, shown};
    if (!norm.isEmpty() && !should_auto_reply_text(norm)) return {Refusal::NotText, norm};
    if (shows_media_or_card(row) || is_card_row_name(safe_class_name(row), raw)) return {Refusal::NotText, shown};
    return {Refusal::None, shown};
}

}  // namespace detail

// ---- texts ----

std::optional<InlineQuote> parse_inline_quote_message(const QString& text) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return std::nullopt;
    const auto m = INLINE_QUOTE_MESSAGE_RE().match(norm);
    if (!m.hasMatch()) return std::nullopt;
    InlineQuote quote{normalize_msg_text(m.captured(QStringLiteral("reply"))),
                      normalize_msg_text(m.captured(QStringLiteral("quoted_from"))),
                      normalize_msg_text(m.captured(QStringLiteral("quoted")))};
    // A quote without a reply part is treated as no quote at all, so extract_item_text goes on
    // with the full text instead of returning nothing.
    if (quote.reply.isEmpty()) return std::nullopt;
    return quote;
}

QString extract_item_text(const Element& row) {
    QString name;
    try {
        name = row.name().trimmed();
    } catch (const std::exception&) {
    }
    if (const auto quote = parse_inline_quote_message(name)) return quote->reply;
    if (!name.isEmpty()) return name;

    QStringList parts;
    for (ControlType type : {ControlType::Text, ControlType::Document, ControlType::Edit}) {
        try {
            for (const Element& e : row.find_all_as_read(Locator().with_control_type(type))) {
                const QString t = e.name().trimmed();
                if (!t.isEmpty() && !parts.contains(t)) parts << t;
            }
        } catch (const std::exception&) {
        }
    }
    const QString joined = parts.join('\n').trimmed();
    if (joined.isEmpty()) return {};
    if (const auto quote = parse_inline_quote_message(joined)) return quote->reply;
    return joined;
}

// Pairs are not joined with one another: each text is replaced by its normalized form, pairs left
// without text are dropped, and ids and order stay as they were.
std::vector<PeerPair> merge_quote_context_pairs(const std::vector<PeerPair>& pairs) {
    std::vector<PeerPair> out;
    for (const auto& [rid, text] : pairs) {
        const QString norm = normalize_msg_text(text);
        if (!norm.isEmpty()) out.emplace_back(rid, norm);
    }
    return out;
}

bool looks_like_self_quote_text(AutoReplyContext& ctx, const QString& chat_name, const QString& text) {
    // A blank text counts as the robot's own, so callers that want to treat blank texts
    // differently must test for them first.
    if (text.trimmed().isEmpty()) return true;
    // This marker settles the matter before the tests below: a text that holds it is not own even
    // if it also names a quote of this chat.
    if (text.contains(QStringLiteral("对方最新消息："))) return false;
    // Words that quote a message of the chat's own name quote the other party, which points to
    // this account as the writer.
    if (text.contains(QStringLiteral("引用 ") + chat_name + QStringLiteral(" 的消息"))) return true;
    // A quote prefix proves nothing by itself, since the other party can quote too; the normalized
    // text must also be remembered as recently sent in this chat.
    if (!QUOTE_PREFIX_RE().match(text).hasMatch()) return false;
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return false;
    return ctx.memory.looks_like_recent_self_sent(chat_name, norm);
}

// ---- whose row ----

namespace {

// The side a row's content (its avatar, texts and images) leans to, when its own extent does not
// tell; undecided rows count as the other party's.
BubbleSide side_by_content(const Element& row, const Rect& L, const Gaps& g) {
    const int W = std::max(1, L.width());
    // The row's descendants in one lookup, for both looks below.
    const std::vector<Element> found = row.find_all_as_read(Locator());
    // Only the account's own messages carry WeChat's 发送失败 mark; it sits beside the bubble, on
    // its inner side, and would pull the content's mean towards the middle.
    try {
        for (const Element& b : found)
            if (b.control_type() == ControlType::Button && b.name().trimmed() == QStringLiteral("发送失败"))
                return BubbleSide::Own;
    } catch (const std::exception&) {
    }
    const auto anchors = anchor_rects(
        found, {ControlType::Button, ControlType::Image, ControlType::Text, ControlType::Document},
        OWN_TEST_ANCHORS_PER_TYPE);
    if (!anchors.empty()) {
        double sum = 0;
        for (const Rect& a : anchors) sum += a.mid_point().x;
        const double mean = sum / static_cast<double>(anchors.size());
        const double limit = std::max(36.0, 0.08 * W);
        if (mean >= L.mid_point().x + limit) return BubbleSide::Own;
        if (mean <= L.mid_point().x - limit) return BubbleSide::Peer;
    }
    const int delta = g.left - g.right;
    const int delta_limit = std::max(90, W / 10);
    if (delta >= delta_limit) return BubbleSide::Own;
    return BubbleSide::Peer;
}

}  // namespace

BubbleSide bubble_side(AutoReplyContext& ctx, const Element& row) {
    try {
        const auto list = message_list_rect(ctx);
        const auto item = safe_rect(row);
        if (!list || !item || !placed(*list) || !placed(*item)) return BubbleSide::Unreadable;
        const Rect& L = *list;
        const Rect& R = *item;
        const int W = std::max(1, L.width());
        const Gaps g = gaps_of(L, R);

        const int bias_limit = std::max(40, W / 12);
        if (g.right <= 80 && g.bias >= bias_limit) return BubbleSide::Own;
        if (g.left <= 80 && g.bias <= -bias_limit) return BubbleSide::Peer;

        // In a cycle, the content of the same row in the same place is looked at once.
        std::optional<CycleReads::RowKey> key;
        if (ctx.cycle_reads) {
            const RuntimeId rid = safe_runtime_id(row);
            if (!rid.empty()) {
                QString name;
                try {
                    name = row.name();
                } catch (const std::exception&) {
                }
                key.emplace(rid, name, R.left, R.right, L.left, L.right);
            }
        }
        if (key) {
            if (const std::optional<BubbleSide> known = ctx.cycle_reads->bubble_side(*key)) return *known;
        }
        const BubbleSide side = side_by_content(row, L, g);
        if (key) ctx.cycle_reads->note_bubble_side(*key, side);
        return side;
    } catch (const std::exception&) {
        return BubbleSide::Unreadable;
    }
}

MessageListPass::MessageListPass(AutoReplyContext& ctx) : ctx_(ctx), outermost_(!ctx.message_list_pass) {
    if (!outermost_) return;
    list_rect_ = read_message_list_rect(ctx_);
    ctx_.message_list_pass = this;
}

MessageListPass::MessageListPass(AutoReplyContext& ctx, const Element& list)
    : ctx_(ctx), outermost_(!ctx.message_list_pass) {
    if (!outermost_) return;
    list_rect_ = safe_rect(list);
    ctx_.message_list_pass = this;
}

MessageListPass::~MessageListPass() {
    if (outermost_) ctx_.message_list_pass = nullptr;
}

// False also covers a row that could not be read, so it does not mean that the other party wrote
// it.
bool is_my_bubble_fast(AutoReplyContext& ctx, const Element& row) { return bubble_side(ctx, row) == BubbleSide::Own; }

// Takes no chat name and so does not compare the text with what the robot sent;
// is_peer_message_item does both.
bool is_replyable_peer_item(AutoReplyContext& ctx, const Element& row) {
    return replyable_with_text(ctx, row, extract_item_text(row));
}

std::pair<bool, QString> is_peer_message_item(AutoReplyContext& ctx, const QString& chat_name, const Element& row,
                                              bool allow_empty_text, bool require_quote_menu) {
    return peer_message_with_text(ctx, chat_name, row, extract_item_text(row), allow_empty_text,
                                  require_quote_menu);
}

std::optional<Rect> bubble_rect(const Element& row) {
    try {
        const QString text = normalize_msg_text(extract_item_text(row));
        std::optional<Rect> first;
        for (const Element& d : row.find_all_as_read(Locator())) {
            const ControlType type = d.control_type();
            if (type == ControlType::Button || type == ControlType::ListItem) continue;  // avatar, nested rows
            const Rect r = d.rectangle();
            if (!placed(r)) continue;
            if (type == ControlType::Text && !text.isEmpty() && normalize_msg_text(d.name()) == text) return r;
            if (!first) first = r;
        }
        return first;
    } catch (const std::exception& e) {
        return std::nullopt;
    }
}

// ---- keys ----

QString build_item_signature(const Element& row) {
    const auto r = safe_rect(row);
    const int w = r ? r->width() : -1, h = r ? r->height() : -1;
    return tallowmere::sha1_hex(QStringLiteral("%1x%2|").arg(w).arg(h) + extract_item_text(row));
}

// Class and text make the key, so equal messages of one class share it. The size enters only for
// rows without text, which would otherwise be alike within a class.
QString build_peer_item_key(const Element& row) {
    QString text = extract_item_text(row);
    if (text.isEmpty()) {
        const auto r = safe_rect(row);
        text = QStringLiteral("[empty]|") +
               (r ? QStringLiteral("%1x%2").arg(r->width()).arg(r->height()) : QStringLiteral("unknown"));
    }
    return tallowmere::sha1_hex(safe_class_name(row) + "|" + text);
}

namespace {

std::optional<std::pair<int, int>> item_size(const Element& row) {
    try {
        const Rect r = row.rectangle();
        return std::make_pair(r.width(), r.height());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

QString runtime_text_key(const Element& row, const RuntimeId& rid, const QString& text) {
    return reply_store::build_runtime_text_key(rid, text.isEmpty() ? LONG_MESSAGE : text, item_size(row));
}

// Marks one bubble of the other party as seen: runtime id, runtime text key and (when given and
// not empty) its peer item key.
void remember_seen(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                   const QString& runtime_key, const QString& peer_key) {
    ctx.memory.remember_seen_peer_rid(session, rid);
    ctx.memory.remember_seen_runtime_text_key(session, runtime_key);
    if (!peer_key.isEmpty()) ctx.memory.remember_seen_peer_key(session, peer_key);
}

// The runtime id keeps equal messages in different rows apart, and a row re-created under a new id
// is probed again. For rows whose id cannot be read, class and text alone decide.
QString build_quote_probe_cache_key(const Element& row, const QString& text) {
    const QString body = text.isEmpty() ? extract_item_text(row) : text;
    return safe_class_name(row) + "|" + tallowmere::runtime_id_text(safe_runtime_id(row)) + "|" +
           normalize_msg_text(body);
}

// ---- the quote-menu probe ----

bool probe_item_has_quote_action(AutoReplyContext& ctx, const Element& row, const QString& text) {
    const QString key = build_quote_probe_cache_key(row, text);
    if (const auto cached = ctx.quote_menu_probe_cache.constFind(key); cached != ctx.quote_menu_probe_cache.cend())
        return *cached;
    const loomwright::Automation& automation = row.automation();
    // The menu opened here is closed again before a stop is taken.
    const tallowmere::Clock::StopDeferral menu_open(ctx.clock);
    bool has_quote = false;
    try {
        const Rect r = row.rectangle();
        // A third of the width in from the left, held between 28 and 100 pixels, as the other
        // party's bubbles start on that side: a row 600 wide is clicked at 100, one 150 wide at
        // 50, one 60 wide at 28.
        const int x = r.left + std::min(100, std::max(28, r.width() / 3));
        automation.right_click_at(x, r.mid_point().y);
        has_quote = ctx.window().find(ctx.menu_items.QuoteMeunItem).exists(QUOTE_MENU_WAIT_S);
    } catch (const std::exception&) {
        has_quote = false;
    }
    // A click or lookup that failed is kept as false too, so the same row is not right-clicked
    // again while the entry stands.
    ctx.quote_menu_probe_cache.insert(key, has_quote);
    // Esc is pressed whatever was found: a menu without the quote entry may be open as well and
    // would cover the rows for the next click.
    try {
        automation.press(QStringLiteral("esc"));
    } catch (const std::exception&) {
    }
    return has_quote;
}

// ---- diagnostics ----

QString rect_to_text(const std::optional<Rect>& rect) {
    if (!rect) return QStringLiteral("(unknown)");
    return QStringLiteral("(%1,%2,%3,%4)").arg(rect->left).arg(rect->top).arg(rect->right).arg(rect->bottom);
}

void log_item_geometry(AutoReplyContext& ctx, const QString& chat_name, const Element& row, const QString& source,
                       const QString& stage, const QString& verdict, const QString& text) {
    // Must come first: everything below reads the window, including all descendants of the row,
    // and this is called for each row that is judged.
    if (!ctx.args.log_geometry) return;
    const auto list = message_list_rect(ctx);
    const auto item = safe_rect(row);
    QString gap_left = QStringLiteral("None"), gap_right = gap_left, bias = gap_left;
    if (list && item) {
        const Gaps g = gaps_of(*list, *item);
        gap_left = QString::number(g.left);
        gap_right = QString::number(g.right);
        bias = QString::number(g.bias);
    }
    QString anchors = QStringLiteral("none");
    // Takes up to 12 elements per type and edit fields too, whereas bubble_side averages up to 8
    // without them, so the logged span can be wider than what decided the side.
    const auto rects = collect_item_anchor_rects(row);
    if (!rects.empty()) {
        // Logged as the outermost edges and the count: rectangles from 100 to 140 and from 150 to
        // 400 give `100-400#2`.
        int lo = rects.front().left, hi = rects.front().right;
        for (const Rect& r : rects) lo = std::min(lo, r.left), hi = std::max(hi, r.right);
        anchors = QStringLiteral("%1-%2#%3").arg(lo).arg(hi).arg(rects.size());
    }
    const QString preview =
        tallowmere::cp_left(normalize_msg_text(text.isEmpty() ? extract_item_text(row) : text), 80);
    ctx.log(QStringLiteral("坐标诊断"),
            source + "/" + stage + " " + chat_name + " rid=" + tallowmere::runtime_id_text(safe_runtime_id(row)) +
                " verdict=" + verdict + " list=" + rect_to_text(list) + " item=" + rect_to_text(item) +
                " gapL=" + gap_left + " gapR=" + gap_right + " bias=" + bias + " anchors=" + anchors +
                " text=" + preview);
}

}  // namespace skiffhand::auto_reply
