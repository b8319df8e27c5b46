/*
 * Decides whether auto-reply can start and words the answer. `check_wechat_readiness` queries the
 * desk step by step and stops at the first obstacle, leaving an outcome and the details gathered
 * so far in the report. `readiness_verdict` turns that report into dialog and log texts without
 * touching the desk again.
 */
#include "ui/wechat_readiness.h"

#include <QStringList>

#include <exception>

namespace tallowmere::ui {

namespace {

QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

ReadinessReport check_wechat_readiness(const WeChatDesk& desk) {
    ReadinessReport r;
    // Writes into `r` and returns a copy of it, so fields filled by earlier steps, such as the
    // path, stay in a failed report.
    auto fail = [&r](ReadinessReport::Outcome outcome, const QString& error = QString()) {
        r.outcome = outcome;
        r.error = error;
        return r;
    };
    // Asked first: without a platform the next call would throw and be reported as a failed check
    // instead of an unsupported system.
    if (!desk.supported()) return fail(ReadinessReport::Unsupported);
    try {
        if (!desk.is_running()) return fail(ReadinessReport::NotRunning);
    } catch (const std::exception& e) {
        return fail(ReadinessReport::RunningCheckFailed, text_of(e));
    }
    // Each step has its own try block, so an exception is reported as the failure of that step.
    try {
        const WeChatWindowLookup window = desk.find_window();
        if (window.handle == 0 || window.login_window) return fail(ReadinessReport::NotLoggedIn);
    } catch (const std::exception& e) {
        return fail(ReadinessReport::LoginCheckFailed, text_of(e));
    }
    try {
        r.path = desk.where_weixin();
    } catch (const std::exception& e) {
        return fail(ReadinessReport::PathFailed, text_of(e));
    }
    // No try block is needed for ordinary exceptions: `file_version` turns them, and an empty
    // path, into nullopt.
    const std::optional<WeChatVersion> version = desk.file_version(r.path);
    if (!version) return fail(ReadinessReport::VersionUnreadable);
    r.version = *version;
    if (r.version < MIN_WECHAT_VERSION) return fail(ReadinessReport::VersionTooOld);
    r.outcome = ReadinessReport::Ready;
    return r;
}

ReadinessVerdict readiness_verdict(const ReadinessReport& r) {
    ReadinessVerdict v;
    const QString check_failed = QStringLiteral("检测失败");
    // `Ready` sets a log line but no dialog text. `Unsupported`, `NotRunning` and `NotLoggedIn` do
    // the reverse: the user is told and nothing is logged. The remaining outcomes set both.
    switch (r.outcome) {
        case ReadinessReport::Ready:
            v.ready = true;
            v.log_line = QStringLiteral("微信状态检测通过，版本=%1").arg(format_version_tuple(r.version));
            break;
        case ReadinessReport::Unsupported:
            v.title = QStringLiteral("环境不支持");
            v.text = QStringLiteral("自动回复仅支持 Windows 环境。");
            break;
        case ReadinessReport::RunningCheckFailed:
            v.title = check_failed;
            v.text = QStringLiteral("无法检测微信运行状态：%1").arg(r.error);
            v.log_line = QStringLiteral("检测微信运行状态失败: %1").arg(r.error);
            break;
        case ReadinessReport::NotRunning:
            v.title = QStringLiteral("未找到微信");
            v.text = QStringLiteral("请先打开并登录微信，再启动自动回复。");
            break;
        case ReadinessReport::LoginCheckFailed:
            v.title = check_failed;
            v.text = QStringLiteral("无法识别微信登录状态：%1").arg(r.error);
            v.log_line = QStringLiteral("识别微信登录状态失败: %1").arg(r.error);
            break;
        case ReadinessReport::NotLoggedIn:
            v.title = QStringLiteral("微信未登录");
            v.text = QStringLiteral("请先登录微信，再启动自动回复。");
            break;
        case ReadinessReport::PathFailed:
            v.title = check_failed;
            v.text = QStringLiteral("无法获取微信安装路径：%1").arg(r.error);
            v.log_line = QStringLiteral("获取微信路径失败: %1").arg(r.error);
            break;
        case ReadinessReport::VersionUnreadable:
            v.title = QStringLiteral("版本检测失败");
            v.text = QStringLiteral("无法读取微信版本，请确认微信已正确安装后重试。");
            // The log line names the path, which the user's message leaves out.
            v.log_line = QStringLiteral("微信版本检测失败: %1").arg(r.path);
            break;
        case ReadinessReport::VersionTooOld: {
            const QString current = format_version_tuple(r.version);
            const QString required = format_version_tuple(MIN_WECHAT_VERSION);
            v.title = QStringLiteral("微信版本过低");
            v.text = QStringLiteral("当前微信版本为 %1，自动回复要求微信版本不低于 %2。\n请升级微信后再启动。")
                         .arg(current, required);
            v.log_line = QStringLiteral("微信版本过低: 当前=%1，要求>=%2").arg(current, required);
            break;
        }
    }
    return v;
}

QString format_version_tuple(const WeChatVersion& version) {
    QStringList parts;
    // Only a zero in the fourth place is dropped: 4, 0, 5, 0 gives "4.0.5" and 4, 0, 0, 0 gives
    // "4.0.0", while 4, 0, 5, 17 keeps all four.
    const int count = version[3] == 0 ? 3 : 4;
    for (int i = 0; i < count; ++i) parts.append(QString::number(version[i]));
    return parts.join(QLatin1Char('.'));
}

}  // namespace tallowmere::ui
