#pragma once
// Where the product keeps its files: one app-data root per user, with per-account folders below it.
#include <QString>

namespace tallowmere {

// <LOCALAPPDATA or APPDATA or ~/AppData/Local>/TallowmereBot, created with its parents.
// A variable that is set but empty counts as unset.
QString get_app_root();

// A direct subfolder of the root ("config", "cache", "scheduler", ...), created.
QString get_app_subdir(const QString& name);

// The account key of a WeChat id: runs of characters other than [A-Za-z0-9_-] become one "_",
// "_" trimmed at both ends; "unknown_wxid" when nothing is left.
QString make_wxid_key(const QString& wxid);

inline const char* UNKNOWN_WXID_KEY = "unknown_wxid";

// data/<key> and logs/<key> below the root, created. The key is made from `wxid`; an empty id
// gives the "unknown_wxid" folder (callers that know the current account pass its id).
QString get_bot_data_dir(const QString& wxid);
QString get_bot_logs_dir(const QString& wxid);

}  // namespace tallowmere
