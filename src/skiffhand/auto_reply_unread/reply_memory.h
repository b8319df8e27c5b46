#pragma once
// What the auto-reply robot remembers so that it answers each message of the other party exactly
// once and never answers its own bubbles: identity keys, the three cache files and the per-run
// memories of the context record.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <utility>

namespace skiffhand::auto_reply {

using json = nlohmann::ordered_json;

inline constexpr double RECENT_REPLIED_TTL_S = 1800.0;
inline constexpr int RECENT_REPLIED_MAX_ITEMS = 200;
inline constexpr int SELF_SENT_MAX_ITEMS = 40;
inline constexpr double SHORTLINK_COOLDOWN_S = 60.0;
inline constexpr int SEEN_SET_LIMIT = 1200;
inline constexpr int SEEN_SET_KEEP = 800;

// ---- keys (an empty text means "no key") ----
QString build_runtime_key(const QString& session, const RuntimeId& rid);
QString build_persistent_text_key(const QString& session, const QString& text);
QString build_shortlink_trigger_key(const QString& session, const QString& keyword);
QString build_sent_text_key(const QString& friend_name, const QString& text);
QString build_reply_identity_key(const QString& session, const RuntimeId& rid, const QString& text);
QString build_pending_text_key(const QString& text);
// item_size: width and height of the list item's rectangle, when it could be read.
QString build_runtime_text_key(const RuntimeId& rid, const QString& text,
                               std::optional<std::pair<int, int>> item_size = std::nullopt);

// ---- files ----
QString resolve_cache_file();
QString resolve_recent_reply_file();
QString resolve_self_sent_file();

// key -> time; unusable files give {}, entries that are not numbers are skipped.
json load_replied_cache(const QString& path);
bool save_replied_cache(const QString& path, const json& cache, QString* error = nullptr);
// Writes the shared recent-reply file under the cross-process file lock, so that the timed-send
// robot's read-modify-write never interleaves with it.
bool save_recent_reply_cache(const QString& path, const json& cache, tallowmere::Clock& clock,
                             QString* error = nullptr);
int prune_replied_cache(json& cache, double now, double ttl);

// session -> [[time, normalised text], ...]
json load_self_sent_cache(const QString& path);
bool save_self_sent_cache(const QString& path, const json& cache, QString* error = nullptr);
int prune_self_sent_cache(json& cache, double now, double ttl, int max_items = SELF_SENT_MAX_ITEMS);

// ---- start-up: loads, cleans and logs the three memories ----
void open_reply_memory(AutoReplyContext& ctx);

// ---- answered messages ----
void mark_replied(AutoReplyContext& ctx, const QString& session, const QString& text, const RuntimeId& rid);
void remember_recent_replied(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                             const QString& text);
void remember_replied_runtime_id(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                                 const QString& text);
bool is_replied_before(AutoReplyContext& ctx, const QString& session, const QString& text,
                       const RuntimeId& rid, bool use_persistent_recent = true);
bool is_recently_replied(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                         const QString& text);
bool has_replied_runtime_id(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                            const std::optional<QString>& text = std::nullopt);
bool has_recently_replied_text(AutoReplyContext& ctx, const QString& session, const QString& text,
                               double ttl = RECENT_REPLIED_TTL_S);
bool has_persist_recently_replied_text(AutoReplyContext& ctx, const QString& session, const QString& text);
void prune_replied_recent(AutoReplyContext& ctx, const QString& session, double ttl = RECENT_REPLIED_TTL_S,
                          int max_items = RECENT_REPLIED_MAX_ITEMS);

// ---- short-link cooldown ----
bool should_trigger_shortlink(AutoReplyContext& ctx, const QString& session, const QString& keyword,
                              double cooldown_s = SHORTLINK_COOLDOWN_S);
void remember_shortlink_trigger(AutoReplyContext& ctx, const QString& session, const QString& keyword);

// ---- what the robot itself sent ----
void remember_recent_sent_text(AutoReplyContext& ctx, const QString& session, const QString& text);
bool looks_like_recent_self_sent(AutoReplyContext& ctx, const QString& session, const QString& text);

// ---- bubbles already looked at in the open chat ----
void remember_seen_peer_rid(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid);
void remember_seen_peer_key(AutoReplyContext& ctx, const QString& session, const QString& key);
void remember_seen_runtime_text_key(AutoReplyContext& ctx, const QString& session, const QString& key);
bool has_seen_peer_rid(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid);
bool has_seen_peer_key(const AutoReplyContext& ctx, const QString& session, const QString& key);
bool has_seen_runtime_text_key(const AutoReplyContext& ctx, const QString& session, const QString& key);

}  // namespace skiffhand::auto_reply
