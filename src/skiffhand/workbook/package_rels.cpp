/*
 * Turns the relationship parts of a package into part names that can be looked up directly.
 * read_relationships finds the right part through rels_path, parses it, and sends each internal
 * target through resolve_target, which takes its base folder from folder_of. Callers then choose
 * entries with type_is and use the target as a package key. No state is kept between calls.
 */
#include "skiffhand/workbook/package_rels.h"

#include "skiffhand/workbook/xml_util.h"

#include <cstring>

namespace skiffhand::workbook {

std::string folder_of(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_path(const std::string& source_part) {
    if (source_part.empty()) return "_rels/.rels";
    const size_t slash = source_part.rfind('/');
    const std::string file = slash == std::string::npos ? source_part : source_part.substr(slash + 1);
    return folder_of(source_part) + "_rels/" + file + ".rels";
}

// "xl/workbook.xml" with "../docProps/./app.xml" joins to "xl/../docProps/./app.xml" and reduces
// to "docProps/app.xml".
std::string resolve_target(const std::string& source_part, const std::string& target) {
    std::string joined = (!target.empty() && target.front() == '/') ? target.substr(1)
                                                                     : folder_of(source_part) + target;
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string segment = joined.substr(start, slash - start);
        if (segment == "..") {
            // A ".." above the package root is dropped, so the result stays a plain part name.
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

std::vector<Relationship> read_relationships(const ZipPackage& package,
                                             const std::string& source_part) {
    std::vector<Relationship> out;
    const std::string path = rels_path(source_part);
    if (!package.has_part(path)) return out;
    pugi::xml_document doc;
    xml::parse(doc, package.part(path), path);
    for (const pugi::xml_node& n : xml::children(xml::root(doc), "Relationship")) {
        Relationship rel;
        rel.id = n.attribute("Id").value();
        rel.type = n.attribute("Type").value();
        rel.external = std::strcmp(n.attribute("TargetMode").value(), "External") == 0;
        const std::string target = n.attribute("Target").value();
        // An external target is not a part name, so it is kept unresolved; callers must check
        // `external` first.
        rel.target = rel.external ? target : resolve_target(source_part, target);
        out.push_back(std::move(rel));
    }
    return out;
}

bool type_is(const std::string& type, const char* last_word) {
    // The slash forces a match on the whole last segment: ".../relationships/worksheet" fits
    // "worksheet", ".../chartworksheet" does not.
    const std::string tail = std::string("/") + last_word;
    return type.size() >= tail.size() &&
           type.compare(type.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace skiffhand::workbook
