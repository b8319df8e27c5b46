#pragma once
// The progress of one timed-send round, kept in the account's data folder so that a round cut
// short (a stop, a crash, the console closed) can be continued later with the friends it had not
// reached, and nobody gets the message twice.
//
// The file is rewritten whole (temporary file + atomic replace) after each send that WeChat took,
// never before: a friend is listed as done only once the message went out. The one window left is
// a kill between the send and that write; continuing then finds the sent-text marker the round
// left in the recent-reply file (written just before the progress) and skips the friend, unless
// the auto-reply robot has dropped the markers since (it does when it starts).
#include <QString>
#include <QStringList>

#include <optional>

namespace skiffhand::friend_messaging {

inline const char* const SEND_PROGRESS_FILE = "timed_send_progress.json";

enum class RoundState {
    Running,   // sending, or cut short by a crash / a killed process
    Stopped,   // stopped by the user before the end
    Finished,  // every friend was walked (sent, or failed and logged)
};

struct SendProgress {
    QString message;
    QStringList friends;  // the whole round, in order
    QStringList done;     // friends the message went out to, in order of sending
    double started_at = 0;  // epoch seconds
    RoundState state = RoundState::Running;

    // Friends not done yet, in round order.
    QStringList remaining() const;
    // A round that ended early and still has friends to send to.
    bool resumable() const { return state != RoundState::Finished && !remaining().isEmpty(); }
};

// <data folder of the account key>/timed_send_progress.json
QString send_progress_path(const QString& wxid_key);

// The file's progress; nothing for a missing, unreadable or malformed file.
std::optional<SendProgress> read_send_progress(const QString& path);
// Writes the whole file atomically. False (and `error`) on failure; the old file then stays.
bool write_send_progress(const QString& path, const SendProgress& progress, QString* error = nullptr);

}  // namespace skiffhand::friend_messaging
