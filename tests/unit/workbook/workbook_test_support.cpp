/*
 * Lets the tests inspect a saved package without going through the workbook code they check. One
 * path unpacks the zip entries and compares them; two others start Python or LibreOffice as a
 * separate process and turn the output into JSON or CSV text. The locations of the fixtures, the
 * interpreter, the script and soffice come in as macros. Problems are mostly recorded as gtest
 * failures, after which a helper returns an empty or partial result, so the calling test goes on
 * unless it asserts.
 */
#include "workbook_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>

namespace workbook_test {

QString fixture(const QString& name) {
    return QStringLiteral(WORKBOOK_FIXTURES) + QLatin1Char('/') + name;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // An ASSERT would need a void function. When the open fails, the failure is recorded and the
    // result is empty.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT leaves only this function; the calling test continues.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

std::map<std::string, ZipEntry> zip_entries(const QByteArray& package) {
    std::map<std::string, ZipEntry> out;
    zip_error_t error;
    zip_error_init(&error);
    // The last flag, 0, leaves the buffer with the caller, so the package bytes must stay alive
    // until the archive is closed below.
    zip_source_t* src = zip_source_buffer_create(package.constData(),
                                                 static_cast<zip_uint64_t>(package.size()), 0, &error);
    // ZIP_CHECKCONS makes the open fail on an archive whose headers contradict each other. A
    // successful open takes over the source; after a failed one it still has to be freed here.
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!za) {
        if (src) zip_source_free(src);
        ADD_FAILURE() << "not a zip archive";
        return out;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry e;
        e.compression = st.comp_method;
        e.crc = st.crc;
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        char buf[8192];
        zip_int64_t got;
        while (f && (got = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<size_t>(got));
        if (f) zip_fclose(f);
        out[st.name] = std::move(e);
    }
    // Closes the archive without writing and releases the source with it. Names from zip_stat
    // belong to the archive, so they are copied into the map before this.
    zip_discard(za);
    return out;
}

// Compares unpacked bytes, compression method and checksum. Entry order and timestamps do not
// count, so a rewritten archive with the same content gives an empty list.
QStringList changed_entries(const QByteArray& before, const QByteArray& after) {
    const auto a = zip_entries(before);
    const auto b = zip_entries(after);
    QStringList changed;
    for (const auto& [name, entry] : a) {
        const auto it = b.find(name);
        if (it == b.end() || it->second.data != entry.data ||
            it->second.compression != entry.compression || it->second.crc != entry.crc)
            changed << QString::fromStdString(name);
    }
    // The first loop has reported changed and removed names; this one adds only names new in the
    // second package, so none is listed twice.
    for (const auto& [name, entry] : b)
        if (!a.count(name)) changed << QString::fromStdString(name);
    changed.sort();
    return changed;
}

nlohmann::json openpyxl_read(const QString& path) {
    QProcess p;
    p.start(QStringLiteral(PYTHON3_EXE), {QStringLiteral(WORKBOOK_READ_BACK), path});
    // The wait also returns false when the program could not be started, and then the exit code is
    // not looked at.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl cannot read " << path.toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        // The result still has a "sheets" array, so openpyxl_cell finds no match in it and returns
        // null.
        return nlohmann::json{{"sheets", nlohmann::json::array()}};
    }
    return nlohmann::json::parse(p.readAllStandardOutput().toStdString());
}

nlohmann::json openpyxl_cell(const nlohmann::json& book, const std::string& sheet,
                             const std::string& ref) {
    std::string col, row;
    // Digits go to the row and everything else to the column: "AB12" becomes "AB" and "12". Both
    // stay strings because they are used as JSON object keys.
    for (char c : ref) (std::isdigit(static_cast<unsigned char>(c)) ? row : col) += c;
    for (const auto& s : book.value("sheets", nlohmann::json::array())) {
        if (s["name"] != sheet) continue;
        const auto& rows = s["rows"];
        if (!rows.contains(row) || !rows[row].contains(col)) return nullptr;
        return rows[row][col];
    }
    return nullptr;
}

// Present is enough: Windows decides by a file's extension what it calls executable.
bool have_libreoffice() { return !QStringLiteral(SOFFICE_EXE).isEmpty() && QFileInfo(QStringLiteral(SOFFICE_EXE)).isFile(); }

std::map<QString, QString> libreoffice_csv(const QString& path) {
    std::map<QString, QString> out;
    if (!have_libreoffice()) return out;
    // Serves as profile and output directory at once. It is deleted on return, so the files have
    // to be read before that.
    QTemporaryDir tmp;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), tmp.path());  // a profile of its own
    p.setProcessEnvironment(env);
    // Filter options: comma, quote, UTF-8, first line 1, ..., sheet -1 = every sheet to its own file.
    p.start(QStringLiteral(SOFFICE_EXE),
            {QStringLiteral("--headless"), QStringLiteral("--convert-to"),
             QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"),
             QStringLiteral("--outdir"), tmp.path(), path});
    if (!p.waitForFinished(180000)) {
        ADD_FAILURE() << "soffice did not finish";
        return out;
    }
    const QString base = QFileInfo(path).completeBaseName();
    for (const QFileInfo& f : QDir(tmp.path()).entryInfoList({QStringLiteral("*.csv")}, QDir::Files)) {
        QString sheet = f.completeBaseName();
        // The export names files <workbook>-<sheet>.csv, so "phones-Sheet1.csv" gives "Sheet1". A
        // name without the prefix is kept whole.
        if (sheet.startsWith(base + QLatin1Char('-'))) sheet = sheet.mid(base.size() + 1);
        out[sheet] = QString::fromUtf8(read_file(f.absoluteFilePath()));
    }
    return out;
}

}  // namespace workbook_test
