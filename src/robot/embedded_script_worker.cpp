/*
 * Runs one robot script on its own thread and turns each way it can end, exceptions included, into
 * a single done signal with an exit code. The stop token goes to the clock before the script
 * starts, so a stop request reaches the script through that clock.
 */
#include "robot/embedded_script_worker.h"

#include "robot/process_runner.h"

#include <exception>

namespace tallowmere {

EmbeddedScriptWorker::EmbeddedScriptWorker(QString name, QStringList args, QObject* parent)
    : QThread(parent), script_name(std::move(name)), script_args(std::move(args)) {}

void EmbeddedScriptWorker::write_output(const QString& text) {
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    if (end > 0) emit log(text.left(end));
}

int EmbeddedScriptWorker::run_script(RobotEnv& env) {
    return run_embedded_script(script_name, script_args, env);
}

void EmbeddedScriptWorker::run() {
    clock_.set_stop_token(stop_);
    RobotEnv env;
    env.out = [this](const QString& line) { write_output(line); };
    // Errors share the output sink, so both kinds of line arrive as log signals in the order
    // written.
    env.err = env.out;
    env.clock = &clock_;
    env.random = &random_;
    int code = 1;
    try {
        code = run_script(env);
    } catch (const StopRequested&) {
        // A requested stop counts as a normal end.
        code = 0;
    } catch (const std::exception& e) {
        emit log(QStringLiteral("[EMBED] 运行异常: %1").arg(QString::fromUtf8(e.what())));
        code = 1;
    } catch (const Interrupt& e) {
        emit log(QStringLiteral("[EMBED] 运行异常: %1").arg(QString::fromUtf8(e.what())));
        code = 1;
    } catch (...) {
        emit log(QStringLiteral("[EMBED] 运行异常: 未知错误"));
        code = 1;
    }
    emit done(script_name, code);
}

}  // namespace tallowmere
