/*
 * Sends a batch of WeChat friend requests for the numbers in a workbook column, with the result
 * sheet as the record of progress, so a later run carries on with the rows that have no result.
 * Control passes from the argument checks, which also pick the driver and build the scheduler, to
 * a wrapper that turns endings into summaries and exit codes, and from there to one pass over the
 * pending rows. What the pass needs travels in one struct, partly as borrowed pointers. Before a
 * request goes out, the daily limit and the workbook's writability are checked, in that order.
 */
#include "skiffhand/add_friend_by_phone/add_friend_main.h"

#include "loomwright/desktop.h"
#include "loomwright/desktop_lock.h"
#include "loomwright/login_watch.h"
#include "skiffhand/add_friend_by_phone/phone.h"
#include "skiffhand/add_friend_by_phone/result_book.h"
#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"
#include "skiffhand/workbook/cell.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace skiffhand::add_friend {

namespace {

constexpr double UI_LEASE_TIMEOUT_S = 180.0;
const char* const TASK_TYPE = "add_friend";

// Guards driver_factory(). Both are function-local statics, built on first use, so a factory can
// be set without depending on static initialisation order.
std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}
// Hold factory_mutex() while using the returned reference, since it is the shared object itself.
DriverFactory& driver_factory() {
    static DriverFactory factory;
    return factory;
}

QString fixed1(double v) { return QString::number(v, 'f', 1); }
QString fixed0(double v) { return QString::number(v, 'f', 0); }

// Trailing newlines are dropped so the block does not end in blank lines, but inner ones stay:
// "a\n\nb\n" gives "a", "" and "b". An empty text still sends one empty line.
void write_block(const std::function<void(const QString&)>& sink, const QString& text) {
    QString body = text;
    while (body.endsWith('\n')) body.chop(1);
    for (const QString& line : body.split('\n')) sink(line);
}

// The returned log keeps a reference to env, so env must outlive it and any AddFriendRun that
// holds it.
AddLog make_log(tallowmere::RobotEnv& env) {
    return [&env](const QString& key, const QString& value) {
        // The two-argument arg() fills both places in one pass, so a "%1" inside the value is left
        // as it stands.
        env.out(QStringLiteral("[ADD] %1: %2").arg(key, value));
    };
}

// "YYYY-MM-DD" of a moment, local time, as the result sheet's 时间 column writes it.
QString local_day(double now) { return QString::fromStdString(tallowmere::iso_local_seconds(now)).left(10); }

