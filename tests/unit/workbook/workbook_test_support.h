#pragma once
// Fixtures and independent readers for the workbook tests: the zip entries of a package read
// with libzip directly, what openpyxl reads, and what LibreOffice exports.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace workbook_test {

QString fixture(const QString& name);
QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& bytes);

struct ZipEntry {
    std::string data;
    int compression = 0;
    unsigned crc = 0;
};
std::map<std::string, ZipEntry> zip_entries(const QByteArray& package);
// Names of entries that differ between two packages (changed, added or removed).
QStringList changed_entries(const QByteArray& before, const QByteArray& after);

// openpyxl's view of a workbook (see read_back.py); fails the test when openpyxl cannot open it.
nlohmann::json openpyxl_read(const QString& path);
// The cell [type, value, number_format] openpyxl sees, or null.
nlohmann::json openpyxl_cell(const nlohmann::json& book, const std::string& sheet,
                             const std::string& ref);

// LibreOffice's export of every sheet as CSV (UTF-8); sheet name -> text. Empty when soffice is
// not installed (the caller fails).
std::map<QString, QString> libreoffice_csv(const QString& path);
bool have_libreoffice();

}  // namespace workbook_test
