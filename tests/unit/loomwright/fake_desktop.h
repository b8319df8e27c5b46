#pragma once
// A tiny in-memory desktop for element-layer tests: a tree of elements with exact-criteria search,
// recorded input, click, key and window-action handlers that change the tree, and top-level items
// with a window handle seen by the window calls (rect, move, show, syscommands).
#include "loomwright/platform/none/none_platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fake {

namespace lp = loomwright::platform;

// One element of the tree. Parents own their children; the link back is a plain pointer, so it
// forms no ownership cycle and is valid only while the parent lives.
struct Item {
    lp::ElementInfo props;  // node left empty; filled when handed out
    std::vector<std::shared_ptr<Item>> children;
    // Null for the root and for a removed item. item_of() relies on this to tell a detached item
    // from a living one.
    Item* parent = nullptr;
    // Kept apart from props because a search returns it only when the query asks for it;
    // do_full_description() reads it directly.
    std::string full_description;
    bool selected = false;
    std::string value;
    std::function<void()> on_click;
    std::function<void(lp::WindowAction)> on_window_action;
};

class FakeDesktop : public lp::NonePlatform {
public:
    // The parts keep a reference to this object, so it must stay at its address while they are in
    // use. Their constructors only store that reference, which is why they can be created before
    // root_ is set.
    FakeDesktop() : NonePlatform("/nonexistent-key-dir") {
        install(std::make_unique<Tree>(counters(), *this));
        install(std::make_unique<Keys>(counters(), *this));
        install(std::make_unique<Screen>(counters(), *this));
        install(std::make_unique<TextClipboard>(counters(), *this));
        root_ = std::make_shared<Item>();
        root_->props.name = "桌面";
        root_->props.control_type = lp::ControlType::Pane;
        root_->props.runtime_id = {42, 0};
    }
    std::string backend_name() const override { return "fake"; }

    // Adds a child and returns it; runtime ids are unique per added item.
    std::shared_ptr<Item> add(const std::shared_ptr<Item>& parent, lp::ControlType type,
                              const std::string& name, const std::string& class_name = {},
                              const std::string& automation_id = {}, lp::Rect rect = {0, 0, 10, 10}) {
        auto item = std::make_shared<Item>();
        item->props.control_type = type;
        item->props.name = name;
        item->props.class_name = class_name;
        item->props.automation_id = automation_id;
        item->props.framework_id = "Qt";
        item->props.rect = rect;
        item->props.visible = true;
        item->props.runtime_id = {42, next_id_++};
        item->parent = parent.get();
        parent->children.push_back(item);
        return item;
    }
    void remove(std::shared_ptr<Item> item) {  // a copy: `item` may be the very entry erased below
        auto& siblings = item->parent->children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it)
            if (*it == item) {
                siblings.erase(it);
                break;
            }
        item->parent = nullptr;
    }
    std::shared_ptr<Item> root() const { return root_; }

    std::vector<std::string> input;  // "click L 60,40", "chord ctrl+a", "key backspace x1", ...
    // Runs after each recorded input (clicks run the item's on_click first).
    std::function<void(const std::string&)> on_input;
    bool fail_finds = false;
    // A query's read_subtree is honoured (false: only the direct children come, as from a
    // backend that cannot cache deeper).
    bool reads_subtrees = true;
    std::function<void(const std::string& key)> on_key;  // after each key press is recorded
    lp::Size screen{};                                    // what screen_size() answers
    bool refuse_focus = false;  // set_focus fails as when Windows refuses the foreground
    // Windows whose reading by handle fails, as for a program started as administrator.
    std::set<lp::WindowHandle> refused_windows;
    std::optional<std::string> clipboard;

