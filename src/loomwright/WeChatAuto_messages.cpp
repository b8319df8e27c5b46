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

#include <QRegularExpression>

#include <stdexcept>

namespace loomwright {

namespace lp = platform;

void Messages::send_messages_to_friend(const Automation& automation, const QString& friend_name,
                                       const QStringList& messages, std::optional<int> search_pages,
                                       std::optional<bool> clear, std::optional<double> send_delay,
                                       std::optional<bool> is_maximize, std::optional<bool> close_weixin) {
    // Checked ahead of everything else. A list that holds only empty strings passes here, and its
    // messages are skipped one by one in the loop.
    if (messages.isEmpty()) throw std::invalid_argument("不能发送空白消息!");
    const bool clear_first = clear.value_or(GlobalConfig.clear());
    const double delay = send_delay.value_or(GlobalConfig.send_delay());
    const bool close = close_weixin.value_or(GlobalConfig.close_weixin());

    const Element main = Navigator::open_dialog_window(automation, friend_name, is_maximize, search_pages,
                                                       close_weixin);
    // The chat is already open, so a tenth of a second is enough to tell whether it has an input
    // box. When it has none, the exception leaves the window open even if closing was asked for.
    const auto input = resolve_within(main.find(Edits().CurrentChatEdit), 0.1);
    if (!input) throw NotFriendError(QStringLiteral("非正常好友,无法发送消息"));
    // With clear off, a draft already in the box stays there and the first pasted message joins
    // it.
    if (clear_first) input->set_text(QString());

    for (const QString& message : messages) {
        const int length = tallowmere::cp_length(message);
        if (length == 0) continue;
        // The limit itself still fits: 2000 characters are pasted, 2001 go as a file.
        if (length <= MESSAGE_CHAR_LIMIT) {
            // The click puts the focus into the box before the paste. The clipboard's former
            // content is replaced and not restored.
            input->click();
            SystemSettings::copy_text_to_clipboard(automation, message);
            automation.hotkey({QStringLiteral("ctrl"), QStringLiteral("v")});
        } else {
            // The Ctrl+V after this call depends on the call having left the text file on the
            // clipboard.
            SystemSettings::convert_long_text_to_txt(automation, message);
            automation.hotkey({QStringLiteral("ctrl"), QStringLiteral("v")});
        }
        // Gives WeChat time to take in the paste; sending at once could go out before the text or
        // file is in the box.
        automation.clock().sleep(delay);
        automation.hotkey({QStringLiteral("alt"), QStringLiteral("s")});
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
