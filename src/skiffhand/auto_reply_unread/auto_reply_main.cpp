#include "skiffhand/auto_reply_unread/auto_reply_main.h"

#include "common/py_format.h"
#include "loomwright/platform/backend_kind.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/options.h"

namespace skiffhand::auto_reply {

namespace {

void write_block(const std::function<void(const QString&)>& sink, const QString& text) {
    QString body = text;
    while (body.endsWith('\n')) body.chop(1);
    for (const QString& line : body.split('\n')) sink(line);
}

}  // namespace

int auto_reply_unread_main(const QStringList& argv, tallowmere::RobotEnv& env) {
    // 1. Options, the fixed overrides and the cooldown checks.
    const OptionsOutcome parsed = parse_auto_reply_options(argv.mid(1));
    switch (parsed.status) {
        case OptionsOutcome::Help:
            write_block(env.out, parsed.output);
            return 0;
        case OptionsOutcome::UsageError:
            write_block(env.err, parsed.output);
            return 2;
        case OptionsOutcome::InvalidRange:
            env.err(parsed.output);
            return 1;
        case OptionsOutcome::Ok:
            break;
    }
    const AutoReplyOptions& options = parsed.options;
    const AutoReplyLog logger(env.out);
    auto log = [&logger](const QString& key, const LogValue& value) { logger.log(key, value); };

    // 2. Time, platform and the diagnostics switch.
    log(QStringLiteral("时间"), tallowmere::iso_local_seconds(env.clock->now()));
    log(QStringLiteral("系统平台"), loomwright::platform::operating_system_description());
    if (options.log_geometry) log(QStringLiteral("坐标诊断"), QStringLiteral("已启用"));

    // 3. Without a reachable WeChat desktop there is nothing to watch.
    if (loomwright::platform::desktop_backend_kind() == loomwright::platform::BackendKind::None) {
        log(QStringLiteral("状态"), QStringLiteral("非 Windows 环境，脚本退出"));
        return 0;
    }

    // 4-14. Rules, the service client, the reply memory, the runtime claim, opening WeChat and
    // the polling loop are not part of this build yet: say so and fail rather than pretend.
    log(QStringLiteral("状态"), QStringLiteral("此版本尚未包含自动回复主循环，脚本退出"));
    return 1;
}

}  // namespace skiffhand::auto_reply
