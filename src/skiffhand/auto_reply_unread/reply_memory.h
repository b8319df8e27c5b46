#pragma once
// What the auto-reply robot remembers so that it answers each message of the other party exactly
// once and never answers its own bubbles: the answered messages (this run, and across runs in the
// replied cache and the shared recent-reply file), the texts it sent itself (self-sent cache) and
// the other party's bubbles of the open chat already looked at. One per robot run; open() loads
// the files at start-up. Memories are kept per session (the chat's display name).
//
// The files cost the same whatever they hold: each answer is one line appended to a journal
// beside them (`auto_reply_journal.jsonl`), and the files themselves are rewritten from memory,
// the journal emptied, only when the journal has grown to half their keys (and at the end of the
// run). Start-up reads the files and then the journal, so an answer is remembered from the moment
// its line was written, a process killed at any point included.
#include "common/clock.h"
#include "common/runtime_id.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/reply_store/key_times.h"
#include "skiffhand/reply_store/memory_journal.h"
#include "skiffhand/reply_store/recent_reply_file.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace skiffhand::auto_reply {

using tallowmere::RuntimeId;

inline constexpr double RECENT_REPLIED_TTL_S = 1800.0;
inline constexpr int RECENT_REPLIED_MAX_ITEMS = 200;
inline constexpr double SHORTLINK_COOLDOWN_S = 60.0;
inline constexpr int SEEN_SET_LIMIT = 1200;
inline constexpr int SEEN_SET_KEEP = 800;

class ReplyMemory {
public:
    // dedup: keep the replied cache (`--dedup`); its life time is max(dedup_ttl_hours, 1) hours.
    ReplyMemory(tallowmere::Clock& clock, AutoReplyLog log, bool dedup, double dedup_ttl_hours);
    // Writes what the journal holds into the files.
    ~ReplyMemory();
    ReplyMemory(const ReplyMemory&) = delete;
    ReplyMemory& operator=(const ReplyMemory&) = delete;

    // Start-up: resolves the three files, loads and cleans them (sent-text markers of the timed-send
    // robot leave the recent-reply map), seeds the self-sent memory and logs one line per cache.
    void open();

    // ---- answered messages ----
    // Records one answer everywhere: this run's memory, the recent-reply file and, with dedup, the
    // replied cache. A failed save is logged; the memory stays complete.
    void mark_replied(const QString& session, const QString& text, const RuntimeId& rid);
    void remember_recent_replied(const QString& session, const RuntimeId& rid, const QString& text);
    void remember_replied_runtime_id(const QString& session, const RuntimeId& rid, const QString& text);
    // use_persistent_recent has no effect; kept for the callers' signature.
    bool is_replied_before(const QString& session, const QString& text, const RuntimeId& rid,
                           bool use_persistent_recent = true);
    bool is_recently_replied(const QString& session, const RuntimeId& rid, const QString& text);
    // Without a text any remembered runtime id counts; with one, the texts must match loosely.
    bool has_replied_runtime_id(const QString& session, const RuntimeId& rid,
                                const std::optional<QString>& text = std::nullopt) const;
    // Prunes the session's recent memory with this ttl first: a shorter ttl shortens the memory.
    bool has_recently_replied_text(const QString& session, const QString& text, double ttl = RECENT_REPLIED_TTL_S);
    bool has_persist_recently_replied_text(const QString& session, const QString& text) const;
    // When `text` was last answered in `session`, by this run or an earlier one (the recent-reply
    // file's text key); absent when it was not within that file's life time.
    std::optional<double> persist_replied_text_at(const QString& session, const QString& text) const;
    void prune_replied_recent(const QString& session, double ttl = RECENT_REPLIED_TTL_S,
                              int max_items = RECENT_REPLIED_MAX_ITEMS);

    // ---- short-link cooldown ----
    bool should_trigger_shortlink(const QString& session, const QString& keyword,
                                  double cooldown_s = SHORTLINK_COOLDOWN_S) const;
    void remember_shortlink_trigger(const QString& session, const QString& keyword);

