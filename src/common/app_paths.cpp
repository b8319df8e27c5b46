/*
 * Works out the per-user data folders and creates them when they are asked for. get_app_root picks
 * the base from the environment, and the other folder functions append to it. Nothing is cached,
 * so a changed variable takes effect on the next call.
 */
#include "common/app_paths.h"

#include <QDir>
#include <QProcessEnvironment>

namespace tallowmere {

namespace {

// A value of blanks counts as unset; any other comes back untrimmed.
QString non_empty_env(const char* name) {
    return qEnvironmentVariable(name).trimmed().isEmpty() ? QString() : qEnvironmentVariable(name);
}

QString ensure_dir(const QString& path) {
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

}  // namespace

QString get_app_root() {
    QString base = non_empty_env("LOCALAPPDATA");
    if (base.isEmpty()) base = non_empty_env("APPDATA");
    if (base.isEmpty()) base = QDir::homePath() + "/AppData/Local";
    return ensure_dir(base + "/TallowmereBot");
}

QString get_app_subdir(const QString& name) { return ensure_dir(get_app_root() + "/" + name); }

// A run of other characters gives one "_", so "a@@b.c" becomes "a_b_c". A literal "_" ends the
// run, so "a_@b" becomes "a__b".
QString make_wxid_key(const QString& wxid) {
    QString out;
    bool in_run = false;
    for (const QChar ch : wxid) {
        const ushort u = ch.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                             (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (allowed) {
            out.append(ch);
            in_run = false;
        } else if (!in_run) {
            out.append('_');
            in_run = true;
        }
    }
    int begin = 0, end = out.size();
    while (begin < end && out.at(begin) == '_') ++begin;
    while (end > begin && out.at(end - 1) == '_') --end;
    out = out.mid(begin, end - begin);
    return out.isEmpty() ? QString::fromLatin1(UNKNOWN_WXID_KEY) : out;
}

QString get_bot_data_dir(const QString& wxid) {
    return ensure_dir(get_app_root() + "/data/" + make_wxid_key(wxid));
}

QString get_bot_logs_dir(const QString& wxid) {
    return ensure_dir(get_app_root() + "/logs/" + make_wxid_key(wxid));
}

}  // namespace tallowmere
