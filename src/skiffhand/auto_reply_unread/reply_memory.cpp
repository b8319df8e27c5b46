/*
 * Decides whether a message was already answered, or is the robot's own text. Three kinds of
 * record serve this: memory per session, a key-to-time map saved in the recent-reply file, and a
 * replied cache used with dedup. open() has to run before anything is recorded, since it sets the
 * file paths and replaces the maps. After an answer mark_replied fills the session memory first
 * and the files next; is_replied_before asks in the same order. Queues are appended in time order,
 * so pruning looks at their front alone.
 */
#include "skiffhand/auto_reply_unread/reply_memory.h"

#include "common/json_file.h"
#include "common/text_utils.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/reply_cache_files.h"
#include "skiffhand/reply_store/recent_reply_file.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace skiffhand::auto_reply {

using reply_store::build_persistent_text_key;
using reply_store::build_reply_identity_key;
using reply_store::build_runtime_key;
using reply_store::build_shortlink_trigger_key;
using tallowmere::cp_length;

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// The insert that brings a set to 1201 entries erases 401 of them, so 401 new entries fit before
// the next cut. Cutting well below the limit avoids an erase on each later insert. The value just
// added may be among those erased.
template <typename Set, typename Value>
void add_capped(Set& set, const Value& value) {
    set.insert(value);
    if (static_cast<int>(set.size()) <= SEEN_SET_LIMIT) return;
    // The sets keep no order: any 800 of them survive.
    while (static_cast<int>(set.size()) > SEEN_SET_KEEP) set.erase(set.begin());
}

// An empty key, an absent entry, a value that is no number and a non-finite number all give
// nullopt, which the callers treat as "never happened". The check on infinity and NaN keeps them
// out of the age arithmetic.
std::optional<double> cached_time(const nlohmann::ordered_json& cache, const QString& key) {
    const std::string k = key.toStdString();
    if (key.isEmpty() || !cache.contains(k)) return std::nullopt;
    const auto t = tallowmere::json_number(cache[k]);
    if (t && std::isfinite(*t)) return t;
    return std::nullopt;
}

}  // namespace

// The lower bound is one hour: 0.5 gives 3600 seconds, 24 gives 86400. The clock is held by
// reference and must outlive this object.
ReplyMemory::ReplyMemory(tallowmere::Clock& clock, AutoReplyLog log, bool dedup, double dedup_ttl_hours)
    : clock_(clock),
      log_(std::move(log)),
      dedup_(dedup),
      dedup_ttl_seconds_(std::max(dedup_ttl_hours, 1.0) * 3600.0) {}

// Looks a session up without creating it, as sessions_[...] would; the const queries depend on
// that. The pointer is good only until sessions_ changes.
const ReplyMemory::Session* ReplyMemory::find(const QString& session) const {
    const auto it = sessions_.constFind(session);
    return it == sessions_.constEnd() ? nullptr : &it.value();
}

// A failure ends in the log under the caller's key and is not passed on, so callers carry on with
// the map in memory.
void ReplyMemory::save_recent(const char* failure_key) {
    QString error;
    if (!save_recent_reply_cache(recent_reply_file_, recent_reply_cache_, clock_, &error))
        log(QString::fromUtf8(failure_key), error);
}

// Stamps the key with the current time, drops expired entries, then saves the map. Answers and
// short-link triggers both come through here, so each call costs a file write.
void ReplyMemory::put_recent_key(const QString& key, const char* failure_key) {
    const double now = clock_.now();
    recent_reply_cache_[key.toStdString()] = now;
    prune_replied_cache(recent_reply_cache_, now, RECENT_REPLY_TTL_SECONDS);
    save_recent(failure_key);
}

// ---- start-up ----

