/*
 * Turns a JSON rule file into lines of text for editing, and the edited lines back into a JSON
 * object. Loading turns an exception into a flag, so a broken file shows as empty text. Saving
 * builds all the rules in memory before it touches the disk, then makes the backup if asked, then
 * replaces the file; a failure at one step returns before the next.
 */
#include "ui/shortlink_rules.h"

#include "common/json_file.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <exception>

namespace tallowmere::ui {

ShortlinkEditorText load_shortlink_editor_text(const QString& path) {
    ShortlinkEditorText out;
    // No file here counts as no rules yet: the text is empty and unreadable stays false.
    if (!QFileInfo(path).isFile()) return out;
    try {
        QStringList lines;
        for (const auto& [keyword, link] : skiffhand::auto_reply::load_shortlink_rules(path))
            lines.append(keyword + QLatin1Char('|') + link);
        out.text = lines.join(QLatin1Char('\n'));
    } catch (const std::exception&) {
        out.unreadable = true;
    }
    return out;
}

ShortlinkSaveResult save_shortlink_editor_text(const QString& path, const QString& editor_text,
                                               bool backup_unreadable, const QString& backup_stamp) {
    ShortlinkSaveResult result;
    ordered_json rules = ordered_json::object();
    for (const QString& raw : editor_text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        // The first bar divides: "hi|x|y" gives keyword "hi" and link "x|y".
        const int bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            result.warning_title = QStringLiteral("格式错误");
            result.warning_text = QStringLiteral("规则格式错误：%1\n请使用：关键词|短链").arg(line);
            return result;
        }
        const QString keyword = line.left(bar).trimmed();
        const QString link = line.mid(bar + 1).trimmed();
        if (keyword.isEmpty() || link.isEmpty()) {
            result.warning_title = QStringLiteral("格式错误");
            result.warning_text = QStringLiteral("规则不能为空：%1").arg(line);
            return result;
        }
        // A keyword given again takes the later link and keeps its first place.
        rules[keyword.toStdString()] = link.toStdString();
    }

    if (backup_unreadable && QFileInfo(path).isFile()) {
        const QString backup = path + QStringLiteral(".bak-") + backup_stamp;
        // QFile::copy does not overwrite, so a copy left under the same stamp has to go first.
        QFile::remove(backup);
        if (!QFile::copy(path, backup)) {
            result.error = QStringLiteral("无法备份原规则文件: %1").arg(backup);
            return result;
        }
        result.backup_path = backup;
    }
    QString error;
    if (!write_json_atomic(path, rules, &error)) {
        result.error = error;
        return result;
    }
    result.saved = true;
    // Distinct keywords, not lines: "a|1" and "a|2" give 1, and blank text saves an empty object
    // with 0.
    result.count = static_cast<int>(rules.size());
    return result;
}

}  // namespace tallowmere::ui
