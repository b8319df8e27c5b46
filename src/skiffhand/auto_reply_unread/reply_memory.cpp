#include "skiffhand/auto_reply_unread/reply_memory.h"

#include "common/json_file.h"
#include "common/text_utils.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/reply_cache_files.h"
#include "skiffhand/reply_store/recent_reply_file.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QDir>
#include <QFileInfo>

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

std::optional<double> cached_time(const reply_store::KeyTimes& cache, const QString& key) {
    if (key.isEmpty()) return std::nullopt;
    return cache.get(key.toStdString());
}

// Journal lines: {"recent": [[key, time], ...], "dedup": [[key, time], ...],
//                 "sent": [[session, time, normalised text], ...]}, each part optional.
void add_key(nlohmann::ordered_json& record, const char* part, const QString& key, double time) {
    record[part].push_back(nlohmann::ordered_json::array({key.toStdString(), time}));
}

template <typename F>
void each_key(const nlohmann::ordered_json& record, const char* part, F&& f) {
    const auto found = record.find(part);
    if (found == record.end() || !found->is_array()) return;
    for (const auto& e : *found) {
        if (!e.is_array() || e.size() != 2 || !e[0].is_string()) continue;
        const auto t = tallowmere::json_number(e[1]);
        if (t && std::isfinite(*t)) f(e[0].get<std::string>(), *t);
    }
}

constexpr int JOURNAL_MIN_LINES = 512;

}  // namespace

// The lower bound is one hour: 0.5 gives 3600 seconds, 24 gives 86400. The clock is held by
// reference and must outlive this object.
ReplyMemory::ReplyMemory(tallowmere::Clock& clock, AutoReplyLog log, bool dedup, double dedup_ttl_hours)
    : clock_(clock),
      log_(std::move(log)),
      dedup_(dedup),
      dedup_ttl_seconds_(std::max(dedup_ttl_hours, 1.0) * 3600.0) {}

ReplyMemory::~ReplyMemory() {
    if (!opened_) return;
    try {
        if (recent_dirty_ || replied_dirty_ || sent_dirty_ || journal_.records() > 0) compact();
    } catch (...) {
        // The journal still holds every answer: the next start reads it.
    }
}

// Looks a session up without creating it, as sessions_[...] would; the const queries depend on
// that. The pointer is good only until sessions_ changes.
const ReplyMemory::Session* ReplyMemory::find(const QString& session) const {
    const auto it = sessions_.constFind(session);
    return it == sessions_.constEnd() ? nullptr : &it.value();
}

void ReplyMemory::note_recent_key(const QString& key, double now, json& record) {
    recent_reply_cache_.put(key.toStdString(), now);
    recent_reply_cache_.prune(now, RECENT_REPLY_TTL_SECONDS, REPLIED_CACHE_MAX_KEYS);
    recent_dirty_ = true;
    add_key(record, "recent", key, now);
}

void ReplyMemory::write_record(json record, const char* failure_key) {
    if (!pending_sent_.empty()) {
        for (auto& e : pending_sent_) record["sent"].push_back(std::move(e));
        pending_sent_ = json::array();
    }
    QString error;
    const bool written = journal_.append(record, &error);
    if (!written) log(QString::fromUtf8(failure_key), error);
    // A line that did not reach the journal reaches the files at once; after a failed compaction
    // the next one waits for the journal to grow again.
    if ((!written && !last_compact_failed_) || journal_.records() >= compact_at_) compact(journal_keep_);
}

bool ReplyMemory::compact() { return compact(journal_keep_); }

