#pragma once
// Docks the console beside WeChat's window while auto-reply runs: every DOCK_INTERVAL_MS the
// console takes WeChat's height (at most the work area's) and stands DOCK_GAP pixels to its left,
// or to its right when the left has not room for the console's least width and the right has
// more (inside the work area), is minimised with WeChat and restored with it. The console's whole
// window counts, its frame (title bar, borders) included: the frame stays inside the work area. The tick reuses the handle found at the start:
// no window enumeration while following.
#include "ui/wechat_desk.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tallowmere {
class Clock;
}

namespace tallowmere::ui {

class ConsoleTimer;

class WeChatDock : public QObject {
    Q_OBJECT
public:
    static constexpr int DOCK_INTERVAL_MS = 120;
    static constexpr const char* DOCK_SIDE = "left";
    static constexpr int DOCK_GAP = 8;
    static constexpr bool DOCK_FOLLOW_HEIGHT = true;
    static constexpr int MIN_DOCK_WIDTH = 155;
    using LogFn = std::function<void(const QString&)>;
    // The available area of the display the console itself is shown on, around a wanted frame
    // rectangle; nullopt when there is nothing to add to WeChat's work area. It matters only where
    // WeChat's windows are not on the console's display (the simulator beside a virtual X screen).
    using ScreenBound = std::function<std::optional<QRect>(const QRect& frame)>;

    WeChatDock(QWidget* window, std::shared_ptr<WeChatDesk> desk, std::shared_ptr<Clock> clock, LogFn log,
               QObject* parent = nullptr);

    // Whether the dock timer exists.
    bool running() const { return timer_ != nullptr; }
    ConsoleTimer* timer() const { return timer_; }
    WindowHandle handle() const { return hwnd_; }
    bool minimized_by_wechat() const { return minimized_by_wechat_; }

    void set_screen_bound(ScreenBound bound) { screen_bound_ = std::move(bound); }

    void start_wechat_dock();
    // Logs "微信窗口停靠已停止" on every call, also when nothing was docked.
    void stop_wechat_dock();
    // Stops the timer without a log line (the window is closing).
    void discard_timer();
    void sync_wechat_dock();

    // WeChat's window (possibly its login window), else 3.x's main window by class; nullopt.
    std::optional<WindowHandle> find_wechat_window_handle();
    void shrink_window_to_fit_dock_space(WindowHandle hwnd, int gap);

private:
    QPointer<QWidget> window_;
    std::shared_ptr<WeChatDesk> desk_;
    std::shared_ptr<Clock> clock_;
    LogFn log_;
    ScreenBound screen_bound_;
    ConsoleTimer* timer_ = nullptr;
    WindowHandle hwnd_ = 0;
    bool minimized_by_wechat_ = false;
};

}  // namespace tallowmere::ui
