#pragma once
// The ready-made workbook the console offers: sheet "Sheet1", "手机号" in A1 and the sample
// number 13800138000 as text in A2, so that the add-friend robot's defaults (column A, from
// row 2, first sheet) read it as it is.
#include <QByteArray>
#include <QString>

namespace skiffhand::workbook {

inline constexpr const char* FRIENDS_TEMPLATE_FILE_NAME = "friends_template.xlsx";

QByteArray friends_template_bytes();

// Writes the template to `path` (replacing a file of that name) through a temporary file and an
// atomic replace. Throws WorkbookError when it cannot be written.
void write_friends_template(const QString& path);

}  // namespace skiffhand::workbook
