#pragma once
// Today's figures from the console's per-account run log (<dir>/<YYYY-MM-DD>_<key>.log, one file a
// day, lines "[HH:mm:ss] text"): replies sent, chats answered, failures by reason, the median time
// from an unread message to its reply, friend requests sent and the timed-send round's progress.
//
// The log is read incrementally: each poll reads only the bytes appended since the last one and
// counts complete lines; a half-written last line waits for its end. A new day (or a new account)
// starts from zero with that day's file. Qt Core only, no UI: the console polls from a worker.
#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tallowmere {

struct TodayFigures {
    int replies_sent = 0;
    int chats_answered = 0;
    // Reason → count, reasons as short labels (what failed, not the details of one case).
    QMap<QString, int> failures;
    std::optional<double> median_reply_s;
    int friend_requests_sent = 0;
    // Numbers of the add-friend sheet that belong to contacts already (no request sent).
    int friends_already = 0;
    // The latest timed-send round today: friends in it, sent, failed. Absent when none ran today.
    std::optional<int> timed_send_total;
    int timed_send_sent = 0;
    int timed_send_failed = 0;
    std::array<int, 24> replies_per_hour{};
};

// Counts lines of one day's log. Lines are fed as bytes; an incomplete last line is held back.
class TodayTally {
public:
    void feed(const QByteArray& bytes);
    TodayFigures figures() const;

private:
    void take_line(const QString& line);
    void count_reply(int second_of_day, const QString& chat);
    void count_failure(const QString& reason);

    QByteArray partial_;
    TodayFigures figures_;
    QSet<QString> chats_;
    // Chat → second of the day of its oldest unread message not answered yet.
    QHash<QString, int> waiting_since_;
    std::vector<int> reply_delays_s_;
};

// Reads one account's log folder for a given day, picking up where the last poll stopped.
class TodayLogReader {
public:
    TodayLogReader(QString log_dir, QString account_key);
    // Reads what was appended to the day's file since the last poll (from the start on a new day
    // or when the file was replaced by a shorter one) and returns the figures so far.
    TodayFigures poll(const QDate& day);

    static QString log_file_for(const QString& log_dir, const QString& account_key, const QDate& day);

private:
    QString log_dir_;
    QString account_key_;
    QDate day_;
    qint64 offset_ = 0;
    TodayTally tally_;
};

// "—" when nothing was answered; "45秒", "3分05秒", "1小时02分" otherwise.
QString format_duration_zh(const std::optional<double>& seconds);

}  // namespace tallowmere
