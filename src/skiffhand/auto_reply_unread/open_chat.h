#pragma once
// Opening a chat of WeChat's main window by its exact name.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

using OpenOutcome = std::pair<bool, QString>;  // (ok, reason)

// Opens the chat whose name is exactly `name`; on success the chat is open and its title equals
// the name. On the chat page a chat whose item is in sight in the session list (exactly one item
// of that name) is opened by clicking the item, and `unread_shown`, when given, gets the unread
// count the item showed just before the click (0 without one); otherwise through the search box,
// exact result only, and `unread_shown` is left alone. A chat left with messages waiting in its queues has its
// rows noted; opened again, those messages follow their rows to the ids WeChat gave them anew
// (see follow_queued_rows_after_reopen).
OpenOutcome _open_chat_strict(AutoReplyContext& ctx, const QString& name, int* unread_shown = nullptr);

}  // namespace skiffhand::auto_reply
