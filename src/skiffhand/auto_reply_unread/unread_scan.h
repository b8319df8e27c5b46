#pragma once
// The robot's own scan of WeChat's session list for unread chats: it reads the chat page in place
// when it is showing (nothing is clicked that could disturb the open chat) and stops paging once
// the counts found reach the total on the chats button. Any failure hands over to the general scan.
#include "loomwright/element/element.h"
#include "loomwright/utils.h"
#include "skiffhand/auto_reply_unread/context.h"

namespace skiffhand::auto_reply {

// Bound on the pages read, whatever the list does meanwhile.
inline constexpr int ROBOT_SCAN_MAX_PAGES = 40;

loomwright::NewMessages scan_for_new_messages(AutoReplyContext& ctx, double delay = 0.3);

// One session's item as the session list shows it now (the list read with its items in one
// lookup, no key, no wait); absent when the list is not showing, the item is out of sight, or two
// items carry the name (only the search tells such chats apart). `list_showing`, when given, tells
// whether the session list was in sight at all (the chat page showing).
std::optional<loomwright::Element> session_item_in_sight(AutoReplyContext& ctx, const QString& name,
                                                        bool* list_showing = nullptr);

// The unread count an item shows, as the scan counts it: 0 without an unread line, and for muted
// chats and the account folders, which the scan leaves out.
int counted_unread(const loomwright::Element& item);

}  // namespace skiffhand::auto_reply
