/*
 * Takes the auto-reply robot from its command line to its exit code. Bad options or broken reply
 * rules end the run before the task runtime is claimed or WeChat's window is opened. One context
 * then carries the options, rules, reply memory, session sets and main window into the polling
 * loop, which keeps control until it returns or throws. From the claim on, the normal return and
 * the exception handlers run the same closing step, which releases the runtime and may close the
 * window.
 */
#include "skiffhand/auto_reply_unread/auto_reply_main.h"

#include "common/py_format.h"
#include "loomwright/Navigator.h"
#include "loomwright/desktop.h"
#include "loomwright/desktop_platform.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/reply_chat.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"
#include "skiffhand/auto_reply_unread/polling_loop.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QDateTime>
#include <QFile>

#include <memory>

namespace skiffhand::auto_reply {

namespace {

// Sends a multi-line text to a sink that takes one line per call. Newlines at the end are cut so
// that no blank lines trail, while blank lines inside stay: "a\n\nb\n" goes out as "a", "" and
// "b". An empty text still gives one empty line.
void write_block(const std::function<void(const QString&)>& sink, const QString& text) {
    QString body = text;
    while (body.endsWith('\n')) body.chop(1);
    for (const QString& line : body.split('\n')) sink(line);
}

constexpr int OPEN_ATTEMPTS = 4;

// WeChat's main window, unmaximised, in up to four attempts one second apart; the last error
// escapes.
loomwright::Element open_wechat_main_window_with_retry(const loomwright::Automation& automation,
                                                       AutoReplyContext& ctx) {
    // The loop has no end condition of its own: it ends by the return or by the rethrow. With four
    // attempts there are at most three notes and three pauses.
    for (int attempt = 1;; ++attempt) {
        try {
            return loomwright::Navigator::open_weixin(automation, false);
        } catch (const std::exception& e) {
            // Tested before the note and the pause, so the last failure reaches the caller at once
            // and is not logged here as a retry.
            if (attempt >= OPEN_ATTEMPTS) throw;
            ctx.log(QStringLiteral("启动重试"), QStringLiteral("打开微信主窗口失败，第%1/%2次 -> %3")
                                                  .arg(attempt)
                                                  .arg(OPEN_ATTEMPTS)
                                                  .arg(QString::fromUtf8(e.what())));
            ctx.clock.sleep(1.0);
        }
    }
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
        // Handed over in one call, not split into lines like the usage text; its code 1 also keeps
        // it apart from the 2 of a usage error.
        case OptionsOutcome::InvalidRange:
            env.err(parsed.output);
            return 1;
        case OptionsOutcome::Ok:
            break;
    }
    const AutoReplyOptions& options = parsed.options;
    // Repeated polling chatter is held back (counted) so that a day's log stays readable.
    auto filter = std::make_shared<RepeatedLineFilter>(env.out, [clock = env.clock] { return clock->now(); });
    // The filter is held through a shared pointer because std::function copies its callable:
    // copies of this sink still share one table of seen lines, where copies of the filter itself
    // would each count alone.
    const AutoReplyLog logger([filter](const QString& line) { (*filter)(line); });
    auto log = [&logger](const QString& key, const LogValue& value) { logger.log(key, value); };

    // 2. Time, platform and the diagnostics switch.
    log(QStringLiteral("时间"), tallowmere::iso_local_seconds(env.clock->now()));
    log(QStringLiteral("系统平台"), loomwright::operating_system_description());
    if (options.log_geometry) log(QStringLiteral("坐标诊断"), QStringLiteral("已启用"));

    // 3. Without a reachable WeChat desktop there is nothing to watch.
    if (!loomwright::wechat_desktop_reachable()) {
        // Counts as an orderly end, not an error. It comes before the rule files are read, so a
        // damaged rule file goes unnoticed on such a machine.
        log(QStringLiteral("状态"), QStringLiteral("非 Windows 环境，脚本退出"));
        return 0;
    }

    // 4. Rule files; a broken one ends the run before anything is touched.
    RuleList rules, forward_rules, shortlink_rules;
    try {
        rules = load_rules(options.rules);
        forward_rules = load_miniprogram_forward_rules(options.mini_forward_rules);
    } catch (const RuleFileError& e) {
        env.err(QString::fromUtf8(e.what()));
        return 1;
    }
    // The short-link rules are the console's own file: a damaged one is moved aside (to be looked
    // at or restored) and the run goes on without short links.
    try {
        shortlink_rules = load_shortlink_rules(options.mini_shortlink_rules);
    } catch (const RuleFileUnusable& e) {
        // The load threw before its assignment, so shortlink_rules is still empty here and the
        // count logged further down takes the "none" wording.
        const QString stamp = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(env.clock->now() * 1000.0))
                                  .toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const QString aside = e.path() + QStringLiteral(".bak-") + stamp;
        // QFile::rename does not overwrite, and the stamp is only exact to the second, so an
        // earlier copy under the same name has to go first or the move would fail.
        QFile::remove(aside);
        if (QFile::rename(e.path(), aside))
            log(QStringLiteral("短链规则"),
                QStringLiteral("文件已损坏，已移到 %1，本次不使用短链规则").arg(aside));
        else
            log(QStringLiteral("短链规则"), QStringLiteral("文件已损坏且无法移开（%1），本次不使用短链规则")
                                                 .arg(QString::fromUtf8(e.what())));
    } catch (const RuleFileError& e) {
        // For this error the file stays where it is and the run ends, unlike the unusable file
        // above, which is set aside.
        env.err(QString::fromUtf8(e.what()));
        return 1;
    }
    auto count_or = [](const RuleList& list, const QString& none) {
        return list.empty() ? none : QStringLiteral("%1 条").arg(list.size());
    };
    // The counts are taken before the lists are moved into the context below; after the moves
    // these locals can no longer be relied on to hold the rules.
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

