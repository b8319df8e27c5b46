// The element tree of the projection: runtime ids for identity keys, lookup and hit-testing.
#include "projection.h"

#include <algorithm>
#include <set>

namespace wechat_sim {

using lp::Rect;


// A key seen before gets back its first number, because emplace leaves an existing entry alone and
// next_ moves on only after an insertion. The window is part of the id but not of the lookup, so
// one key keeps its last number whatever window is passed.
lp::RuntimeId RuntimeIds::id_for(const std::string& key, lp::WindowHandle window) {
    auto [it, inserted] = ids_.emplace(key, next_);
    if (inserted) ++next_;
    return {42, static_cast<int>(window), 4, it->second};
}

// Rows that stay keep their view, and new rows take over views that were given up. With a, b, c on
// views 0, 1, 2 and nothing free, a call for c, d, e frees 0 and then 1, so d gets view 1 and e
// gets view 0.
std::vector<std::string> RuntimeIds::bind_views(const std::string& pool_name, const std::vector<std::string>& row_keys) {
    Pool& pool = pools_[pool_name];
    const std::set<std::string> shown(row_keys.begin(), row_keys.end());
    // Rows that left the viewport give their views back, in the order they were shown.
    std::vector<std::pair<int, std::string>> leaving;
    for (const auto& [row, view] : pool.bound)
        if (!shown.count(row)) leaving.emplace_back(view, row);
    std::sort(leaving.begin(), leaving.end());
    // Erasing waits until the loop over pool.bound has ended, since it would invalidate the
    // iterator in use there.
    for (const auto& [view, row] : leaving) {
        pool.bound.erase(row);
        pool.free.push_back(view);
    }
    std::vector<std::string> out;
    out.reserve(row_keys.size());
    for (const std::string& row : row_keys) {
        auto it = pool.bound.find(row);
        if (it == pool.bound.end()) {
            int view = pool.next;
            if (!pool.free.empty()) {
                view = pool.free.back();
                pool.free.pop_back();
            } else {
                ++pool.next;
            }
            it = pool.bound.emplace(row, view).first;
        }
        out.push_back("view/" + pool_name + "/" + std::to_string(it->second));
    }
    return out;
}

// Returns an index because push_back may move the nodes. A negative parent makes a root; any other
// must already be in the tree.
int Tree::add(int parent, SimElement element) {
    nodes.push_back(std::move(element));
    const int i = static_cast<int>(nodes.size()) - 1;
    if (parent >= 0) nodes[parent].children.push_back(i);
    nodes[i].parent = parent;
    return i;
}

// Answers from the map that index_runtime_ids built, so nodes added since then are not found.
int Tree::find(const lp::RuntimeId& id) const {
    const auto it = by_runtime_id_.find(id);
    return it == by_runtime_id_.end() ? -1 : it->second;
}

int Tree::find_key(const std::string& key) const {
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].key == key) return static_cast<int>(i);
    return -1;
}

// Later children are tried first and so win where siblings overlap. A child is reached only
// through its parent, so a part sticking out of the parent's rectangle cannot be hit.
int Tree::hit(int index, lp::Point at) const {
    const SimElement& e = nodes[index];
    const auto inside = [&](const Rect& r) {
        return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
    };
    if (!e.visible || !inside(e.rect)) return -1;
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it)
        if (const int h = hit(*it, at); h >= 0) return h;
    return index;
}

// Must run again after nodes or their ids change. If two nodes share an id, the earlier one is
// kept.
void Tree::index_runtime_ids() {
    by_runtime_id_.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) by_runtime_id_.emplace(nodes[i].runtime_id, static_cast<int>(i));
}

}  // namespace wechat_sim
