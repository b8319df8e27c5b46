// Writing: a new sheet (its part, the sheet list entry, its relationship and content type) and
// rows appended to a sheet. Only those parts are rewritten.
#include "common/py_format.h"
#include "skiffhand/workbook/package_rels.h"
#include "skiffhand/workbook/workbook.h"
#include "skiffhand/workbook/xml_util.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace skiffhand::workbook {

namespace {

constexpr const char* WORKSHEET_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* WORKSHEET_REL_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string utf8(const QString& text) { return text.toStdString(); }

// XML 1.0 has no place for most control characters: they are left out.
std::string xml_safe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        // Tab, line feed and carriage return are the three characters below 0x20 that XML 1.0
        // allows.
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') continue;
        // These two code units are not XML characters either.
        if (u == 0xFFFE || u == 0xFFFF) continue;
        out.append(ch);
    }
    return utf8(out);
}

QString number_text(double value) {
    const Cell cell = Cell::of_number(value);
    // Whole numbers are written digit by digit, so 13800138000 does not turn into an exponent
    // form; 1.5 is no whole number and goes to format_float.
    if (const auto whole = cell.whole_number()) return QString::number(*whole);
    return tallowmere::format_float(value);
}

// A valid new sheet name: 1-31 characters, none of : \ / ? * [ ], not starting or ending with '.
void check_sheet_name(const QString& name) {
    const bool bad_char = std::any_of(name.begin(), name.end(), [](QChar c) {
        return QStringLiteral(":\\/?*[]").contains(c);
    });
    // A name of spaces only counts as empty. size() counts UTF-16 units, so a character outside
    // the basic plane uses two of the 31.
    if (name.trimmed().isEmpty() || name.size() > 31 || bad_char ||
        name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        throw WorkbookError("工作表名无效（1-31 个字符，不能含 : \\ / ? * [ ]）: " + utf8(name));
}

// Inserts `name` as a child of `parent` after the last child whose local name is one of
// `after` (schema order), else as the first element child.
pugi::xml_node insert_in_order(pugi::xml_node parent, const std::string& name,
                               std::initializer_list<const char*> after) {
    pugi::xml_node anchor;
    // The search runs over all children and keeps the last match, so the order of names in `after`
    // does not matter. With children sheetPr, cols, pageMargins and a new sheetData, the anchor
    // ends at cols and the element goes between cols and pageMargins.
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        for (const char* a : after)
            if (std::strcmp(xml::local_name(n), a) == 0) anchor = n;
    }
    return anchor ? parent.insert_child_after(name.c_str(), anchor)
                  : parent.prepend_child(name.c_str());
}

// The new sheet part's name beside the existing ones: <folder>worksheets/sheetN.xml.
std::string free_sheet_part(const ZipPackage& package, const std::string& workbook_part) {
    // Takes the lowest free number: with sheet1.xml and sheet3.xml present the result is
    // sheet2.xml. The number need not match the sheet's position or its sheetId.
    for (int n = 1;; ++n) {
        const std::string name =
            folder_of(workbook_part) + "worksheets/sheet" + std::to_string(n) + ".xml";
        if (!package.has_part(name)) return name;
    }
}

std::string relative_to(const std::string& source_part, const std::string& target_part) {
    const std::string folder = folder_of(source_part);
    // From "xl/workbook.xml", "xl/worksheets/sheet2.xml" becomes "worksheets/sheet2.xml". A part
    // outside that folder gets an absolute target with a leading "/"; resolve_target reads both
    // forms back to the same part name.
    if (!folder.empty() && target_part.compare(0, folder.size(), folder) == 0)
        return target_part.substr(folder.size());
    return "/" + target_part;
}

// `like` is an element of the same sheet that lends its namespace prefix, so the new elements
// match a document that writes its tags with a prefix.
void write_text_cell(pugi::xml_node c, const pugi::xml_node& like, const QString& text) {
    c.append_attribute("t") = "inlineStr";
    pugi::xml_node t = c.append_child(xml::qualified(like, "is").c_str())
                           .append_child(xml::qualified(like, "t").c_str());
    const std::string value = xml_safe(text);
    // Without this attribute a spreadsheet program may drop spaces at either end of the text. The
    // test is on the filtered value, since that is what gets written.
    if (!value.empty() && (std::isspace(static_cast<unsigned char>(value.front())) ||
                           std::isspace(static_cast<unsigned char>(value.back()))))
        t.append_attribute("xml:space") = "preserve";
    t.text().set(value.c_str());
}

