// Appending rows and adding a sheet leave every other part of the package as it was, and what is
// written reads back the same in openpyxl and LibreOffice.
#include "skiffhand/workbook/friends_template.h"
#include "skiffhand/workbook/workbook.h"
#include "workbook_test_support.h"

#include <QSysInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace skiffhand::workbook {
namespace {

using workbook_test::changed_entries;
using workbook_test::fixture;
using workbook_test::openpyxl_cell;
using workbook_test::openpyxl_read;
using nlohmann::json;

// Every WriteFixture test runs once for each of these. The tests rely on all three having three
// sheets, with the result sheet last and filled down to row 6.
const char* const FIXTURES[] = {"openpyxl_phones.xlsx", "libreoffice_phones.xlsx",
                                "hand_forms.xlsx"};

// Gives the five columns in the order of the result header: time, source row, phone, result,
// reason. Only the source row is a number, which is why column B is expected as type "n" and
// column C as "s" below.
std::vector<Cell> result_row(int source_row, const QString& phone, const QString& reason) {
    return {Cell::of_text(QStringLiteral("2024-02-01T10:00:00")), Cell::of_number(source_row),
            Cell::of_text(phone), Cell::of_text(QStringLiteral("成功")), Cell::of_text(reason)};
}

// gtest builds a new fixture object for each test, so every test gets an empty temporary directory
// that is deleted with it. The shared fixture files are only copied, never written.
class WriteFixture : public ::testing::TestWithParam<const char*> {
protected:
    QString copy_of_fixture() {
        const QString path = dir_.filePath(QStringLiteral("名单 副本.xlsx"));
        // QFile::copy refuses to overwrite an existing file, so any earlier copy has to go first.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(fixture(QString::fromUtf8(GetParam())), path));
        return path;
    }
    QTemporaryDir dir_;
};

TEST_P(WriteFixture, AppendingChangesOnlyTheResultSheet) {
    const QString path = copy_of_fixture();
    // The bytes have to be taken before save(), which writes to the same path.
    const QByteArray before = workbook_test::read_file(path);
    Workbook wb = Workbook::load(path);
    // The part name is asked from the workbook, so the test does not depend on how each writer
    // numbers its sheet files.
    const std::string part = wb.find_sheet(QStringLiteral("添加结果"))->part;
    // The second row carries the awkward texts: one that looks like a formula, XML special
    // characters, quotes, and blanks at both ends.
    wb.append_rows(QStringLiteral("添加结果"),
                   {result_row(11, QStringLiteral("13600136000"), QStringLiteral("已提交好友申请")),
                    result_row(12, QStringLiteral("=1+1"), QStringLiteral("  <&> \"引号\" "))});
    wb.save(path);
    const QByteArray after = workbook_test::read_file(path);

    // The list must hold exactly this one part. A change to the styles, the shared strings or the
    // sheet list would add another name and fail here.
    EXPECT_EQ(changed_entries(before, after), QStringList{QString::fromStdString(part)});

    // Our reader sees the rows after the existing ones...
    const Workbook again = Workbook::load(path);
    const SheetData rows = again.read_sheet(*again.find_sheet(QStringLiteral("添加结果")));
    // Six rows were there and two were appended, so the new ones are rows 7 and 8.
    EXPECT_EQ(rows.max_row(), 8);
    EXPECT_EQ(rows.at(7, 2).whole_number(), 11);
    EXPECT_EQ(cell_text(rows.at(8, 3)), QStringLiteral("=1+1"));
    EXPECT_EQ(cell_text(rows.at(8, 5)), QStringLiteral("  <&> \"引号\" "));

    // ...and so does openpyxl: texts as strings (never a formula), the row number as a number.
    const json book = openpyxl_read(path);
    // Each cell is compared as [type, value, number format], so a number written as text would
    // fail even though it looks the same.
    EXPECT_EQ(openpyxl_cell(book, "添加结果", "B7"), json::array({"n", 11, "General"}));
    EXPECT_EQ(openpyxl_cell(book, "添加结果", "C7"), json::array({"s", "13600136000", "General"}));
    EXPECT_EQ(openpyxl_cell(book, "添加结果", "C8"), json::array({"s", "=1+1", "General"}));
    EXPECT_EQ(openpyxl_cell(book, "添加结果", "E8")[1], "  <&> \"引号\" ");
    EXPECT_EQ(openpyxl_cell(book, "添加结果", "D3")[1], "成功 ");  // the earlier rows stay
    const json book_before = openpyxl_read(fixture(QString::fromUtf8(GetParam())));
    // Only the first two sheets are compared, because the third is the one that was appended to.
    // The reference is the untouched fixture, not the copy.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(book["sheets"][i], book_before["sheets"][i]) << i;
}

TEST_P(WriteFixture, NewSheetChangesOnlyItsPartTheSheetListRelationsAndContentTypes) {
    const QString path = copy_of_fixture();
    const QByteArray before = workbook_test::read_file(path);
    const json book_before = openpyxl_read(path);
    Workbook wb = Workbook::load(path);
    const std::vector<Cell> header = {
        Cell::of_text(QStringLiteral("时间")), Cell::of_text(QStringLiteral("源行号")),
        Cell::of_text(QStringLiteral("手机号")), Cell::of_text(QStringLiteral("结果")),
        Cell::of_text(QStringLiteral("原因"))};
    wb.add_sheet(QStringLiteral("第二轮 结果"), header, {{20}, {8}, {16}, {8}, {40}});
    // The sheet exists only in memory at this point, so this also shows that rows can be appended
    // to a new sheet before the first save. They land in row 2, below the header.
    wb.append_rows(QStringLiteral("第二轮 结果"),
                   {result_row(2, QStringLiteral("13800138000"), QStringLiteral("已提交好友申请"))});
    wb.save(path);
    const QByteArray after = workbook_test::read_file(path);

    const QString new_part = QString::fromStdString(wb.find_sheet(QStringLiteral("第二轮 结果"))->part);
    QStringList expected = {QStringLiteral("[Content_Types].xml"), QStringLiteral("xl/_rels/workbook.xml.rels"),
                            QStringLiteral("xl/workbook.xml"), new_part};
    // changed_entries returns a sorted list, so the expected names need the same order for the
    // comparison to hold.
    expected.sort();
    EXPECT_EQ(changed_entries(before, after), expected);
    // Three sheets exist already, so the new part takes the next number, 4.
    EXPECT_EQ(new_part, QStringLiteral("xl/worksheets/sheet4.xml"));

    const json book = openpyxl_read(path);
    ASSERT_EQ(book["sheets"].size(), 4u);
    EXPECT_EQ(book["sheets"][3]["name"], "第二轮 结果");
    EXPECT_EQ(book["sheets"][3]["max_row"], 2);
    EXPECT_EQ(openpyxl_cell(book, "第二轮 结果", "A1")[1], "时间");
    EXPECT_EQ(openpyxl_cell(book, "第二轮 结果", "E1")[1], "原因");
    EXPECT_EQ(openpyxl_cell(book, "第二轮 结果", "B2"), json::array({"n", 2, "General"}));
    // The other sheets read as before, merged header included.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(book["sheets"][i], book_before["sheets"][i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Writers, WriteFixture, ::testing::ValuesIn(FIXTURES));

TEST(WorkbookWrite, SheetNamesThatSpreadsheetsRefuseAreRefused) {
    Workbook wb = Workbook::load(fixture(QStringLiteral("openpyxl_phones.xlsx")));
    // The refused names are an empty one, one with a slash, one with brackets, one wrapped in
    // apostrophes, one of 32 characters where Excel allows 31, and one that differs from an
    // existing sheet only in case.
    for (const QString& bad : {QString(), QStringLiteral("a/b"), QStringLiteral("结果[1]"),
                               QStringLiteral("'引号'"), QString(32, QLatin1Char('x')),
                               QStringLiteral("sheet 2") /* taken, without case */}) {
        EXPECT_THROW(wb.add_sheet(bad, {}), WorkbookError) << bad.toStdString();
    }
    // A refused name must leave the package untouched, so the checks have to come before any part
    // is added or edited.
    EXPECT_FALSE(wb.package().modified());
}

TEST(WorkbookWrite, LibreOfficeOpensWhatWasWritten) {
    // Without LibreOffice the test fails instead of being skipped; stopping here also avoids
    // conversions that would return nothing.
    ASSERT_TRUE(workbook_test::have_libreoffice()) << "soffice missing: run scripts/bootstrap";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phones.xlsx"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("libreoffice_phones.xlsx")), path));
    Workbook wb = Workbook::load(path);
    wb.append_rows(QStringLiteral("添加结果"),
                   {result_row(11, QStringLiteral("13600136000"), QStringLiteral("已提交好友申请"))});
    wb.add_sheet(QStringLiteral("新 表"), {Cell::of_text(QStringLiteral("手机号"))});
    wb.save(path);
    const QString template_path = dir.filePath(QStringLiteral("template.xlsx"));
    write_friends_template(template_path);

    const auto sheets = workbook_test::libreoffice_csv(path);
    // The three original sheets and the added one. The at() calls below throw when a name is
    // absent, so the count is asserted first.
    ASSERT_EQ(sheets.size(), 4u);
    // Only the end is compared, because the earlier rows of the sheet come before it. The time was
    // written as text, so it is exported letter for letter.
    EXPECT_TRUE(sheets.at(QStringLiteral("添加结果"))
                    .endsWith(QStringLiteral("2024-02-01T10:00:00,11,13600136000,成功,已提交好友申请\n")))
        << sheets.at(QStringLiteral("添加结果")).toStdString();
    EXPECT_EQ(sheets.at(QStringLiteral("新 表")), QStringLiteral("手机号\n"));
    // The merged header leaves its second cell empty, which shows as two commas in a row.
    EXPECT_TRUE(sheets.at(QStringLiteral("客户 名单")).startsWith(QStringLiteral("客户手机号,,备注\n13800138000,,\n")));

    const auto template_sheets = workbook_test::libreoffice_csv(template_path);
    ASSERT_EQ(template_sheets.size(), 1u);
    EXPECT_EQ(template_sheets.at(QStringLiteral("Sheet1")), QStringLiteral("手机号\n13800138000\n"));
}

TEST(WorkbookWrite, TemplateHoldsTheHeaderAndOneSampleNumberAsText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromUtf8(FRIENDS_TEMPLATE_FILE_NAME));
    // A file already at the path has to be replaced completely, including one that is no workbook
    // at all.
    workbook_test::write_file(path, "an older file of the same name");
    write_friends_template(path);
    const json book = openpyxl_read(path);
    ASSERT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], "Sheet1");
    EXPECT_EQ(book["sheets"][0]["max_row"], 2);
    EXPECT_EQ(openpyxl_cell(book, "Sheet1", "A1")[1], "手机号");
    // Type "s" means that the number is stored as text, so a spreadsheet shows all its digits and
    // does not treat it as a quantity.
    EXPECT_EQ(openpyxl_cell(book, "Sheet1", "A2")[0], "s");
    EXPECT_EQ(openpyxl_cell(book, "Sheet1", "A2")[1], "13800138000");

    const Workbook wb = Workbook::load(path);
    const SheetData data = wb.read_sheet(wb.sheets()[0]);
    EXPECT_EQ(cell_text(data.at(2, 1)), QStringLiteral("13800138000"));
    EXPECT_EQ(friends_template_bytes().size(), workbook_test::read_file(path).size());
}