bool ReplyMemory::compact(const std::vector<json>& keep) {
    bool ok = true;
    QString error;
    if (recent_dirty_) {
        if (reply_store::replace_recent_reply_file(recent_reply_file_, clock_, recent_reply_cache_.to_json(),
                                                   recent_stamp_, &error))
            recent_dirty_ = false;
        else {
            log(QStringLiteral("最近回复缓存保存失败"), error);
            ok = false;
        }
    }
    if (replied_dirty_ && dedup_) {
        if (save_replied_cache(cache_file_, replied_cache_.to_json(), &error))
            replied_dirty_ = false;
        else {
            log(QStringLiteral("缓存保存失败"), error);
            ok = false;
        }
    }
    if (sent_dirty_) {
        const double now = clock_.now();
        json file = json::object();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            TimedTexts& memory = it->recent_sent_texts;
            while (!memory.empty() && (now - memory.front().first > RECENT_SENT_TTL_SECONDS ||
                                       static_cast<int>(memory.size()) > SELF_SENT_MAX_ITEMS))
                memory.pop_front();
            if (memory.empty()) continue;
            json entries = json::array();
            for (const auto& [t, text] : memory) entries.push_back(json::array({t, text.toStdString()}));
            file[it.key().toStdString()] = std::move(entries);
        }
        if (save_self_sent_cache(self_sent_file_, file, &error)) {
            sent_dirty_ = false;
            pending_sent_ = json::array();
        } else {
            log(QStringLiteral("最近发送缓存保存失败"), error);
            ok = false;
        }
    }
    // Every line the journal held is in the files now (or still to be kept).
    if (ok && !journal_.reset(keep, &error)) {
        log(QStringLiteral("最近回复缓存保存失败"), error);
        ok = false;
    }
    last_compact_failed_ = !ok;
    const int keys = static_cast<int>(recent_reply_cache_.size() + replied_cache_.size());
    compact_at_ = std::max(JOURNAL_MIN_LINES, keys / 2);
    if (!ok) compact_at_ = std::max(compact_at_, 2 * journal_.records());
    return ok;
}

void ReplyMemory::replay(const json& record, std::vector<json>* foreign_dedup) {
    each_key(record, "recent", [&](const std::string& key, double t) {
        const auto held = recent_reply_cache_.get(key);
        if (!held || *held < t) recent_reply_cache_.put(key, t);
    });
    if (dedup_) {
        each_key(record, "dedup", [&](const std::string& key, double t) {
            const auto held = replied_cache_.get(key);
            if (!held || *held < t) replied_cache_.put(key, t);
        });
    } else if (record.contains("dedup")) {
        foreign_dedup->push_back(json::object({{"dedup", record["dedup"]}}));
    }
    const auto sent = record.find("sent");
    if (sent == record.end() || !sent->is_array()) return;
    for (const auto& e : *sent) {
        if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[2].is_string()) continue;
        const auto t = tallowmere::json_number(e[1]);
        const QString norm = normalize_msg_text(QString::fromStdString(e[2].get<std::string>()));
        if (!t || !std::isfinite(*t) || norm.isEmpty()) continue;
        sessions_[QString::fromStdString(e[0].get<std::string>())].recent_sent_texts.emplace_back(*t, norm);
        sent_dirty_ = true;
    }
}

// ---- start-up ----