// "A1:E7" widened to include column `max_col` and row `max_row`.
std::string widened_ref(const std::string& ref, int max_col, int max_row) {
    const size_t colon = ref.find(':');
    const std::string first = ref.substr(0, colon);
    const std::string last = colon == std::string::npos ? first : ref.substr(colon + 1);
    int c1 = 1, r1 = 1, c2 = 1, r2 = 1;
    // "A1:B2" with max_col 5 and max_row 7 gives "A1:E7"; a single "C3" counts as both corners. A
    // reference that does not parse, an empty one included, starts again from A1. The range only
    // grows, and its top-left corner stays put.
    if (!parse_cell_ref(first.c_str(), c1, r1) || !parse_cell_ref(last.c_str(), c2, r2)) {
        c1 = r1 = 1;
        c2 = r2 = 1;
    }
    c2 = std::max(c2, max_col);
    r2 = std::max(r2, max_row);
    return utf8(column_letters(c1)) + std::to_string(r1) + ":" + utf8(column_letters(c2)) +
           std::to_string(r2);
}

}  // namespace

// Adding a sheet touches four parts: the workbook, its relationships, the content types and the
// sheet itself. All are prepared as separate documents and stored only at the end, so a part that
// fails to parse throws while package_ and sheets_ are still unchanged.
void Workbook::add_sheet(const QString& name, const std::vector<Cell>& header,
                         const std::vector<ColumnFormat>& columns) {
    check_sheet_name(name);
    if (find_sheet(name)) throw WorkbookError("工作表已存在: " + utf8(name));

    // The workbook's sheet list.
    pugi::xml_document wb_doc;
    xml::parse(wb_doc, package_.part(workbook_part_), workbook_part_);
    pugi::xml_node wb = xml::root(wb_doc);
    // The new sheet is written in the same main namespace as the workbook, read from the
    // declaration of the root's own prefix, so that it belongs to the same edition of the format.
    const std::string main_ns =
        wb.attribute(xml::prefix_of(wb).empty() ? "xmlns" : ("xmlns:" + xml::prefix_of(wb)).c_str())
            .value();
    pugi::xml_node sheets = xml::child(wb, "sheets");
    if (!sheets)
        sheets = insert_in_order(wb, xml::qualified(wb, "sheets"),
                                 {"fileVersion", "fileSharing", "workbookPr", "workbookProtection",
                                  "bookViews"});
    // Sheet ids must be unique but may have gaps: ids 1 and 4 make the new one 5.
    unsigned max_id = 0;
    std::string id_attr;  // "r:id" as the existing entries spell it
    pugi::xml_node first_sheet;
    for (const pugi::xml_node& s : xml::children(sheets, "sheet")) {
        max_id = std::max(max_id, s.attribute("sheetId").as_uint());
        if (id_attr.empty()) {
            id_attr = xml::prefixed_attribute(s, "id").name();
            first_sheet = s;
        }
    }
    std::string rel_ns = xml::NS_REL_DOC;
    bool declare_on_entry = false;  // some writers declare the prefix on each <sheet>
    // With no sheet entry to copy from, the prefix comes from the root, or a new one is declared
    // there. An empty prefix will not do, because a default namespace does not apply to
    // attributes.
    if (id_attr.empty()) {
        std::string prefix;
        if (!xml::find_prefix(wb, xml::NS_REL_DOC, prefix) || prefix.empty()) {
            prefix = "r";
            while (wb.attribute(("xmlns:" + prefix).c_str())) prefix += "r";
            wb.append_attribute(("xmlns:" + prefix).c_str()) = xml::NS_REL_DOC;
        }
        id_attr = prefix + ":id";
    } else {
        // "r:id" gives "xmlns:r". The loop climbs from the first entry to the nearest element
        // declaring that prefix. A declaration on an ancestor covers the new entry too; one on the
        // first entry itself covers only that entry, so the new one must repeat it.
        const std::string declaration = "xmlns:" + id_attr.substr(0, id_attr.find(':'));
        declare_on_entry = true;
        for (pugi::xml_node n = first_sheet; n; n = n.parent()) {
            if (pugi::xml_attribute a = n.attribute(declaration.c_str())) {
                rel_ns = a.value();
                declare_on_entry = n == first_sheet;
                break;
            }
        }
    }

    // The relationship from the workbook to the new part.
    const std::string part = free_sheet_part(package_, workbook_part_);
    const std::string rels_name = rels_path(workbook_part_);
    pugi::xml_document rels_doc;
    if (package_.has_part(rels_name)) {
        xml::parse(rels_doc, package_.part(rels_name), rels_name);
    } else {
        // A workbook without relationships starts from an empty list, so the code below handles
        // both cases alike.
        xml::parse(rels_doc,
                   std::string(XML_DECLARATION) + "<Relationships xmlns=\"" + xml::NS_PACKAGE_REL +
                       "\"/>",
                   rels_name);
    }
    pugi::xml_node rels = xml::root(rels_doc);
    std::set<std::string> ids;
    std::string rel_type = WORKSHEET_REL_TYPE;
    for (const pugi::xml_node& r : xml::children(rels, "Relationship")) {
        ids.insert(r.attribute("Id").value());
        // An existing worksheet relationship lends its type, which keeps the new one in the
        // spelling this workbook already uses.
        if (type_is(r.attribute("Type").value(), "worksheet")) rel_type = r.attribute("Type").value();
    }
    std::string rid;
    // Starting at the count plus one usually hits a free id at once. With rId1 and rId3 it tries
    // rId3, finds it taken and settles on rId4.
    for (int n = static_cast<int>(ids.size()) + 1;; ++n) {
        rid = "rId" + std::to_string(n);
        if (!ids.count(rid)) break;
    }
    pugi::xml_node rel = rels.append_child(xml::qualified(rels, "Relationship").c_str());
    rel.append_attribute("Id") = rid.c_str();
    rel.append_attribute("Type") = rel_type.c_str();
    rel.append_attribute("Target") = relative_to(workbook_part_, part).c_str();

    pugi::xml_node entry = sheets.append_child(xml::qualified(sheets, "sheet").c_str());
    if (declare_on_entry)
        entry.append_attribute(("xmlns:" + id_attr.substr(0, id_attr.find(':'))).c_str()) =
            rel_ns.c_str();
    entry.append_attribute("name") = xml_safe(name).c_str();
    entry.append_attribute("sheetId") = max_id + 1;
    // This id must equal the relationship's Id above: load_structure finds the sheet's part only
    // through that pair.
    entry.append_attribute(id_attr.c_str()) = rid.c_str();

    // The content type of the new part.
    pugi::xml_document types_doc;
    xml::parse(types_doc, package_.part("[Content_Types].xml"), "[Content_Types].xml");
    pugi::xml_node types = xml::root(types_doc);
    pugi::xml_node override_node = types.append_child(xml::qualified(types, "Override").c_str());
    // Part names in the content types begin with "/", while package_ keys have none.
    override_node.append_attribute("PartName") = ("/" + part).c_str();
    override_node.append_attribute("ContentType") = WORKSHEET_CONTENT_TYPE;

    // The sheet itself.
    std::string sheet_xml = std::string(XML_DECLARATION) + "<worksheet xmlns=\"" +
                            (main_ns.empty() ? xml::NS_MAIN : main_ns) + "\" xmlns:r=\"" + rel_ns +
                            "\"><dimension ref=\"A1\"/>";
    if (!columns.empty()) {
        sheet_xml += "<cols>";
        for (size_t i = 0; i < columns.size(); ++i) {
            // <col> counts columns from 1, so the first entry of `columns` is column A. min and
            // max are equal, as each element covers a single column.
            const std::string index = std::to_string(i + 1);
            sheet_xml += "<col min=\"" + index + "\" max=\"" + index + "\" width=\"" +
                         utf8(number_text(columns[i].width)) + "\" customWidth=\"1\"";
            // Style 0 is the default and is left out. Other indexes are written unchecked, so they
            // must exist in this workbook's cellXfs.
            if (columns[i].style > 0) sheet_xml += " style=\"" + std::to_string(columns[i].style) + "\"";
            sheet_xml += "/>";
        }
        sheet_xml += "</cols>";
    }
    sheet_xml += "<sheetData/></worksheet>";

    package_.put_part(part, sheet_xml);
    package_.put_part(workbook_part_, xml::serialize(wb_doc));
    package_.put_part(rels_name, xml::serialize(rels_doc));
    package_.put_part("[Content_Types].xml", xml::serialize(types_doc));
    // Must come before append_rows, which looks the sheet up by name in sheets_.
    sheets_.push_back(SheetInfo{name, part, true});

    if (!header.empty()) append_rows(name, {header});
}

