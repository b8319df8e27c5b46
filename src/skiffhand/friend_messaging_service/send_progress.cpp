#include "skiffhand/friend_messaging_service/send_progress.h"

#include "common/app_paths.h"
#include "common/clock.h"
#include "common/json_file.h"

#include <QDir>

#include <set>

namespace skiffhand::friend_messaging {

using tallowmere::ordered_json;

namespace {

const char* state_name(RoundState s) {
    switch (s) {
    case RoundState::Running: return "running";
    case RoundState::Stopped: return "stopped";
    case RoundState::Finished: return "finished";
    }
    return "running";
}

// Searches by state_name's own spelling, so a renamed state needs changing there only; files
// holding the old spelling then no longer read.
std::optional<RoundState> state_of(const std::string& name) {
    for (RoundState s : {RoundState::Running, RoundState::Stopped, RoundState::Finished})
        if (name == state_name(s)) return s;
    return std::nullopt;
}

std::optional<QStringList> names_of(const ordered_json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    QStringList out;
    for (const ordered_json& v : *it) {
        // One bad entry voids the list: skipping it in "done" would put that friend back among the
        // remaining.
        if (!v.is_string()) return std::nullopt;
        out << QString::fromStdString(v.get<std::string>());
    }
    return out;
}

ordered_json to_array(const QStringList& names) {
    ordered_json a = ordered_json::array();
    for (const QString& n : names) a.push_back(n.toStdString());
    return a;
}

}  // namespace

// Matches by name, not by position: with friends A, B, A and done A, only B remains.
QStringList SendProgress::remaining() const {
    const std::set<QString> sent(done.begin(), done.end());
    QStringList out;
    for (const QString& f : friends)
        if (!sent.count(f)) out << f;
    return out;
}

QString send_progress_path(const QString& wxid_key) {
    return QDir(tallowmere::get_bot_data_dir(wxid_key)).filePath(QString::fromLatin1(SEND_PROGRESS_FILE));
}

std::optional<SendProgress> read_send_progress(const QString& path) {
    ordered_json doc;
    if (!tallowmere::read_json_value(path, doc, tallowmere::MAX_SMALL_JSON_FILE_BYTES) || !doc.is_object()) return std::nullopt;
    const auto message = doc.find("message");
    const auto state = doc.find("state");
    const auto started = doc.find("started_at");
    if (message == doc.end() || !message->is_string() || state == doc.end() || !state->is_string())
        return std::nullopt;
    SendProgress p;
    p.message = QString::fromStdString(message->get<std::string>());
    const auto friends = names_of(doc, "friends");
    const auto done = names_of(doc, "done");
    const auto s = state_of(state->get<std::string>());
    if (!friends || !done || !s) return std::nullopt;
    p.friends = *friends;
    p.done = *done;
    p.state = *s;
    if (started != doc.end()) p.started_at = tallowmere::json_number(*started).value_or(0.0);
    return p;
}

bool write_send_progress(const QString& path, const SendProgress& p, QString* error) {
    ordered_json doc = ordered_json::object();
    doc["message"] = p.message.toStdString();
    doc["state"] = state_name(p.state);
    doc["started_at"] = p.started_at;
    // For people reading the file; read_send_progress takes the time from "started_at" alone.
    doc["started_at_local"] = tallowmere::iso_local_seconds(p.started_at);
    doc["friends"] = to_array(p.friends);
    doc["done"] = to_array(p.done);
    return tallowmere::write_json_atomic(path, doc, error);
}

}  // namespace skiffhand::friend_messaging
