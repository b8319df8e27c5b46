#include "skiffhand/auto_reply_unread/reply_memory.h"

#include "common/app_paths.h"
#include "common/json_file.h"
#include "common/text_utils.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/recent_reply_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace skiffhand::auto_reply {

using tallowmere::cp_length;
using tallowmere::sha1_hex;

namespace {

using tallowmere::runtime_id_joined;

// Cache times: numbers or numeric text; non-finite values are unusable.
std::optional<double> number_of(const json& v) {
    const auto t = tallowmere::json_number(v);
    if (t && std::isfinite(*t)) return t;
    return std::nullopt;
}

QString cache_dir() {
    const QString dir = tallowmere::get_app_root() + "/cache";
    if (QDir().mkpath(dir)) return dir;
    return QDir::currentPath();  // keep working when the app-data folder is not writable
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

template <typename Set, typename Value>
void add_capped(Set& set, const Value& value) {
    set.insert(value);
    if (static_cast<int>(set.size()) <= SEEN_SET_LIMIT) return;
    // The sets keep no order: any 800 of them survive.
    while (static_cast<int>(set.size()) > SEEN_SET_KEEP) set.erase(set.begin());
}

void save_recent(AutoReplyContext& ctx, const char* failure_key) {
    QString error;
    if (!save_recent_reply_cache(ctx.recent_reply_file, ctx.recent_reply_cache, ctx.clock, &error))
        ctx.log(QString::fromUtf8(failure_key), error);
}

void put_recent_key(AutoReplyContext& ctx, const QString& key, const char* failure_key) {
    const double now = ctx.clock.now();
    ctx.recent_reply_cache[key.toStdString()] = now;
    prune_replied_cache(ctx.recent_reply_cache, now, ctx.recent_reply_ttl_seconds);
    save_recent(ctx, failure_key);
}

std::optional<double> cached_time(const json& cache, const QString& key) {
    const std::string k = key.toStdString();
    if (key.isEmpty() || !cache.contains(k)) return std::nullopt;
    return number_of(cache[k]);
}

}  // namespace

// ---- keys ----

QString build_runtime_key(const QString& session, const RuntimeId& rid) {
    if (rid.empty()) return QString();
    return "rid:" + session + ":" + runtime_id_joined(rid);
}

QString build_persistent_text_key(const QString& session, const QString& text) {
    const QString name = session.trimmed(), norm = normalize_msg_text(text);
    if (name.isEmpty() || norm.isEmpty()) return QString();
    return "rtxt:" + sha1_hex(name + "|" + norm);
}

QString build_shortlink_trigger_key(const QString& session, const QString& keyword) {
    const QString name = session.trimmed(), key = keyword.trimmed();
    if (name.isEmpty() || key.isEmpty()) return QString();
    return "slink:" + sha1_hex(name + "|" + key);
}

QString build_sent_text_key(const QString& friend_name, const QString& text) {
    const QString name = friend_name.trimmed(), norm = normalize_msg_text(text);
    if (name.isEmpty() || norm.isEmpty()) return QString();
    return "stxt:" + sha1_hex(name + "|" + norm);
}

QString build_reply_identity_key(const QString& session, const RuntimeId& rid, const QString& text) {
    const QString norm = normalize_msg_text(text);
    return session + "|" + (rid.empty() ? QStringLiteral("none") : runtime_id_joined(rid)) + "|" +
           (norm.isEmpty() ? QStringLiteral("empty") : sha1_hex(norm));
}

QString build_pending_text_key(const QString& text) {
    const QString norm = normalize_msg_text(text);
    return norm.isEmpty() ? QString() : sha1_hex(norm);
}

QString build_runtime_text_key(const RuntimeId& rid, const QString& text,
                               std::optional<std::pair<int, int>> item_size) {
    const QString norm = normalize_msg_text(text);
    QString raw = (rid.empty() ? QStringLiteral("none") : runtime_id_joined(rid)) + "|" +
                  (norm.isEmpty() ? QStringLiteral("[empty]") : norm);
    if (item_size) raw += QStringLiteral("|%1x%2").arg(item_size->first).arg(item_size->second);
    return sha1_hex(raw);
}

// ---- files ----

QString resolve_cache_file() { return cache_dir() + "/auto_reply_cache.json"; }
QString resolve_recent_reply_file() { return cache_dir() + "/auto_reply_recent.json"; }
QString resolve_self_sent_file() { return cache_dir() + "/auto_reply_self_sent.json"; }

json load_replied_cache(const QString& path) {
    json out = json::object();
    const json data = tallowmere::read_json_object(path);
    for (auto it = data.begin(); it != data.end(); ++it)
        if (const auto t = number_of(it.value())) out[it.key()] = *t;
    return out;
}

bool save_replied_cache(const QString& path, const json& cache, QString* error) {
    return tallowmere::write_json_atomic(path, cache, error);
}

bool save_recent_reply_cache(const QString& path, const json& cache, tallowmere::Clock& clock,
                             QString* error) {
    return update_recent_reply_file(path, clock, [&cache](const json&) { return cache; }, error);
}

int prune_replied_cache(json& cache, double now, double ttl) {
    int removed = 0;
    json kept = json::object();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const auto t = number_of(it.value());
        if (t && now - *t <= ttl) kept[it.key()] = it.value();
        else ++removed;
    }
    if (removed) cache = std::move(kept);
    return removed;
}