private:
    // The link is weak so that a node held by the code under test does not keep a removed item
    // alive.
    struct FakeNode : lp::Node {
        std::weak_ptr<Item> item;
    };

    lp::ElementInfo info_of(const std::shared_ptr<Item>& item) const {
        lp::ElementInfo info = item->props;
        auto node = std::make_shared<FakeNode>();
        node->item = item;
        info.node = node;
        return info;
    }
    std::shared_ptr<Item> item_of(const lp::NodePtr& node) const {
        auto* fake = dynamic_cast<const FakeNode*>(node.get());
        auto item = fake ? fake->item.lock() : nullptr;
        // Detached items (removed from the tree) are gone.
        if (!item || (item != root_ && !item->parent)) throw lp::ElementGoneError("gone");
        return item;
    }
    static bool matches(const Item& item, const lp::Query& q) {
        const auto& p = item.props;
        return (!q.control_type || p.control_type == *q.control_type) && (!q.name || p.name == *q.name) &&
               (!q.class_name || p.class_name == *q.class_name) &&
               (!q.automation_id || p.automation_id == *q.automation_id) &&
               (!q.framework_id || p.framework_id == *q.framework_id);
    }
    void read_below(const std::shared_ptr<Item>& item, lp::ElementInfo& info, bool deeper) const {
        info.children_read = true;
        for (const auto& child : item->children) {
            info.children.push_back(info_of(child));
            if (deeper) read_below(child, info.children.back(), true);
        }
    }
    void walk(const std::shared_ptr<Item>& item, const lp::Query& q, bool deep,
              std::vector<lp::ElementInfo>& out) const {
        for (const auto& child : item->children) {
            if (q.limit && out.size() >= q.limit) return;
            if (matches(*child, q)) {
                lp::ElementInfo info = info_of(child);
                if (q.read_full_description) info.full_description = child->full_description;
                if (q.read_children) read_below(child, info, q.read_subtree && reads_subtrees);
                out.push_back(std::move(info));
            }
            if (deep) walk(child, q, deep, out);
        }
    }
    std::shared_ptr<Item> at(lp::Point p, const std::shared_ptr<Item>& item) const {
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) {
            if (auto hit = at(p, *it)) return hit;
        }
        const auto& r = item->props.rect;
        if (item != root_ && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return item;
        return nullptr;
    }

    // The element tree of the items.
    class Tree : public lp::NoneElementTree {
    public:
        Tree(lp::CallCounters& counters, FakeDesktop& desktop) : NoneElementTree(counters), d_(desktop) {}

    protected:
        lp::ElementInfo do_root() override { return d_.info_of(d_.root_); }
        std::vector<lp::ElementInfo> do_find(const lp::NodePtr& parent, const lp::Query& q) override {
            if (d_.fail_finds) throw lp::PlatformError("provider not responding");
            std::vector<lp::ElementInfo> out;
            d_.walk(d_.item_of(parent), q, q.scope == lp::Scope::Descendants, out);
            return out;
        }
        std::optional<lp::ElementInfo> do_element_from_window(lp::WindowHandle h) override {
            // Checked before the search, so a refused handle throws whether or not an item carries
            // it.
            if (d_.refused_windows.count(h)) throw lp::PlatformError("程序 other.exe 以管理员身份运行");
            std::vector<lp::ElementInfo> all;
            d_.walk(d_.root_, lp::Query{}, true, all);
            // Items without a window carry the handle 0, so 0 must not match. If several items
            // share a handle, the first in walk order is returned.
            for (auto& info : all)
                if (info.window == h && h != 0) return info;
            return std::nullopt;
        }
        // A vanished element is an expected answer here, so the exception that the other calls let
        // through becomes an empty result.
        std::optional<lp::ElementInfo> do_refresh(const lp::NodePtr& node) override {
            try {
                return d_.info_of(d_.item_of(node));
            } catch (const lp::ElementGoneError&) {
                return std::nullopt;
            }
        }
        std::optional<lp::ElementInfo> do_parent(const lp::NodePtr& node) override {
            auto item = d_.item_of(node);
            if (item == d_.root_) return std::nullopt;
            // The item knows its parent only as a plain pointer, while info_of() needs the owning
            // shared_ptr, so that is looked up among the grandparent's children. The body runs at
            // most once. The root has no such list and is handled first.
            for (Item* up = item->parent; up;) {
                if (up == d_.root_.get()) return d_.info_of(d_.root_);
                for (const auto& sibling : up->parent->children)
                    if (sibling.get() == up) return d_.info_of(sibling);
                break;
            }
            return std::nullopt;
        }
        std::string do_full_description(const lp::NodePtr& node) override {
            return d_.item_of(node)->full_description;
        }
        bool do_is_selected(const lp::NodePtr& node) override { return d_.item_of(node)->selected; }
        std::string do_value(const lp::NodePtr& node) override { return d_.item_of(node)->value; }
        void do_set_value(const lp::NodePtr& node, const std::string& text) override {
            d_.item_of(node)->value = text;
        }
        void do_set_focus(const lp::NodePtr& node) override {
            // Thrown before anything is recorded, so a refused focus leaves no entry in input.
            // Focus and invoke entries are added directly and do not run on_input.
            if (d_.refuse_focus) throw lp::PlatformError("the window cannot be brought to the front");
            d_.input.push_back("focus " + d_.item_of(node)->props.name);
        }
        void do_invoke(const lp::NodePtr& node) override {
            d_.input.push_back("invoke " + d_.item_of(node)->props.name);
        }
        void do_window_action(const lp::NodePtr& node, lp::WindowAction action) override {
            // This shared_ptr keeps the item alive while its handler runs, even if the handler
            // removes it from the tree. The action is recorded first, as its enum number.
            auto item = d_.item_of(node);
            d_.input.push_back("window " + item->props.name + " " + std::to_string(static_cast<int>(action)));
            if (item->on_window_action) item->on_window_action(action);
        }

    private:
        FakeDesktop& d_;
    };

    // The entry is in the list before on_input runs, so the handler can look at the input so far,
    // including this one.
    void record(std::string what) {
        input.push_back(what);
        if (on_input) on_input(what);
    }

    // Input recorded as text; a click runs the handler of the item under it.
    class Keys : public lp::NoneInput {
    public:
        Keys(lp::CallCounters& counters, FakeDesktop& desktop) : NoneInput(counters), d_(desktop) {}

    protected:
        // A double left click at 60,40 is recorded as "click L2 60,40"; a button other than the
        // left one gives R. This does not use record() because on_click must run between the entry
        // and on_input, so that on_input sees the tree as the click left it.
        void do_click(lp::Point at_point, lp::MouseButton button, int clicks) override {
            const std::string what = std::string("click ") + (button == lp::MouseButton::Left ? "L" : "R") +
                                     std::to_string(clicks) + " " + std::to_string(at_point.x) + "," +
                                     std::to_string(at_point.y);
            d_.input.push_back(what);
            // A click that hits nothing is still recorded. The local pointer keeps the item alive
            // if its handler removes it.
            if (auto hit = d_.at(at_point, d_.root_); hit && hit->on_click) hit->on_click();
            if (d_.on_input) d_.on_input(what);
        }
        // Repeated presses are one entry, such as "key backspace x3", and on_key runs once for
        // them, after on_input.
        void do_press_key(const std::string& key, int times) override {
            d_.record("key " + key + " x" + std::to_string(times));
            if (d_.on_key) d_.on_key(key);
        }
        void do_chord(const std::vector<std::string>& keys) override {
            std::string s = "chord ";
            // The separator goes before each key but the first, so ctrl and a give "chord ctrl+a".
            for (std::size_t i = 0; i < keys.size(); ++i) s += (i ? "+" : "") + keys[i];
            d_.record(s);
        }
        void do_type_text(const std::string& text) override { d_.record("type " + text); }

    private:
        FakeDesktop& d_;
    };

    // A clipboard of text only.
    class TextClipboard : public lp::NoneClipboard {
    public:
        TextClipboard(lp::CallCounters& counters, FakeDesktop& desktop) : NoneClipboard(counters), d_(desktop) {}

    protected:
        // Clipboard access leaves no entry in input; tests look at the clipboard field instead.
        void do_set_clipboard_text(const std::string& text) override { d_.clipboard = text; }
        std::optional<std::string> do_clipboard_text() override { return d_.clipboard; }

    private:
        FakeDesktop& d_;
    };

    // Screenshots of a uniform grey; the top-level items with a window handle as windows.
    class Screen : public lp::NoneDesktopWindows {
    public:
        Screen(lp::CallCounters& counters, FakeDesktop& desktop) : NoneDesktopWindows(counters), d_(desktop) {}

    protected:
        lp::Image do_capture_screen(const lp::Rect& r) override {
            lp::Image image;
            image.width = r.width();
            image.height = r.height();
            // Four bytes per pixel, all with the same value, so a 10 by 10 capture has 400 bytes.
            // The cast comes first so that the product is computed in size_t and not in int.
            image.bgra.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0x80);
            return image;
        }
        // Only direct children of the root count as windows. Hidden ones are listed too, marked as
        // not visible, and the class name is fixed whatever the item's own is.
        std::vector<lp::WindowInfo> do_top_level_windows() override {
            std::vector<lp::WindowInfo> out;
            for (const auto& child : d_.root_->children)
                if (child->props.window != 0)
                    out.push_back({child->props.window, "Qt51514QWindowIcon", child->props.name, 0,
                                   child->props.visible});
            return out;
        }
        std::optional<lp::Rect> do_window_rect(lp::WindowHandle h) override {
            if (auto w = window(h)) return w->props.rect;
            return std::nullopt;
        }
        bool do_set_window_pos(lp::WindowHandle h, lp::ZOrder, std::optional<lp::Point> at,
                               std::optional<lp::Size> size) override {
            auto w = window(h);
            if (!w) return false;
            lp::Rect& r = w->props.rect;
            // Moving keeps the size and resizing keeps the corner, in that order: {0, 0, 10, 10}
            // moved to 5,5 becomes {5, 5, 15, 15}, and a size of 20 by 20 then makes it {5, 5, 25,
            // 25}. The item's children keep their rectangles, and the z-order is ignored.
            if (at) r = {at->x, at->y, at->x + r.width(), at->y + r.height()};
            if (size) r = {r.left, r.top, r.left + size->width, r.top + size->height};
            return true;
        }
        bool do_move_window(lp::WindowHandle h, const lp::Rect& rect, bool) override {
            auto w = window(h);
            if (w) w->props.rect = rect;
            return w != nullptr;
        }
        bool do_show_window(lp::WindowHandle h, lp::ShowCommand command) override {
            auto w = window(h);
            // Commands other than Hide make the window visible; its rectangle does not change.
            if (w) w->props.visible = command != lp::ShowCommand::Hide;
            return w != nullptr;
        }
        bool do_is_window(lp::WindowHandle h) override { return window(h) != nullptr; }
        void do_send_syscommand(lp::WindowHandle h, lp::SysCommand command) override {
            // Other commands only hide the window; its item stays in the tree. An unknown handle
            // is ignored.
            if (auto w = window(h))
                w->props.visible = command == lp::SysCommand::Restore || command == lp::SysCommand::Maximize;
        }
        lp::Size do_screen_size() override { return d_.screen; }

    private:
        // Looks only at the root's direct children, unlike do_element_from_window(), which
        // searches the whole tree. The handle 0 is refused first because it would match an item
        // without a window.
        std::shared_ptr<Item> window(lp::WindowHandle h) const {
            if (h == 0) return nullptr;
            for (const auto& child : d_.root_->children)
                if (child->props.window == h) return child;
            return nullptr;
        }
        FakeDesktop& d_;
    };

private:
    std::shared_ptr<Item> root_;
    int next_id_ = 1;
};

}  // namespace fake
