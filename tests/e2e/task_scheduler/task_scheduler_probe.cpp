// A stand-in robot for the coordination tests: claims a task type or takes the WeChat UI lease,
// holds it, and prints what happened, one line per event, each starting with the wall time:
//
//   <epoch seconds> start pid=<pid> owner=<owner id>
//   <epoch seconds> log <scheduler log message>
//   <epoch seconds> acquired waited=<s>          (lease)        <epoch seconds> claimed   (claim)
//   <epoch seconds> released                                    <epoch seconds> stop
//   <epoch seconds> error <message>                             (exit code 1)
//   <epoch seconds> interrupted                                 (exit code 130)
//   <epoch seconds> stop-requested / stop-refused               (stop; refused: exit code 1)
//
// Usage: task_scheduler_probe lease|claim|stop key=value...
//   task=<task type> owner=<owner id, default made from the task type> label=<label>
//   lease: hold=<s> timeout=<s, default none> poll=<s> repeat=<n> gap=<s>
//   claim: takeover_timeout=<s, default none> check=<s between stop checks> run=<s, default 60>
//   stop: pid=<pid of the robot holding the claim>: the console's stop request
#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/desktop.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QCoreApplication>
#include <QMap>
#include <QString>

#include <cstdio>
#include <optional>

using namespace skiffhand::task_scheduler;

namespace {

tallowmere::RealClock g_clock;

void emit_line(const QString& text) {
    std::printf("%.3f %s\n", g_clock.now(), text.toUtf8().constData());
    std::fflush(stdout);
}

void emit_log(const QString& message) { emit_line(QStringLiteral("log ") + message); }

std::optional<double> optional_number(const QMap<QString, QString>& args, const QString& key) {
    if (!args.contains(key)) return std::nullopt;
    return args.value(key).toDouble();
}

int run_lease(const TaskScheduler& scheduler, const QMap<QString, QString>& args,
              const QString& task, const QString& owner) {
    const int repeat = args.value("repeat", "1").toInt();
    const double hold = args.value("hold", "0").toDouble();
    const double gap = args.value("gap", "0").toDouble();
    const double poll = args.value("poll", "0.2").toDouble();
    for (int i = 0; i < repeat; ++i) {
        const double asked = g_clock.now();
        auto ui = scheduler.hold_wechat_ui(task, owner, args.value("label"),
                                           optional_number(args, "timeout"), poll, emit_log);
        emit_line(QStringLiteral("acquired waited=%1").arg(g_clock.now() - asked, 0, 'f', 3));
        g_clock.sleep(hold);
        ui.release();
        emit_line(QStringLiteral("released"));
        if (i + 1 < repeat) g_clock.sleep(gap);
    }
    return 0;
}

int run_claim(const TaskScheduler& scheduler, const QMap<QString, QString>& args,
              const QString& task, const QString& owner) {
    scheduler.claim_task_runtime(task, owner, args.value("label"),
                                 optional_number(args, "takeover_timeout"), 0.2, emit_log);
    emit_line(QStringLiteral("claimed"));
    const double check = args.value("check", "0.2").toDouble();
    const double until = g_clock.now() + args.value("run", "60").toDouble();
    while (g_clock.now() < until) {
        g_clock.sleep(check);
        if (scheduler.should_stop_task_runtime(task, owner)) {
            emit_line(QStringLiteral("stop"));
            break;
        }
        scheduler.refresh_task_runtime(task, owner, args.value("label"));
    }
    scheduler.release_task_runtime(task, owner);
    emit_line(QStringLiteral("released"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: task_scheduler_probe lease|claim|stop key=value...\n");
        return 2;
    }
    const QString mode = QString::fromUtf8(argv[1]);
    QMap<QString, QString> args;
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        const int eq = arg.indexOf('=');
        if (eq > 0) args.insert(arg.left(eq), arg.mid(eq + 1));
    }
    tallowmere::install_interrupt_handlers();
    tallowmere::RandomSource random;
    const QString task = args.value("task", "auto_reply");
    const QString owner = args.value("owner", make_owner_id(task, random));
    emit_line(QStringLiteral("start pid=%1 owner=%2").arg(QCoreApplication::applicationPid()).arg(owner));
    try {
        const TaskScheduler scheduler(loomwright::process_running, g_clock, random);
        if (mode == "lease") return run_lease(scheduler, args, task, owner);
        if (mode == "claim") return run_claim(scheduler, args, task, owner);
        if (mode == "stop") {
            const bool marked = scheduler.request_task_runtime_stop(
                task, args.value("pid").toLongLong(),
                QStringLiteral("console:%1").arg(QCoreApplication::applicationPid()), QStringLiteral("console_stop"));
            emit_line(marked ? QStringLiteral("stop-requested") : QStringLiteral("stop-refused"));
            return marked ? 0 : 1;
        }
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    } catch (const tallowmere::Interrupt&) {  // Ctrl+C, or SIGTERM's stop request
        emit_line(QStringLiteral("interrupted"));
        return 130;
    } catch (const std::exception& error) {
        emit_line(QStringLiteral("error ") + QString::fromUtf8(error.what()));
        return 1;
    }
}
