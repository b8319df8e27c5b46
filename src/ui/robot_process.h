#pragma once
// A robot run as a child process (the console's own executable in robot mode), its two output
// channels in the run log, and its orderly stop.
//
// Output: each channel is buffered and cut into whole lines; every line is decoded by itself
// (UTF-8, else GBK, else UTF-16LE), so a character or line split across two reads arrives whole.
// What is left without a line end is logged when the process ends (or when it grows past
// MAX_PARTIAL_LINE bytes).
//
// Stop, without blocking the UI thread: first the stop request through the robot's runtime claim
// (the robot ends at its next cycle start, in an orderly way, claim and lease released); after
// STOP_REQUEST_GRACE_MS a terminate request; after TERMINATE_GRACE_MS more the kill. `finished`
// follows whichever ends it.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

namespace tallowmere::ui {

class RobotProcess : public QObject {
    Q_OBJECT
public:
    static constexpr int START_WAIT_MS = 5000;
    static constexpr int STOP_REQUEST_GRACE_MS = 4000;
    static constexpr int TERMINATE_GRACE_MS = 2000;
    static constexpr int STOP_REQUEST_RETRY_MS = 300;
    static constexpr int MAX_PARTIAL_LINE = 64 * 1024;

    using LogFn = std::function<void(const QString&)>;
    // Marks the runtime claim of the robot's process `pid` with a stop request; true when marked.
    // Runs off the UI thread; may throw.
    using StopRequest = std::function<bool(qint64 pid)>;

    RobotProcess(QString script_name, LogFn log, QObject* parent = nullptr);
    ~RobotProcess() override;

    // Starts `program --run-script <name> <args>` in `working_dir` and waits up to START_WAIT_MS
    // for it to start. False with the error text when it did not.
    bool start(const QString& program, const QStringList& args, const QString& working_dir, QString* error);

    const QString& script_name() const { return script_name_; }
    bool running() const;
    bool stopping() const { return stopping_; }
    qint64 pid() const;
    QProcess* process() const { return process_; }

    // Begins the stop sequence; a second call while it runs does nothing.
    void stop(StopRequest ask_to_stop);

signals:
    // After the end line "{name} 结束，退出码={code} 状态={status}" (status 0 normal, 1 crash).
    void finished(int exit_code, int exit_status);

private:
    void read_channel(QProcess::ProcessChannel channel);
    void flush_partial(QByteArray& buffer);
    void log_bytes(const QByteArray& line);
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void send_stop_request();

    QString script_name_;
    LogFn log_;
    QProcess* process_;
    QByteArray out_buffer_, err_buffer_;
    bool stopping_ = false;
    bool stop_marked_ = false;
    bool stop_request_in_flight_ = false;
    StopRequest ask_to_stop_;
    QTimer* retry_timer_ = nullptr;
    QTimer* terminate_timer_ = nullptr;
    QTimer* kill_timer_ = nullptr;
};

}  // namespace tallowmere::ui
