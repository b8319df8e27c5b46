#include "skiffhand/task_scheduler/retry_streak.h"

#include <algorithm>
#include <cmath>

namespace skiffhand::task_scheduler {

RetryStreak::RetryStreak(tallowmere::Clock& clock, double first_pause_s, double max_pause_s, double report_every_s)
    : clock_(clock),
      first_pause_s_(std::max(first_pause_s, 0.05)),
      max_pause_s_(std::max(max_pause_s, first_pause_s_)),
      report_every_s_(report_every_s) {}

QString RetryStreak::failed(const QString& why) {
    const double now = clock_.now();
    if (failures_++ == 0) {
        started_at_ = reported_at_ = now;
        unreported_ = 0;
        return QStringLiteral("%1（稍后重试，持续失败时每分钟记录一次）").arg(why);
    }
    ++unreported_;
    if (now - reported_at_ < report_every_s_) return QString();
    reported_at_ = now;
    const int since = unreported_;
    unreported_ = 0;
    return QStringLiteral("%1（仍在重试：已连续失败 %2 次，最近 %3 秒内 %4 次，持续 %5 秒）")
        .arg(why)
        .arg(failures_)
        .arg(std::lround(report_every_s_))
        .arg(since)
        .arg(std::lround(now - started_at_));
}

QString RetryStreak::succeeded() {
    if (failures_ == 0) return QString();
    const QString line = QStringLiteral("已恢复（此前连续失败 %1 次，持续 %2 秒）")
                             .arg(failures_)
                             .arg(std::lround(clock_.now() - started_at_));
    failures_ = 0;
    unreported_ = 0;
    return line;
}

double RetryStreak::pause_s() const {
    if (failures_ == 0) return first_pause_s_;
    const int doublings = std::min(failures_ - 1, 30);
    return std::min(first_pause_s_ * std::ldexp(1.0, doublings), max_pause_s_);
}

}  // namespace skiffhand::task_scheduler