// "YYYY-MM-DD HH:MM", local time.
QString local_minute(double now) {
    // The first 16 characters end at the minutes: "2024-05-01T09:30:15" becomes "2024-05-01
    // 09:30".
    return QString::fromStdString(tallowmere::iso_local_seconds(now)).left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// True (with its 每日上限 line) when the account has sent its day's requests already.
bool daily_limit_reached(AddFriendRun& run, const ResultBook& book, const QString& account) {
    // The book must have been read before this is called. The count comes from its records and not
    // from a counter in the process, so restarting the robot does not start the day's quota again.
    // With a limit of 20, 19 sent requests let the next one go and 20 stop it. Zero switches the
    // limit off.
    const int limit = run.options.daily_limit;
    if (limit <= 0) return false;
    const QString day = local_day(run.clock->now());
    const int sent = book.requests_sent_on(day, account);
    if (sent < limit) return false;
    run.log(QStringLiteral("每日上限"),
            QStringLiteral("微信号 %1 今日（%2）已发送好友申请 %3 条，达到每日上限 %4 条，今天停止添加；"
                           "剩余号码明天再点“执行批量添加”即可继续")
                .arg(account.isEmpty() ? QStringLiteral("（未识别）") : account, day)
                .arg(sent)
                .arg(limit));
    return true;
}

// What one request left behind: success with its reason, and the text about restoring the main
// window, which is used for the log alone.
struct Attempt {
    OpResult outcome;
    QString reopen_reason;
};

// One request under the WeChat UI lease, released before the result is written.
Attempt request_under_lease(AddFriendRun& run, int row, const QString& phone) {
    const AddFriendOptions& o = run.options;
    try {
        // The lease lives until the try block is left, so it covers the request and the reopening
        // of the window, and it ends on an exception too.
        const task_scheduler::WeChatUILease lease = run.scheduler->hold_wechat_ui(
            QString::fromLatin1(TASK_TYPE), run.owner_id,
            QStringLiteral("row=%1,phone=%2").arg(row).arg(phone), UI_LEASE_TIMEOUT_S, 0.2,
            [&run](const QString& message) { run.log(QStringLiteral("调度"), message); });
        FriendRequest request{phone, o.greetings, o.remark, o.chat_only, o.maximize, o.keep_open};
        Attempt attempt;
        attempt.outcome = run.driver->add_friend_once(request);
        attempt.reopen_reason = run.driver->reopen_wechat_window(o.maximize).second;
        return attempt;
    } catch (const std::exception& e) {
        // An exception becomes a failed outcome, so the caller records it like any other failure
        // and the batch goes on with the next number.
        return {{false, QStringLiteral("调度/执行异常: %1").arg(QString::fromUtf8(e.what()))},
                QStringLiteral("未执行微信主窗口恢复")};
    }
}

// "已是好友 2，" in the summary when the pass met contacts; nothing otherwise.
QString already_text(const ProcessCounts& c) {
    return c.already_friends ? QStringLiteral("已是好友 %1，").arg(c.already_friends) : QString();
}

// The returned text still holds its %1, which the caller must fill with the workbook path.
QString end_of_pass(ProcessCounts::Halt halt) {
    switch (halt) {
    case ProcessCounts::Halt::DailyLimit: return QStringLiteral("今日已达每日上限，自动结束。结果文件 %1");
    case ProcessCounts::Halt::TooFrequent: return QStringLiteral("微信提示操作过于频繁，自动结束。结果文件 %1");
    case ProcessCounts::Halt::None: break;
    }
    return QStringLiteral("Excel 当前号码已处理完毕，自动结束。结果文件 %1");
}

}  // namespace

// Takes effect for later entries into the robot; one that has already copied its factory keeps
// that copy.
void set_driver_factory(DriverFactory factory) {
    std::lock_guard<std::mutex> lock(factory_mutex());
    driver_factory() = std::move(factory);
}