json load_self_sent_cache(const QString& path) {
    json out = json::object();
    const json data = tallowmere::read_json_object(path);
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (!it.value().is_array()) continue;
        json entries = json::array();
        for (const json& e : it.value()) {
            if (!e.is_array() || e.size() != 2) continue;
            const auto t = number_of(e[0]);
            if (!t || !e[1].is_string()) continue;
            const QString norm = normalize_msg_text(QString::fromStdString(e[1].get<std::string>()));
            if (norm.isEmpty()) continue;
            entries.push_back(json::array({*t, norm.toStdString()}));
        }
        if (!entries.empty()) out[it.key()] = std::move(entries);
    }
    return out;
}

bool save_self_sent_cache(const QString& path, const json& cache, QString* error) {
    return tallowmere::write_json_atomic(path, cache, error);
}

int prune_self_sent_cache(json& cache, double now, double ttl, int max_items) {
    int removed = 0;
    json kept = json::object();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        json entries = json::array();
        const json& list = it.value();
        const int total = list.is_array() ? static_cast<int>(list.size()) : 1;
        if (list.is_array()) {
            for (const json& e : list) {
                if (!e.is_array() || e.size() != 2) continue;
                const auto t = number_of(e[0]);
                if (!t || now - *t > ttl || !e[1].is_string()) continue;
                if (normalize_msg_text(QString::fromStdString(e[1].get<std::string>())).isEmpty()) continue;
                entries.push_back(e);
            }
        }
        while (static_cast<int>(entries.size()) > max_items) entries.erase(entries.begin());
        removed += total - static_cast<int>(entries.size());
        if (!entries.empty()) kept[it.key()] = std::move(entries);
    }
    if (removed) cache = std::move(kept);
    return removed;
}

// ---- start-up ----

