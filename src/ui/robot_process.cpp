#include "ui/robot_process.h"

#include "robot/output_decoding.h"
#include "ui/off_thread.h"
#include "ui/staff_log.h"

#include <QTimer>

#include <exception>

namespace tallowmere::ui {

namespace {

// Trims the right end only, so a line's indentation survives in the log while a carriage return
// left by CRLF output goes.
QString without_trailing_space(const QString& text) {
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

QTimer* single_shot_timer(QObject* parent, int ms) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);  // a grace is not cut short by timer coalescing
    timer->setInterval(ms);
    return timer;
}

}  // namespace

RobotProcess::RobotProcess(QString script_name, LogFn log, QObject* parent)
    : QObject(parent), script_name_(std::move(script_name)), log_(std::move(log)), process_(new QProcess(this)) {
    connect(process_, &QProcess::readyReadStandardOutput, this,
            [this]() { read_channel(QProcess::StandardOutput); });
    connect(process_, &QProcess::readyReadStandardError, this,
            [this]() { read_channel(QProcess::StandardError); });
    connect(process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &RobotProcess::on_finished);
    retry_timer_ = single_shot_timer(this, STOP_REQUEST_RETRY_MS);
    connect(retry_timer_, &QTimer::timeout, this, &RobotProcess::send_stop_request);
    terminate_timer_ = single_shot_timer(this, STOP_REQUEST_GRACE_MS);
    connect(terminate_timer_, &QTimer::timeout, this, [this]() {
        if (!running()) return;
        log_(QStringLiteral("%1未在 %2 秒内响应停止请求，正在结束进程")
                 .arg(robot_display_name(script_name_))
                 .arg(STOP_REQUEST_GRACE_MS / 1000.0, 0, 'f', 1));
        retry_timer_->stop();
        process_->terminate();
        kill_timer_->start();
    });
    kill_timer_ = single_shot_timer(this, TERMINATE_GRACE_MS);
    connect(kill_timer_, &QTimer::timeout, this, [this]() {
        if (!running()) return;
        log_(QStringLiteral("%1未在 %2 秒内结束，强制结束").arg(robot_display_name(script_name_)).arg(TERMINATE_GRACE_MS / 1000.0, 0, 'f', 1));
        process_->kill();
    });
}

RobotProcess::~RobotProcess() {
    // A child still running when its owner goes is killed rather than left behind.
    if (running()) {
        // Cut off first, so that the wait below cannot call on_finished, and through it log_, on
        // an object being destroyed.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);
    }
}

bool RobotProcess::start(const QString& program, const QStringList& args, const QString& working_dir,
                         QString* error) {
    process_->setWorkingDirectory(working_dir);
    process_->start(program, QStringList{QStringLiteral("--run-script"), script_name_} + args);
    if (process_->waitForStarted(START_WAIT_MS)) return true;
    if (error) {
        *error = process_->errorString().trimmed();
        if (error->isEmpty()) *error = QStringLiteral("未知错误");
    }
    return false;
}

// A child that is still starting counts as running too.
bool RobotProcess::running() const { return process_->state() != QProcess::NotRunning; }

qint64 RobotProcess::pid() const { return process_->processId(); }

void RobotProcess::read_channel(QProcess::ProcessChannel channel) {
    // readAll takes from the current read channel only, so it must be selected before each read.
    process_->setReadChannel(channel);
    QByteArray& buffer = channel == QProcess::StandardOutput ? out_buffer_ : err_buffer_;
    buffer += process_->readAll();
    int start = 0;
    // Slices leave out the line feed: for "a\r\nb" this logs "a\r" and start becomes 3, so "b"
    // stays buffered for the next read.
    for (int nl; (nl = buffer.indexOf('\n', start)) >= 0; start = nl + 1) log_bytes(buffer.mid(start, nl - start));
    buffer.remove(0, start);
    if (buffer.size() > MAX_PARTIAL_LINE) flush_partial(buffer);
}

void RobotProcess::flush_partial(QByteArray& buffer) {
    if (buffer.isEmpty()) return;
    log_bytes(buffer);
    buffer.clear();
}

void RobotProcess::log_bytes(const QByteArray& line) {
    const QString text = without_trailing_space(decode_process_output(line));
    if (!text.trimmed().isEmpty()) log_(text);
}

void RobotProcess::on_finished(int exit_code, QProcess::ExitStatus status) {
    read_channel(QProcess::StandardOutput);
    read_channel(QProcess::StandardError);
    flush_partial(out_buffer_);
    flush_partial(err_buffer_);
    retry_timer_->stop();
    terminate_timer_->stop();
    kill_timer_->stop();
    const int status_code = status == QProcess::NormalExit ? 0 : 1;
    log_(robot_end_line(script_name_, exit_code, status_code != 0));
    stopping_ = false;
    emit finished(exit_code, status_code);
}

void RobotProcess::stop(StopRequest ask_to_stop) {
    if (!running() || stopping_) return;
    stopping_ = true;
    stop_marked_ = false;
    ask_to_stop_ = std::move(ask_to_stop);
    // Started before the first request: a slow answer does not lengthen the grace, and the
    // answer's handler retries only while this timer is active.
    terminate_timer_->start();
    send_stop_request();
}

void RobotProcess::send_stop_request() {
    if (!running() || stop_marked_ || stop_request_in_flight_ || !ask_to_stop_) return;
    stop_request_in_flight_ = true;
    // The worker gets copies of the callback and the process id, so it never reads members from
    // its own thread.
    const StopRequest ask = ask_to_stop_;
    const qint64 child = pid();
    run_off_ui_thread<bool>(
        this,
        [ask, child]() {
            try {
                return ask(child);
            } catch (const std::exception&) {
                // An exception counts as not marked and so leads to a retry.
                return false;
            }
        },
        [this](bool marked) {
            // Must be cleared before a retry, since send_stop_request returns while it is set.
            // Requests answered at once repeat about every 300 ms, roughly 13 retries within the
            // 4000 ms grace.
            stop_request_in_flight_ = false;
            stop_marked_ = marked;
            // The robot may not have claimed its runtime yet: ask again shortly.
            if (!marked && stopping_ && running() && terminate_timer_->isActive()) retry_timer_->start();
        });
}

}  // namespace tallowmere::ui