ProcessCounts process_once(AddFriendRun& run) {
    const AddFriendOptions& o = run.options;
    ProcessCounts counts;

    // 1. The workbook.
    const QString excel_path = ResultBook::resolve_path(o.excel);
    // A missing workbook is logged but not thrown, so the caller still prints a summary of zeros
    // and returns 0.
    if (!QFileInfo(excel_path).isFile()) {
        run.log(QStringLiteral("文件错误"), QStringLiteral("Excel 不存在: %1").arg(excel_path));
        return counts;
    }
    ResultBook book(excel_path, o.result_sheet);
    // Results an earlier run could not save go in before the recorded rows are read.
    if (const int applied = book.apply_journal())
        run.log(QStringLiteral("结果补写"),
                QStringLiteral("已将上次未能保存的 %1 条结果写入 %2").arg(applied).arg(excel_path));

    // 2-3. Candidates and recorded rows.
    book.read(o.sheet, workbook::column_index(o.phone_col), o.start_row);
    const std::vector<Candidate>& candidates = book.candidates();
    std::vector<Candidate> pending;
    // A row is matched by its row number; the phone number is not compared here.
    for (const Candidate& c : candidates)
        if (!book.processed().count(c.row)) pending.push_back(c);
    // How many numbers this pass has before it: what the console's progress counts against.
    run.log(QStringLiteral("待添加"), QStringLiteral("本轮 %1 个号码（表中共 %2 个，之前已处理 %3 个）")
                                      .arg(pending.size())
                                      .arg(candidates.size())
                                      .arg(candidates.size() - pending.size()));
    // The account the requests go out from: the daily limit is counted per account.
    const QString account = pending.empty() ? QString() : run.driver->account_key();
    // A locked desktop pauses the pass before a request; a request that failed while it was
    // locked is the lock's: no row is written and the number is tried again once it is unlocked.
    loomwright::DesktopLockWatch lock_watch([&run] { return run.driver->desktop_locked(); },
                                            [&run](const QString& line) { run.log(QStringLiteral("桌面锁定"), line); });
    // WeChat logged out (a login on another device) pauses it the same way, without a failure row.
    loomwright::LoginWatch login_watch([&run] { return run.driver->wechat_logged_out(); },
                                       [&run](const QString& line) { run.log(QStringLiteral("微信登录"), line); });

    // 4. One number at a time.
    for (size_t i = 0; i < pending.size(); ++i) {
        // Checked for each number, because a malformed one skips the pause below and would
        // otherwise give an interrupt no chance to act.
        run.clock->check_interrupts();
        const Candidate& item = pending[i];
        const bool last = i + 1 == pending.size();
        const QString next_phone =
            last ? QStringLiteral("无（本轮结束）") : pending[i + 1].raw.trimmed();
        // Counted in advance; the two early halts take it back, as their number stays pending. If
        // the limit is met at the third number, handled ends at 2.
        ++counts.handled;

        QString phone;
        try {
            phone = normalize_phone(item.raw);
        } catch (const PhoneFormatError& e) {
            const QString reason = QStringLiteral("手机号格式错误: %1").arg(QString::fromUtf8(e.what()));
            ++counts.failed;
            // The raw text is recorded because there is no normalised number. The row then has a
            // result and does not hold up later runs.
            book.record({QString::fromStdString(tallowmere::iso_local_seconds(run.clock->now())),
                         item.row, item.raw,
                         QString::fromUtf8(RESULT_FAILED), reason, account});
            run.log(QStringLiteral("添加结果"),
                    QStringLiteral("行%1 手机号=%2 结果=失败 原因=%3 下一个手机号=%4")
                        .arg(item.row)
                        .arg(item.raw, reason, next_phone));
            continue;  // no request went out: no pause
        }

        // Placed after the format check, so malformed numbers ahead of the first valid one are
        // still recorded on a day whose limit is used up.
        if (daily_limit_reached(run, book, account)) {
            --counts.handled;
            counts.halt = ProcessCounts::Halt::DailyLimit;
            break;
        }

        // A request that went out must be recorded: make sure the workbook takes it first.
        book.ensure_writable();
        Attempt attempt;
        // Both waits come before the lease is taken, so a locked or logged-out desktop does not
        // keep the WeChat UI from other tasks. A failure is repeated while either watch reports
        // trouble; a success is not, even if the desktop locks right afterwards, so no second
        // request goes out. Only the last attempt is looked at below.
        do {
            lock_watch.wait_until_unlocked(*run.clock);
            login_watch.wait_until_logged_in(*run.clock);
            attempt = request_under_lease(run, item.row, phone);
        } while (!attempt.outcome.first && (lock_watch.locked() || login_watch.logged_out()));
        // Recognised by the exact reason text, so the driver must return this same constant. The
        // check has to come before the recording, or the number would get a failure row.
        if (attempt.outcome.second == QString::fromUtf8(REASON_TOO_FREQUENT)) {
            // WeChat did not look the number up: it stays pending, and every further search now
            // would only prolong the refusal.
            --counts.handled;
            counts.halt = ProcessCounts::Halt::TooFrequent;
            run.log(QStringLiteral("频率限制"),
                    QStringLiteral("行%1 手机号=%2 微信提示“操作过于频繁”，已立即停止批量添加（本行未记录结果，下次继续）；"
                                   "请于 %3 之后再试")
                        .arg(item.row)
                        .arg(phone, local_minute(run.clock->now() + TOO_FREQUENT_RETRY_S)));
            run.log(QStringLiteral("微信窗口"), QStringLiteral("行%1 %2").arg(item.row).arg(attempt.reopen_reason));
            break;
        }
        const bool ok = attempt.outcome.first;
        const bool already = attempt.outcome.second == QString::fromUtf8(REASON_ALREADY_FRIEND);
        // Success is tested first, then the already-friend reason, then failure. An outcome of
        // false with REASON_ALREADY_FRIEND is thus written as 已是好友 and counted apart from the
        // failures. The counter choice below must keep the same order, or the summary would
        // disagree with the sheet.
        const QString result = QString::fromUtf8(ok ? RESULT_OK : already ? RESULT_ALREADY_FRIEND : RESULT_FAILED);
        // Written before the pause, so stopping the robot during that wait does not lose the
        // result of a request already made.
        book.record({QString::fromStdString(tallowmere::iso_local_seconds(run.clock->now())), item.row,
                     phone, result, attempt.outcome.second, account});
        ++(ok ? counts.succeeded : already ? counts.already_friends : counts.failed);
        run.log(QStringLiteral("添加结果"),
                QStringLiteral("行%1 手机号=%2 结果=%3 原因=%4 下一个手机号=%5")
                    .arg(item.row)
                    .arg(phone, result, attempt.outcome.second, next_phone));
        run.log(QStringLiteral("微信窗口"),
                QStringLiteral("行%1 %2").arg(item.row).arg(attempt.reopen_reason));

        // The random pause separates two numbers, so there is none after the last.
        if (!last) {
            const double pause = run.random->uniform(o.interval_min, o.interval_max);
            run.log(QStringLiteral("号码间隔"), QStringLiteral("%1 秒后继续下一个手机号").arg(fixed1(pause)));
            run.clock->sleep(pause);
        }
    }

    // 5.
    const int total = static_cast<int>(candidates.size());
    // With 10 candidates and 4 recorded rows, 6 remain. The clamp covers a sheet with more
    // recorded rows than candidates, where 5 against 7 gives 0 and not -2.
    counts.remaining = std::max(0, total - static_cast<int>(book.processed().size()));
    return counts;
}