void open_reply_memory(AutoReplyContext& ctx) {
    const double now = ctx.clock.now();
    ctx.dedup_ttl_seconds = std::max(ctx.args.dedup_ttl_hours, 1.0) * 3600.0;
    ctx.recent_reply_ttl_seconds = RECENT_REPLY_TTL_SECONDS;
    ctx.recent_sent_ttl_seconds = RECENT_SENT_TTL_SECONDS;
    ctx.cache_file = resolve_cache_file();
    ctx.recent_reply_file = resolve_recent_reply_file();
    ctx.self_sent_file = resolve_self_sent_file();

    ctx.recent_reply_cache = load_replied_cache(ctx.recent_reply_file);
    int dropped = 0;
    for (auto it = ctx.recent_reply_cache.begin(); it != ctx.recent_reply_cache.end();) {
        if (QString::fromStdString(it.key()).startsWith("stxt:")) {
            it = ctx.recent_reply_cache.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    dropped += prune_replied_cache(ctx.recent_reply_cache, now, ctx.recent_reply_ttl_seconds);
    if (dropped) save_recent(ctx, "最近回复缓存保存失败");
    ctx.log(QStringLiteral("最近回复缓存"), QStringLiteral("已启用，加载 %1 条，TTL=30天，文件 %2")
                                                .arg(ctx.recent_reply_cache.size())
                                                .arg(native(ctx.recent_reply_file)));

    ctx.self_sent_cache = load_self_sent_cache(ctx.self_sent_file);
    if (prune_self_sent_cache(ctx.self_sent_cache, now, ctx.recent_sent_ttl_seconds)) {
        QString error;
        if (!save_self_sent_cache(ctx.self_sent_file, ctx.self_sent_cache, &error))
            ctx.log(QStringLiteral("最近发送缓存保存失败"), error);
    }
    int sent_count = 0;
    for (auto it = ctx.self_sent_cache.begin(); it != ctx.self_sent_cache.end(); ++it) {
        auto& memory = ctx.recent_sent_texts[QString::fromStdString(it.key())];
        memory.clear();
        for (const json& e : it.value()) {
            memory.emplace_back(e[0].get<double>(), QString::fromStdString(e[1].get<std::string>()));
            ++sent_count;
        }
    }
    ctx.log(QStringLiteral("最近发送缓存"), QStringLiteral("已启用，加载 %1 条，TTL=15分钟，文件 %2")
                                                .arg(sent_count)
                                                .arg(native(ctx.self_sent_file)));

    if (ctx.args.dedup) {
        ctx.replied_cache = load_replied_cache(ctx.cache_file);
        if (prune_replied_cache(ctx.replied_cache, now, ctx.dedup_ttl_seconds)) {
            QString error;
            if (!save_replied_cache(ctx.cache_file, ctx.replied_cache, &error))
                ctx.log(QStringLiteral("缓存保存失败"), error);
        }
        ctx.log(QStringLiteral("防重缓存"), QStringLiteral("已启用，加载 %1 条，文件 %2")
                                              .arg(ctx.replied_cache.size())
                                              .arg(native(ctx.cache_file)));
    } else {
        ctx.replied_cache = json::object();
        ctx.log(QStringLiteral("防重缓存"), QStringLiteral("已关闭"));
    }
}

// ---- answered messages ----

void remember_replied_runtime_id(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                                 const QString& text) {
    if (rid.empty()) return;
    ctx.replied_runtime_ids[session][rid] = normalize_msg_text(text);
}

void prune_replied_recent(AutoReplyContext& ctx, const QString& session, double ttl, int max_items) {
    const double now = ctx.clock.now();
    auto& order = ctx.replied_recent_order[session];
    auto& keys = ctx.replied_recent_keys[session];
    while (!order.empty() && (now - order.front().first > ttl || static_cast<int>(order.size()) > max_items)) {
        keys.remove(order.front().second);
        order.pop_front();
    }
    auto& texts = ctx.replied_recent_texts[session];
    while (!texts.empty() && (now - texts.front().first > ttl || static_cast<int>(texts.size()) > max_items))
        texts.pop_front();
}

void remember_recent_replied(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                             const QString& text) {
    remember_replied_runtime_id(ctx, session, rid, text);
    prune_replied_recent(ctx, session);
    const double now = ctx.clock.now();
    const QString norm = normalize_msg_text(text);
    const QString identity = build_reply_identity_key(session, rid, text);
    if (!norm.isEmpty()) ctx.replied_recent_texts[session].emplace_back(now, norm);
    if (ctx.replied_recent_keys[session].contains(identity)) return;
    ctx.replied_recent_keys[session].insert(identity);
    ctx.replied_recent_order[session].emplace_back(now, identity);
    const QString persistent = build_persistent_text_key(session, text);
    if (!persistent.isEmpty()) put_recent_key(ctx, persistent, "最近回复缓存保存失败");
}

void mark_replied(AutoReplyContext& ctx, const QString& session, const QString& text, const RuntimeId& rid) {
    remember_recent_replied(ctx, session, rid, text);
    const QString runtime_key = build_runtime_key(session, rid);
    if (!runtime_key.isEmpty()) put_recent_key(ctx, runtime_key, "最近回复缓存保存失败");
    if (ctx.args.dedup && !runtime_key.isEmpty()) {
        const double now = ctx.clock.now();
        ctx.replied_cache[runtime_key.toStdString()] = now;
        prune_replied_cache(ctx.replied_cache, now, ctx.dedup_ttl_seconds);
        QString error;
        if (!save_replied_cache(ctx.cache_file, ctx.replied_cache, &error))
            ctx.log(QStringLiteral("缓存保存失败"), error);
    }
}

bool has_replied_runtime_id(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                            const std::optional<QString>& text) {
    if (rid.empty()) return false;
    const auto per_session = ctx.replied_runtime_ids.constFind(session);
    if (per_session == ctx.replied_runtime_ids.constEnd()) return false;
    const auto it = per_session->find(rid);
    if (it == per_session->end()) return false;
    if (!text) return true;
    return !it->second.isEmpty() && text_match_loose(it->second, *text);
}

bool is_recently_replied(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid,
                         const QString& text) {
    if (has_replied_runtime_id(ctx, session, rid, text)) return true;
    prune_replied_recent(ctx, session);
    return ctx.replied_recent_keys[session].contains(build_reply_identity_key(session, rid, text));
}

bool is_replied_before(AutoReplyContext& ctx, const QString& session, const QString& text,
                       const RuntimeId& rid, bool /*use_persistent_recent*/) {
    if (is_recently_replied(ctx, session, rid, text)) return true;
    if (!ctx.args.dedup) return false;
    const auto t = cached_time(ctx.replied_cache, build_runtime_key(session, rid));
    return t && ctx.clock.now() - *t <= ctx.dedup_ttl_seconds;
}

bool has_recently_replied_text(AutoReplyContext& ctx, const QString& session, const QString& text,
                               double ttl) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return false;
    prune_replied_recent(ctx, session, ttl, RECENT_REPLIED_MAX_ITEMS);
    for (const auto& entry : ctx.replied_recent_texts[session])
        if (entry.second == norm) return true;
    return false;
}

bool has_persist_recently_replied_text(AutoReplyContext& ctx, const QString& session, const QString& text) {
    const auto t = cached_time(ctx.recent_reply_cache, build_persistent_text_key(session, text));
    return t && ctx.clock.now() - *t <= ctx.recent_reply_ttl_seconds;
}

// ---- short links ----

bool should_trigger_shortlink(AutoReplyContext& ctx, const QString& session, const QString& keyword,
                              double cooldown_s) {
    const QString key = build_shortlink_trigger_key(session, keyword);
    if (key.isEmpty()) return true;
    const auto t = cached_time(ctx.recent_reply_cache, key);
    return !t || ctx.clock.now() - *t > cooldown_s;
}

void remember_shortlink_trigger(AutoReplyContext& ctx, const QString& session, const QString& keyword) {
    const QString key = build_shortlink_trigger_key(session, keyword);
    if (!key.isEmpty()) put_recent_key(ctx, key, "短链触发缓存保存失败");
}

// ---- self-sent ----

void remember_recent_sent_text(AutoReplyContext& ctx, const QString& session, const QString& text) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return;
    const double now = ctx.clock.now();
    auto& memory = ctx.recent_sent_texts[session];
    memory.emplace_back(now, norm);
    while (!memory.empty() && (now - memory.front().first > ctx.recent_sent_ttl_seconds ||
                               static_cast<int>(memory.size()) > SELF_SENT_MAX_ITEMS))
        memory.pop_front();
    json entries = json::array();
    for (const auto& [t, s] : memory) entries.push_back(json::array({t, s.toStdString()}));
    ctx.self_sent_cache[session.toStdString()] = std::move(entries);
    prune_self_sent_cache(ctx.self_sent_cache, now, ctx.recent_sent_ttl_seconds);
    QString error;
    if (!save_self_sent_cache(ctx.self_sent_file, ctx.self_sent_cache, &error))
        ctx.log(QStringLiteral("最近发送缓存保存失败"), error);
}

