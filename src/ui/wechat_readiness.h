#pragma once
// Whether WeChat is ready for the auto-reply robot: running, logged in, installed where its
// version can be read, and at least MIN_WECHAT_VERSION. The lookups block (a hung WeChat can
// make them slow), so the console runs check_wechat_readiness off the UI thread and shows what
// readiness_verdict says on it.
#include "ui/wechat_desk.h"

#include <QString>

namespace tallowmere::ui {

inline constexpr WeChatVersion MIN_WECHAT_VERSION{4, 1, 8, 0};

struct ReadinessReport {
    enum Outcome {
        Ready,
        Unsupported,        // no WeChat desktop on this system
        RunningCheckFailed,
        NotRunning,
        LoginCheckFailed,
        NotLoggedIn,
        PathFailed,
        VersionUnreadable,
        VersionTooOld,
    };
    Outcome outcome = Ready;
    QString error;  // the failed lookup's text
    QString path;
    WeChatVersion version{};
};

ReadinessReport check_wechat_readiness(const WeChatDesk& desk);

// What the console shows and logs for a report: a warning box (title, text) unless ready, and
// the log line (empty when the outcome has none).
struct ReadinessVerdict {
    bool ready = false;
    QString title;
    QString text;
    QString log_line;
};
ReadinessVerdict readiness_verdict(const ReadinessReport& report);

// "4.1.8" (build 0 left out) or "4.1.7.99".
QString format_version_tuple(const WeChatVersion& version);

}  // namespace tallowmere::ui
