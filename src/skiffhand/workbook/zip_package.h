#pragma once
// An .xlsx file is a zip package of XML parts. ZipPackage holds one in memory: parts are read
// from it by name, replaced or added, and the package is written out again with every entry that
// was not touched copied as it was (same bytes, same compression, same order).
#include <QByteArray>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace skiffhand::workbook {

// Every failure of reading or writing a workbook; the message is for the user (Chinese).
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZipPackage {
public:
    // An empty package (for a new workbook).
    ZipPackage() = default;
    // Reads every entry of the zip archive in `bytes`. Throws WorkbookError when it is not one.
    static ZipPackage from_bytes(const QByteArray& bytes);

    // Part names are compared without case, as the package format asks; a leading "/" is ignored.
    bool has_part(const std::string& name) const;
    // The part's bytes. Throws WorkbookError when it is missing.
    const std::string& part(const std::string& name) const;
    // Entry names in archive order, added parts last.
    std::vector<std::string> part_names() const;

    // Replaces the part of that name (keeping its entry name as stored) or adds a new entry.
    void put_part(const std::string& name, std::string data);
    bool modified() const { return !changed_.empty(); }

    // The package as a zip archive. Without changes these are the bytes it was read from.
    QByteArray to_bytes() const;

private:
    const std::string* find(const std::string& name) const;
    std::string stored_name(const std::string& name) const;

    QByteArray original_;
    std::vector<std::string> names_;                 // entries as stored, archive order
    std::map<std::string, std::string> data_;        // stored name -> bytes
    std::map<std::string, std::string> by_lower_;    // lower-case name -> stored name
    std::vector<std::string> changed_;               // stored names replaced or added, in order
};

}  // namespace skiffhand::workbook
