#pragma once
// The console window's style sheet.
#include <QString>

namespace tallowmere::ui {

QString console_style_sheet();

}  // namespace tallowmere::ui
