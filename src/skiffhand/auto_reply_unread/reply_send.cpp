#include "skiffhand/auto_reply_unread/reply_send.h"

#include "common/json_file.h"
#include "loomwright/Errors.h"
#include "loomwright/WinSettings.h"
#include "loomwright/desktop_lock.h"
#include "loomwright/element/locator.h"
#include "skiffhand/auto_reply_unread/chat_guard.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/message_list_walk.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/message_types.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>

namespace skiffhand::auto_reply {

namespace {

using loomwright::Element;
using loomwright::Locator;
using loomwright::Rect;
using loomwright::platform::ControlType;

constexpr double ELEMENT_WAIT_S = 0.1;
constexpr double MENU_WAIT_S = 0.2;
constexpr double PASTE_SETTLE_S = 0.05;
// How long a sent message may take to show in the chat, and how often to look.
constexpr double SEND_CONFIRM_TIMEOUT_S = 1.5;
constexpr double SEND_CONFIRM_POLL_S = 0.1;
// A reply is looked for among the last rows: the other party may write while it goes out.
constexpr int SEND_CONFIRM_ROWS = 3;

// A target with this much or less showing (height or width) is not clicked.
constexpr int MIN_VISIBLE_PX = 8;

const QString NO_LIST_OR_BOX = QStringLiteral("未找到聊天列表或输入框");
const QString OFF_SCREEN = QStringLiteral("目标消息气泡不在当前窗口可视区域");
const QString NO_BOX = QStringLiteral("未找到输入框");
const QString PASTE_MISMATCH = QStringLiteral("输入框内容与待发送文本不一致，已取消发送");
const QString MARKED_FAILED = QStringLiteral("微信显示这条消息发送失败，未送达");
const QString SEND_NOT_TAKEN = QStringLiteral("发送未生效（输入框仍是待发送文本），未发送");
// Another program's window (a prompt, a notification) lies over WeChat where the robot would click:
// the click would reach that program. Nothing was done in the chat.
const QString COVERED = QStringLiteral("另一个程序的窗口挡在微信前面");
const QString FOREGROUND_REFUSED = loomwright::ForegroundRefusedError::default_text();
// Another program may write the clipboard between the copy and the paste: the text is put on it
// and pasted again, up to this many times in all.
constexpr int PASTE_ATTEMPTS = 3;
constexpr double PASTE_RETRY_WAIT_S = 0.3;

// The part of `r` inside `bounds` (empty, possibly inverted, when they do not meet).
Rect visible_part(const Rect& r, const Rect& bounds) {
    return {std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
            std::min(r.bottom, bounds.bottom)};
}

void trace(const AutoReplyContext& ctx, const QString& step) { ctx.log(UI_ACTION_LOG_KEY, step); }

bool overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The title (or class) of a window of another program that lies in front of WeChat's main window
// over `area` (the whole main window when absent), where a click would reach it instead of WeChat;
// absent when none does. The windows are listed front first, so only those before the main window
// are in front of it. `any_shown`: every shown window counts; otherwise only the one that has the
// foreground. Windows lists windows as shown that nobody sees (cloaked ones of the shell, say), so
// before a click only the foreground window is trusted; after a click that did not take, any.
std::optional<QString> window_over_wechat(const AutoReplyContext& ctx, std::optional<Rect> area, bool any_shown) {
    try {
        if (!ctx.main_window) return std::nullopt;
        const loomwright::platform::WindowHandle main = loomwright::window_handle_of(*ctx.main_window);
        if (main == 0) return std::nullopt;
        auto& windows = ctx.main_window->automation().windows();
        const loomwright::platform::WindowHandle front = any_shown ? 0 : windows.foreground_window();
        if (!any_shown && (front == 0 || front == main)) return std::nullopt;
        const auto all = windows.top_level_windows();
        const auto own = std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.handle == main; });
        if (own == all.end() || own == all.begin()) return std::nullopt;
        // Over the whole window, the task bar (always in front, at the screen's edge) is left out.
        const bool whole = !area;
        if (whole) area = windows.window_rect(main);
        if (!area) return std::nullopt;
        for (auto w = all.begin(); w != own; ++w) {
            if (!w->visible || w->pid == own->pid || (whole && w->class_name == "Shell_TrayWnd")) continue;
            if (!any_shown && w->handle != front) continue;
            const auto r = windows.window_rect(w->handle);
            if (r && overlap(*r, *area)) return QString::fromStdString(w->title.empty() ? w->class_name : w->title);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<QString> window_over_wechat(const AutoReplyContext& ctx, const loomwright::platform::Point& at,
                                          bool any_shown) {
    return window_over_wechat(ctx, Rect{at.x, at.y, at.x + 1, at.y + 1}, any_shown);
}

QString covered_reason(const QString& title) { return COVERED + QStringLiteral("（%1），未操作").arg(title); }

std::optional<Element> find_within(const AutoReplyContext& ctx, const Locator& locator, double wait_s) {
    return loomwright::resolve_within(ctx.window().find(locator), wait_s);
}

std::vector<Element> list_rows(const Element& list) {
    return list.children(Locator().with_control_type(ControlType::ListItem));
}

// Ctrl+A and Delete in the input box, focused first (its window brought to the front) so that
// the keys cannot reach another program. Only the draft text goes: a quote chosen for the reply
// is shown beside the text and stays attached.
void clear_draft(const Element& edit) { edit.type_keys(QStringLiteral("^a{DELETE}"), 0.0, true); }

// Whether WeChat's main window has the keyboard: a key meant for its menu must not reach another
// program (an Esc would close someone's dialog). A foreground of 0 tells nothing (a switch under
// way) and does not hold the key back.
bool wechat_in_front(const AutoReplyContext& ctx) {
    try {
        if (!ctx.main_window) return false;
        const auto front = ctx.main_window->automation().windows().foreground_window();
        return front == 0 || front == loomwright::window_handle_of(*ctx.main_window);
    } catch (const std::exception&) {
        return false;
    }
}

// The context menu closed with Esc while WeChat has the keyboard; otherwise it is left to close
// by the next click in WeChat.
void close_menu(const AutoReplyContext& ctx) {
    try {
        if (wechat_in_front(ctx)) ctx.window().automation().press(QStringLiteral("esc"));
    } catch (const std::exception&) {
    }
}

// After a failed send: the menu closed (when one may be open) and the box emptied, so that
// neither a half-made reply nor the user's text goes out with a later message.
void abandon(const AutoReplyContext& ctx, const std::optional<Element>& edit, bool menu_may_be_open) {
    try {
        if (menu_may_be_open) close_menu(ctx);
        if (edit) clear_draft(*edit);
        trace(ctx, QStringLiteral("已清空输入框"));
    } catch (const std::exception&) {
    }
}

// Puts the text on the clipboard, pastes it into the (cleared) box and reads the box back: what
// would be sent must be the text, not whatever the clipboard held by then.
SendOutcome paste_and_check(const AutoReplyContext& ctx, const Element& edit, const QString& text) {
    for (int attempt = 1;; ++attempt) {
        clear_draft(edit);
        trace(ctx, QStringLiteral("已清空输入框"));
        loomwright::SystemSettings::copy_text_to_clipboard(edit.automation(), text);
        trace(ctx, QStringLiteral("已写入剪贴板"));
        edit.type_keys(QStringLiteral("^v"), 0.0, true);
        trace(ctx, QStringLiteral("已按 Ctrl+V"));
        ctx.clock.sleep(PASTE_SETTLE_S);
        if (normalize_msg_text(edit.value()) == normalize_msg_text(text)) return {true, QString()};
        if (attempt >= PASTE_ATTEMPTS) return {false, PASTE_MISMATCH};
        trace(ctx, QStringLiteral("输入框内容与待发送文本不一致（剪贴板被改写），重新写入剪贴板再粘贴（第%1次）")
                       .arg(attempt + 1));
        ctx.clock.sleep(PASTE_RETRY_WAIT_S);
    }
}

// The rows shown before a send, by runtime id with the text each showed then, where, and the row
// below it (none for the last).
struct RowSeen {
    QString text;
    int top = 0;
    std::optional<std::pair<RuntimeId, QString>> below;
};
using RowsBefore = std::map<RuntimeId, RowSeen>;

RowsBefore rows_before(const std::vector<Element>& rows) {
    RowsBefore before;
    std::vector<std::pair<RuntimeId, QString>> seen;
    for (const Element& r : rows) seen.emplace_back(r.runtime_id(), normalize_msg_text(extract_item_text(r)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        RowSeen row{seen[i].second, rows[i].rectangle().top, std::nullopt};
        if (i + 1 < rows.size()) row.below = seen[i + 1];
        before.emplace(seen[i].first, std::move(row));
    }
    return before;
}

// WeChat marks a message it could not send with a 发送失败 button beside the bubble.
bool shows_send_failed(const Element& row) {
    try {
        for (const Element& b : row.find_all(Locator().with_control_type(ControlType::Button)))
            if (b.name().trimmed() == QStringLiteral("发送失败")) return true;
    } catch (const std::exception&) {
    }
    return false;
}

// A send counts once the chat shows it: near the bottom, the account's own, carrying the text, a row
// that was not there before and without the 发送失败 mark. "There before" is the same id with the
// same text, in the same place or above the same row (a picture below it may have grown since), or
// the row that was last: the list recycles its item views, so the new bubble may come in a view
// whose id another row had, even one showing the same reply, which the new row pushed up.
// `quoted` is set to whether the bubble that appeared carries a quote (its name holds the quoted
// message after the reply, as WeChat names a quoting bubble).
enum class SendSeen { Appeared, MarkedFailed, NotSeen };
SendSeen sent_bubble_appeared(AutoReplyContext& ctx, const Element& list, const RowsBefore& before,
                              const QString& text, bool* quoted) {
    const double deadline = ctx.clock.now() + SEND_CONFIRM_TIMEOUT_S;
    const QString norm = normalize_msg_text(text);
    for (;;) {
        const auto rows = list_rows(list);
        const int n = static_cast<int>(rows.size());
        for (int i = n - 1; i >= std::max(0, n - SEND_CONFIRM_ROWS); --i) {
            const Element& row = rows[static_cast<std::size_t>(i)];
            const RuntimeId rid = row.runtime_id();
            if (rid.empty()) continue;
            const QString shown = extract_item_text(row);
            if (const auto was = before.find(rid); was != before.end() && was->second.text == normalize_msg_text(shown)) {
                std::optional<std::pair<RuntimeId, QString>> below;
                if (i + 1 < n) {
                    const Element& next = rows[static_cast<std::size_t>(i + 1)];
                    below.emplace(next.runtime_id(), normalize_msg_text(extract_item_text(next)));
                }
                if (was->second.top == row.rectangle().top || !was->second.below || (below && was->second.below == below))
                    continue;
            }
            if (!text_match_loose(shown, norm) && !text_match_loose(shown, text)) continue;
            if (bubble_side(ctx, row) != BubbleSide::Own) continue;
            if (shows_send_failed(row)) return SendSeen::MarkedFailed;
            if (quoted) {
                QString name;
                try {
                    name = row.name();
                } catch (const std::exception&) {
                }
                *quoted = parse_inline_quote_message(name).has_value();
            }
            return SendSeen::Appeared;
        }
        if (ctx.clock.now() >= deadline) return SendSeen::NotSeen;
        ctx.clock.sleep(SEND_CONFIRM_POLL_S);
    }
}

}  // namespace

SendOutcome click_send_button_in_current_chat(AutoReplyContext& ctx) {
    try {
        const auto edit = find_within(ctx, ctx.edits.CurrentChatEdit, ELEMENT_WAIT_S);
        if (!edit) return {false, NO_BOX};
        const Rect e = edit->rectangle();
        std::optional<Element> best;
        long best_distance = 0;
        for (const Element& b : ctx.window().find_all(Locator().with_control_type(ControlType::Button))) {
            const Rect r = b.rectangle();
            if (!b.name().trimmed().contains(QStringLiteral("发送")) || !b.is_visible() || r.width() <= 0 ||
                r.height() <= 0 || r.mid_point().y < e.top - 40)
                continue;
            const long distance =
                std::labs(long(r.mid_point().y) - e.mid_point().y) + std::labs(long(r.left) - e.right);
            if (!best || distance < best_distance) best = b, best_distance = distance;
        }
        if (!best) return {false, QStringLiteral("未找到发送按钮")};
        best->click();
        trace(ctx, QStringLiteral("点击发送按钮: ") + best->name().trimmed());
        return {true, QStringLiteral("点击发送按钮成功")};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

SendOutcome commit_send_in_current_chat(AutoReplyContext& ctx, const QString& source, const QString& text,
                                        bool* quoted) {
    try {
        const auto list = find_within(ctx, ctx.lists.FriendChatList, ELEMENT_WAIT_S);
        if (!list) return {false, NO_LIST_OR_BOX};
        const auto before = rows_before(list_rows(*list));
        auto [ok, reason] = click_send_button_in_current_chat(ctx);
        if (!ok) {
            // Alt+S only into WeChat's input box: focusing it brings the main window to the front,
            // or fails, and then nothing is pressed.
            const auto edit = find_within(ctx, ctx.edits.CurrentChatEdit, ELEMENT_WAIT_S);
            if (!edit) return {false, NO_BOX};
            try {
                edit->type_keys(QStringLiteral("%s"), 0.0, true);
            } catch (const std::exception& e) {
                return {false, QStringLiteral("微信主窗口无法切到前台，未发送: ") + QString::fromUtf8(e.what())};
            }
            trace(ctx, source + QStringLiteral(": 回退 Alt+S"));
            reason = QStringLiteral("已回退 Alt+S 发送");
        }
        switch (sent_bubble_appeared(ctx, *list, before, text, quoted)) {
            case SendSeen::Appeared:
                return {true, reason};
            case SendSeen::MarkedFailed:
                return {false, MARKED_FAILED};
            case SendSeen::NotSeen:
                break;
        }
        // Nothing new in the chat: when the box still holds the text, the send key or button never
        // took and nothing went out; otherwise it is not known, and the message is not sent again.
        if (const auto edit = find_within(ctx, ctx.edits.CurrentChatEdit, ELEMENT_WAIT_S);
            edit && normalize_msg_text(edit->value()) == normalize_msg_text(text))
            return {false, SEND_NOT_TAKEN};
        return {false, QStringLiteral("发送后聊天中未出现这条消息，视为未发送")};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

namespace {

// The text pasted, checked and sent from the focused input box; on failure the box is emptied.
SendOutcome paste_and_send(AutoReplyContext& ctx, const Element& edit, const QString& text, const QString& source,
                           bool* quoted = nullptr) {
    SendOutcome outcome = paste_and_check(ctx, edit, text);
    if (outcome.first) outcome = commit_send_in_current_chat(ctx, source, text, quoted);
    if (!outcome.first) abandon(ctx, edit, false);
    return outcome;
}

}  // namespace

namespace {

QString row_text(const Element& row) { return normalize_msg_text(extract_item_text(row)); }

// The message among `rows`: the row with its runtime id while that row still shows its text; else,
// when WeChat re-created the row (or gave the id to another row), the one row with its text whose
// neighbour above or below is the one it had when it was read. Never by its text alone.
std::optional<Element> locate_target(AutoReplyContext& ctx, const QString& chat_name, const std::vector<Element>& rows,
                                     const RuntimeId& rid, const QString& message) {
    const QString text = normalize_msg_text(message);
    for (const Element& r : rows)
        if (r.runtime_id() == rid) {
            if (text.isEmpty() || row_text(r) == text) return r;
            break;  // the id now belongs to another row
        }
    if (text.isEmpty()) return std::nullopt;
    const auto places = ctx.row_places.constFind(chat_name.trimmed());
    if (places == ctx.row_places.cend()) return std::nullopt;
    const auto place = places->find({rid, text});
    if (place == places->end() || place->second.text != text) return std::nullopt;
    std::vector<QString> texts;
    for (const Element& r : rows) texts.push_back(row_text(r));
    std::optional<Element> found;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (texts[j] != text) continue;
        const bool above = !place->second.above.isEmpty() && j > 0 && texts[j - 1] == place->second.above;
        const bool below = !place->second.below.isEmpty() && j + 1 < rows.size() && texts[j + 1] == place->second.below;
        if (!above && !below) continue;
        if (found) return std::nullopt;  // two such rows: not this one for sure
        found = rows[j];
    }
    return found;
}

// Whether a click on the middle of the row's bubble reaches it: the bubble shows whole, or (one
// taller than the list) fills it.
bool bubble_in_view(const Element& row, const Rect& L) {
    const Rect R = row.rectangle();
    const Rect b = bubble_rect(row).value_or(R);
    if (b.top >= L.top && b.bottom <= L.bottom) return true;
    const Rect shown = visible_part(b, L);
    return b.height() >= L.height() && shown.height() > MIN_VISIBLE_PX;
}

constexpr int QUOTE_SCROLL_MAX_PAGES = 10;
constexpr int NUDGE_MAX_KEYS = 12;

struct Located {
    std::optional<Element> row;
    bool scrolled = false;
    bool chat_top_reached = false;  // the list went up to the chat's first row without finding it
};

// Finds the message and brings its bubble into view: up a page at a time while it is not among the
// rows shown (answers to the messages after it push it up), then a line at a time until its bubble
// shows whole.
Located bring_into_view(AutoReplyContext& ctx, const QString& chat_name, const Element& list,
                        std::vector<Element> rows, const RuntimeId& rid, const QString& message) {
    Located out;
    out.row = locate_target(ctx, chat_name, rows, rid, message);
    for (int pages = 0; !out.row && pages < QUOTE_SCROLL_MAX_PAGES; ++pages) {
        const auto older = page_up_message_list(ctx, list, rows);
        out.scrolled = true;
        if (!older) break;
        if (older->second == 0) {
            out.chat_top_reached = true;
            break;
        }
        rows = older->first;
        out.row = locate_target(ctx, chat_name, rows, rid, message);
    }
    if (!out.row) return out;
    const Rect L = list.rectangle();
    for (int keys = 0; keys < NUDGE_MAX_KEYS && !bubble_in_view(*out.row, L); ++keys) {
        const Rect b = bubble_rect(*out.row).value_or(out.row->rectangle());
        scroll_message_list(ctx, list, b.top < L.top ? QStringLiteral("{UP}") : QStringLiteral("{DOWN}"));
        out.scrolled = true;
        rows = list_rows(list);
        out.row = locate_target(ctx, chat_name, rows, rid, message);
        if (!out.row) return out;
    }
    return out;
}

const QString SENT_WITHOUT_QUOTE = QStringLiteral("未能引用，已直接发送");
const QString NO_QUOTE_ITEM = QStringLiteral("右键菜单无“引用”选项，视为非对方消息");
const QString QUOTE_LOST = QStringLiteral("引用未随消息发出");
// How many times the quote is chosen when its preview does not show beside the box after a click
// on "引用" (the click was lost); the reply then goes all the same and the sent bubble tells
// whether it carries the quote.
constexpr int QUOTE_ATTEMPTS = 2;
const QString QUOTE_PREVIEW_CLASS = QStringLiteral("mmui::ChatInputReferView");

// The quote chosen shows as a preview beside the input box.
bool quote_armed(const AutoReplyContext& ctx) {
    try {
        return ctx.window().find(Locator().with_class_name(QUOTE_PREVIEW_CLASS)).exists(MENU_WAIT_S);
    } catch (const std::exception&) {
        return false;
    }
}

// The parts after the first of a reply too long for the box, each pasted and sent in turn.
// Returns how many went out; stops at the first that fails (its reason in *failure).
int send_following_parts(AutoReplyContext& ctx, const Element& edit, const QStringList& parts, QString* failure) {
    int sent = 0;
    for (int i = 1; i < parts.size(); ++i) {
        const SendOutcome part = paste_and_send(ctx, edit, parts[i], QStringLiteral("分段续发"));
        if (!part.first) {
            *failure = part.second;
            return sent;
        }
        ++sent;
    }
    return sent;
}

}  // namespace

QStringList split_reply_for_input_box(const QString& reply, int limit) {
    const QVector<uint> all = reply.toUcs4();
    if (limit <= 0 || all.size() <= limit) return {reply};
    // Where a part may end, best first: after a line break, after the end of a sentence, after a
    // pause within one. A boundary in the first half of a part is not taken (too short a part).
    static const QString LINE = QStringLiteral("\n");
    static const QString SENTENCE = QStringLiteral("。！？!?；;…");
    static const QString PAUSE = QStringLiteral("，,、：: \t");
    QStringList parts;
    int from = 0;
    while (all.size() - from > limit) {
        int cut = -1;
        for (const QString* marks : {&LINE, &SENTENCE, &PAUSE}) {
            for (int i = from + limit; i > from + limit / 2 && cut < 0; --i)
                if (marks->contains(QChar(all[i - 1]))) cut = i;
            if (cut >= 0) break;
        }
        if (cut < 0) cut = from + limit;
        const QString part = QString::fromUcs4(all.constData() + from, cut - from).trimmed();
        if (!part.isEmpty()) parts << part;
        from = cut;
    }
    const QString rest = QString::fromUcs4(all.constData() + from, all.size() - from).trimmed();
    if (!rest.isEmpty()) parts << rest;
    return parts;
}

bool is_unquoted_send(const SendOutcome& outcome) {
    return outcome.first && outcome.second.startsWith(SENT_WITHOUT_QUOTE);
}

bool is_retryable_send_failure(const QString& reason) {
    return reason == PASTE_MISMATCH || reason == MARKED_FAILED || reason == SEND_NOT_TAKEN || reason == NO_LIST_OR_BOX;
}

bool another_window_over_wechat(const AutoReplyContext& ctx) {
    return window_over_wechat(ctx, std::nullopt, true).has_value();
}

bool is_covered_send_failure(const QString& reason) {
    return reason.startsWith(COVERED) || reason == FOREGROUND_REFUSED;
}

SendOutcome quote_and_send_in_current_chat(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                                           const RuntimeId& target_runtime_id, const QString& message) {
    // Never left half done by a stop: no menu left open, no quote armed, no text pasted unsent.
    const tallowmere::Clock::StopDeferral sending(ctx.clock);
    std::optional<Element> edit, list;
    bool menu_may_be_open = false, scrolled = false;
    // A reply longer than the box holds goes in parts: the first as the quote, the rest after it.
    const QStringList parts = split_reply_for_input_box(reply);
    ctx.last_send_parts = static_cast<int>(parts.size());
    ctx.last_send_parts_sent = 0;
    // The list goes back to its newest rows after it was scrolled to find the target: the reply
    // shows there, and the sweeps read there.
    const auto back_to_newest = [&] {
        if (!scrolled || !list) return;
        scrolled = false;
        scroll_message_list(ctx, *list, QStringLiteral("{END}"));
    };
    // The first part sent (quoted or not, as `quoted` says): the rest follow. A part that fails
    // after the first leaves the message answered in part; the reason says so.
    const auto send_rest = [&](const QString& done) -> SendOutcome {
        ctx.last_send_parts_sent = 1;
        if (parts.size() == 1) return {true, done};
        QString failure;
        ctx.last_send_parts_sent += send_following_parts(ctx, *edit, parts, &failure);
        QString note = QStringLiteral("（长回复分%1段，已发出%2段").arg(parts.size()).arg(ctx.last_send_parts_sent);
        note += failure.isEmpty() ? QStringLiteral("）") : QStringLiteral("，其余未发出: %1）").arg(failure);
        return {true, done + note};
    };
    try {
        list = find_within(ctx, ctx.lists.FriendChatList, ELEMENT_WAIT_S);
        edit = find_within(ctx, ctx.edits.CurrentChatEdit, ELEMENT_WAIT_S);
        if (!list || !edit) return {false, NO_LIST_OR_BOX};
        // The chat on screen must be the one answered: a switch by the user since the caller
        // opened it would send the reply to someone else.
        const auto title = find_within(ctx, ctx.texts.CurrentChatText, ELEMENT_WAIT_S);
        const QString shown = title ? title->name().trimmed() : QString();
        if (shown != chat_name.trimmed())
            return {false, QStringLiteral("当前打开的聊天“%1”不是“%2”，未发送").arg(shown, chat_name.trimmed())};

        const auto rows = list_rows(*list);
        if (rows.empty()) return {false, QStringLiteral("聊天列表为空")};

        std::optional<Element> target;
        if (!target_runtime_id.empty()) {
            Located found = bring_into_view(ctx, chat_name, *list, rows, target_runtime_id, message);
            scrolled = found.scrolled;
            target = found.row;
            if (!target) {
                back_to_newest();
                if (found.chat_top_reached && !message.isEmpty())
                    return {false, QStringLiteral("目标消息已不在聊天中（已撤回或删除）")};
                // The message was the other party's when it was read: it is answered all the
                // same, without the quote.
                if (!message.isEmpty() && should_attempt_quote_text(normalize_msg_text(message))) {
                    edit->click();
                    trace(ctx, QStringLiteral("点击输入框"));
                    if (auto sent = paste_and_send(ctx, *edit, parts.front(), QStringLiteral("无引用发送")); !sent.first)
                        return sent;
                    return send_rest(SENT_WITHOUT_QUOTE + QStringLiteral("：") + QStringLiteral("未定位到目标消息runtime_id"));
                }
                return {false, QStringLiteral("未定位到目标消息runtime_id")};
            }
        } else {
            for (auto it = rows.rbegin(); it != rows.rend() && !target; ++it)
                if (is_peer_message_item(ctx, chat_name, *it, true, true).first) target = *it;
            if (!target) return {false, QStringLiteral("未找到可引用的对方消息")};
        }

        if (!should_attempt_quote_text(extract_item_text(*target))) {
            back_to_newest();
            return {false, QStringLiteral("目标消息文本不适合引用")};
        }

        const Rect L = list->rectangle();
        const Rect R = target->rectangle();
        if (visible_part(R, L).height() <= MIN_VISIBLE_PX || visible_part(R, L).width() <= MIN_VISIBLE_PX) {
            back_to_newest();
            return {false, OFF_SCREEN};
        }
        // WeChat opens a message's menu only on its bubble, not on the blank part of the row
        // around it: the click goes to the middle of the bubble's visible part. A row cut by the
        // list's edge may show a few pixels of margin and too little of the bubble to hit.
        int x = R.left + 100, y = visible_part(R, L).mid_point().y;
        if (const auto bubble = bubble_rect(*target)) {
            const Rect part = visible_part(*bubble, L);
            if (part.height() <= MIN_VISIBLE_PX || part.width() <= MIN_VISIBLE_PX) {
                back_to_newest();
                return {false, OFF_SCREEN};
            }
            x = part.mid_point().x;
            y = part.mid_point().y;
        }
        // Each click is made only where WeChat is in front: a prompt or a notification over the
        // bubble or the menu would take the click (and the quote would be lost, or the menu never
        // open). Such a failure is not the message's: nothing was sent.
        const auto covered = [&](const QString& over) -> SendOutcome {
            if (menu_may_be_open) close_menu(ctx);
            menu_may_be_open = false;
            back_to_newest();
            return {false, covered_reason(over)};
        };
        for (int attempt = 1;; ++attempt) {
            if (const auto over = window_over_wechat(ctx, {x, y}, false)) return covered(*over);
            ctx.window().automation().right_click_at(x, y);
            menu_may_be_open = true;
            trace(ctx, QStringLiteral("右键目标消息 (%1,%2)").arg(x).arg(y));
            const auto quote_item = find_within(ctx, ctx.menu_items.QuoteMeunItem, MENU_WAIT_S);
            if (!quote_item) {
                // A window that came over the bubble meanwhile took the click.
                if (const auto over = window_over_wechat(ctx, {x, y}, true)) return covered(*over);
                abandon(ctx, std::nullopt, true);
                back_to_newest();
                return {false, NO_QUOTE_ITEM};
            }
            const auto item_at = quote_item->rectangle().mid_point();
            if (const auto over = window_over_wechat(ctx, item_at, false)) return covered(*over);
            quote_item->click();
            menu_may_be_open = false;
            trace(ctx, QStringLiteral("点击菜单项: 引用"));
            if (quote_armed(ctx)) break;
            if (const auto over = window_over_wechat(ctx, item_at, true)) return covered(*over);
            if (attempt >= QUOTE_ATTEMPTS) {
                trace(ctx, QStringLiteral("输入框旁未见引用，照常发送，发出后核对是否带引用"));
                break;
            }
            trace(ctx, QStringLiteral("输入框旁未见引用，重新右键目标消息"));
            close_menu(ctx);  // the menu may still be open when the click missed it
        }
        back_to_newest();
        edit->click();
        trace(ctx, QStringLiteral("点击输入框"));

        bool quoted = false;
        if (auto sent = paste_and_send(ctx, *edit, parts.front(), QStringLiteral("引用发送"), &quoted); !sent.first)
            return sent;
        // What went out is what the chat shows: a bubble without the quote is reported as such.
        if (!quoted) return send_rest(SENT_WITHOUT_QUOTE + QStringLiteral("：") + QUOTE_LOST);
        return send_rest(QStringLiteral("已发送引用回复"));
    } catch (const std::exception& e) {
        abandon(ctx, edit, menu_may_be_open);
        try {
            back_to_newest();
        } catch (const std::exception&) {
        }
        if (dynamic_cast<const loomwright::ForegroundRefusedError*>(&e)) return {false, FOREGROUND_REFUSED};
        return {false, QString::fromUtf8(e.what())};
    }
}

SendOutcome send_plain_in_current_chat(AutoReplyContext& ctx, const QString& text) {
    const tallowmere::Clock::StopDeferral sending(ctx.clock);
    std::optional<Element> edit;
    try {
        edit = find_within(ctx, ctx.edits.CurrentChatEdit, ELEMENT_WAIT_S);
        if (!edit) return {false, NO_BOX};
        edit->click();
        trace(ctx, QStringLiteral("点击输入框"));
        if (auto sent = paste_and_send(ctx, *edit, text, QStringLiteral("普通发送")); !sent.first) return sent;
        return {true, QStringLiteral("已普通发送")};
    } catch (const std::exception& e) {
        abandon(ctx, edit, false);
        return {false, QString::fromUtf8(e.what())};
    }
}

bool send_reply(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                const RuntimeId& target_runtime_id, const QString& message) {
    const QStringList parts = split_reply_for_input_box(reply);
    for (const QString& part : parts) note_robot_send(ctx, chat_name, part);
    const SendOutcome outcome = quote_and_send_in_current_chat(ctx, chat_name, reply, target_runtime_id, message);
    const auto& [ok, reason] = outcome;
    ctx.last_send_quoted = ok && !is_unquoted_send(outcome);
    ctx.last_send_failure = ok ? QString() : reason;
    ctx.last_send_retryable = !ok && is_retryable_send_failure(reason);
    ctx.last_send_covered = !ok && is_covered_send_failure(reason);
    if (!ok) {
        // Locked since the check before the message was taken (a lock during the send): the
        // answer did not reach WeChat through no fault of the message; it is answered after the
        // unlock.
        if (loomwright::desktop_locked(ctx.window().automation())) throw loomwright::DesktopLockedError();
        ctx.log(QStringLiteral("引用失败"),
                chat_name + " -> " + reason +
                    (ctx.last_send_retryable || ctx.last_send_covered ? QString() : QStringLiteral("，本条未回复")));
        return false;
    }
    // Each part is a bubble of its own, read back later as the account's.
    for (int i = 0; i < std::min<int>(ctx.last_send_parts_sent, parts.size()); ++i)
        ctx.memory.remember_recent_sent_text(chat_name, parts[i]);
    if (ctx.last_send_parts_sent < parts.size())
        ctx.log(QStringLiteral("分段发送失败"), chat_name + QStringLiteral(" -> ") + reason);
    refresh_active_chat_baseline(ctx, chat_name);
    if (is_unquoted_send(outcome)) {
        ctx.log(QStringLiteral("无引用回复"),
                QStringLiteral("%1 -> %2，已直接回复: %3")
                    .arg(chat_name, reason.mid(SENT_WITHOUT_QUOTE.size() + 1),
                         normalize_msg_text(message).left(80)));
    } else {
        ctx.log(QStringLiteral("发送方式"), chat_name + QStringLiteral(" -> 引用回复"));
    }
    note_robot_reply(ctx, chat_name);
    return true;
}

namespace {

// One line of JSON for the console's 回复记录 (UTF-8 as is, one line).
QString record_json(const tallowmere::ordered_json& record) {
    return QString::fromStdString(record.dump(-1, ' ', false, tallowmere::ordered_json::error_handler_t::replace));
}

}  // namespace

void log_reply_record(AutoReplyContext& ctx, const QString& chat_name, const QString& message, const QString& reply,
                      const QString& source, bool quoted) {
    tallowmere::ordered_json r = tallowmere::ordered_json::object();
    r["chat"] = chat_name.toStdString();
    r["text"] = message.toStdString();
    r["reply"] = reply.toStdString();
    r["source"] = source.toStdString();
    r["quoted"] = quoted;
    ctx.log(QStringLiteral("回复记录"), record_json(r));
}

void log_unanswered_record(AutoReplyContext& ctx, const QString& chat_name, const QString& message,
                           const QString& reason) {
    tallowmere::ordered_json r = tallowmere::ordered_json::object();
    r["chat"] = chat_name.toStdString();
    r["text"] = message.toStdString();
    r["reason"] = reason.toStdString();
    ctx.log(QStringLiteral("未回复记录"), record_json(r));
}

bool send_reply_and_mark_replied(AutoReplyContext& ctx, const QString& chat_name, const QString& reply,
                                 const RuntimeId& target_runtime_id, const QString& message) {
    const tallowmere::Clock::StopDeferral answering(ctx.clock);
    // A failed send writes no record here: the caller knows whether the message waits to be sent
    // again (WeChat away or covered, nothing went out) or is given up (log_unanswered_record).
    if (!send_reply(ctx, chat_name, reply, target_runtime_id, message)) return false;
    ctx.memory.mark_replied(chat_name, message, target_runtime_id);
    tallowmere::ordered_json r = tallowmere::ordered_json::object();
    r["chat"] = chat_name.toStdString();
    r["text"] = message.toStdString();
    r["reply"] = reply.toStdString();
    r["source"] = (ctx.last_reply_source.isEmpty() ? QStringLiteral("默认") : ctx.last_reply_source).toStdString();
    r["quoted"] = ctx.last_send_quoted;
    if (ctx.last_send_parts > 1) {
        r["parts"] = ctx.last_send_parts;
        r["parts_sent"] = ctx.last_send_parts_sent;
    }
    ctx.log(QStringLiteral("回复记录"), record_json(r));
    ctx.last_reply_source.clear();
    return true;
}

}  // namespace skiffhand::auto_reply