void ReplyMemory::open() {
    const double now = clock_.now();
    cache_file_ = resolve_cache_file();
    recent_reply_file_ = reply_store::resolve_recent_reply_file();
    self_sent_file_ = resolve_self_sent_file();
    journal_.set_path(reply_store::resolve_reply_cache_dir() + "/auto_reply_journal.jsonl");

    // Ctrl+C is honoured between the steps: a big file is not the end of the user's patience.
    clock_.check_interrupts();
    recent_stamp_ = reply_store::file_stamp(recent_reply_file_);
    const json loaded = load_replied_cache(recent_reply_file_);
    clock_.check_interrupts();
    int dropped = 0;
    recent_reply_cache_.clear();
    // The timed-send robot's markers stay: they tell its messages from the owner's own.
    for (auto it = loaded.begin(); it != loaded.end(); ++it) recent_reply_cache_.put(it.key(), it.value().get<double>());
    markers_stamp_ = recent_stamp_;
    markers_read_at_ = now;
    clock_.check_interrupts();

    json self_sent = load_self_sent_cache(self_sent_file_);
    clock_.check_interrupts();
    sent_dirty_ = prune_self_sent_cache(self_sent, now, RECENT_SENT_TTL_SECONDS) != 0;
    for (auto it = self_sent.begin(); it != self_sent.end(); ++it) {
        TimedTexts& memory = sessions_[QString::fromStdString(it.key())].recent_sent_texts;
        memory.clear();
        for (const json& e : it.value())
            memory.emplace_back(e[0].get<double>(), QString::fromStdString(e[1].get<std::string>()));
    }

    replied_cache_.clear();
    if (dedup_) {
        const json replied = load_replied_cache(cache_file_);
        for (auto it = replied.begin(); it != replied.end(); ++it) replied_cache_.put(it.key(), it.value().get<double>());
        clock_.check_interrupts();
    }

    // What was answered since the files were last written.
    std::vector<json> foreign_dedup;
    const std::vector<json> lines = journal_.read_all();
    for (const json& line : lines) replay(line, &foreign_dedup);
    clock_.check_interrupts();
    journal_keep_ = std::move(foreign_dedup);

    dropped += recent_reply_cache_.prune(now, RECENT_REPLY_TTL_SECONDS, REPLIED_CACHE_MAX_KEYS);
    recent_dirty_ = dropped > 0;
    replied_dirty_ = dedup_ && replied_cache_.prune(now, dedup_ttl_seconds_, REPLIED_CACHE_MAX_KEYS) > 0;
    int sent_count = 0;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        TimedTexts& memory = it->recent_sent_texts;
        std::stable_sort(memory.begin(), memory.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        memory.erase(std::unique(memory.begin(), memory.end()), memory.end());
        while (!memory.empty() && (now - memory.front().first > RECENT_SENT_TTL_SECONDS ||
                                   static_cast<int>(memory.size()) > SELF_SENT_MAX_ITEMS))
            memory.pop_front();
        sent_count += static_cast<int>(memory.size());
    }
    if (!lines.empty()) {
        // The journal's lines go into the files now: the files are what other robots read.
        recent_dirty_ = true;
        replied_dirty_ = dedup_;
        sent_dirty_ = true;
    }
    opened_ = true;
    if (recent_dirty_ || replied_dirty_ || sent_dirty_ || QFileInfo::exists(journal_.path())) compact(journal_keep_);
    else compact_at_ = std::max(JOURNAL_MIN_LINES, static_cast<int>(recent_reply_cache_.size() + replied_cache_.size()) / 2);

    log(QStringLiteral("最近回复缓存"), QStringLiteral("已启用，加载 %1 条，TTL=30天，文件 %2")
                                          .arg(recent_reply_cache_.size())
                                          .arg(native(recent_reply_file_)));
    log(QStringLiteral("最近发送缓存"), QStringLiteral("已启用，加载 %1 条，TTL=15分钟，文件 %2")
                                          .arg(sent_count)
                                          .arg(native(self_sent_file_)));
    if (dedup_)
        log(QStringLiteral("防重缓存"),
            QStringLiteral("已启用，加载 %1 条，文件 %2").arg(replied_cache_.size()).arg(native(cache_file_)));
    else
        log(QStringLiteral("防重缓存"), QStringLiteral("已关闭"));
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

void ReplyMemory::remember_recent_replied(const QString& session, const RuntimeId& rid, const QString& text,
                                          json& record) {
    remember_replied_runtime_id(session, rid, text);
    prune_replied_recent(session);
    const double now = clock_.now();
    const QString norm = normalize_msg_text(text);
    const QString identity = build_reply_identity_key(session, rid, text);
    Session& s = sessions_[session];
    if (!norm.isEmpty()) s.replied_recent_texts.emplace_back(now, norm);
    if (s.replied_recent_keys.contains(identity)) return;
    s.replied_recent_keys.insert(identity);
    s.replied_recent_order.emplace_back(now, identity);
    const QString persistent = build_persistent_text_key(session, text);
    if (!persistent.isEmpty()) note_recent_key(persistent, now, record);
}

void ReplyMemory::remember_recent_replied(const QString& session, const RuntimeId& rid, const QString& text) {
    json record = json::object();
    remember_recent_replied(session, rid, text, record);
    if (!record.empty()) write_record(std::move(record), "最近回复缓存保存失败");
}

void ReplyMemory::mark_replied(const QString& session, const QString& text, const RuntimeId& rid) {
    // Everything one answer changes goes into one journal line.
    json record = json::object();
    remember_recent_replied(session, rid, text, record);
    const double now = clock_.now();
    const QString runtime_key = build_runtime_key(session, rid);
    if (!runtime_key.isEmpty()) note_recent_key(runtime_key, now, record);
    if (dedup_ && !runtime_key.isEmpty()) {
        replied_cache_.put(runtime_key.toStdString(), now);
        replied_cache_.prune(now, dedup_ttl_seconds_, REPLIED_CACHE_MAX_KEYS);
        replied_dirty_ = true;
        add_key(record, "dedup", runtime_key, now);
    }
    if (!record.empty() || !pending_sent_.empty()) write_record(std::move(record), "最近回复缓存保存失败");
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
    const auto t = cached_time(replied_cache_, build_runtime_key(session, rid));
    if (!t || clock_.now() - *t > dedup_ttl_seconds_) return false;
    // The dedup key names the row only (its form is kept on disk): WeChat gives a row's runtime id to
    // a newer row once the old one has scrolled away, so the id counts only together with an answer
    // to this text in the chat, which the recent-reply file keeps for longer than the dedup window.
    return has_persist_recently_replied_text(session, text);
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

std::optional<double> ReplyMemory::persist_replied_text_at(const QString& session, const QString& text) const {
    const auto t = cached_time(recent_reply_cache_, build_persistent_text_key(session, text));
    if (!t || clock_.now() - *t > RECENT_REPLY_TTL_SECONDS) return std::nullopt;
    return t;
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
    if (key.isEmpty()) return;
    json record = json::object();
    note_recent_key(key, clock_.now(), record);
    write_record(std::move(record), "短链触发缓存保存失败");
}

// ---- self-sent ----

void ReplyMemory::remember_recent_sent_text(const QString& session, const QString& text) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return;
    const double now = clock_.now();
    TimedTexts& memory = sessions_[session].recent_sent_texts;
    memory.emplace_back(now, norm);
    while (!memory.empty() && (now - memory.front().first > RECENT_SENT_TTL_SECONDS ||
                               static_cast<int>(memory.size()) > SELF_SENT_MAX_ITEMS))
        memory.pop_front();
    // Written with the answer's journal line that follows the send.
    pending_sent_.push_back(json::array({session.toStdString(), now, norm.toStdString()}));
    sent_dirty_ = true;
}

void ReplyMemory::take_in_sent_markers() {
    const double now = clock_.now();
    if (now - markers_read_at_ < SENT_MARKERS_REREAD_S) return;
    markers_read_at_ = now;
    const reply_store::FileStamp stamp = reply_store::file_stamp(recent_reply_file_);
    if (stamp == markers_stamp_ || stamp == recent_stamp_) return;
    markers_stamp_ = stamp;
    const json current = load_replied_cache(recent_reply_file_);
    for (auto it = current.begin(); it != current.end(); ++it)
        if (it.key().rfind("stxt:", 0) == 0 && it.value().is_number())
            recent_reply_cache_.put(it.key(), it.value().get<double>());
}

bool ReplyMemory::is_timed_send_text(const QString& session, const QString& normalised_text) {
    const QString key = reply_store::build_sent_text_key(session, normalised_text);
    if (key.isEmpty()) return false;
    take_in_sent_markers();
    const auto t = cached_time(recent_reply_cache_, key);
    return t && clock_.now() - *t <= SENT_MARKER_TTL_SECONDS;
}

bool ReplyMemory::looks_like_recent_self_sent(const QString& session, const QString& text) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return true;
    const auto found = sessions_.find(session);
    if (found == sessions_.end() || found->recent_sent_texts.empty()) return is_timed_send_text(session, norm);
    const double now = clock_.now();
    TimedTexts& memory = found->recent_sent_texts;
    while (!memory.empty() && now - memory.front().first > RECENT_SENT_TTL_SECONDS) memory.pop_front();
    for (const auto& entry : memory) {
        const QString& sent = entry.second;
        if (norm == sent) return true;
        const int len = cp_length(sent);
        if (len >= 12 && (norm.startsWith(sent) || sent.startsWith(norm))) return true;
        if (len >= 24 && (norm.contains(sent) || sent.contains(norm))) return true;
    }
    return is_timed_send_text(session, norm);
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
