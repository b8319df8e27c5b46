/*
 * Reduces a phone text to ASCII digits and strips one country prefix.
 */
#include "skiffhand/add_friend_by_phone/phone.h"

#include <QVector>

namespace skiffhand::add_friend {

QString normalize_phone(const QString& raw) {
    QString digits;
    const QString text = raw.trimmed();
    // Digits outside the BMP are surrogate pairs, so the loop needs whole code points.
    const QVector<uint> code_points = text.toUcs4();
    for (const uint cp : code_points) {
        if (QChar::category(cp) != QChar::Number_DecimalDigit) continue;
        digits.append(QChar('0' + QChar::digitValue(cp)));
    }
    // 13 digits starting with 86 become 11; 11 such digits stay whole.
    if (digits.startsWith(QLatin1String("0086"))) {
        digits.remove(0, 4);
    } else if (digits.startsWith(QLatin1String("86")) && digits.size() > 11) {
        digits.remove(0, 2);
    }
    if (digits.size() < 6) throw PhoneFormatError();
    return digits;
}

}  // namespace skiffhand::add_friend
