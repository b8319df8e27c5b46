#pragma once
// Sweeping the open chat: its bubbles of the other party that came since the previous look, and
// the small operations on the open chat's baseline and the session badge.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

// What a sweep does with the new bubbles it finds.
enum class SweepMode {
    Enqueue,   // queued on the open chat's queue (and marked seen)
    MarkSeen,  // only marked seen
    LookOnly,  // neither: a later sweep that queues still finds them
};

struct SweepResult {
    std::optional<QString> name;  // the open chat's title; absent when it could not be read
    int added = 0;
};
// With `expected_friend`, another open chat is left alone. `title_now`: the open chat's title as
// the caller read it a moment ago, nothing done on WeChat since; the sweep then does not read it
// again. An interrupt (Ctrl+C) is logged ("当前会话补扫中断") and gives (expected_friend, 0); any
// other error is logged and gives (absent, 0).
SweepResult sweep_open_chat(AutoReplyContext& ctx, const QString& source, SweepMode mode = SweepMode::Enqueue,
                            const std::optional<QString>& expected_friend = std::nullopt,
                            const std::optional<QString>& title_now = std::nullopt);

// (title, runtime id of the last list item); each absent when it cannot be read.
std::pair<std::optional<QString>, std::optional<RuntimeId>> snapshot_current_chat_runtime(AutoReplyContext& ctx);
void refresh_current_session_badge(AutoReplyContext& ctx, const QString& session);
int mark_current_chat_visible_as_seen(AutoReplyContext& ctx, const QString& session,
                                      const QString& source = QStringLiteral("基线"),
                                      const std::optional<RuntimeId>& upto_runtime_id = std::nullopt);

}  // namespace skiffhand::auto_reply