void ReplyMemory::open() {
    // One start time serves all three caches, so their entries are aged against the same moment.
    const double now = clock_.now();
    cache_file_ = resolve_cache_file();
    recent_reply_file_ = reply_store::resolve_recent_reply_file();
    self_sent_file_ = resolve_self_sent_file();

    // Ctrl+C is honoured between the steps: a big file is not the end of the user's patience.
    clock_.check_interrupts();
    const json loaded = load_replied_cache(recent_reply_file_);
    clock_.check_interrupts();
    int dropped = 0;
    recent_reply_cache_ = json::object();
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        // rfind with position 0 is a prefix test. Keys starting with "stxt:" are left out of the
        // new map and counted as dropped, so the save below removes them from the file too.
        if (it.key().rfind("stxt:", 0) == 0) ++dropped;
        else tallowmere::append_new_key(recent_reply_cache_, it.key(), it.value());
    }
    dropped += prune_replied_cache(recent_reply_cache_, now, RECENT_REPLY_TTL_SECONDS);
    clock_.check_interrupts();
    // The file is rewritten only if the clean-up removed something.
    if (dropped) save_recent("最近回复缓存保存失败");
    log(QStringLiteral("最近回复缓存"), QStringLiteral("已启用，加载 %1 条，TTL=30天，文件 %2")
                                          .arg(recent_reply_cache_.size())
                                          .arg(native(recent_reply_file_)));

    self_sent_cache_ = load_self_sent_cache(self_sent_file_);
    clock_.check_interrupts();
    if (prune_self_sent_cache(self_sent_cache_, now, RECENT_SENT_TTL_SECONDS)) {
        QString error;
        if (!save_self_sent_cache(self_sent_file_, self_sent_cache_, &error))
            log(QStringLiteral("最近发送缓存保存失败"), error);
    }
    int sent_count = 0;
    for (auto it = self_sent_cache_.begin(); it != self_sent_cache_.end(); ++it) {
        TimedTexts& memory = sessions_[QString::fromStdString(it.key())].recent_sent_texts;
        memory.clear();
        // Keeps the order of the file, because the pruning later takes the front as the oldest.
        // Each entry must be a [time, text] pair; get() throws on other types.
        for (const json& e : it.value()) {
            memory.emplace_back(e[0].get<double>(), QString::fromStdString(e[1].get<std::string>()));
            ++sent_count;
        }
    }
    log(QStringLiteral("最近发送缓存"), QStringLiteral("已启用，加载 %1 条，TTL=15分钟，文件 %2")
                                          .arg(sent_count)
                                          .arg(native(self_sent_file_)));

    if (dedup_) {
        replied_cache_ = load_replied_cache(cache_file_);
        clock_.check_interrupts();
        if (prune_replied_cache(replied_cache_, now, dedup_ttl_seconds_)) {
            QString error;
            if (!save_replied_cache(cache_file_, replied_cache_, &error)) log(QStringLiteral("缓存保存失败"), error);
        }
        log(QStringLiteral("防重缓存"),
            QStringLiteral("已启用，加载 %1 条，文件 %2").arg(replied_cache_.size()).arg(native(cache_file_)));
    } else {
        // With dedup off the file is neither read nor written, and is_replied_before stops before
        // it would look in this map.
        replied_cache_ = json::object();
        log(QStringLiteral("防重缓存"), QStringLiteral("已关闭"));
    }
}

// ---- answered messages ----

void ReplyMemory::remember_replied_runtime_id(const QString& session, const RuntimeId& rid, const QString& text) {
    // Without a runtime id there is nothing to key on. For a known id the newer text replaces the
    // older one.
    if (rid.empty()) return;
    sessions_[session].replied_runtime_ids[rid] = normalize_msg_text(text);
}

// Drops from the front until the oldest entry is within both limits. The age test is strict, so
// with a ttl of 1800 an entry of exactly 1800 seconds stays; with a limit of 200, a 201st entry
// pushes out the oldest.
void ReplyMemory::prune_replied_recent(const QString& session, double ttl, int max_items) {
    const double now = clock_.now();
    Session& s = sessions_[session];
    auto too_old_or_many = [&](const TimedTexts& list) {
        return !list.empty() && (now - list.front().first > ttl || static_cast<int>(list.size()) > max_items);
    };
    while (too_old_or_many(s.replied_recent_order)) {
        // The set and the queue hold the same keys, so both must lose this one. The set goes
        // first, as pop_front destroys the string being looked up.
        s.replied_recent_keys.remove(s.replied_recent_order.front().second);
        s.replied_recent_order.pop_front();
    }
    while (too_old_or_many(s.replied_recent_texts)) s.replied_recent_texts.pop_front();
}

