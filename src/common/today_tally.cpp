#include "common/today_tally.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace tallowmere {

namespace {

// "[HH:mm:ss] " in front of every line the console writes.
constexpr int STAMP_LENGTH = 11;
constexpr qint64 READ_CHUNK = 4 * 1024 * 1024;
constexpr int REASON_MAX_CHARS = 24;

std::optional<int> second_of_day(const QString& line) {
    // The length test comes first, so the fixed positions that follow exist; a line without the
    // stamp yields nothing and take_line ignores it.
    if (line.size() < STAMP_LENGTH || line[0] != QLatin1Char('[') || line[9] != QLatin1Char(']') ||
        line[10] != QLatin1Char(' ') || line[3] != QLatin1Char(':') || line[6] != QLatin1Char(':'))
        return std::nullopt;
    bool ok_h = false, ok_m = false, ok_s = false;
    const int h = line.midRef(1, 2).toInt(&ok_h);
    const int m = line.midRef(4, 2).toInt(&ok_m);
    const int s = line.midRef(7, 2).toInt(&ok_s);
    if (!ok_h || !ok_m || !ok_s || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    return h * 3600 + m * 60 + s;
}

// The first clause of a reason: what went wrong, without the case's details.
QString short_reason(QString reason) {
    // Cuts at the first colon, comma or opening parenthesis, ASCII or full-width, so reasons that
    // differ only in the details after it share one failure label.
    static const QRegularExpression cut(QStringLiteral("[:：，,(（]"));
    const int at = reason.indexOf(cut);
    if (at >= 0) reason.truncate(at);
    reason = reason.trimmed();
    const QVector<uint> points = reason.toUcs4();
    // The limit counts code points, so the cut never falls inside a surrogate pair; 30 characters
    // become 24 plus the ellipsis.
    if (points.size() > REASON_MAX_CHARS)
        reason = QString::fromUcs4(points.constData(), REASON_MAX_CHARS) + QStringLiteral("…");
    return reason.isEmpty() ? QStringLiteral("未说明原因") : reason;
}

QString after(const QString& text, const QString& prefix) { return text.mid(prefix.size()); }

}  // namespace

void TodayTally::feed(const QByteArray& bytes) {
    partial_ += bytes;
    int start = 0;
    while (true) {
        // The search works on bytes: a newline byte never occurs inside a multi-byte UTF-8
        // character, so only whole lines are decoded, even when a chunk ended in the middle of a
        // character.
        const int end = partial_.indexOf('\n', start);
        if (end < 0) break;
        int stop = end;
        if (stop > start && partial_[stop - 1] == '\r') --stop;
        take_line(QString::fromUtf8(partial_.constData() + start, stop - start));
        start = end + 1;
    }
    partial_.remove(0, start);
}

void TodayTally::count_reply(int second, const QString& chat) {
    ++figures_.replies_sent;
    // second_of_day allows at most 86399, so the index stays within 0 to 23; 09:15:30 is 33330 and
    // falls in hour 9.
    ++figures_.replies_per_hour[static_cast<size_t>(second / 3600)];
    chats_.insert(chat);
    figures_.chats_answered = chats_.size();
    const auto it = waiting_since_.find(chat);
    if (it == waiting_since_.end()) return;  // its message came before today's log began
    // A reply stamped earlier than its message adds no delay, but the wait ends either way, so the
    // chat's next unread message starts a new one.
    if (second >= it.value()) reply_delays_s_.push_back(second - it.value());
    waiting_since_.erase(it);
}

void TodayTally::count_failure(const QString& reason) { ++figures_.failures[reason]; }

void TodayTally::take_line(const QString& line) {
    const std::optional<int> second = second_of_day(line);
    if (!second) return;
    const QString text = line.mid(STAMP_LENGTH);

    static const QString AUTO = QStringLiteral("[AUTO] ");
    if (text.startsWith(AUTO)) {
        const QString body = after(text, AUTO);
        static const QString UNREAD = QStringLiteral("收到未读: ");
        static const QString SENT_AS = QStringLiteral("发送方式: ");
        static const QString QUOTED = QStringLiteral(" -> 引用回复");
        static const QStringList FORWARDED{QStringLiteral("小程序转发: "), QStringLiteral("短链发送: ")};
        static const QString SOURCE_MARK = QStringLiteral(" <- ");
        static const QString OPEN_FAILED = QStringLiteral("发送失败: ");
        static const QStringList FAILURE_KEYS{QStringLiteral("引用失败"), QStringLiteral("聊天接口调用失败"),
                                              QStringLiteral("小程序转发失败"), QStringLiteral("短链转卡片失败")};
        if (body.startsWith(UNREAD)) {
            static const QRegularExpression chat_of(QStringLiteral("^(.*?) (rid=|会话列表标记=)"));
            const QRegularExpressionMatch m = chat_of.match(after(body, UNREAD));
            if (m.hasMatch() && !waiting_since_.contains(m.captured(1))) waiting_since_.insert(m.captured(1), *second);
            return;
        }
        if (body.startsWith(SENT_AS) && body.endsWith(QUOTED)) {
            count_reply(*second, body.mid(SENT_AS.size(), body.size() - SENT_AS.size() - QUOTED.size()));
            return;
        }
        for (const QString& key : FORWARDED) {
            if (!body.startsWith(key)) continue;
            const QString rest = after(body, key);
            const int mark = rest.indexOf(SOURCE_MARK);
            if (mark > 0) count_reply(*second, rest.left(mark));
            return;
        }
        if (body.startsWith(OPEN_FAILED)) {
            count_failure(body.contains(QStringLiteral("打开会话失败")) ? QStringLiteral("打开会话失败")
                                                                        : QStringLiteral("回复发送失败"));
            return;
        }
        for (const QString& key : FAILURE_KEYS) {
            if (body.startsWith(key + QStringLiteral(": "))) {
                count_failure(key);
                return;
            }
        }
        return;
    }

    // Timed send: a round announces its size, then one line per friend.
    static const QRegularExpression round_started(QStringLiteral("^定时群发已启动：好友 (\\d+) 人"));
    const QRegularExpressionMatch round = round_started.match(text);
    if (round.hasMatch()) {
        figures_.timed_send_total = round.captured(1).toInt();
        figures_.timed_send_sent = 0;
        figures_.timed_send_failed = 0;
        return;
    }
    // A round continued after a stop or a crash: its size and the friends already done.
    static const QRegularExpression round_continued(
        QStringLiteral("^继续上次未完成的群发：共 (\\d+) 人，已发送 (\\d+) 人"));
    const QRegularExpressionMatch continued = round_continued.match(text);
    if (continued.hasMatch()) {
        figures_.timed_send_total = continued.captured(1).toInt();
        figures_.timed_send_sent = continued.captured(2).toInt();
        figures_.timed_send_failed = 0;
        return;
    }
    if (text.startsWith(QStringLiteral("已发送 -> ")) || text.startsWith(QStringLiteral("已有发送标记，视为已发送 -> "))) {
        if (figures_.timed_send_total) ++figures_.timed_send_sent;
        return;
    }
    if (text.startsWith(QStringLiteral("发送失败 -> "))) {
        if (figures_.timed_send_total) ++figures_.timed_send_failed;
        count_failure(QStringLiteral("群发发送失败"));
        return;
    }

    if (text.contains(QStringLiteral("微信提示“操作过于频繁”"))) {
        count_failure(QStringLiteral("加好友: 操作过于频繁"));
        return;
    }
    // Add friend: one result line per phone number.
    static const QRegularExpression add_result(
        QStringLiteral("手机号=\\S* 结果=(\\S+) 原因=(.*) 下一个手机号="));
    const QRegularExpressionMatch added = add_result.match(text);
    if (added.hasMatch()) {
        if (added.captured(1) == QStringLiteral("成功")) ++figures_.friend_requests_sent;
        else if (added.captured(1) == QStringLiteral("已是好友")) ++figures_.friends_already;
        else count_failure(QStringLiteral("加好友: ") + short_reason(added.captured(2)));
    }
}

TodayFigures TodayTally::figures() const {
    TodayFigures out = figures_;
    if (!reply_delays_s_.empty()) {
        std::vector<int> sorted = reply_delays_s_;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // Delays of 5, 9 and 30 give 9; 5 and 9 give 7.0. Sorting a copy leaves the stored delays
        // in order of arrival.
        out.median_reply_s = n % 2 ? double(sorted[n / 2]) : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    }
    return out;
}

TodayLogReader::TodayLogReader(QString log_dir, QString account_key)
    : log_dir_(std::move(log_dir)), account_key_(std::move(account_key)) {}

QString TodayLogReader::log_file_for(const QString& log_dir, const QString& account_key, const QDate& day) {
    return QDir(log_dir).filePath(QStringLiteral("%1_%2.log").arg(day.toString(QStringLiteral("yyyy-MM-dd")), account_key));
}

TodayFigures TodayLogReader::poll(const QDate& day) {
    if (day != day_) {
        day_ = day;
        offset_ = 0;
        tally_ = TodayTally();
    }
    QFile file(log_file_for(log_dir_, account_key_, day_));
    if (!file.open(QIODevice::ReadOnly)) return tally_.figures();  // no line today yet
    if (file.size() < offset_) {  // replaced: count it again from its start
        offset_ = 0;
        tally_ = TodayTally();
    }
    if (!file.seek(offset_)) return tally_.figures();
    while (true) {
        const QByteArray chunk = file.read(READ_CHUNK);
        if (chunk.isEmpty()) break;
        // The offset moves past the whole chunk, unfinished line included, since feed keeps that
        // tail; reading it again would put its bytes in twice.
        offset_ += chunk.size();
        tally_.feed(chunk);
    }
    return tally_.figures();
}

QString format_duration_zh(const std::optional<double>& seconds) {
    if (!seconds) return QStringLiteral("—");
    // Rounding comes before the choice of unit, so 59.6 becomes 60 and reads 1分00秒, not 60秒.
    const qint64 s = qRound64(*seconds);
    if (s < 60) return QStringLiteral("%1秒").arg(s);
    if (s < 3600) return QStringLiteral("%1分%2秒").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1小时%2分").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
}

}  // namespace tallowmere
