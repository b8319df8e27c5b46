#pragma once
// Keeps a top-level window whole on the screen: its frame (title bar, borders) included, inside an
// area (a screen's available part, without the task bar).
#include <QRect>

class QWidget;

namespace tallowmere::ui {

// Lower and narrower when the frame is larger than `area` (the client never below
// `least_client_height`, nor above what the area leaves), then moved in where it stands out.
void keep_frame_inside(QWidget& window, const QRect& area, int least_client_height = 0);

}  // namespace tallowmere::ui