void ReplyMemory::remember_recent_replied(const QString& session, const RuntimeId& rid, const QString& text) {
    remember_replied_runtime_id(session, rid, text);
    // Pruning comes before the duplicate check below, so an expired identity counts as new and is
    // stamped again.
    prune_replied_recent(session);
    const double now = clock_.now();
    const QString norm = normalize_msg_text(text);
    const QString identity = build_reply_identity_key(session, rid, text);
    Session& s = sessions_[session];
    // Stored ahead of the duplicate check: a repeated identity still renews the time of its text.
    if (!norm.isEmpty()) s.replied_recent_texts.emplace_back(now, norm);
    // A known identity keeps its first time and causes no further file write.
    if (s.replied_recent_keys.contains(identity)) return;
    s.replied_recent_keys.insert(identity);
    s.replied_recent_order.emplace_back(now, identity);
    const QString persistent = build_persistent_text_key(session, text);
    if (!persistent.isEmpty()) put_recent_key(persistent, "最近回复缓存保存失败");
}

void ReplyMemory::mark_replied(const QString& session, const QString& text, const RuntimeId& rid) {
    remember_recent_replied(session, rid, text);
    // An empty runtime key skips the entry in both files; the session memory has been updated by
    // then.
    const QString runtime_key = build_runtime_key(session, rid);
    if (!runtime_key.isEmpty()) put_recent_key(runtime_key, "最近回复缓存保存失败");
    if (dedup_ && !runtime_key.isEmpty()) {
        const double now = clock_.now();
        replied_cache_[runtime_key.toStdString()] = now;
        prune_replied_cache(replied_cache_, now, dedup_ttl_seconds_);
        QString error;
        if (!save_replied_cache(cache_file_, replied_cache_, &error)) log(QStringLiteral("缓存保存失败"), error);
    }
}

bool ReplyMemory::has_replied_runtime_id(const QString& session, const RuntimeId& rid,
                                         const std::optional<QString>& text) const {
    if (rid.empty()) return false;
    const Session* s = find(session);
    if (!s) return false;
    const auto it = s->replied_runtime_ids.find(rid);
    if (it == s->replied_runtime_ids.end()) return false;
    if (!text) return true;
    // An id remembered with an empty text never matches when a text is given.
    return !it->second.isEmpty() && text_match_loose(it->second, *text);
}

bool ReplyMemory::is_recently_replied(const QString& session, const RuntimeId& rid, const QString& text) {
    // Runtime ids are asked first because they are not pruned by age: an answered bubble still
    // counts after its identity key has expired.
    if (has_replied_runtime_id(session, rid, text)) return true;
    prune_replied_recent(session);
    return sessions_[session].replied_recent_keys.contains(build_reply_identity_key(session, rid, text));
}

bool ReplyMemory::is_replied_before(const QString& session, const QString& text, const RuntimeId& rid,
                                    bool /*use_persistent_recent*/) {
    if (is_recently_replied(session, rid, text)) return true;
    if (!dedup_) return false;
    // This cache is loaded by open(), so it also recognises runtime keys answered in an earlier
    // run, as long as they are within the dedup time.
    const auto t = cached_time(replied_cache_, build_runtime_key(session, rid));
    return t && clock_.now() - *t <= dedup_ttl_seconds_;
}

bool ReplyMemory::has_recently_replied_text(const QString& session, const QString& text, double ttl) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return false;
    // The pruning also removes identity keys. With a ttl of 60, an answer from 90 seconds ago is
    // gone for is_recently_replied too, unless its runtime id matches.
    prune_replied_recent(session, ttl, RECENT_REPLIED_MAX_ITEMS);
    for (const auto& entry : sessions_[session].replied_recent_texts)
        if (entry.second == norm) return true;
    return false;
}

bool ReplyMemory::has_persist_recently_replied_text(const QString& session, const QString& text) const {
    const auto t = cached_time(recent_reply_cache_, build_persistent_text_key(session, text));
    // The age is tested here because expired entries stay in the map until the next write prunes
    // them.
    return t && clock_.now() - *t <= RECENT_REPLY_TTL_SECONDS;
}

// ---- short links ----

bool ReplyMemory::should_trigger_shortlink(const QString& session, const QString& keyword, double cooldown_s) const {
    const QString key = build_shortlink_trigger_key(session, keyword);
    if (key.isEmpty()) return true;
    const auto t = cached_time(recent_reply_cache_, key);
    // Nothing is recorded here; the cooldown starts with remember_shortlink_trigger. With 60
    // seconds, a trigger exactly 60 seconds old still blocks and one of 61 does not.
    return !t || clock_.now() - *t > cooldown_s;
}