    // 10. From here on every way out goes through the orderly end.
    namespace ts = skiffhand::task_scheduler;
    const ts::TaskScheduler scheduler([](std::uint32_t pid) { return loomwright::process_running(pid); },
                                      *env.clock, *env.random);
    // The claim and the release must both use this same task and owner pair, so it is fixed once
    // here.
    const QString owner = ctx.auto_reply_owner_id;
    const QString task = QStringLiteral("auto_reply");
    bool claimed = false;
    // Releases the runtime first and then deals with the window; each step catches its own errors
    // and Ctrl+C, so a failed release does not keep the window from being closed. It also runs
    // inside the exception handlers below, where anything it let out would leave the function
    // without an exit code.
    auto orderly_end = [&] {
        // The run is ending already: a stop request (sticky) must not cut the release short.
        const tallowmere::Clock::StopDeferral ending(*env.clock);
        if (claimed) {
            try {
                scheduler.release_task_runtime(task, owner);
            } catch (const std::exception& e) {
                log(QStringLiteral("运行时"), QStringLiteral("释放运行时失败: %1").arg(QString::fromUtf8(e.what())));
            } catch (const tallowmere::KeyboardInterrupt& e) {
                log(QStringLiteral("运行时"), QStringLiteral("释放运行时失败: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        // The window is unset when the run ended before WeChat was opened, and then there is
        // nothing to close.
        if (!options.keep_open && ctx.main_window) {
            try {
                ctx.main_window->close();
            } catch (const std::exception&) {
                // closing WeChat's window at the end is a courtesy; its failure changes nothing
            } catch (const tallowmere::KeyboardInterrupt&) {
            }
        }
    };
    try {
        // 11. The runtime claim: an older auto-reply robot is asked to stop and waited for.
        claimed = true;
        // The flag is set before this call, so a claim that throws part-way, or is interrupted
        // while it waits, is still followed by a release.
        scheduler.claim_task_runtime(task, owner, QStringLiteral("poll"), 20.0, 0.2,
                                     [&](const QString& m) { log(QStringLiteral("运行时"), m); });
        // 12. WeChat's main window.
        const loomwright::Automation automation(loomwright::desktop_platform(), *env.clock);
        // Kept in the context and not in a local, because the closing step has to reach it after
        // this block has been left.
        ctx.main_window = open_wechat_main_window_with_retry(automation, ctx);
        // 13.
        log(QStringLiteral("监听状态"),
            QStringLiteral("已启动，轮询 %1s，当前会话冷却随机[%2,%3]s，未读冷却随机[%4,%5]s，当前会话单轮最多%6条，"
                           "未读会话切入后清空队列，进入会话后补扫最近%7条，按 Ctrl+C 停止")
                .arg(LogValue(options.interval).text(), LogValue(options.cooldown_active_min).text(),
                     LogValue(options.cooldown_active_max).text(), LogValue(options.cooldown_unread_min).text(),
                     LogValue(options.cooldown_unread_max).text())
                .arg(options.max_burst_active)
                .arg(options.history_probe_count));
        // The same test as in the takeover guards, which do nothing at zero or less, so the line
        // appears only when they are at work.
        if (options.takeover_minutes > 0)
            log(QStringLiteral("人工接管"), QStringLiteral("已启用，本账号在会话里亲自发消息后，该会话%1分钟内不自动回复")
                                                .arg(LogValue(options.takeover_minutes).text()));
        // The two guards are switched separately, and only those in use are named: a cap of 20
        // with an echo count of 0 logs the hourly part alone.
        if (options.max_replies_per_hour > 0 || options.loop_echo_count > 0) {
            QStringList parts;
            if (options.max_replies_per_hour > 0)
                parts << QStringLiteral("每个会话每小时最多自动回复%1条").arg(options.max_replies_per_hour);
            if (options.loop_echo_count > 0)
                parts << QStringLiteral("对方连续%1条几乎相同的消息紧跟自动回复即判为机器人互聊，暂停%2分钟")
                             .arg(options.loop_echo_count)
                             .arg(LogValue(options.loop_pause_minutes).text());
            log(QStringLiteral("防循环"), QStringLiteral("已启用，") + parts.join(QStringLiteral("，")));
        }
        // 14. The polling loop.
        const int code = run_polling_loop(ctx, scheduler, [&] { return open_wechat_main_window_with_retry(automation, ctx); });
        orderly_end();
        return code;
    } catch (const tallowmere::KeyboardInterrupt&) {
        // Ctrl+C ends the run with 0 like a normal finish, also when it comes during the claim or
        // while WeChat's window is being opened, as both lie inside this try block.
        log(QStringLiteral("监听状态"), QStringLiteral("收到 Ctrl+C，停止监听"));
        orderly_end();
        return 0;
    } catch (const tallowmere::StopRequested&) {
        log(QStringLiteral("监听状态"), QStringLiteral("收到停止请求，停止监听"));
        orderly_end();
        return 0;
    } catch (const std::exception& e) {
        // The runtime is released before the error is reported. The text goes to the error output
        // directly, not through the log, so it carries no "[AUTO]" prefix.
        orderly_end();
        env.err(QString::fromUtf8(e.what()));
        return 1;
    }
}

}  // namespace skiffhand::auto_reply
