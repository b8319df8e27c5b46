/*
 * Turns cell values into display text and converts cell references between letters and numbers.
 * Columns and rows count from 1, and column_index keeps 0 for input it rejects. cell_text doesn't
 * call serial_date_text: for a date cell it prints the text already stored in the cell.
 */
#include "skiffhand/workbook/cell.h"

#include "common/py_format.h"

#include <QDate>

#include <cctype>
#include <cmath>

namespace skiffhand::workbook {

namespace {
// Doubles hold every whole number exactly up to 2^53.
constexpr double MAX_EXACT_WHOLE = 9007199254740992.0;
}  // namespace

// Yields a value only for a finite whole number within the exact range, which also keeps the cast
// inside long long.
std::optional<long long> Cell::whole_number() const {
    if (kind != Kind::Number || !std::isfinite(number) || std::floor(number) != number ||
        std::fabs(number) > MAX_EXACT_WHOLE)
        return std::nullopt;
    return static_cast<long long>(number);
}

QString serial_date_text(double serial, bool date1904) {
    // Rounding to seconds before splitting lets the carry reach the day: 1.999999 becomes 172800
    // seconds, so day 2 at 00:00:00.
    long long seconds = std::llround(serial * 86400.0);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so a negative serial needs a borrow: -0.25 gives -21600
    // seconds, then day -1 at 18:00:00.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                             .arg((rest / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(rest % 60, 2, 10, QLatin1Char('0'));
    if (!date1904 && days == 0) return time;  // a time of day without a date
    QDate date;
    // In the 1900 branch serials 59 and 60 both give 1900-02-28, and 61 gives 1900-03-01.
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days);
    } else {
        // The 1900 system counts a 29 February 1900 that never was (serial 60): serials before
        // it start one day later.
        date = days < 60 ? QDate(1899, 12, 31).addDays(days) : QDate(1899, 12, 30).addDays(days);
    }
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time;
}

QString cell_text(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Empty:
            return QString();
        case Cell::Kind::Text:
        case Cell::Kind::Error:
            return cell.text;
        case Cell::Kind::Boolean:
            return cell.number != 0 ? QStringLiteral("True") : QStringLiteral("False");
        case Cell::Kind::Number:
            break;
    }
    if (cell.is_date) return cell.text;
    // Whole values print without a decimal part, so 3.0 becomes "3".
    if (const auto whole = cell.whole_number()) return QString::number(*whole);
    return tallowmere::format_float(cell.number);
}

// Base 26 with digits 1 to 26 and no zero: "AB" is 1 * 26 + 2 = 28. Case and outer spaces don't
// matter.
int column_index(const QString& letters) {
    const QString t = letters.trimmed();
    if (t.isEmpty() || t.size() > 3) return 0;
    int index = 0;
    for (const QChar ch : t) {
        const char c = static_cast<char>(std::toupper(ch.toLatin1()));
        if (ch.unicode() > 0x7f || c < 'A' || c > 'Z') return 0;
        index = index * 26 + (c - 'A' + 1);
    }
    return index;
}

QString column_letters(int index) {
    QString out;
    while (index > 0) {
        // Subtracting 1 makes up for the missing zero digit: 28 gives B, then 1 gives A, hence
        // "AB". Zero or a negative index gives an empty string.
        const int rem = (index - 1) % 26;
        out.prepend(QChar('A' + rem));
        index = (index - 1) / 26;
    }
    return out;
}

// Accepts "$B$12" as column 2, row 12. The outputs are written only on success.
bool parse_cell_ref(const char* ref, int& column, int& row) {
    if (!ref) return false;
    const char* p = ref;
    if (*p == '$') ++p;
    int col = 0;
    int letters = 0;
    while (std::isalpha(static_cast<unsigned char>(*p))) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(*p)) - 'A' + 1);
        ++p;
        if (++letters > 3) return false;
    }
    if (letters == 0) return false;
    if (*p == '$') ++p;
    long r = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        r = r * 10 + (*p - '0');
        ++p;
        // The caps on letters and digits keep both sums far from overflow.
        if (++digits > 7) return false;
    }
    // Trailing characters are refused, so a range such as "A1:B2" fails.
    if (digits == 0 || *p != '\0' || r < 1) return false;
    column = col;
    row = static_cast<int>(r);
    return true;
}

}  // namespace skiffhand::workbook
