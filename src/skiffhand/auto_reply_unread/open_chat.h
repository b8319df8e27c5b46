#pragma once
// The open chat of WeChat's main window: its name, whether it is a group chat, opening a chat by
// its exact name.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

// The open chat's trimmed title; absent when the title element does not exist within 0.1 s. UI
// errors go to the caller.
std::optional<QString> read_current_chat_title(AutoReplyContext& ctx);

// The open chat's name, absent when it is missing, empty or unreadable; an interrupt while reading
// is logged ("读取当前会话中断") and gives absent.
std::optional<QString> get_current_chat_name(AutoReplyContext& ctx);

// True when the open chat (the named one, when a name is given) shows WeChat's group-only title
// element; false on any UI error.
bool is_auto_reply_group_chat(AutoReplyContext& ctx, const QString& name = {});

using OpenOutcome = std::pair<bool, QString>;  // (ok, reason)

// Opens the chat whose name is exactly `name` (search box, exact result only); on success the chat
// is open and its title equals the name. A chat left with messages waiting in its queues has its
// rows noted; opened again, those messages follow their rows to the ids WeChat gave them anew
// (see follow_queued_rows_after_reopen).
OpenOutcome _open_chat_strict(AutoReplyContext& ctx, const QString& name);

}  // namespace skiffhand::auto_reply
