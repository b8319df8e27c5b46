#pragma once
// The avatar folder's index.json: one entry per friend whose picture was ever saved, keyed by
// "unique_key" (the WeChat id when known, else "friend:" and the display name).
//
//   {"version": 1, "updated_at": "YYYY-MM-DD HH:MM:SS", "avatars": [
//     {"unique_key", "remark", "nickname", "wechat_id", "friend_input", "saved_path", "sha256",
//      "saved_at", "last_seen_at", "stale"}, ...]}
#include "common/json_file.h"

#include <QString>

#include <set>
#include <string>
#include <vector>

namespace loomwright {

class AvatarIndex {
public:
    // Loads `<folder>/index.json`. A missing, unreadable or non-object file gives the default
    // index; a non-list "avatars" becomes empty; entries that are not objects or have no text key
    // are dropped; missing "version" and "updated_at" become 1 and "".
    static AvatarIndex load(const QString& folder);

    // Puts the entry under its "unique_key": an existing entry keeps its place.
    void put(const tallowmere::ordered_json& entry);
    void mark_seen(const QString& key) { seen_.insert(key.toStdString()); }
    bool seen(const QString& key) const { return seen_.count(key.toStdString()) > 0; }
    const tallowmere::ordered_json* find(const QString& key) const;

    // Writes index.json: entries in map order; with mark_stale, seen entries get "stale" false and
    // "last_seen_at" `now_text`, the others "stale" true. Returns false with `error` on failure.
    bool write(const QString& now_text, bool mark_stale, QString* error = nullptr);

    const QString& path() const { return path_; }
    int size() const { return static_cast<int>(keys_.size()); }

    // A text fit for a file name: trimmed, each of \ / : * ? " < > | an underscore, each run of
    // white space one underscore, underscores trimmed at both ends.
    static QString safe_piece(const QString& text);

private:
    QString path_;
    tallowmere::ordered_json version_ = 1;
    tallowmere::ordered_json updated_at_ = "";
    std::vector<std::string> keys_;                  // map order
    std::vector<tallowmere::ordered_json> entries_;  // parallel to keys_
    std::set<std::string> seen_;
};

}  // namespace loomwright
