#pragma once
// The open chat of WeChat's main window: its name, whether it is a group chat, opening a chat by
// its exact name; and the mini-program forwarding flows that the rules can ask for.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

// Interrupts (Ctrl+C) and stop requests are not failures of an operation: called inside a catch
// block, rethrows the exception being handled when it is one of them.
void rethrow_if_interrupt(const std::exception& e);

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
// is open and its title equals the name.
OpenOutcome _open_chat_strict(AutoReplyContext& ctx, const QString& name);

// Forwarding a mini-program card (from a material chat's history, or built from a short link):
// not available in this build; they report so, and the callers fall back to text.
OpenOutcome prepare_and_forward_miniprogram_from_shortlink(AutoReplyContext& ctx, const QString& target_friend,
                                                           const QString& short_link, const QString& source_chat);
OpenOutcome forward_latest_miniprogram(AutoReplyContext& ctx, const QString& source_chat,
                                       const QString& target_friend);

}  // namespace skiffhand::auto_reply
