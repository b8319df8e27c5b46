/*
 * Records a sent text by rewriting the shared recent-reply file through a callback that receives
 * the current entries and returns the ones to keep plus the new marker.
 */
#include "skiffhand/friend_messaging_service/sent_text_marker.h"

#include "skiffhand/reply_store/recent_reply_file.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace skiffhand::friend_messaging {

using json = nlohmann::ordered_json;

void remember_recent_sent_text(const QString& friend_name, const QString& text, tallowmere::Clock& clock,
                               double ttl_seconds, const QString& recent_reply_file) {
    const QString key = reply_store::build_sent_text_key(friend_name, text);
    if (key.isEmpty()) return;
    const QString path = recent_reply_file.isEmpty() ? reply_store::resolve_recent_reply_file() : recent_reply_file;
    QDir().mkpath(QFileInfo(path).absolutePath());  // the cache folder, when missing
    const double now = clock.now();
    QString error;
    const bool ok = reply_store::update_recent_reply_file(path, clock, [&](const json& current) {
        json kept = json::object();
        for (auto it = current.begin(); it != current.end(); ++it) {
            const json& v = it.value();
            if (!v.is_number()) continue;
            // Only "stxt:" entries age out: with a ttl of 259200, one 259201 seconds old goes and
            // one exactly 259200 old stays.
            if (it.key().rfind("stxt:", 0) == 0 && now - v.get<double>() > ttl_seconds) continue;
            kept[it.key()] = v;
        }
        // Assigned after the copy, so sending the same text to the same friend again refreshes the
        // marker's time.
        kept[key.toStdString()] = now;
        return kept;
    }, &error);
    // send_round catches this and still counts the friend as sent.
    if (!ok) throw std::runtime_error(("写入最近发送标记失败: " + error).toStdString());
}

}  // namespace skiffhand::friend_messaging
