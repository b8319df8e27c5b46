// Reading workbooks written by openpyxl, by LibreOffice and by hand in the forms other writers use.
#include "skiffhand/workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace skiffhand::workbook {
namespace {

using workbook_test::fixture;

// One workbook and the text expected in column 1 of its first sheet; rows left out of the list are
// not checked.
struct ColumnCase {
    const char* file;
    std::vector<std::pair<int, const char*>> column_a;  // row -> text of A
};

// Each ColumnCase becomes a separate test, so a failure in one workbook does not hide the others.
class ReadFixture : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ReadFixture, FirstSheetColumnAAsText) {
    const ColumnCase& c = GetParam();
    const Workbook wb = Workbook::load(fixture(QString::fromUtf8(c.file)));
    // This has to stop the test when it fails, because the lines below index sheets 0 to 2.
    ASSERT_EQ(wb.sheets().size(), 3u);
    EXPECT_EQ(wb.sheets()[0].name, QStringLiteral("客户 名单"));
    EXPECT_EQ(wb.sheets()[1].name, QStringLiteral("Sheet 2"));
    EXPECT_EQ(wb.sheets()[2].name, QStringLiteral("添加结果"));
    const SheetData data = wb.read_sheet(wb.sheets()[0]);
    for (const auto& [row, text] : c.column_a)
        EXPECT_EQ(cell_text(data.at(row, 1)), QString::fromUtf8(text)) << c.file << " row " << row;
}

// Rows expected as "" are compared too, so an empty cell has to read as empty text and not raise
// an error. Row 6 keeps its two blanks, which shows that cell_text does not trim.
const std::vector<std::pair<int, const char*>> OPENPYXL_A = {
    {1, "客户手机号"},          {2, "13800138000"}, {3, "+86 139-0013-9000"},
    {4, ""},                    {5, "13700137000"}, {6, "  "},
    {7, "2024-01-31 09:05:00"}, {8, ""},  // a formula nobody calculated has no value
    {9, "True"},                {10, "12345"},      {11, "008613600136000"}, {12, ""}};

std::vector<std::pair<int, const char*>> libreoffice_a() {
    // A copy, so the table shared with the openpyxl case stays as it is. Index 7 is the pair for
    // row 8, because the vector counts from 0 and the sheet from 1.
    auto rows = OPENPYXL_A;
    rows[7].second = "13800138001";  // LibreOffice calculated =A2+1 and stored the value
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReadFixture,
    ::testing::Values(
        ColumnCase{"openpyxl_phones.xlsx", OPENPYXL_A},
        ColumnCase{"libreoffice_phones.xlsx", libreoffice_a()},
        ColumnCase{"hand_forms.xlsx",
                   {{1, "手机号"},
                    {2, "13800138000"},   // 1.3800138E10
                    {3, "13900139000"},   // 13900139000.0
                    {4, "150 0015 0000"}, // rich text runs, the phonetic guide left out
                    {5, "13700137000"},   // cached result of a text formula, row without r
                    {6, ""},
                    {7, "2024-01-31 09:05:00"},  // a date stored as text
                    {8, "13600136 000"},         // inline string in runs
                    {9, "#N/A"}}}));

TEST(WorkbookRead, CellsWithoutReferencesFollowTheirNeighbours) {
    const Workbook wb = Workbook::load(fixture(QStringLiteral("hand_forms.xlsx")));
    const SheetData data = wb.read_sheet(wb.sheets()[0]);
    // Row 5 carries no number of its own in the file, so its place comes from the row before it.
    EXPECT_EQ(cell_text(data.at(5, 2)), QStringLiteral("7"));
    // The last row is still 9; a row placed wrongly would shift the ones behind it or this total.
    EXPECT_EQ(data.max_row(), 9);
}

TEST(WorkbookRead, MergedHeaderIsSeenAtItsFirstCellOnly) {
    for (const char* file : {"openpyxl_phones.xlsx", "libreoffice_phones.xlsx"}) {
        const Workbook wb = Workbook::load(fixture(QString::fromUtf8(file)));
        const SheetData data = wb.read_sheet(wb.sheets()[0]);
        EXPECT_EQ(cell_text(data.at(1, 1)), QStringLiteral("客户手机号")) << file;
        // The cell covered by the merge is empty and does not repeat the header, while the next
        // line shows that column 3 keeps its own position.
        EXPECT_TRUE(data.at(1, 2).is_empty()) << file;
        EXPECT_EQ(cell_text(data.at(1, 3)), QStringLiteral("备注")) << file;
    }
}

TEST(WorkbookRead, OtherSheetsAndNumbersStoredAsNumbers) {
    for (const char* file : {"openpyxl_phones.xlsx", "libreoffice_phones.xlsx"}) {
        const Workbook wb = Workbook::load(fixture(QString::fromUtf8(file)));
        const SheetInfo* other = wb.find_sheet(QStringLiteral("sheet 2"));  // names match without case
        ASSERT_NE(other, nullptr) << file;
        EXPECT_EQ(other->name, QStringLiteral("Sheet 2"));
        const SheetData data = wb.read_sheet(*other);
        EXPECT_EQ(cell_text(data.at(3, 3)), QStringLiteral("15000150000"));
        EXPECT_EQ(data.at(4, 3).kind, Cell::Kind::Number);
        // 15100151000 is above the 32-bit limit of 4294967295, so the value must be held in a
        // wider integer.
        EXPECT_EQ(data.at(4, 3).whole_number(), 15100151000LL);

        const SheetData results = wb.read_sheet(*wb.find_sheet(QStringLiteral("添加结果")));
        EXPECT_EQ(results.max_row(), 6);
        // The trailing blank is part of the stored text and has to survive reading.
        EXPECT_EQ(cell_text(results.at(3, 4)), QStringLiteral("成功 "));
        EXPECT_EQ(results.at(4, 2).kind, Cell::Kind::Text);  // "5" as text
        // whole_number() yields a result that tests false when the number has a fraction, so
        // callers must test it before using the value.
        EXPECT_FALSE(results.at(5, 2).whole_number());       // 7.5
    }
    // An unknown name gives a null pointer, not an exception, so callers have to check before they
    // dereference.
    EXPECT_EQ(Workbook::load(fixture(QStringLiteral("openpyxl_phones.xlsx")))
                  .find_sheet(QStringLiteral("没有这个表")),
              nullptr);
}

TEST(WorkbookRead, BrokenOrMissingFilesAreErrorsWithTheirReason) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("无.xlsx"));
    // EXPECT_THROW would check only the type; catching by hand lets the message be checked as
    // well. FAIL() reports the case where load returns normally.
    try {
        Workbook::load(missing);
        FAIL() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("Excel 不存在"), std::string::npos) << e.what();
    }
    // The extension is right but the content is plain text, so the refusal has to come from the
    // bytes and not from the name.
    const QString text = dir.filePath(QStringLiteral("text.xlsx"));
    workbook_test::write_file(text, "手机号\n13800138000\n");
    EXPECT_THROW(Workbook::load(text), WorkbookError);

    // A package cut off half-way.
    const QByteArray template_bytes = workbook_test::read_file(fixture(QStringLiteral("openpyxl_phones.xlsx")));
    // A zip archive keeps its central directory at the end, so the first half has lost the index
    // of its entries.
    EXPECT_THROW(Workbook::from_bytes(template_bytes.left(template_bytes.size() / 2)), WorkbookError);
}

}  // namespace
}  // namespace skiffhand::workbook
