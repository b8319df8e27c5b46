#pragma once
// Runs one robot on a thread of the console's process; its output arrives as `log` signals.
#include "common/clock.h"
#include "common/random_source.h"
#include "common/robot_env.h"

#include <QString>
#include <QStringList>
#include <QThread>

namespace tallowmere {

class EmbeddedScriptWorker : public QThread {
    Q_OBJECT
public:
    EmbeddedScriptWorker(QString script_name, QStringList script_args, QObject* parent = nullptr);

    const QString script_name;
    const QStringList script_args;

    // Asks the robot to end at its next sleep or wait; it then ends in an orderly way.
    void request_stop() { stop_.request_stop(); }
    StopToken stop_token() const { return stop_; }

    // The line sink: trailing white space trimmed; nothing emitted for a blank write.
    void write_output(const QString& text);

signals:
    void log(const QString& text);
    void done(const QString& script_name, int code);

protected:
    void run() override;
    // The run itself; tests substitute a robot here.
    virtual int run_script(RobotEnv& env);

private:
    StopToken stop_;
    RealClock clock_;
    RandomSource random_;
};

}  // namespace tallowmere