void ReplyMemory::remember_shortlink_trigger(const QString& session, const QString& keyword) {
    const QString key = build_shortlink_trigger_key(session, keyword);
    // The trigger lives in the recent-reply map, so that map's expiry and file apply to it as
    // well.
    if (!key.isEmpty()) put_recent_key(key, "短链触发缓存保存失败");
}

// ---- self-sent ----

void ReplyMemory::remember_recent_sent_text(const QString& session, const QString& text) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return;
    const double now = clock_.now();
    TimedTexts& memory = sessions_[session].recent_sent_texts;
    memory.emplace_back(now, norm);
    // Both limits apply after the new text is in, so the oldest texts make room for it.
    while (!memory.empty() && (now - memory.front().first > RECENT_SENT_TTL_SECONDS ||
                               static_cast<int>(memory.size()) > SELF_SENT_MAX_ITEMS))
        memory.pop_front();
    json entries = json::array();
    for (const auto& [t, s] : memory) entries.push_back(json::array({t, s.toStdString()}));
    // The session's saved list is rebuilt from the trimmed queue, which keeps file and memory
    // alike for this session.
    self_sent_cache_[session.toStdString()] = std::move(entries);
    prune_self_sent_cache(self_sent_cache_, now, RECENT_SENT_TTL_SECONDS);
    QString error;
    if (!save_self_sent_cache(self_sent_file_, self_sent_cache_, &error))
        log(QStringLiteral("最近发送缓存保存失败"), error);
}

bool ReplyMemory::looks_like_recent_self_sent(const QString& session, const QString& text) {
    const QString norm = normalize_msg_text(text);
    // Text that normalises to nothing is reported as the robot's own, even in a session where it
    // sent nothing.
    if (norm.isEmpty()) return true;
    // find() is used so that asking about an unknown session does not create one.
    const auto found = sessions_.find(session);
    if (found == sessions_.end() || found->recent_sent_texts.empty()) return false;
    const double now = clock_.now();
    TimedTexts& memory = found->recent_sent_texts;
    while (!memory.empty() && now - memory.front().first > RECENT_SENT_TTL_SECONDS) memory.pop_front();
    for (const auto& entry : memory) {
        const QString& sent = entry.second;
        if (norm == sent) return true;
        const int len = cp_length(sent);
        // The length is that of the sent text. A sent text of 20 characters matches a bubble
        // showing its first 5, or one that continues after it, while a sent text of 2 characters
        // has to be equal.
        if (len >= 12 && (norm.startsWith(sent) || sent.startsWith(norm))) return true;
        // From 24 characters on, either text may sit anywhere inside the other.
        if (len >= 24 && (norm.contains(sent) || sent.contains(norm))) return true;
    }
    return false;
}

// ---- seen bubbles ----

void ReplyMemory::remember_seen_peer_rid(const QString& session, const RuntimeId& rid) {
    // The check comes before sessions_[session], so an empty id creates no session.
    if (!rid.empty()) add_capped(sessions_[session].seen_peer_rids, rid);
}
void ReplyMemory::remember_seen_peer_key(const QString& session, const QString& key) {
    if (!key.isEmpty()) add_capped(sessions_[session].seen_peer_keys, key);
}
void ReplyMemory::remember_seen_runtime_text_key(const QString& session, const QString& key) {
    if (!key.isEmpty()) add_capped(sessions_[session].seen_runtime_text_keys, key);
}
bool ReplyMemory::has_seen_peer_rid(const QString& session, const RuntimeId& rid) const {
    const Session* s = find(session);
    // An unknown session gives a null pointer, which simply means "not seen".
    return s && s->seen_peer_rids.count(rid);
}
bool ReplyMemory::has_seen_peer_key(const QString& session, const QString& key) const {
    const Session* s = find(session);
    return s && s->seen_peer_keys.contains(key);
}
// The three seen sets are separate: a key stored by remember_seen_peer_key is not found here.
bool ReplyMemory::has_seen_runtime_text_key(const QString& session, const QString& key) const {
    const Session* s = find(session);
    return s && s->seen_runtime_text_keys.contains(key);
}

}  // namespace skiffhand::auto_reply