bool looks_like_recent_self_sent(AutoReplyContext& ctx, const QString& session, const QString& text) {
    const QString norm = normalize_msg_text(text);
    if (norm.isEmpty()) return true;
    const auto found = ctx.recent_sent_texts.find(session);
    if (found == ctx.recent_sent_texts.end() || found->empty()) return false;
    const double now = ctx.clock.now();
    auto& memory = *found;
    while (!memory.empty() && now - memory.front().first > ctx.recent_sent_ttl_seconds) memory.pop_front();
    for (const auto& entry : memory) {
        const QString& sent = entry.second;
        if (norm == sent) return true;
        const int len = cp_length(sent);
        if (len >= 12 && (norm.startsWith(sent) || sent.startsWith(norm))) return true;
        if (len >= 24 && (norm.contains(sent) || sent.contains(norm))) return true;
    }
    return false;
}

// ---- seen bubbles ----

void remember_seen_peer_rid(AutoReplyContext& ctx, const QString& session, const RuntimeId& rid) {
    if (!rid.empty()) add_capped(ctx.active_seen_peer_rids[session], rid);
}
void remember_seen_peer_key(AutoReplyContext& ctx, const QString& session, const QString& key) {
    if (!key.isEmpty()) add_capped(ctx.active_seen_peer_keys[session], key);
}
void remember_seen_runtime_text_key(AutoReplyContext& ctx, const QString& session, const QString& key) {
    if (!key.isEmpty()) add_capped(ctx.active_seen_runtime_text_keys[session], key);
}
bool has_seen_peer_rid(const AutoReplyContext& ctx, const QString& session, const RuntimeId& rid) {
    const auto it = ctx.active_seen_peer_rids.constFind(session);
    return it != ctx.active_seen_peer_rids.constEnd() && it->count(rid);
}
bool has_seen_peer_key(const AutoReplyContext& ctx, const QString& session, const QString& key) {
    return ctx.active_seen_peer_keys.value(session).contains(key);
}
bool has_seen_runtime_text_key(const AutoReplyContext& ctx, const QString& session, const QString& key) {
    return ctx.active_seen_runtime_text_keys.value(session).contains(key);
}

}  // namespace skiffhand::auto_reply
