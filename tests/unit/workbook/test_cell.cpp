/*
 * Checks the cell helpers on values built in place, so no workbook file is opened. Tables of input
 * and expected output drive the text and column checks, and the failing input is streamed into the
 * message. Dates are checked from serial day numbers and references from strings. The tests share
 * no state and can run in any order.
 */
#include "skiffhand/workbook/cell.h"

#include <gtest/gtest.h>

namespace skiffhand::workbook {
namespace {

TEST(Cell, TextOfEachKind) {
    struct Case {
        Cell cell;
        const char* text;
    };
    Cell boolean;
    boolean.kind = Cell::Kind::Boolean;
    boolean.number = 1;
    const Case cases[] = {
        {Cell::empty(), ""},
        {Cell::of_text(QStringLiteral(" 138 ")), " 138 "},
        {Cell::of_number(13800138000.0), "13800138000"},
        {Cell::of_number(1.3800138e10), "13800138000"},
        {Cell::of_number(-5), "-5"},
        {Cell::of_number(1.5), "1.5"},
        {Cell::of_number(1e20), "1e+20"},  // beyond what a double holds exactly: not whole digits
        {boolean, "True"},
    };
    for (const Case& c : cases) EXPECT_EQ(cell_text(c.cell), QString::fromUtf8(c.text)) << c.text;
}

TEST(Cell, SerialDates) {
    // The fraction 0.378472222 of 86400 seconds is about 32699.99998, so seconds have to be
    // rounded: cutting them off would give 09:04:59.
    EXPECT_EQ(serial_date_text(45322.378472222, false), QStringLiteral("2024-01-31 09:05:00"));
    EXPECT_EQ(serial_date_text(1, false), QStringLiteral("1900-01-01 00:00:00"));
    // Serials 59 and 61 lie on either side of 60, which the 1900 date system gives to a 29
    // February that never existed.
    EXPECT_EQ(serial_date_text(59, false), QStringLiteral("1900-02-28 00:00:00"));
    EXPECT_EQ(serial_date_text(61, false), QStringLiteral("1900-03-01 00:00:00"));
    EXPECT_EQ(serial_date_text(0.5, false), QStringLiteral("12:00:00"));
    // With true the count starts in 1904, so the same moment has a serial 1462 days lower (45322 -
    // 43860).
    EXPECT_EQ(serial_date_text(43860.378472222, true), QStringLiteral("2024-01-31 09:05:00"));
}

TEST(Cell, ColumnsAndReferences) {
    const std::pair<const char*, int> columns[] = {{"A", 1},  {" a ", 1}, {"Z", 26}, {"AA", 27},
                                                   {"ab", 28}, {"XFD", 16384}, {"", 0}, {"A1", 0},
                                                   {"ABCD", 0}, {"手", 0}};
    for (const auto& [letters, index] : columns)
        EXPECT_EQ(column_index(QString::fromUtf8(letters)), index) << letters;
    // 702 and 703 are ZZ and AAA, where the letters grow from two to three.
    for (int i : {1, 26, 27, 28, 702, 703, 16384}) EXPECT_EQ(column_index(column_letters(i)), i);

    int col = 0, row = 0;
    EXPECT_TRUE(parse_cell_ref("C12", col, row));
    EXPECT_EQ(col, 3);
    EXPECT_EQ(row, 12);
    EXPECT_TRUE(parse_cell_ref("$AB$3", col, row));
    EXPECT_EQ(col, 28);
    for (const char* bad : {"", "12", "C", "C0", "C1x", "ABCD1"}) EXPECT_FALSE(parse_cell_ref(bad, col, row)) << bad;
}

}  // namespace
}  // namespace skiffhand::workbook