// Works on a parsed copy of the sheet part and stores it once at the end, so an exception on the
// way leaves the sheet as it was. Pointers from find_sheet stay valid, as sheets_ is not changed.
void Workbook::append_rows(const QString& sheet_name, const std::vector<std::vector<Cell>>& rows) {
    const SheetInfo* sheet = find_sheet(sheet_name);
    if (!sheet) throw WorkbookError("工作表不存在: " + utf8(sheet_name));
    if (!sheet->is_worksheet) throw WorkbookError("工作表 " + utf8(sheet_name) + " 是图表，无法写入");
    pugi::xml_document doc;
    xml::parse(doc, package_.part(sheet->part), sheet->part);
    pugi::xml_node ws = xml::root(doc);
    pugi::xml_node data = xml::child(ws, "sheetData");
    if (!data)
        data = insert_in_order(ws, xml::qualified(ws, "sheetData"),
                               {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"});

    int last_row = 0;
    for (const pugi::xml_node& row : xml::children(data, "row")) {
        const int r = row.attribute("r").as_int(0);
        // Rows without a number count on from the last one, much as read_sheet does. Rows 1, 5 and
        // an unnumbered one give 6, so the first appended row is 7. Taking the maximum keeps new
        // rows below the existing ones even when those are out of order.
        last_row = r > 0 ? std::max(last_row, r) : last_row + 1;
    }

    int max_col = 0;
    for (const std::vector<Cell>& cells : rows) {
        // An empty entry in `rows` still writes a bare <row> and uses up a row number, which makes
        // it a blank line in the sheet.
        const int r = ++last_row;
        pugi::xml_node row = data.append_child(xml::qualified(data, "row").c_str());
        row.append_attribute("r") = r;
        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell& cell = cells[i];
            // Empty cells are skipped, but the column comes from the position in the vector: text,
            // empty, text fills A and C.
            if (cell.is_empty()) continue;
            const int col = static_cast<int>(i) + 1;
            max_col = std::max(max_col, col);
            pugi::xml_node c = row.append_child(xml::qualified(data, "c").c_str());
            c.append_attribute("r") = (utf8(column_letters(col)) + std::to_string(r)).c_str();
            // Only plain numbers are stored as numbers. Dates, booleans and error codes go in as
            // their cell_text, so they read back as text cells; a date thus needs no date style in
            // this workbook.
            if (cell.kind == Cell::Kind::Number && !cell.is_date) {
                c.append_child(xml::qualified(data, "v").c_str())
                    .text()
                    .set(utf8(number_text(cell.number)).c_str());
            } else {
                write_text_cell(c, data, cell_text(cell));
            }
        }
    }

    // The dimension is optional, and a sheet without one is left without it. When the new rows
    // hold no cells max_col is 0, and the lower bound of 1 keeps it a valid column.
    if (pugi::xml_node dim = xml::child(ws, "dimension")) {
        pugi::xml_attribute ref = dim.attribute("ref");
        if (!ref) ref = dim.append_attribute("ref");
        ref.set_value(widened_ref(ref.value(), std::max(max_col, 1), last_row).c_str());
    }
    package_.put_part(sheet->part, xml::serialize(doc));
}

}  // namespace skiffhand::workbook
