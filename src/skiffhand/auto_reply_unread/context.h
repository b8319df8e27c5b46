#pragma once
// The per-run record of the auto-reply robot. Every operation of the engine works on it; the
// per-friend maps are keyed by the session's display name.
#include "common/clock.h"
#include "common/random_source.h"
#include "common/runtime_id.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/options.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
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
                     tallowmere::RandomSource& random)
        : args(std::move(options)), logger(std::move(log)), clock(clock), random(random) {}

    AutoReplyOptions args;
    AutoReplyLog logger;
    tallowmere::Clock& clock;
    tallowmere::RandomSource& random;

    void log(const QString& key, const LogValue& value) const { logger.log(key, value); }

    // WeChat's main window and the locator sets are attached by the start-up step that opens WeChat.

    RuleList rules, mini_forward_rules, shortlink_rules;
    // Chat-endpoint client; null while the robot answers from its local rules.
    std::shared_ptr<quaystone::QuaystoneClient> chat_api_client;

    QHash<QString, double> active_next_reply_at;
    QHash<QString, double> unread_next_reply_at;

    QHash<QString, RuntimeId> active_last_runtime;
    QHash<QString, QString> active_last_signature;
    QHash<QString, QString> active_last_text;
    QHash<QString, std::set<RuntimeId>> active_seen_peer_rids;
    QHash<QString, QSet<QString>> active_seen_peer_keys;
    QHash<QString, QSet<QString>> active_seen_runtime_text_keys;

    QHash<QString, std::deque<PeerPair>> active_pending_msgs;
    QHash<QString, std::set<RuntimeId>> active_pending_seen;
    QHash<QString, bool> quote_menu_probe_cache;

    QHash<QString, std::deque<PeerPair>> unread_pending_msgs;
    QHash<QString, std::set<RuntimeId>> unread_pending_seen;
    QHash<QString, QSet<QString>> unread_pending_keys;
    QHash<QString, std::set<RuntimeId>> unread_session_seen_rids;
    QHash<QString, QSet<QString>> unread_session_seen_keys;

    QHash<QString, std::map<RuntimeId, QString>> replied_runtime_ids;
    QHash<QString, QSet<QString>> replied_recent_keys;
    QHash<QString, std::deque<std::pair<double, QString>>> replied_recent_order;
    QHash<QString, std::deque<std::pair<double, QString>>> replied_recent_texts;
    QHash<QString, std::deque<std::pair<double, QString>>> recent_sent_texts;

    nlohmann::ordered_json replied_cache = nlohmann::ordered_json::object();
    nlohmann::ordered_json recent_reply_cache = nlohmann::ordered_json::object();
    nlohmann::ordered_json self_sent_cache = nlohmann::ordered_json::object();
    QString cache_file, recent_reply_file, self_sent_file;

    double dedup_ttl_seconds = 86400.0;
    double recent_reply_ttl_seconds = 2592000.0;
    double recent_sent_ttl_seconds = 900.0;

    QSet<QString> skip_friends;
    QSet<QString> read_only_sessions;
    double read_only_suppress_seconds = 90.0;
    QSet<QString> detected_group_chats;
    QHash<QString, double> read_only_suppress_until;
    double last_keyboard_interrupt_at = 0.0;
    QString auto_reply_owner_id;
};

}  // namespace skiffhand::auto_reply
