#include "skiffhand/workbook/xml_util.h"

#include "skiffhand/workbook/zip_package.h"

#include <cstring>
#include <sstream>

namespace skiffhand::workbook::xml {

namespace {
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments |
                                   pugi::parse_ws_pcdata;

const char* after_colon(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}
}  // namespace

void parse(pugi::xml_document& doc, const std::string& text, const std::string& part) {
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), PARSE_OPTIONS, pugi::encoding_utf8);
    if (!result)
        throw WorkbookError("Excel 文件已损坏，部件 " + part + " 无法解析: " + result.description());
}

std::string serialize(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

const char* local_name(const pugi::xml_node& node) { return after_colon(node.name()); }
const char* local_name(const pugi::xml_attribute& attr) { return after_colon(attr.name()); }

std::string prefix_of(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? std::string(name, colon) : std::string();
}

std::string qualified(const pugi::xml_node& like, const char* local) {
    const std::string prefix = prefix_of(like);
    return prefix.empty() ? std::string(local) : prefix + ":" + local;
}

pugi::xml_node child(const pugi::xml_node& parent, const char* local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && std::strcmp(local_name(n), local) == 0) return n;
    return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& parent, const char* local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && std::strcmp(local_name(n), local) == 0)
            out.push_back(n);
    return out;
}

pugi::xml_attribute prefixed_attribute(const pugi::xml_node& node, const char* local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        if (std::strchr(name, ':') && std::strncmp(name, "xmlns:", 6) != 0 &&
            std::strcmp(after_colon(name), local) == 0)
            return a;
    }
    return {};
}

pugi::xml_node root(const pugi::xml_document& doc) { return doc.document_element(); }

bool find_prefix(const pugi::xml_node& element, const char* ns, std::string& prefix) {
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            if (std::strcmp(a.value(), ns) != 0) continue;
            if (std::strcmp(a.name(), "xmlns") == 0) {
                prefix.clear();
                return true;
            }
            if (std::strncmp(a.name(), "xmlns:", 6) == 0) {
                prefix = a.name() + 6;
                return true;
            }
        }
    }
    return false;
}

namespace {
void collect_into(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const char* name = local_name(n);
        if (std::strcmp(name, "rPh") == 0) continue;
        if (std::strcmp(name, "t") == 0) {
            for (pugi::xml_node t = n.first_child(); t; t = t.next_sibling())
                if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
        } else {
            collect_into(n, out);
        }
    }
}
}  // namespace

std::string collect_text(const pugi::xml_node& node) {
    std::string out;
    collect_into(node, out);
    return out;
}

}  // namespace skiffhand::workbook::xml
