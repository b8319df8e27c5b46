#pragma once
// The console's editor of keyword short-link rules: the per-account rule file as the editor's
// text ("关键词|短链" per line) and back. The file is read as the robot reads it (an object, or a
// list of {"keyword", "short_link"}); a file that cannot be read is kept as a backup before it is
// overwritten, and every save goes through a temporary file and a replace.
#include <QString>

namespace tallowmere::ui {

struct ShortlinkEditorText {
    QString text;             // one "keyword|short link" per line; empty when none or unreadable
    bool unreadable = false;  // the file exists but could not be read as rules
};

ShortlinkEditorText load_shortlink_editor_text(const QString& path);

struct ShortlinkSaveResult {
    bool saved = false;
    int count = 0;            // keywords written
    QString warning_title;    // set when the text was refused (nothing written)
    QString warning_text;
    QString backup_path;      // the unreadable file's copy, when one was made
    QString error;            // the file could not be written (nothing replaced)
};

// Checks every line first; writes nothing when one is wrong. When `backup_unreadable`, an existing
// file is copied beside itself ("<name>.bak-<yyyyMMdd-HHmmss>") before it is replaced.
ShortlinkSaveResult save_shortlink_editor_text(const QString& path, const QString& editor_text,
                                               bool backup_unreadable, const QString& backup_stamp);

}  // namespace tallowmere::ui
