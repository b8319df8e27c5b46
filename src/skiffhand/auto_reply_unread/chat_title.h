#pragma once
// The chat open in WeChat's main window: its name, and whether it is a group chat.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>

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

}  // namespace skiffhand::auto_reply
