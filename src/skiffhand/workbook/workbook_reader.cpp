// Reading: the workbook's sheet list, shared strings, which cell styles show dates, and cells.
#include "skiffhand/workbook/package_rels.h"
#include "skiffhand/workbook/workbook.h"
#include "skiffhand/workbook/xml_util.h"

#include <QLocale>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace skiffhand::workbook {

namespace {

QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }
QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

// Built-in number formats that show dates or times, the East Asian ones included.
bool builtin_date_format(int id) {
    // For example 14 and 22 are dates, while 23 to 26, 37 to 44 and 49 (text) are not. Only ids
    // without a custom format code of their own are judged here.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// A custom format code shows a date or time when, outside quoted text, escaped characters and
// bracketed sections such as colours or locales, it uses a day, month, year, hour or second.
bool format_code_is_date(const std::string& code) {
    // Traced: `[Red]0.00` skips the bracket, meets no date letter and gives false; `0"d"` skips
    // the quoted d and gives false; `yyyy-mm` gives true at its first letter.
    bool in_quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == '"') {
            in_quote = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or a fill/padding character)
        } else if (c == '[') {
            const size_t end = code.find(']', i);
            if (end == std::string::npos) return false;
            // A section counts as elapsed time only when it repeats one single letter: "hh"
            // passes, while "Magenta" starts with M but goes on with other letters and is skipped.
            const std::string inside = code.substr(i + 1, end - i - 1);
            // Elapsed time: [h], [mm], [ss].
            if (!inside.empty() && std::strchr("hHmMsS", inside[0]) &&
                inside.find_first_not_of(inside[0]) == std::string::npos)
                return true;
            i = end;
        } else if (std::strchr("dDmMyYhHsS", c)) {
            return true;
        } else if (c == ';') {
            return false;  // only the first section decides
        }
    }
    return false;
}

bool parse_number(const char* text, double& out) {
    bool ok = false;
    // The C locale keeps "." as the decimal point whatever the user's system uses. "1.3800138E10"
    // gives 13800138000. On failure the return value is false and `out` must not be used.
    out = QLocale::c().toDouble(QString::fromLatin1(text).trimmed(), &ok);
    return ok;
}

}  // namespace

const Cell& SheetData::at(int row, int column) const {
    // One shared empty cell lets the method return a reference for a missing position without
    // adding an entry to the map. A reference to a stored cell lives only as long as its
    // SheetData.
    static const Cell empty_cell;
    const auto r = rows_.find(row);
    if (r == rows_.end()) return empty_cell;
    const auto c = r->second.find(column);
    return c == r->second.end() ? empty_cell : c->second;
}

void SheetData::set(int row, int column, Cell cell) {
    note_row(row);
    // A second cell for the same position replaces the first.
    rows_[row][column] = std::move(cell);
}

void SheetData::note_row(int row) {
    if (row > max_row_) max_row_ = row;
}

// Rebuilds every derived member from package_, so package_ must be filled first. The workbook part
// comes first because its relationships lead to the sheets, shared strings and styles.
void Workbook::load_structure() {
    // The workbook part is named by the package's relationships; "xl/workbook.xml" is only the
    // usual name.
    workbook_part_.clear();
    for (const Relationship& rel : read_relationships(package_, ""))
        if (!rel.external && type_is(rel.type, "officeDocument")) workbook_part_ = rel.target;
    // A relationship that is absent or points to a part the package lacks falls back to the usual
    // name; only when that is missing too is the package refused.
    if (workbook_part_.empty() || !package_.has_part(workbook_part_)) {
        if (!package_.has_part("xl/workbook.xml"))
            throw WorkbookError("不是有效的 Excel 工作簿（缺少 workbook.xml）");
        workbook_part_ = "xl/workbook.xml";
    }

    const std::vector<Relationship> rels = read_relationships(package_, workbook_part_);
    pugi::xml_document doc;
    xml::parse(doc, package_.part(workbook_part_), workbook_part_);
    const pugi::xml_node wb = xml::root(doc);

    const pugi::xml_node pr = xml::child(wb, "workbookPr");
    const std::string date1904 = pr.attribute("date1904").value();
    date1904_ = date1904 == "1" || date1904 == "true";

    sheets_.clear();
    for (const pugi::xml_node& s : xml::children(xml::child(wb, "sheets"), "sheet")) {
        SheetInfo info;
        info.name = qs(s.attribute("name").value());
        const std::string rid = xml::prefixed_attribute(s, "id").value();
        // Each sheet names its part indirectly: its relationship id is looked up in the workbook's
        // relationships, whose target is the part and whose type tells a worksheet from other
        // sheets.
        for (const Relationship& rel : rels) {
            if (rel.id != rid || rel.external) continue;
            info.part = rel.target;
            info.is_worksheet = type_is(rel.type, "worksheet");
        }
        // An id with no internal relationship leaves the part name empty. Failing here keeps a
        // sheet without a known part out of sheets_.
        if (info.part.empty())
            throw WorkbookError("Excel 文件已损坏：找不到工作表 " + info.name.toStdString() + " 的内容");
        sheets_.push_back(std::move(info));
    }

    shared_strings_.clear();
    date_styles_.clear();
    for (const Relationship& rel : rels) {
        // A workbook may have no shared strings or styles; the lists then stay empty and
        // read_sheet checks its indexes against their sizes.
        if (rel.external || !package_.has_part(rel.target)) continue;
        if (type_is(rel.type, "sharedStrings")) {
            pugi::xml_document sst;
            xml::parse(sst, package_.part(rel.target), rel.target);
            // Cells refer to shared strings by position, so each <si> must add exactly one entry,
            // even when its text is empty.
            for (const pugi::xml_node& si : xml::children(xml::root(sst), "si"))
                shared_strings_.push_back(qs(xml::collect_text(si)));
        } else if (type_is(rel.type, "styles")) {
            pugi::xml_document styles;
            xml::parse(styles, package_.part(rel.target), rel.target);
            const pugi::xml_node ss = xml::root(styles);
            std::map<int, bool> custom;  // format id -> shows a date
            for (const pugi::xml_node& f : xml::children(xml::child(ss, "numFmts"), "numFmt"))
                custom[f.attribute("numFmtId").as_int()] =
                    format_code_is_date(f.attribute("formatCode").value());
            // The position of the <xf> in cellXfs is the style index that a cell's "s" attribute
            // holds, so one flag is pushed for each, in order.
            for (const pugi::xml_node& xf : xml::children(xml::child(ss, "cellXfs"), "xf")) {
                const int id = xf.attribute("numFmtId").as_int();
                const auto it = custom.find(id);
                // A format code defined in the workbook takes precedence over the built-in meaning
                // of the same id.
                date_styles_.push_back(it != custom.end() ? it->second : builtin_date_format(id));
            }
        }
    }
}

