#include "skiffhand/reply_store/unread_handover.h"

#include "common/json_file.h"
#include "skiffhand/reply_store/recent_reply_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace skiffhand::reply_store {

using nlohmann::ordered_json;

QString resolve_unread_handover_file(const QString& recent_reply_file) {
    const QString beside = recent_reply_file.isEmpty() ? resolve_recent_reply_file() : recent_reply_file;
    return QFileInfo(beside).dir().filePath(QStringLiteral("unread_handover.json"));
}

bool hand_over_unread(const QString& path, tallowmere::Clock& clock, const QString& chat, int count, QString* error) {
    const std::string name = chat.trimmed().toStdString();
    if (name.empty() || count <= 0) return true;
    const double now = clock.now();
    return update_recent_reply_file(
        path, clock,
        [&](ordered_json current) {
            if (!current.is_object()) current = ordered_json::object();
            ordered_json entry = {{"count", count}, {"at", now}};
            if (const auto it = current.find(name); it != current.end() && it->is_object()) {
                const auto was_count = tallowmere::json_number(it->value("count", ordered_json()));
                const auto was_at = tallowmere::json_number(it->value("at", ordered_json()));
                // Each hand-over counts messages the one before it did not: the chat was opened
                // (and WeChat counted what it had read) after the earlier one.
                if (was_count && *was_count > 0) entry["count"] = count + static_cast<int>(*was_count);
                if (was_at) entry["at"] = std::min(now, *was_at);
            }
            current[name] = entry;
            return current;
        },
        error);
}

std::vector<std::pair<QString, int>> take_unread_handovers(const QString& path, tallowmere::Clock& clock,
                                                           double max_age_s, QString* error) {
    if (!QFileInfo::exists(path)) return {};
    {
        // Looked at without the lock first: most of the time nothing was handed over.
        ordered_json peek;
        if (tallowmere::read_json_file(path, peek) == tallowmere::JsonRead::Ok && peek.is_object() && peek.empty())
            return {};
    }
    std::vector<std::pair<double, std::pair<QString, int>>> taken;
    const double now = clock.now();
    const bool ok = update_recent_reply_file(
        path, clock,
        [&](ordered_json current) {
            if (current.is_object())
                for (auto it = current.begin(); it != current.end(); ++it) {
                    if (!it.value().is_object()) continue;
                    const auto count = tallowmere::json_number(it.value().value("count", ordered_json()));
                    const auto at = tallowmere::json_number(it.value().value("at", ordered_json()));
                    if (!count || *count < 1 || !at || now - *at > max_age_s) continue;
                    taken.push_back({*at, {QString::fromStdString(it.key()), static_cast<int>(*count)}});
                }
            return ordered_json::object();
        },
        error);
    if (!ok) return {};
    std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<QString, int>> out;
    for (auto& t : taken) out.push_back(std::move(t.second));
    return out;
}

}  // namespace skiffhand::reply_store