// The run borrows the scheduler, the driver and env's clock and random source, so all of them must
// stay alive until this returns.
int run_add_friend(const AddFriendOptions& options, tallowmere::RobotEnv& env,
                   const task_scheduler::TaskScheduler& scheduler, FriendRequestDriver& driver) {
    AddFriendRun run;
    run.options = options;
    run.log = make_log(env);
    run.clock = env.clock;
    run.random = env.random;
    run.scheduler = &scheduler;
    run.driver = &driver;
    run.owner_id = task_scheduler::make_owner_id(QString::fromLatin1(TASK_TYPE), *env.random);
    const QString excel_path = ResultBook::resolve_path(options.excel);

    try {
        // Loop mode also makes a single pass. It differs in the random wait before the first
        // number, the early limit check, and in treating an interrupt or stop as a normal end with
        // code 0; without it those exceptions go on to the caller.
        if (options.loop) {
            try {
                run.log(QStringLiteral("轮询模式"),
                        QStringLiteral("已开启（按手机号间隔 %1~%2 秒），按 Ctrl+C 停止")
                            .arg(fixed0(options.interval_min), fixed0(options.interval_max)));
                // A missing workbook skips this check and is reported by process_once after the
                // wait.
                if (options.daily_limit > 0 && QFileInfo(excel_path).isFile()) {
                    // Already at the day's limit: no point waiting for the first number.
                    ResultBook book(excel_path, options.result_sheet);
                    // The read has to come first, since the limit is counted from what it loads.
                    // This book is gone before process_once opens its own.
                    book.read(options.sheet, workbook::column_index(options.phone_col), options.start_row);
                    if (daily_limit_reached(run, book, driver.account_key())) {
                        run.log(QStringLiteral("轮询模式"),
                                end_of_pass(ProcessCounts::Halt::DailyLimit).arg(excel_path));
                        return 0;
                    }
                }
                const double first_wait = env.random->uniform(options.interval_min, options.interval_max);
                run.log(QStringLiteral("首次执行等待"),
                        QStringLiteral("%1 秒后开始第一个手机号").arg(fixed1(first_wait)));
                env.clock->sleep(first_wait);
                const ProcessCounts c = process_once(run);
                run.log(QStringLiteral("轮询完成"),
                        QStringLiteral("本轮处理 %1 条，成功 %2，%3失败 %4，剩余 %5 条")
                            .arg(c.handled).arg(c.succeeded).arg(already_text(c)).arg(c.failed).arg(c.remaining));
                run.log(QStringLiteral("轮询模式"), end_of_pass(c.halt).arg(excel_path));
                return 0;
            } catch (const tallowmere::KeyboardInterrupt&) {
                // The pass's counts are lost here, so no summary follows; results recorded before
                // the interrupt are not undone.
                run.log(QStringLiteral("轮询模式"), QStringLiteral("已停止"));
                return 0;
            } catch (const tallowmere::StopRequested&) {
                run.log(QStringLiteral("轮询模式"), QStringLiteral("已停止"));
                return 0;
            }
        }
        // A single run starts at once, without the first wait, and reports an early halt through
        // the pass's own log lines, not in this summary.
        const ProcessCounts c = process_once(run);
        run.log(QStringLiteral("完成"),
                QStringLiteral("本次处理 %1 条，成功 %2，%3失败 %4，剩余 %5 条，结果已写入 %6::%7")
                    .arg(c.handled).arg(c.succeeded).arg(already_text(c)).arg(c.failed).arg(c.remaining)
                    .arg(excel_path, options.result_sheet));
        return 0;
    } catch (const WorkbookError& e) {
        // An unreadable workbook, a missing named sheet, or a result that could not be saved.
        run.log(QStringLiteral("文件错误"), QString::fromUtf8(e.what()));
        // Serves both modes, as the inner handlers of loop mode let a WorkbookError through. Other
        // exceptions leave this function.
        return 1;
    }
}

