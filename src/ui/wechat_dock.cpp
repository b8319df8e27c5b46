#include "ui/wechat_dock.h"

#include "ui/console_timer.h"

#include <QMargins>
#include <QMessageBox>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <exception>

namespace tallowmere::ui {

namespace {

bool dock_left() { return std::strcmp(WeChatDock::DOCK_SIDE, "left") == 0; }

// QRect's right()/bottom() are inside it; the Win32 edges are the first pixel beyond.
int right_edge(const QRect& r) { return r.x() + r.width(); }
int bottom_edge(const QRect& r) { return r.y() + r.height(); }

// The room beside WeChat inside the work area, a gap away from it.
struct Room {
    int left;
    int right;
};
Room room_beside(const QRect& area, const QRect& wechat, int gap) {
    return {std::max(wechat.x() - area.x() - gap, 0), std::max(right_edge(area) - right_edge(wechat) - gap, 0)};
}

// The side the console stands on: DOCK_SIDE while the console fits there at its least width (or
// that side has the more room), else the other side, so that it is not put over WeChat.
bool on_left(const Room& room) {
    const int wanted = dock_left() ? room.left : room.right;
    const int other = dock_left() ? room.right : room.left;
    const bool wanted_side = wanted >= WeChatDock::MIN_DOCK_WIDTH || wanted >= other;
    return wanted_side == dock_left();
}

// How far the window's frame reaches beyond its client area on each side (0 before the window
// manager has framed it).
QMargins frame_margins(const QWidget& w) {
    const QRect frame = w.frameGeometry(), client = w.geometry();
    return {std::max(client.x() - frame.x(), 0), std::max(client.y() - frame.y(), 0),
            std::max(right_edge(frame) - right_edge(client), 0), std::max(bottom_edge(frame) - bottom_edge(client), 0)};
}

}  // namespace

WeChatDock::WeChatDock(QWidget* window, std::shared_ptr<WeChatDesk> desk, std::shared_ptr<Clock> clock,
                       LogFn log, QObject* parent)
    : QObject(parent), window_(window), desk_(std::move(desk)), clock_(std::move(clock)), log_(std::move(log)) {}

std::optional<WindowHandle> WeChatDock::find_wechat_window_handle() {
    // The two lookups have separate try blocks, so a throwing first one is logged and the class
    // lookup still runs. A failure of the second simply counts as not found.
    try {
        const WeChatWindowLookup found = desk_->find_window();
        if (found.handle != 0) return found.handle;
    } catch (const std::exception& e) {
        log_(QStringLiteral("停靠识别回退: WxWindowManage 获取窗口句柄失败: %1").arg(QString::fromUtf8(e.what())));
    }
    try {
        const WindowHandle legacy = desk_->find_window_by_class(QString::fromLatin1(WeChatDesk::LEGACY_MAIN_CLASS));
        if (legacy != 0) return legacy;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void WeChatDock::start_wechat_dock() {
    if (running()) {
        QMessageBox::information(window_, QStringLiteral("提示"), QStringLiteral("微信窗口停靠已在运行。"));
        return;
    }
    const std::optional<WindowHandle> found = find_wechat_window_handle();
    if (!found) {
        QMessageBox::warning(window_, QStringLiteral("未找到微信"), QStringLiteral("请先打开并登录微信，再启动停靠。"));
        return;
    }
    hwnd_ = *found;
    shrink_window_to_fit_dock_space(hwnd_, DOCK_GAP);
    minimized_by_wechat_ = false;
    timer_ = new ConsoleTimer(clock_, DOCK_INTERVAL_MS, this);
    connect(timer_, &ConsoleTimer::timeout, this, &WeChatDock::sync_wechat_dock);
    timer_->start();
    log_(QStringLiteral("微信窗口停靠已启动"));
    // Places the console now instead of one interval later. The timer must exist by then, because
    // this call may already stop the docking and discard it.
    sync_wechat_dock();
}

void WeChatDock::discard_timer() {
    if (timer_) {
        timer_->stop();
        // Deletion is deferred because a tick can end the docking: the timer is then still
        // emitting `timeout` and must outlive that call.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    hwnd_ = 0;
    minimized_by_wechat_ = false;
}

void WeChatDock::stop_wechat_dock() {
    discard_timer();
    log_(QStringLiteral("微信窗口停靠已停止"));
}

void WeChatDock::shrink_window_to_fit_dock_space(WindowHandle hwnd, int gap) {
    if (!window_) return;
    QRect area, wechat;
    try {
        area = desk_->monitor_work_area(hwnd);
        const std::optional<QRect> rect = desk_->window_rect(hwnd);
        if (!rect) return;
        wechat = *rect;
    } catch (const std::exception&) {
        return;
    }
    const Room room = room_beside(area, wechat, gap);
    const int fitting = on_left(room) ? room.left : room.right;
    if (fitting == 0) return;
    // The whole window, borders included, is what must fit beside WeChat.
    const QMargins frame = frame_margins(*window_);
    const int sides = frame.left() + frame.right();
    if (window_->width() + sides <= fitting) return;
    const int width = std::max(MIN_DOCK_WIDTH, fitting);
    window_->resize(width - sides, window_->height());
    log_(QStringLiteral("停靠前已自动调整窗口宽度为 %1px").arg(width));
}

void WeChatDock::sync_wechat_dock() {
    if (!window_) return;
    if (hwnd_ == 0) {
        const std::optional<WindowHandle> found = find_wechat_window_handle();
        if (!found) {
            log_(QStringLiteral("微信窗口不存在，已停止停靠"));
            stop_wechat_dock();
            return;
        }
        hwnd_ = *found;
    }
    QRect wechat, area;
    try {
        if (!desk_->is_window(hwnd_)) {
            stop_wechat_dock();
            return;
        }
        const std::optional<QRect> rect = desk_->window_rect(hwnd_);
        if (!rect) return;
        wechat = *rect;
        if (std::max(wechat.width(), 0) == 0 || std::max(wechat.height(), 0) == 0) return;
        if (desk_->is_iconic(hwnd_)) {
            if (!window_->isMinimized()) {
                minimized_by_wechat_ = true;
                window_->showMinimized();
            }
            return;
        }
        if (minimized_by_wechat_ && window_->isMinimized()) {
            window_->showNormal();
            minimized_by_wechat_ = false;
        }
        area = desk_->monitor_work_area(hwnd_);
    } catch (const std::exception&) {
        return;
    }
    if (window_->isMaximized() || window_->isFullScreen()) return;

    // Placed as a whole window: WeChat's rectangle is its outer one, and the console's frame (its
    // title bar above the client area) must stay inside the work area too.
    const QMargins frame = frame_margins(*window_);
    const int width = window_->width() + frame.left() + frame.right();
    int height = DOCK_FOLLOW_HEIGHT ? wechat.height() : window_->height() + frame.top() + frame.bottom();
    int x = on_left(room_beside(area, wechat, DOCK_GAP)) ? wechat.x() - width - DOCK_GAP
                                                         : right_edge(wechat) + DOCK_GAP;
    int y = wechat.y();
    if (screen_bound_) {
        // Where the console's display is smaller than WeChat's work area, it bounds the console too.
        if (const std::optional<QRect> shown = screen_bound_(QRect(x, y, width, height)))
            if (area.intersects(*shown)) area = area.intersected(*shown);
    }
    // Never taller than the work area, so that the console's foot (its buttons) stays on the screen.
    height = std::min(height, area.height());
    if (x + width > right_edge(area)) x = right_edge(area) - width;
    if (x < area.x()) x = area.x();
    if (y + height > bottom_edge(area)) y = bottom_edge(area) - height;
    if (y < area.y()) y = area.y();
    const QRect target = QRect(x, y, width, height).marginsRemoved(frame);
    if (target.width() <= 0 || target.height() <= 0) return;
    if (window_->geometry() != target) window_->setGeometry(target);
}

}  // namespace tallowmere::ui
