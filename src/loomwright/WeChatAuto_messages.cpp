// Messages: sending into one chat, and reading the session list.
#include "loomwright/WeChatAuto.h"

#include "common/text_utils.h"
#include "loomwright/Config.h"
#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/Warnings.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/WinSettings.h"
#include "loomwright/desktop_lock.h"

#include <QRegularExpression>

#include <stdexcept>

namespace loomwright {

namespace lp = platform;

namespace {

constexpr int PASTE_ATTEMPTS = 3;
constexpr double SEND_SHOWN_TIMEOUT_S = 1.5;
constexpr double SEND_SHOWN_POLL_S = 0.1;

QString squeezed(const QString& text) { return text.simplified(); }

// Pastes `message` into the (emptied) box and reads the box back: a clipboard another program
// rewrote between the copy and the paste must not be sent. False when it never held the message.
bool paste_checked(const Automation& automation, const Element& input, const QString& message) {
    for (int attempt = 0; attempt < PASTE_ATTEMPTS; ++attempt) {
        input.type_keys(QStringLiteral("^a{DELETE}"), 0.0, true);
        SystemSettings::copy_text_to_clipboard(automation, message);
        input.type_keys(QStringLiteral("^v"), 0.0, true);
        if (squeezed(input.value()) == squeezed(message)) return true;
    }
    input.type_keys(QStringLiteral("^a{DELETE}"), 0.0, true);
    return false;
}

// After the send key: the message is out once the box is empty and the chat's newest row is the
// message without WeChat's 发送失败 mark.
bool send_went_out(const Automation& automation, const Element& main, const Element& input, const QString& message) {
    const auto list = resolve_within(main.find(Lists().FriendChatList), 0.1);
    if (!list) return true;  // nothing to read it from: as before
    const double deadline = automation.clock().now() + SEND_SHOWN_TIMEOUT_S;
    for (;;) {
        if (input.value().trimmed().isEmpty()) {
            const std::vector<Element> rows = list->children(Locator().with_control_type(lp::ControlType::ListItem));
            if (!rows.empty() && squeezed(rows.back().name()) == squeezed(message)) {
                const bool failed = rows.back()
                                        .find(Locator().with_control_type(lp::ControlType::Button).with_title("发送失败"))
                                        .exists(0.0);
                return !failed;
            }
        }
        if (automation.clock().now() >= deadline) return false;
        automation.clock().sleep(SEND_SHOWN_POLL_S);
    }
}

}  // namespace

void Messages::send_messages_to_friend(const Automation& automation, const QString& friend_name,
                                       const QStringList& messages, std::optional<int> search_pages,
                                       std::optional<bool> clear, std::optional<double> send_delay,
                                       std::optional<bool> is_maximize, std::optional<bool> close_weixin) {
    if (messages.isEmpty()) throw std::invalid_argument("不能发送空白消息!");
    const bool clear_first = clear.value_or(GlobalConfig.clear());
    const double delay = send_delay.value_or(GlobalConfig.send_delay());
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());

    const Element main = Navigator::open_dialog_window(automation, friend_name, is_maximize, search_pages,
                                                       close_weixin);
    const auto input = resolve_within(main.find(Edits().CurrentChatEdit), 0.1);
    if (!input) throw NotFriendError(QStringLiteral("非正常好友,无法发送消息"));
    if (clear_first) input->set_text(QString());

    for (const QString& message : messages) {
        const int length = tallowmere::cp_length(message);
        if (length == 0) continue;
        const bool as_text = length <= MESSAGE_CHAR_LIMIT;
        if (as_text) {
            input->click();
            if (!paste_checked(automation, *input, message))
                throw SendFailedError(QStringLiteral("输入框内容与待发送文本不一致（剪贴板被其他程序改写），未发送"));
        } else {
            SystemSettings::convert_long_text_to_txt(automation, message);
            automation.hotkey({QStringLiteral("ctrl"), QStringLiteral("v")});
        }
        automation.clock().sleep(delay);
        // The send key only into WeChat's box: something that came in front meanwhile gets no key.
        input->type_keys(QStringLiteral("%s"), 0.0, true);
        // A blank text WeChat does not send: there is nothing to look for.
        const bool checkable = as_text && !squeezed(message).isEmpty();
        if (checkable && !desktop_locked(automation) && !send_went_out(automation, main, *input, message))
            throw SendFailedError(QStringLiteral("发送后聊天中未出现这条消息或显示发送失败，视为未发送"));
        if (length > MESSAGE_CHAR_LIMIT)
            LongTextWarning(QStringLiteral(
                "微信消息字数上限为2000,超过2000字部分将被省略,该条长文本消息已为你转换为txt发送"));
    }
    if (close) main.close();
}