const SheetInfo* Workbook::find_sheet(const QString& name) const {
    // Two passes, so that an exact match later in the list still wins over an earlier one
    // differing only in case. The pointer leads into sheets_ and may dangle once add_sheet grows
    // that vector.
    for (const SheetInfo& s : sheets_)
        if (s.name == name) return &s;
    for (const SheetInfo& s : sheets_)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

SheetData Workbook::read_sheet(const SheetInfo& sheet) const {
    if (!sheet.is_worksheet)
        throw WorkbookError("工作表 " + sheet.name.toStdString() + " 是图表，没有单元格");
    pugi::xml_document doc;
    xml::parse(doc, package_.part(sheet.part), sheet.part);
    SheetData data;
    int row_number = 0;
    for (const pugi::xml_node& row : xml::children(xml::child(xml::root(doc), "sheetData"), "row")) {
        // The row number is optional in the file. A row without one follows the row before it:
        // r="3" and then a bare <row> gives 3 and 4.
        const int given_row = row.attribute("r").as_int(0);
        row_number = given_row > 0 ? given_row : row_number + 1;
        data.note_row(row_number);
        int column = 0;
        for (const pugi::xml_node& c : xml::children(row, "c")) {
            int ref_column = 0, ref_row = 0;
            // The same holds for columns: after B2, a cell without a usable reference lands in
            // column 3. Only the column of the reference is used; the row is that of the enclosing
            // <row>.
            column = parse_cell_ref(c.attribute("r").value(), ref_column, ref_row) ? ref_column
                                                                                  : column + 1;
            const std::string type = c.attribute("t").value();
            const pugi::xml_node v = xml::child(c, "v");
            const char* value = v.text().get();
            Cell cell;
            // Tested before the value check below, because an inline string keeps its text in <is>
            // and has no <v>.
            if (type == "inlineStr") {
                cell = Cell::of_text(qs(xml::collect_text(xml::child(c, "is"))));
            } else if (!v || *value == '\0') {
                continue;  // a styled cell without a value, or a formula never calculated
            } else if (type == "s") {
                const long index = std::strtol(value, nullptr, 10);
                // An index outside the shared strings leaves the cell unset, so it reads as empty
                // instead of failing the whole sheet.
                if (index < 0 || static_cast<size_t>(index) >= shared_strings_.size()) continue;
                cell = Cell::of_text(shared_strings_[static_cast<size_t>(index)]);
            } else if (type == "str") {
                cell = Cell::of_text(qs(value));
            } else if (type == "b") {
                cell.kind = Cell::Kind::Boolean;
                cell.number = (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
            } else if (type == "e") {
                cell.kind = Cell::Kind::Error;
                cell.text = qs(value);
            } else if (type == "d") {
                // A date stored as ISO 8601 text.
                cell.kind = Cell::Kind::Number;
                cell.is_date = true;
                // "2024-05-01T08:30:00" becomes "2024-05-01 08:30:00". The text alone carries the
                // date; `number` stays 0 for such a cell.
                cell.text = qs(value).replace(QLatin1Char('T'), QLatin1Char(' '));
            } else {
                double number = 0;
                if (!parse_number(value, number)) {
                    // A value that does not parse as a number is kept as text, so its content is
                    // not lost.
                    cell = Cell::of_text(qs(value));
                } else {
                    cell = Cell::of_number(number);
                    // A cell without "s" has style 0. The bounds check covers workbooks without a
                    // styles part, where numbers are never taken for dates.
                    const long style = c.attribute("s").as_int(0);
                    if (style >= 0 && static_cast<size_t>(style) < date_styles_.size() &&
                        date_styles_[static_cast<size_t>(style)]) {
                        cell.is_date = true;
                        // `number` still holds the serial. The text is made here because the 1904
                        // setting belongs to the workbook and the cell does not carry it.
                        cell.text = serial_date_text(number, date1904_);
                    }
                }
            }
            data.set(row_number, column, std::move(cell));
        }
    }
    return data;
}

}  // namespace skiffhand::workbook
