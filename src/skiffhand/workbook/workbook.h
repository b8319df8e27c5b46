#pragma once
// An .xlsx workbook that stays its owner's: sheets are read (shared and inline strings, numbers,
// dates, cached formula results, merged cells seen at their top-left cell) and rows are appended
// to one sheet, created when missing. A save rewrites only the parts that changed: the appended
// sheet, and for a new sheet the workbook's sheet list, its relationships and the content types.
// Everything else in the package (styles, other sheets, pictures, macros) keeps its bytes.
#include "skiffhand/workbook/cell.h"
#include "skiffhand/workbook/zip_package.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace skiffhand::workbook {

struct SheetInfo {
    QString name;
    std::string part;        // package part of the sheet ("xl/worksheets/sheet1.xml")
    bool is_worksheet = true;  // false for chart sheets, which hold no cells
};

// The cells of one sheet: rows by number, cells by column number, both 1-based.
class SheetData {
public:
    // The cell, or an empty one.
    const Cell& at(int row, int column) const;
    // The largest row number that has a <row> or a cell; 0 for an empty sheet.
    int max_row() const { return max_row_; }
    const std::map<int, std::map<int, Cell>>& rows() const { return rows_; }

    void set(int row, int column, Cell cell);
    void note_row(int row);

private:
    std::map<int, std::map<int, Cell>> rows_;
    int max_row_ = 0;
};

struct ColumnFormat {
    double width = 10;
    int style = 0;  // cell style index for new entries in the column; 0 = the default
};

class Workbook {
public:
    // Reads the file whole (the file is not held open). Throws WorkbookError.
    static Workbook load(const QString& path);
    static Workbook from_bytes(const QByteArray& bytes);
    // A new workbook without sheets (add one with add_sheet before saving). Its cell styles are
    // 0, the default, and TEXT_STYLE, which keeps what is typed into a cell as text.
    static Workbook create_empty();
    static constexpr int TEXT_STYLE = 1;

    const std::vector<SheetInfo>& sheets() const { return sheets_; }
    // The sheet of that name, else the one whose name matches without case (the spreadsheet
    // programs' own rule for sheet names); null when none.
    const SheetInfo* find_sheet(const QString& name) const;

    // Throws WorkbookError for a chart sheet or a broken part.
    SheetData read_sheet(const SheetInfo& sheet) const;

    // Adds a worksheet after the last sheet, with `header` as its first row when not empty and
    // the given widths (and column styles) for its first columns. Throws WorkbookError when the
    // name is not a valid sheet name or is taken.
    void add_sheet(const QString& name, const std::vector<Cell>& header,
                   const std::vector<ColumnFormat>& columns = {});
    // Appends rows after the sheet's last row. Texts are written as inline strings (never taken
    // for formulas), numbers as numbers; the sheet's dimension is widened to cover them.
    void append_rows(const QString& sheet_name, const std::vector<std::vector<Cell>>& rows);

    QByteArray to_bytes() const { return package_.to_bytes(); }
    const ZipPackage& package() const { return package_; }

    // Writes the package to `path` through a temporary file beside it and an atomic replace,
    // so an interrupted save leaves the old workbook whole. Throws WorkbookError when the file
    // cannot be written (see ensure_writable) or the replace fails.
    void save(const QString& path) const;

    // Whether `path` (an existing workbook) may be replaced now. Throws WorkbookError when the
    // file is marked read-only, cannot be opened for writing (on Windows: open in Excel or WPS),
    // or its folder takes no new files.
    static void ensure_writable(const QString& path);

private:
    Workbook() = default;
    void load_structure();

    ZipPackage package_;
    std::string workbook_part_;
    std::vector<SheetInfo> sheets_;
    std::vector<QString> shared_strings_;
    std::vector<bool> date_styles_;  // by cell style index
    bool date1904_ = false;
};

}  // namespace skiffhand::workbook
