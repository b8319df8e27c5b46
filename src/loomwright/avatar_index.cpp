/*
 * Holds the avatar records in memory in file order and rewrites index.json from them. Loading
 * passes each usable entry through put(), which keeps keys_ and entries_ the same length, so one
 * position means the same friend in both. Seen marks are not stored in the file, so mark_seen()
 * calls must come between load() and a write() that marks stale entries.
 */
#include "loomwright/avatar_index.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace loomwright {

using tallowmere::ordered_json;

AvatarIndex AvatarIndex::load(const QString& folder) {
    AvatarIndex index;
    index.path_ = QDir(folder).filePath(QStringLiteral("index.json"));
    const ordered_json doc = tallowmere::read_json_object(index.path_);
    if (doc.contains("version")) index.version_ = doc["version"];
    if (doc.contains("updated_at")) index.updated_at_ = doc["updated_at"];
    const auto avatars = doc.find("avatars");
    if (avatars == doc.end() || !avatars->is_array()) return index;
    for (const ordered_json& entry : *avatars) {
        if (!entry.is_object()) continue;
        const auto key = entry.find("unique_key");
        if (key == entry.end() || !key->is_string() || key->get<std::string>().empty()) continue;
        // When a key occurs twice, the later entry wins but sits at the earlier one's place.
        index.put(entry);
    }
    return index;
}

void AvatarIndex::put(const ordered_json& entry) {
    // Throws when the key is missing or not text, before either list has changed.
    const std::string key = entry.at("unique_key").get<std::string>();
    const auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it != keys_.end()) {
        entries_[static_cast<std::size_t>(it - keys_.begin())] = entry;
        return;
    }
    keys_.push_back(key);
    entries_.push_back(entry);
}

// The pointer leads into entries_, so a later put() that appends may invalidate it.
const ordered_json* AvatarIndex::find(const QString& key) const {
    const auto it = std::find(keys_.begin(), keys_.end(), key.toStdString());
    return it == keys_.end() ? nullptr : &entries_[static_cast<std::size_t>(it - keys_.begin())];
}

bool AvatarIndex::write(const QString& now_text, bool mark_stale, QString* error) {
    ordered_json avatars = ordered_json::array();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        // Works on a copy: the stale and last-seen values go to the file, and find() still returns
        // the entry as it was put.
        ordered_json entry = entries_[i];
        if (mark_stale) {
            const bool was_seen = seen_.count(keys_[i]) > 0;
            entry["stale"] = !was_seen;
            if (was_seen) entry["last_seen_at"] = now_text.toStdString();
        }
        avatars.push_back(std::move(entry));
    }
    ordered_json doc = ordered_json::object();
    doc["version"] = version_;
    doc["updated_at"] = now_text.toStdString();
    doc["avatars"] = std::move(avatars);
    return tallowmere::write_json_atomic(path_, doc, error);
}

QString AvatarIndex::safe_piece(const QString& text) {
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString s = text.trimmed();
    s.replace(forbidden, QStringLiteral("_"));
    s.replace(spaces, QStringLiteral("_"));
    while (s.startsWith(QLatin1Char('_'))) s.remove(0, 1);
    while (s.endsWith(QLatin1Char('_'))) s.chop(1);
    return s;
}

}  // namespace loomwright
