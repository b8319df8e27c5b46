#pragma once
// The per-run record of the auto-reply robot. Every operation of the engine works on it; the
// per-friend maps are keyed by the session's display name.
#include "common/clock.h"
#include "common/random_source.h"
#include "common/runtime_id.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace quaystone {
class QuaystoneClient;
}

namespace skiffhand::auto_reply {

using tallowmere::RuntimeId;

// One message of the other party: runtime id (empty when unknown) and normalised text.
using PeerPair = std::pair<RuntimeId, QString>;
using RuleList = std::vector<std::pair<QString, QString>>;  // (keyword, value), in file order

struct AutoReplyContext {
    AutoReplyContext(AutoReplyOptions options, AutoReplyLog log, tallowmere::Clock& clock,
                     tallowmere::RandomSource& random);

    AutoReplyOptions args;
    AutoReplyLog logger;
    tallowmere::Clock& clock;
    tallowmere::RandomSource& random;

    void log(const QString& key, const LogValue& value) const { logger.log(key, value); }

    // WeChat's main window and the locator sets are attached by the start-up step that opens WeChat.

    RuleList rules, mini_forward_rules, shortlink_rules;
    // Chat-endpoint client; null while the robot answers from its local rules.
    std::shared_ptr<quaystone::QuaystoneClient> chat_api_client;

    // Answered, self-sent and seen messages with their cache files; opened by start-up.
    ReplyMemory memory;

    // Scheduling of the polling loop: earliest next reply per session in the current chat and in
    // the unread phase, and the time of the last Ctrl+C caught inside a cycle.
    QHash<QString, double> active_next_reply_at;
    QHash<QString, double> unread_next_reply_at;
    double last_keyboard_interrupt_at = 0.0;

    QSet<QString> skip_friends;
    QSet<QString> read_only_sessions;
    QSet<QString> detected_group_chats;
    QHash<QString, double> read_only_suppress_until;

    // "auto_reply:<pid>:<8 hex digits>", this run's owner id in the coordination files.
    QString auto_reply_owner_id;
};

}  // namespace skiffhand::auto_reply
