#pragma once
// What a page's robot is doing, read from the lines it writes: a status line for staff
// ("未运行", "等待 06:00 开始", "正在发送 12/50", "已完成 50，失败 1") and the figures of a progress
// bar. One tracker follows one kind of run; the page tells it when a run starts, waits or ends,
// and hands it every line of that run.
#include <QDateTime>
#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;

namespace tallowmere::ui {

struct ProgressView {
    QString status;  // the status line
    int done = 0;    // handled so far
    int total = 0;   // 0: not known (a busy bar while running)
    bool running = false;  // a busy bar while the total is not known (not while only waiting)
};

class RobotProgress {
public:
    enum class Kind { TimedSend, AddFriend, FriendList };
    explicit RobotProgress(Kind kind) : kind_(kind) {}

    // The run is scheduled for `at` (timed send) and waits for it.
    void scheduled(const QDateTime& at, const QDateTime& now, int friends);
    // A run starts now (its lines follow).
    void started();
    // One line of the run; `now` dates waits the line announces ("…秒后…").
    void feed(const QString& line, const QDateTime& now);
    // The run ended (by itself, stopped or failed); `exit_code` 0 for a normal end.
    void finished(int exit_code);
    // Back to "未运行" (a schedule cancelled).
    void reset();

    ProgressView view() const;

private:
    QString counts_text() const;

    Kind kind_;
    enum class Phase { Idle, Waiting, Running, Done } phase_ = Phase::Idle;
    int total_ = 0;
    int done_ = 0;
    int failed_ = 0;
    int already_ = 0;
    QString wait_text_;   // "等待 06:00 开始", "下一个 08:55"
    QString halt_text_;   // why the run stopped before its end
    bool completed_ = false;  // the robot said it got through everything
};

// The status line and progress bar of a page.
class ProgressStrip : public QFrame {
    Q_OBJECT
public:
    explicit ProgressStrip(const QString& caption, QWidget* parent = nullptr);
    void show_view(const ProgressView& view);
    QLabel* status_label() const { return status_; }
    QProgressBar* bar() const { return bar_; }

private:
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace tallowmere::ui
