#pragma once
// WeChat's windows as text, one element per line, for comparing what two processes see.
#include "loomwright/platform/platform.h"

#include <string>

namespace sim_e2e {

namespace lp = loomwright::platform;

inline void dump_subtree(lp::Platform& p, const lp::ElementInfo& e, int depth, std::string& out) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + lp::control_type_name(e.control_type) + " \"" +
           e.name + "\" class=" + e.class_name + " aid=" + e.automation_id + " fw=" + e.framework_id + " rect=" +
           std::to_string(e.rect.left) + "," + std::to_string(e.rect.top) + "," + std::to_string(e.rect.right) +
           "," + std::to_string(e.rect.bottom) + " visible=" + (e.visible ? "1" : "0") + " rid=";
    for (int v : e.runtime_id) out += std::to_string(v) + ".";
    out += "\n";
    lp::Query children;
    children.scope = lp::Scope::Children;
    for (const auto& child : p.elements().find(e.node, children)) dump_subtree(p, child, depth + 1, out);
}

// Every top-level window whose Win32 class is WeChat's, with its element subtree.
inline std::string dump_wechat(lp::Platform& p) {
    std::string out;
    for (const auto& w : p.windows().top_level_windows()) {
        if (w.class_name.rfind("Qt", 0) != 0) continue;
        out += "window " + w.class_name + " \"" + w.title + "\" visible=" + (w.visible ? "1" : "0") + "\n";
        if (const auto e = p.elements().element_from_window(w.handle)) dump_subtree(p, *e, 1, out);
    }
    return out;
}

}  // namespace sim_e2e