    // ---- what the robot itself sent ----
    void remember_recent_sent_text(const QString& session, const QString& text);
    bool looks_like_recent_self_sent(const QString& session, const QString& text);

    // ---- bubbles already looked at in the open chat (sets cut down to 800 above 1200) ----
    void remember_seen_peer_rid(const QString& session, const RuntimeId& rid);
    void remember_seen_peer_key(const QString& session, const QString& key);
    void remember_seen_runtime_text_key(const QString& session, const QString& key);
    bool has_seen_peer_rid(const QString& session, const RuntimeId& rid) const;
    bool has_seen_peer_key(const QString& session, const QString& key) const;
    bool has_seen_runtime_text_key(const QString& session, const QString& key) const;

    double dedup_ttl_seconds() const { return dedup_ttl_seconds_; }
    const QString& cache_file() const { return cache_file_; }
    const QString& recent_reply_file() const { return recent_reply_file_; }
    const QString& self_sent_file() const { return self_sent_file_; }
    const QString& journal_file() const { return journal_.path(); }

    // Writes the files from memory and empties the journal now; false when a file failed (logged).
    bool compact();

private:
    using json = nlohmann::ordered_json;
    using TimedTexts = std::deque<std::pair<double, QString>>;  // (time, text), oldest first

    struct Session {
        std::map<RuntimeId, QString> replied_runtime_ids;  // runtime id -> normalised text answered
        QSet<QString> replied_recent_keys;                 // reply identity keys answered
        TimedTexts replied_recent_order;                   // the same keys with their time
        TimedTexts replied_recent_texts;                   // normalised texts answered
        TimedTexts recent_sent_texts;                      // normalised texts the robot sent
        std::set<RuntimeId> seen_peer_rids;
        QSet<QString> seen_peer_keys;
        QSet<QString> seen_runtime_text_keys;
    };

    const Session* find(const QString& session) const;
    // Adds what one answer changed to `record` (the journal's line) and to memory.
    void note_recent_key(const QString& key, double now, json& record);
    void remember_recent_replied(const QString& session, const RuntimeId& rid, const QString& text, json& record);
    // One journal line: the record and the self-sent texts not yet written; then a compaction
    // when the journal has grown.
    void write_record(json record, const char* failure_key);
    void replay(const json& record, std::vector<json>* foreign_dedup);
    bool compact(const std::vector<json>& keep);
    // The timed-send robot's marker for this text in this chat, within its life time.
    bool is_timed_send_text(const QString& session, const QString& normalised_text);
    // Markers the timed-send robot added to the file since it was last read or written (looked
    // for no more often than every SENT_MARKERS_REREAD_S of the clock).
    void take_in_sent_markers();
    static constexpr double SENT_MARKERS_REREAD_S = 5.0;
    static constexpr double SENT_MARKER_TTL_SECONDS = 259200.0;  // the timed-send robot's 3 days
    double markers_read_at_ = -1e18;
    reply_store::FileStamp markers_stamp_;
    void log(const QString& key, const LogValue& value) const { log_.log(key, value); }

    tallowmere::Clock& clock_;
    AutoReplyLog log_;
    bool dedup_;
    double dedup_ttl_seconds_;
    QString cache_file_, recent_reply_file_, self_sent_file_;
    reply_store::KeyTimes recent_reply_cache_;  // the recent-reply file's keys
    reply_store::KeyTimes replied_cache_;       // the replied cache's (with dedup)
    reply_store::FileStamp recent_stamp_;       // of the recent-reply file as last read or written
    reply_store::MemoryJournal journal_;
    json pending_sent_ = json::array();         // self-sent texts for the next journal line
    std::vector<json> journal_keep_;            // lines kept through compactions (a dedup run's, without dedup)
    bool recent_dirty_ = false, replied_dirty_ = false, sent_dirty_ = false;
    int compact_at_ = 0;                        // journal lines that start the next compaction
    bool last_compact_failed_ = false;
    bool opened_ = false;
    QHash<QString, Session> sessions_;
};

}  // namespace skiffhand::auto_reply
