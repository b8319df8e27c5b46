#pragma once
// After the open-WeChat robot has ended WeChat and started Narrator (its exit code 3): a
// five-minute countdown in a box without buttons (the user keeps Narrator on), then WeChat is
// started and polled every WECHAT_UI_POLL_MS until its main window can be found. The lookups
// (install path, start, window) run off the UI thread; a poll tick while one is still out is
// skipped.
#include "ui/wechat_desk.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace tallowmere {
class Clock;
}

namespace tallowmere::ui {

class ConsoleTimer;

class NarratorWait : public QObject {
    Q_OBJECT
public:
    static constexpr int NARRATOR_WAIT_SECONDS = 300;
    static constexpr int COUNTDOWN_TICK_MS = 1000;
    static constexpr int WECHAT_UI_POLL_MS = 3000;
    using LogFn = std::function<void(const QString&)>;

    NarratorWait(QWidget* window, std::shared_ptr<WeChatDesk> desk, std::shared_ptr<Clock> clock, LogFn log,
                 QObject* parent = nullptr);
    ~NarratorWait() override;

    // The open-WeChat robot's end: only code 3 starts the countdown.
    void on_open_window_done(int code);
    void start_narrator_countdown(int seconds);
    void tick_narrator_countdown();
    QString build_narrator_countdown_text() const;
    void close_narrator_countdown_box();
    void launch_wechat_and_poll_ui();
    void poll_wechat_main_ui_ready();
    // Stops and discards both timers and closes the box (the window is closing).
    void discard();

    ConsoleTimer* countdown_timer() const { return countdown_timer_; }
    ConsoleTimer* poll_timer() const { return poll_timer_; }
    QMessageBox* countdown_box() const { return countdown_box_; }
    int remaining() const { return remaining_; }
    bool launching() const { return launching_; }

signals:
    // The main window was found; the user may press "启动服务" again.
    void wechat_ui_ready();

private:
    void discard_countdown_timer();
    void discard_poll_timer();

    QPointer<QWidget> window_;
    std::shared_ptr<WeChatDesk> desk_;
    std::shared_ptr<Clock> clock_;
    LogFn log_;
    QPointer<QMessageBox> countdown_box_;
    ConsoleTimer* countdown_timer_ = nullptr;
    ConsoleTimer* poll_timer_ = nullptr;
    int remaining_ = 0;
    bool launching_ = false;
    bool poll_in_flight_ = false;
};

}  // namespace tallowmere::ui
