#pragma once
// Relationships between the parts of a package: which part is the workbook, where each sheet
// lives, and the names of new parts.
#include "skiffhand/workbook/zip_package.h"

#include <string>
#include <vector>

namespace skiffhand::workbook {

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // resolved part name (no leading "/"); raw target when external
    bool external = false;
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" (the package itself) -> "_rels/.rels".
std::string rels_path(const std::string& source_part);
// The folder of a part with its trailing "/" ("xl/" for "xl/workbook.xml"; "" at the top).
std::string folder_of(const std::string& part);
// A target relative to the source part's folder (or absolute with a leading "/") as a part name.
std::string resolve_target(const std::string& source_part, const std::string& target);

// The relationships of a part; none when it has no relationship part.
std::vector<Relationship> read_relationships(const ZipPackage& package,
                                             const std::string& source_part);
// Relationship types end in the same word in every edition of the format.
bool type_is(const std::string& type, const char* last_word);

}  // namespace skiffhand::workbook
