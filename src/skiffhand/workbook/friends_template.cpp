#include "skiffhand/workbook/friends_template.h"

#include "skiffhand/workbook/workbook.h"

namespace skiffhand::workbook {

namespace {
Workbook make_template() {
    Workbook wb = Workbook::create_empty();
    // Column A keeps typed numbers as text, so long numbers are not shown as 1.38E+10.
    wb.add_sheet(QStringLiteral("Sheet1"), {Cell::of_text(QStringLiteral("手机号"))},
                 {ColumnFormat{18, Workbook::TEXT_STYLE}});
    wb.append_rows(QStringLiteral("Sheet1"), {{Cell::of_text(QStringLiteral("13800138000"))}});
    return wb;
}
}  // namespace

QByteArray friends_template_bytes() { return make_template().to_bytes(); }

void write_friends_template(const QString& path) { make_template().save(path); }

}  // namespace skiffhand::workbook