// The order of the checks decides the exit code: help and usage errors come first, then the
// desktop check, then the option values. Invalid intervals on a system without a WeChat desktop
// therefore end with 0, not 2.
int add_friend_by_phone_main(const QStringList& argv, tallowmere::RobotEnv& env) {
    // 1. Options, time and platform.
    const OptionsOutcome parsed = parse_add_friend_options(argv.mid(1));
    if (parsed.status == OptionsOutcome::Help) {
        write_block(env.out, parsed.output);
        return 0;
    }
    if (parsed.status == OptionsOutcome::UsageError) {
        write_block(env.err, parsed.output);
        return 2;
    }
    const AddFriendOptions& options = parsed.options;
    const AddLog log = make_log(env);
    log(QStringLiteral("时间"), QString::fromStdString(tallowmere::iso_local_seconds(env.clock->now())));
    log(QStringLiteral("系统平台"), QString::fromStdString(loomwright::operating_system_description()));

    // 2. Without a WeChat desktop there is nobody to add friends with.
    if (!loomwright::wechat_desktop_reachable()) {
        log(QStringLiteral("状态"), QStringLiteral("非 Windows 环境，脚本退出"));
        return 0;
    }

    // 3. The workbook reader is built in. 4. Intervals and the phone column.
    if (!intervals_valid(options.interval_min, options.interval_max)) {
        log(QStringLiteral("参数错误"),
            QStringLiteral("请保证 interval-min/interval-max > 0 且 interval-min <= interval-max"));
        return 2;
    }
    if (options.daily_limit < 0) {
        log(QStringLiteral("参数错误"), QStringLiteral("每日上限不能为负数（0 表示不限）"));
        return 2;
    }
    // Column numbers start at 1, so 0 marks text that names no column.
    if (workbook::column_index(options.phone_col) == 0) {
        log(QStringLiteral("参数错误"), QStringLiteral("手机号列无效: %1").arg(options.phone_col));
        return 2;
    }

    DriverFactory factory;
    {
        // The factory is copied under the lock and called after its release, so a factory that
        // itself calls set_driver_factory does not deadlock on the non-recursive mutex.
        std::lock_guard<std::mutex> lock(factory_mutex());
        factory = driver_factory();
    }
    // Owned here for the whole run; run_add_friend gets a plain reference.
    const std::unique_ptr<FriendRequestDriver> driver =
        factory ? factory(*env.clock) : make_wechat_friend_request_driver(*env.clock);
    const task_scheduler::TaskScheduler scheduler(loomwright::process_running, *env.clock, *env.random);
    return run_add_friend(options, env, scheduler, *driver);
}

}  // namespace skiffhand::add_friend