TEST(WorkbookWrite, ReadOnlyWorkbookIsNotReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phones.xlsx"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("openpyxl_phones.xlsx")), path));
    const QByteArray before = workbook_test::read_file(path);
    // The owner loses the write permission and the group may read. Loading still works because it
    // only needs to read.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    Workbook wb = Workbook::load(path);
    wb.append_rows(QStringLiteral("添加结果"), {result_row(11, QStringLiteral("1"), QStringLiteral("x"))});
    // ensure_writable needs only the path, so a caller can ask before doing any work; save() has
    // to refuse by itself as well.
    EXPECT_THROW(Workbook::ensure_writable(path), WorkbookError);
    EXPECT_THROW(wb.save(path), WorkbookError);
    // A refused save must leave the old bytes in place, neither emptied nor partly written.
    EXPECT_EQ(workbook_test::read_file(path), before);

    // Taking group read away makes the permissions differ from common defaults, so the last check
    // can tell kept permissions from those of a freshly created file.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The same object is saved again: the failed attempt must not have lost the appended row.
    EXPECT_NO_THROW(wb.save(path));
    EXPECT_NE(workbook_test::read_file(path), before);
    // The replaced file keeps its permissions. (Windows has no group bits of its own: Qt derives
    // every class's bits from the read-only attribute there.)
    const QFileDevice::Permissions kept = QFile::permissions(path);
    EXPECT_EQ(kept & (QFileDevice::ReadOwner | QFileDevice::WriteOwner), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (QSysInfo::productType() != QLatin1String("windows")) EXPECT_FALSE(kept & QFileDevice::ReadGroup);
}

}  // namespace
}  // namespace skiffhand::workbook
