#include "ui/frame_fit.h"

#include <QWidget>

#include <algorithm>

namespace tallowmere::ui {

void keep_frame_inside(QWidget& window, const QRect& area, int least_client_height) {
    if (area.isEmpty()) return;
    const QRect frame = window.frameGeometry(), client = window.geometry();
    const int extra_w = frame.width() - client.width(), extra_h = frame.height() - client.height();
    const int w = std::min(frame.width(), area.width());
    const int h = std::min(std::max(frame.height(), least_client_height + extra_h), area.height());
    if (w != frame.width() || h != frame.height())
        window.resize(std::max(w - extra_w, 1), std::max(h - extra_h, 1));
    // The size the window took (its least size may refuse a smaller one).
    const QRect now = window.frameGeometry();
    const int x = std::clamp(now.x(), area.x(), area.x() + std::max(area.width() - now.width(), 0));
    const int y = std::clamp(now.y(), area.y(), area.y() + std::max(area.height() - now.height(), 0));
    if (x != now.x() || y != now.y()) window.move(x, y);  // move() places the frame's corner
}

}  // namespace tallowmere::ui
