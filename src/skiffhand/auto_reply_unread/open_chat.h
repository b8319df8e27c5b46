#pragma once
// Opening a chat of WeChat's main window by its exact name.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

using OpenOutcome = std::pair<bool, QString>;  // (ok, reason)

// Opens the chat whose name is exactly `name` (search box, exact result only); on success the chat
// is open and its title equals the name. A chat left with messages waiting in its queues has its
// rows noted; opened again, those messages follow their rows to the ids WeChat gave them anew
// (see follow_queued_rows_after_reopen).
OpenOutcome _open_chat_strict(AutoReplyContext& ctx, const QString& name);

}  // namespace skiffhand::auto_reply