// Works on one multi-line text. "Team\nhello\n12:30" with the id "session_item_Team" gives the
// name Team, the time 12:30 and the message "hello"; "Team\n12:30" gives an empty message.
std::optional<SessionRecord> Messages::session_record(const QString& item_name, const QString& automation_id) {
    // The time must end the text and follow white space. The search runs from the left, so "昨天
    // 09:15" is captured whole although "09:15" alone would fit too. The Unicode option lets \w
    // match the Chinese character in "星期一".
    static const QRegularExpression time_pattern(
        QStringLiteral("(?<=\\s)(\\d{4}/\\d{1,2}/\\d{1,2}|\\d{1,2}/\\d{1,2}|\\d{2}:\\d{2}|昨天 \\d{2}:\\d{2}|星期\\w)$"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString text = item_name;
    text.remove(QStringLiteral("已置顶\n"));
    text.remove(QStringLiteral("消息免打扰\n"));
    // "$" of the pattern also stands before one final line break, as the pattern's language has it.
    QString subject = text;
    // Only the copy used for matching loses the line break. The message is cut from the full text,
    // where the time may stand between two line breaks.
    if (subject.endsWith(QLatin1Char('\n'))) subject.chop(1);
    const QRegularExpressionMatch m = time_pattern.match(subject);
    if (!m.hasMatch()) return std::nullopt;
    SessionRecord record;
    record.time = m.captured(1);
    // The name comes from the automation id because the item text alone does not say where the
    // name ends and the message begins.
    record.name = QString(automation_id).remove(QStringLiteral("session_item_"));
    QString message = text;
    message.remove(record.name + QLatin1Char('\n'));
    message.remove(QLatin1Char('\n') + record.time + QLatin1Char('\n'));
    // The time ends the text; what is left is the last message (and the unread mark, if any).
    if (message.endsWith(QLatin1Char('\n') + record.time)) message.chop(record.time.size() + 1);
    else if (message == record.time) message.clear();
    record.message = message;
    return record;
}

std::vector<SessionRecord> Messages::dump_sessions(const Automation& automation, bool chat_only,
                                                   std::optional<bool> is_maximize,
                                                   std::optional<bool> close_weixin) {
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());
    const Element main = Navigator::open_weixin(automation, is_maximize);
    main.find(SideBar().Chats).click();
    const Element list = main.find(Main_window().SessionList);
    const Locator item_locator = ListItems().SessionListItem;

    std::vector<SessionRecord> records;
    // Collects without looking for repeats: neighbouring pages can overlap, and the pass at the
    // end removes the doubles.
    const auto take = [&](const std::vector<Element>& items) {
        for (const Element& item : items) {
            const std::optional<SessionRecord> r = session_record(item.name(), item.automation_id());
            if (!r) continue;
            if (chat_only && r->message.isEmpty()) continue;
            records.push_back(*r);
        }
    };

    // The test itself moves the list. Asking it to finish at the end lets the last item be read
    // right below, before the walk starts from the top.
    if (!Tools::is_scrollable(list, QStringLiteral("end"))) {
        take(list.children(item_locator));
    } else {
        automation.clock().sleep(1.0);
        const std::vector<Element> at_end = list.children(item_locator);
        // Marks the end of the walk. The item name includes the time and last message, so a new
        // message can change it during the walk; the unchanged-page test and the page bound stop
        // the loop in that case.
        const QString last_name = at_end.empty() ? QString() : at_end.back().name();
        list.type_keys(QStringLiteral("{HOME}"));
        automation.clock().sleep(1.0);
        std::vector<Element> previous;
        for (int page = 0; page < DUMP_MAX_PAGES; ++page) {
            const std::vector<Element> items = list.children(item_locator);
            // A Page Down that changed nothing: the end is shown, whatever moved meanwhile.
            if (page > 0 && same_elements(items, previous)) break;
            // Taken before the end test, so the last page is included.
            take(items);
            list.type_keys(QStringLiteral("{PGDN}"));
            if (items.empty() || items.back().name() == last_name) break;
            previous = items;
        }
    }
    list.type_keys(QStringLiteral("{HOME}"));
    if (close) main.close();

    // Keeps the first of equal records and so the order from top to bottom. Name, time and message
    // must all agree: a chat that got a new message between two pages appears twice.
    std::vector<SessionRecord> unique;
    for (const SessionRecord& r : records)
        if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(r);
    return unique;
}

}  // namespace loomwright
