/*
 * Carries exit code 3 through a chain of stages on the UI thread: countdown, launch, polling, then
 * wechat_ui_ready. One ConsoleTimer drives the countdown and another the polling; a null timer
 * pointer means that stage is not running, and the tick handlers check it first. Calls on desk_ go
 * through run_off_ui_thread: the worker half captures only the shared desk, and the result half,
 * back on this object's thread, touches the members. launching_ and poll_in_flight_ each admit one
 * such call at a time.
 */
#include "ui/narrator_wait.h"

#include "ui/console_timer.h"
#include "ui/off_thread.h"

#include <QMessageBox>
#include <QWidget>

#include <algorithm>
#include <exception>

namespace tallowmere::ui {

namespace {

// What the launch found: the path's lookup failed or gave nothing, or the start failed.
struct LaunchOutcome {
    // Set only after start_program returns, so an exception leaves it false with the text in
    // error.
    bool started = false;
    bool no_path = false;
    QString error;
};

}  // namespace

NarratorWait::NarratorWait(QWidget* window, std::shared_ptr<WeChatDesk> desk, std::shared_ptr<Clock> clock,
                           LogFn log, QObject* parent)
    : QObject(parent), window_(window), desk_(std::move(desk)), clock_(std::move(clock)), log_(std::move(log)) {}

NarratorWait::~NarratorWait() { discard(); }

void NarratorWait::on_open_window_done(int code) {
    if (code != 3) return;
    log_(QStringLiteral("检测到UI主界面无法识别，已进入讲述人等待流程"));
    start_narrator_countdown(NARRATOR_WAIT_SECONDS);
}

void NarratorWait::start_narrator_countdown(int seconds) {
    if (countdown_timer_) return;
    // Zero or a negative value still gives one tick: 0 becomes 1, and the first tick brings it to
    // 0 and launches.
    remaining_ = std::max(seconds, 1);
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("讲述人模式等待"),
                                build_narrator_countdown_text(), QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("narratorCountdownBox"));
    box->setModal(false);
    box->show();
    countdown_box_ = box;
    countdown_timer_ = new ConsoleTimer(clock_, COUNTDOWN_TICK_MS, this);
    connect(countdown_timer_, &ConsoleTimer::timeout, this, &NarratorWait::tick_narrator_countdown);
    countdown_timer_->start();
}

QString NarratorWait::build_narrator_countdown_text() const {
    // Shown as minutes and seconds with zero padding: 300 gives 05:00 and 65 gives 01:05.
    const int left = std::max(remaining_, 0);
    return QStringLiteral("请保持讲述人模式开启。\n倒计时结束后将自动启动微信并轮询识别UI主界面。\n剩余时间：%1:%2")
        .arg(left / 60, 2, 10, QLatin1Char('0'))
        .arg(left % 60, 2, 10, QLatin1Char('0'));
}

void NarratorWait::tick_narrator_countdown() {
    if (!countdown_timer_) return;
    --remaining_;
    if (countdown_box_) countdown_box_->setText(build_narrator_countdown_text());
    if (remaining_ > 0) return;
    // The timer goes before the launch, so no later tick can count below zero and launch again.
    discard_countdown_timer();
    close_narrator_countdown_box();
    launch_wechat_and_poll_ui();
}

void NarratorWait::close_narrator_countdown_box() {
    // The member is cleared before the box is closed, so a nested call finds nothing to close. It
    // is already null if the box was destroyed with window_.
    QMessageBox* box = countdown_box_;
    countdown_box_.clear();
    if (!box) return;
    box->hide();
    box->done(0);
    box->close();
    box->deleteLater();
}

void NarratorWait::launch_wechat_and_poll_ui() {
    if (launching_) return;
    launching_ = true;
    const std::shared_ptr<WeChatDesk> desk = desk_;
    run_off_ui_thread<LaunchOutcome>(
        this,
        [desk]() {
            LaunchOutcome out;
            try {
                const QString path = desk->where_weixin();
                if (path.isEmpty()) {
                    out.no_path = true;
                    return out;
                }
                desk->start_program(path);
                out.started = true;
            } catch (const std::exception& e) {
                out.error = QString::fromUtf8(e.what());
            }
            return out;
        },
        [this](LaunchOutcome out) {
            // Cleared before the message boxes below, which run an event loop until dismissed; a
            // new launch is accepted meanwhile.
            launching_ = false;
            if (out.no_path) {
                QMessageBox::warning(window_, QStringLiteral("启动失败"), QStringLiteral("未找到微信安装路径，请确认已安装微信。"));
                return;
            }
            if (!out.started) {
                QMessageBox::warning(window_, QStringLiteral("启动失败"), QStringLiteral("启动微信失败：%1").arg(out.error));
                return;
            }
            discard_poll_timer();
            poll_timer_ = new ConsoleTimer(clock_, WECHAT_UI_POLL_MS, this);
            connect(poll_timer_, &ConsoleTimer::timeout, this, &NarratorWait::poll_wechat_main_ui_ready);
            poll_timer_->start();
        });
}

void NarratorWait::poll_wechat_main_ui_ready() {
    if (!poll_timer_ || poll_in_flight_) return;
    poll_in_flight_ = true;
    const std::shared_ptr<WeChatDesk> desk = desk_;
    run_off_ui_thread<bool>(
        this,
        [desk]() {
            try {
                const WeChatWindowLookup found = desk->find_window();
                return found.handle != 0 && !found.login_window;
            } catch (const std::exception&) {
                return false;  // the next tick tries again
            }
        },
        [this](bool ready) {
            poll_in_flight_ = false;
            // A null timer here means polling was discarded during the lookup, so the late answer
            // is dropped.
            if (!ready || !poll_timer_) return;
            // Polling ends before the signal and the modal box, whose event loop would otherwise
            // let further ticks run.
            discard_poll_timer();
            emit wechat_ui_ready();
            QMessageBox::information(window_, QStringLiteral("识别成功"), QStringLiteral("已识别到微信UI主界面，可以继续操作。"));
        });
}

void NarratorWait::discard_countdown_timer() {
    if (!countdown_timer_) return;
    countdown_timer_->stop();
    // Deletion is deferred because tick_narrator_countdown gets here from this timer's own timeout
    // signal, while the sender is still in use.
    countdown_timer_->deleteLater();
    countdown_timer_ = nullptr;
}

void NarratorWait::discard_poll_timer() {
    if (!poll_timer_) return;
    poll_timer_->stop();
    poll_timer_->deleteLater();
    poll_timer_ = nullptr;
}

void NarratorWait::discard() {
    discard_countdown_timer();
    discard_poll_timer();
    close_narrator_countdown_box();
}

}  // namespace tallowmere::ui
