#pragma once
// Which chats of WeChat's session list have unread messages, and the total the chats button
// shows. Scanning only reads: it clicks the chats button and scrolls the session list with keys,
// but opens no chat.
#include "loomwright/element/element.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace loomwright {

// Chat name → unread count (at least 1), in the order the chats were first met from the top of
// the session list.
class NewMessages {
public:
    // A chat met again keeps its place and takes the later count.
    void set(const QString& name, int count);
    std::optional<int> count(const QString& name) const;
    int total() const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<QString, int>>& entries() const { return entries_; }
    bool operator==(const NewMessages& other) const { return entries_ == other.entries_; }

private:
    std::vector<std::pair<QString, int>> entries_;
};

// Bound on the pages a scan reads, whatever the list does meanwhile.
inline constexpr int SCAN_MAX_PAGES = 40;

// The unread chats, leaving out muted chats and the official-account folders. Opens WeChat when
// no main window is given; closes (hides) the main window at the end when close_weixin (absent:
// GlobalConfig). The walk down the list ends when the counts reach the chats button's total, at
// the end of the list (a page that does not fill the list, or a Page Down that changes nothing),
// or after `max_pages` pages. `delay` is the pause after each Page Down. The chats button comes
// with its total in one lookup and the list with its current page in another: nothing unread
// costs that lookup and the click, a list that fits one page that and one more lookup; a
// longer list is sent Home (focus and key) and read from its top.
NewMessages scan_for_new_messages(const Automation& automation,
                                  const std::optional<Element>& main_window = std::nullopt,
                                  double delay = 0.3, std::optional<bool> is_maximize = {},
                                  std::optional<bool> close_weixin = {}, int max_pages = SCAN_MAX_PAGES);

// The total on the chats button (0 without digits).
int get_new_message_num(const Automation& automation, const std::optional<Element>& main_window = std::nullopt,
                        std::optional<bool> is_maximize = {}, std::optional<bool> close_weixin = {});

// The first run of decimal digits in a text as a number; nullopt without digits.
std::optional<int> first_number(const QString& text);
// The unread total of the chats button's description ("3条未读消息"); above 99 WeChat writes
// "99+", a total that cannot be known: then the largest int, so that a walk goes to the list's end.
std::optional<int> unread_total_of(const QString& description);
// The unread count of a session item's text ("\n[3条]"), nullopt when there is none.
std::optional<int> session_unread_count(const QString& item_text);

}  // namespace loomwright
