#pragma once
// The robots' per-account data folders and the list of friend names the timed-send page offers:
// from the account's cache file, or live from WeChat through a chain of fall-backs (the contact
// list with avatars, the session list's items, the session dump), saving each friend's avatar on
// the way.
//
// The live fetch drives WeChat under the WeChat UI lease (task type "timed_send"), kept fresh
// while a long contact walk lasts, so its clicks never interleave with another robot's. Names
// from the session list are checked through WeChat's search box: only chats listed there under
// 联系人 are kept, so group chats and system sessions never become friends to mass-send to.
#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/element/element.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace skiffhand::friend_messaging {

using LogFn = std::function<void(const QString& line)>;

inline const char* const FRIEND_CACHE_FILE = "friend_list_cache.json";
inline const char* const AVATAR_FOLDER = "friend_avatars";
// How long the fetch waits for the WeChat UI lease.
inline constexpr double FRIEND_LIST_LEASE_TIMEOUT_S = 120.0;

// Names trimmed; empty names, "无", "服务号" and "公众号" dropped; repeats dropped; sorted by code point.
QStringList normalize_friend_names(const QStringList& names);

// The cache file's names (normalised); empty for a missing, unreadable or malformed file.
QStringList read_friend_cache(const QString& path);
// Writes {"saved_at": local time, "names": normalised names} whole. False (and `error`) on failure.
bool write_friend_cache(const QString& path, const QStringList& names, double now, QString* error = nullptr);

// The logged-in account's key ("unknown_wxid" when the id cannot be read).
QString get_current_wxid_key(const loomwright::Automation& automation);
// <data folder of the key>/friend_list_cache.json
QString friend_cache_path(const QString& wxid_key);
// The cached names of an account (its id, or a key); empty when there is no usable cache.
QStringList get_cached_friend_names(const QString& wxid);

// What one fetch works with. `clock` times WeChat; the lease wait and the walk also observe
// `stop` (a stop ends the fetch with StopRequested).
struct FriendListRun {
    const loomwright::Automation* automation = nullptr;  // WeChat
    tallowmere::Clock* clock = nullptr;
    tallowmere::RandomSource* random = nullptr;
    task_scheduler::ProcessProbe pid_alive;
    QString scheduler_dir;  // empty: the app-data root's
    tallowmere::StopToken stop;
    // The account key; absent: get_current_wxid_key of the automation.
    std::function<QString()> wxid_key;
};

// The friend names, normalised: the cache unless force_refresh, else live. Throws
// std::runtime_error("通讯录与会话回退均未获取到好友名称") when nothing live is found and no cache
// exists; the session dump's own failure, a lease time-out and a stop reach the caller.
QStringList fetch_friend_names(const FriendListRun& run, const LogFn& log, bool force_refresh = false);

// The names WeChat's search box lists under 联系人 (friends); the others are dropped. Known
// system sessions are dropped without a search.
QStringList keep_friends_only(const loomwright::Automation& automation, const QStringList& names);

}  // namespace skiffhand::friend_messaging
