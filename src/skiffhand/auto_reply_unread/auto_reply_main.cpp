#include "skiffhand/auto_reply_unread/auto_reply_main.h"

#include "common/py_format.h"
#include "loomwright/desktop.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/reply_chat.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"
#include "skiffhand/auto_reply_unread/session_policy.h"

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
    log(QStringLiteral("系统平台"), loomwright::operating_system_description());
    if (options.log_geometry) log(QStringLiteral("坐标诊断"), QStringLiteral("已启用"));

    // 3. Without a reachable WeChat desktop there is nothing to watch.
    if (!loomwright::wechat_desktop_reachable()) {
        log(QStringLiteral("状态"), QStringLiteral("非 Windows 环境，脚本退出"));
        return 0;
    }

    // 4. Rule files; a broken one ends the run before anything is touched.
    RuleList rules, forward_rules, shortlink_rules;
    try {
        rules = load_rules(options.rules);
        forward_rules = load_miniprogram_forward_rules(options.mini_forward_rules);
        shortlink_rules = load_shortlink_rules(options.mini_shortlink_rules);
    } catch (const RuleFileError& e) {
        env.err(QString::fromUtf8(e.what()));
        return 1;
    }
    auto count_or = [](const RuleList& list, const QString& none) {
        return list.empty() ? none : QStringLiteral("%1 条").arg(list.size());
    };
    log(QStringLiteral("规则加载"), count_or(rules, QStringLiteral("0 条（仅使用默认回复）")));
    log(QStringLiteral("小程序规则"), count_or(forward_rules, QStringLiteral("0 条（不转发小程序）")));
    log(QStringLiteral("短链规则"), count_or(shortlink_rules, QStringLiteral("0 条（不使用短链转卡片）")));

    // 5.
    log(QStringLiteral("聊天参数"), QStringLiteral("兼容保留 --bailian-* 参数，但当前统一改走 /client/chat"));

    // 6. The run's context.
    AutoReplyContext ctx(options, logger, *env.clock, *env.random);
    ctx.rules = std::move(rules);
    ctx.mini_forward_rules = std::move(forward_rules);
    ctx.shortlink_rules = std::move(shortlink_rules);

    // 7. The chat endpoint client (logs its own line).
    ctx.chat_api_client = load_chat_api_client(ctx);

    // 8. Reply memory.
    ctx.memory.open();

    // 9. Sessions never answered or only marked read.
    ctx.skip_friends = build_skip_set(options.skip_friends, options.mini_shortlink_source_chat);
    ctx.read_only_sessions = build_read_only_set();
    if (!ctx.skip_friends.isEmpty())
        log(QStringLiteral("跳过会话"), QStringLiteral("%1 个").arg(ctx.skip_friends.size()));

    // 10-14. The runtime claim, opening WeChat and the polling loop are not part of this build yet:
    // say so and fail rather than pretend.
    log(QStringLiteral("状态"), QStringLiteral("此版本尚未包含自动回复主循环，脚本退出"));
    return 1;
}

}  // namespace skiffhand::auto_reply
