#include "skiffhand/workbook/workbook.h"

#include "common/json_file.h"
#include "skiffhand/workbook/xml_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace skiffhand::workbook {

namespace {

std::string shown_path(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString();
}

// Only the parts that create_empty writes are listed; add_sheet appends one Override for each new
// sheet part.
const char* const EMPTY_CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>";

const char* const EMPTY_PACKAGE_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

// The empty <sheets/> is where add_sheet puts its entries, and the "r" prefix declared here is the
// one it then uses for their "r:id".
const char* const EMPTY_WORKBOOK =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<bookViews><workbookView activeTab=\"0\"/></bookViews><sheets/></workbook>";

// rId1 is taken by the styles, so the first sheet added to an empty workbook gets rId2.
const char* const EMPTY_WORKBOOK_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// Style 0: the default; style 1 (TEXT_STYLE): number format 49, "@", text.
const char* const EMPTY_STYLES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"等线\"/><family val=\"2\"/>"
    "<charset val=\"134\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

}  // namespace

// Largest .xlsx file read; its parts are bounded again when inflated.
constexpr qint64 kMaxWorkbookFileBytes = 128LL * 1024 * 1024;

Workbook Workbook::load(const QString& path) {
    QFile file(path);
    if (!file.exists()) throw WorkbookError("Excel 不存在: " + shown_path(path));
    // Decided before opening: a FIFO would wait for a writer, a huge file would fill the memory.
    const QFileInfo info(path);
    if (!info.isFile()) throw WorkbookError("不是普通文件，无法读取 Excel: " + shown_path(path));
    if (info.size() > kMaxWorkbookFileBytes)
        throw WorkbookError("Excel 文件过大或已损坏: " + shown_path(path));
    if (!file.open(QIODevice::ReadOnly))
        throw WorkbookError("无法读取 Excel: " + shown_path(path) + "（" +
                            file.errorString().toStdString() + "）");
    const QByteArray bytes = file.readAll();
    file.close();
    return from_bytes(bytes);
}

Workbook Workbook::from_bytes(const QByteArray& bytes) {
    Workbook wb;
    wb.package_ = ZipPackage::from_bytes(bytes);
    wb.load_structure();
    return wb;
}

// load_structure must run after the parts are in place: it sets workbook_part_, which add_sheet
// needs, and marks neither of the two cell styles as a date.
Workbook Workbook::create_empty() {
    Workbook wb;
    wb.package_.put_part("[Content_Types].xml", EMPTY_CONTENT_TYPES);
    wb.package_.put_part("_rels/.rels", EMPTY_PACKAGE_RELS);
    wb.package_.put_part("xl/workbook.xml", EMPTY_WORKBOOK);
    wb.package_.put_part("xl/_rels/workbook.xml.rels", EMPTY_WORKBOOK_RELS);
    wb.package_.put_part("xl/styles.xml", EMPTY_STYLES);
    wb.load_structure();
    return wb;
}

// A path that does not exist yet skips the file checks and only needs a folder that takes new
// files. The result holds for the moment of the call, which is why save asks again.
void Workbook::ensure_writable(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) {
        // The owner's write bit is the file's read-only mark (on Windows, its read-only attribute).
        if (!(info.permissions() & QFileDevice::WriteOwner))
            throw WorkbookError("Excel 文件是只读的，无法写入结果: " + shown_path(path));
        // ReadWrite opens without truncating, so the probe leaves the content as it is. The handle
        // closes at the end of this block, before the file is replaced.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadWrite))
            throw WorkbookError("Excel 文件正被其他程序占用或不可写，无法写入结果（请先在 Excel/WPS 中关闭它）: " +
                                shown_path(path) + "（" + probe.errorString().toStdString() + "）");
    }
    // The new package is written beside the workbook before it replaces it.
    QTemporaryFile temp(info.absolutePath() + QStringLiteral("/.~tallowmere_XXXXXX"));
    // The probe file is removed when `temp` goes out of scope.
    if (!temp.open())
        throw WorkbookError("Excel 所在文件夹不可写，无法写入结果: " +
                            QDir::toNativeSeparators(info.absolutePath()).toStdString());
}

void Workbook::save(const QString& path) const {
    // Checked before serializing, so a locked or read-only target gives its specific message
    // instead of the general one for a failed replace.
    ensure_writable(path);
    const QByteArray bytes = to_bytes();
    QString error;
    if (!tallowmere::write_file_atomic(path, bytes, &error))
        throw WorkbookError("保存 Excel 失败: " + shown_path(path) + "（" + error.toStdString() + "）");
}

}  // namespace skiffhand::workbook
