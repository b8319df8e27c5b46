#pragma once
// One cell value as a workbook stores it, its text, and cell references ("B7", column letters).
#include <QString>

#include <optional>

namespace skiffhand::workbook {

struct Cell {
    enum class Kind { Empty, Text, Number, Boolean, Error };
    Kind kind = Kind::Empty;
    QString text;        // Text, Error (the error code such as "#N/A"); a date's own text
    double number = 0;   // Number; Boolean as 0/1
    bool is_date = false;  // a number shown as a date or time, or a cell stored as a date text

    static Cell empty() { return {}; }
    static Cell of_text(const QString& text) { return {Kind::Text, text, 0, false}; }
    static Cell of_number(double value) { return {Kind::Number, QString(), value, false}; }

    bool is_empty() const { return kind == Kind::Empty; }
    // Whole number that a double holds exactly (phone numbers stored as numbers).
    std::optional<long long> whole_number() const;
};

// The cell's value as text: text as it is; a whole number as its decimal digits (13800138000,
// whether stored as 13800138000, 13800138000.0 or 1.3800138E10); another number in its shortest
// form (1.5); a date as "YYYY-MM-DD HH:MM:SS" (a time alone as "HH:MM:SS"); True/False; the error
// code. Empty gives "".
QString cell_text(const Cell& cell);

// The date text of a spreadsheet date serial (days since 1899-12-30, or since 1904-01-01 for
// workbooks in the 1904 system), rounded to the second.
QString serial_date_text(double serial, bool date1904);

// Column letters to a 1-based index ("A" -> 1, "ab" -> 28); 0 when not letters or too long.
int column_index(const QString& letters);
// 1-based index to letters (1 -> "A", 28 -> "AB").
QString column_letters(int index);

// "C12" -> column 3, row 12. False for anything else ("$"-signs are accepted and ignored).
bool parse_cell_ref(const char* ref, int& column, int& row);

}  // namespace skiffhand::workbook
