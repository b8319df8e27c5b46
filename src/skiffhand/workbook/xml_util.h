#pragma once
// XML helpers for package parts. Parts are parsed so that writing them back changes nothing but
// what the caller changed (declaration, comments and white space are kept), and elements are
// matched by local name because writers differ in the prefixes they choose.
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace skiffhand::workbook::xml {

// Namespaces of the package format.
inline constexpr const char* NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* NS_REL_DOC =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* NS_PACKAGE_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* NS_CONTENT_TYPES =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// Parses `text`; throws WorkbookError naming `part` when it is not well-formed.
void parse(pugi::xml_document& doc, const std::string& text, const std::string& part);
// The document as text, raw (no indentation added), its own declaration kept.
std::string serialize(const pugi::xml_document& doc);

// "x:row" -> "row".
const char* local_name(const pugi::xml_node& node);
const char* local_name(const pugi::xml_attribute& attr);
// "x:row" -> "x"; "" when unprefixed.
std::string prefix_of(const pugi::xml_node& node);
// `local` with the prefix of `like` ("x:" + local, or local).
std::string qualified(const pugi::xml_node& like, const char* local);

pugi::xml_node child(const pugi::xml_node& parent, const char* local);
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, const char* local);
// The attribute with this local name whatever its prefix ("r:id" for "id" when prefixed).
pugi::xml_attribute prefixed_attribute(const pugi::xml_node& node, const char* local);
// The first element child of the document.
pugi::xml_node root(const pugi::xml_document& doc);

// The prefix bound to `ns` on `element` ("" for the default namespace); false when unbound.
bool find_prefix(const pugi::xml_node& element, const char* ns, std::string& prefix);

// Every <t> text below `node`, in order, leaving out phonetic runs (<rPh>).
std::string collect_text(const pugi::xml_node& node);

}  // namespace skiffhand::workbook::xml
