#pragma once
// Number rendering of the robots' log lines and files: the shortest text that reads back as the
// same double, always with a fraction or an exponent (2.0 -> "2.0", 0.35 -> "0.35", 1e16 -> "1e+16").
#include <QString>

namespace tallowmere {

QString format_float(double value);

}  // namespace tallowmere
