/*
 * Takes the shortest round-trip digits from std::to_chars and places the decimal point or exponent
 * itself, so the notation depends only on the size of the number.
 */
#include "common/py_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tallowmere {

QString format_float(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Zero compares equal to negative zero, so only the sign bit tells them apart.
    if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form: d.ddde[+-]XX
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exponent = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);

    std::string out;
    if (exponent >= -5 + 1 && exponent < 16) {  // plain notation for 1e-4 <= |x| < 1e16
        // 0.00035 has digits 35 and exponent -4, so point is -3 and three zeros go in front. 1200
        // has digits 12 and point 4, which gives 12, two zeros and .0. 12.5 has point 2 and is
        // split after 12.
        const int point = exponent + 1;           // digits before the decimal point
        if (point <= 0) {
            out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
            out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
        }
    } else {
        // 1.5e-7 becomes 1.5e-07, with at least two exponent digits; a single digit gets no point,
        // as in 1e+16.
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    }
    return QString::fromStdString(sign + out);
}

}  // namespace tallowmere
