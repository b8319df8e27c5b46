#pragma once
// A step that keeps failing the same way (the claim refresh while the disk is full, a lease that
// cannot be written): the robot goes on trying with a growing pause, and its log says so once a
// minute rather than once per attempt.
#include "common/clock.h"

#include <QString>

namespace skiffhand::task_scheduler {

class RetryStreak {
public:
    // Pauses double from `first_pause_s` up to `max_pause_s`; while failures go on, a line is
    // due at most every `report_every_s`.
    RetryStreak(tallowmere::Clock& clock, double first_pause_s, double max_pause_s = 5.0,
                double report_every_s = 60.0);

    // Records a failed attempt; the line to log now, or an empty text when it is not due.
    QString failed(const QString& why);
    // Records a successful attempt; the line that the trouble is over when there was a streak.
    QString succeeded();
    // The pause before the next attempt after the failures so far.
    double pause_s() const;
    int failures() const { return failures_; }

private:
    tallowmere::Clock& clock_;
    double first_pause_s_, max_pause_s_, report_every_s_;
    int failures_ = 0;
    int unreported_ = 0;  // failures since the last line
    double started_at_ = 0.0, reported_at_ = 0.0;
};

}  // namespace skiffhand::task_scheduler
