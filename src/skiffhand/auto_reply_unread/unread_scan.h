#pragma once
// The robot's own scan of WeChat's session list for unread chats: it reads the chat page in place
// when it is showing (nothing is clicked that could disturb the open chat) and stops paging once
// the counts found reach the total on the chats button. Any failure hands over to the general scan.
#include "loomwright/utils.h"
#include "skiffhand/auto_reply_unread/context.h"

namespace skiffhand::auto_reply {

// Bound on the pages read, whatever the list does meanwhile.
inline constexpr int ROBOT_SCAN_MAX_PAGES = 40;

loomwright::NewMessages scan_for_new_messages(AutoReplyContext& ctx, double delay = 0.3);

}  // namespace skiffhand::auto_reply
