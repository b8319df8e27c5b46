#pragma once
// The element tree facet: UI Automation elements found, read and driven through their patterns.
//
// Coarse and batch-friendly: one `find` carries all exact criteria and comes back with every
// property the callers read already filled in, so the Windows backend turns it into one UI
// Automation condition plus one CacheRequest: one cross-process round trip per call instead of one
// per property. Regular-expression title patterns, indexes among matches, waits and retries live
// above this facet (loomwright/element).
//
// Windows cost notes: one "round trip" is one cross-process COM call into the target's UIA
// provider, typically 0.1-2 ms for WeChat, more for large subtrees.
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/types.h"

namespace loomwright::platform {

class ElementTree : public Facet {
public:
    // Its calls count into `counters`, which must outlive it.
    explicit ElementTree(CallCounters& counters) : Facet(counters) {}

    // The desktop root element. Windows: IUIAutomation::GetRootElementBuildCache, one round trip.
    ElementInfo root() { return count(CallKind::Root), do_root(); }

    // Elements below `parent` that satisfy every exact criterion of `query`, in tree order, with
    // their properties filled in. Children of the root are the top-level windows. Throws
    // ElementGoneError when `parent` no longer exists. Windows: one FindAllBuildCache (or
    // FindFirstBuildCache when limit == 1) with an AndCondition of the criteria and one
    // CacheRequest of all ElementInfo properties: one round trip whose cost grows with the
    // size of the searched subtree, so Children is much cheaper than Descendants on big trees.
    std::vector<ElementInfo> find(const NodePtr& parent, const Query& query) {
        return count(CallKind::Find), do_find(parent, query);
    }

    // The element of a native window, nullopt when the handle is not a window. Windows:
    // ElementFromHandleBuildCache, one round trip.
    std::optional<ElementInfo> element_from_window(WindowHandle window) {
        return count(CallKind::ElementFromWindow), do_element_from_window(window);
    }

    // The element's properties read again; nullopt when it no longer exists. Windows:
    // BuildUpdatedCache, one round trip.
    std::optional<ElementInfo> refresh(const NodePtr& node) {
        return count(CallKind::Refresh), do_refresh(node);
    }

    // The parent element; nullopt for the root. Windows: a cached TreeWalker step.
    std::optional<ElementInfo> parent(const NodePtr& node) {
        return count(CallKind::Parent), do_parent(node);
    }

    // The raw FullDescription property (id 30159); empty when unset. Windows: one property read.
    std::string full_description(const NodePtr& node) {
        return count(CallKind::FullDescription), do_full_description(node);
    }

    // SelectionItem.IsSelected; false for elements without the pattern. One round trip.
    bool is_selected(const NodePtr& node) {
        return count(CallKind::IsSelected), do_is_selected(node);
    }

    // Toggle.ToggleState as on (true) / off (false); nullopt without the pattern or when
    // indeterminate. One round trip.
    std::optional<bool> toggle_state(const NodePtr& node) {
        return count(CallKind::ToggleState), do_toggle_state(node);
    }

    // Invoke pattern. Throws PlatformError when the element has no such pattern. One round trip;
    // the target handles the invoke asynchronously.
    void invoke(const NodePtr& node) { count(CallKind::Invoke), do_invoke(node); }

    // The Value pattern's value (the text of an edit box); empty for elements without the
    // pattern. Windows: one property read.
    std::string value(const NodePtr& node) { return count(CallKind::Value), do_value(node); }
    // Replaces the whole value through the Value pattern; no keystrokes. One round trip.
    void set_value(const NodePtr& node, const std::string& text) {
        count(CallKind::SetValue), do_set_value(node, text);
    }

    // Window pattern: Close (WeChat's main window only hides), or SetWindowVisualState.
    void window_action(const NodePtr& node, WindowAction action) {
        count(CallKind::WindowPattern), do_window_action(node, action);
    }

    // Keyboard focus on the element; its top-level window is brought to the foreground first.
    // Windows: SetForegroundWindow (with the usual foreground-lock workaround) + SetFocus.
    void set_focus(const NodePtr& node) { count(CallKind::SetFocus), do_set_focus(node); }

protected:
    virtual ElementInfo do_root() = 0;
    virtual std::vector<ElementInfo> do_find(const NodePtr& parent, const Query& query) = 0;
    virtual std::optional<ElementInfo> do_element_from_window(WindowHandle window) = 0;
    virtual std::optional<ElementInfo> do_refresh(const NodePtr& node) = 0;
    virtual std::optional<ElementInfo> do_parent(const NodePtr& node) = 0;
    virtual std::string do_full_description(const NodePtr& node) = 0;
    virtual bool do_is_selected(const NodePtr& node) = 0;
    virtual std::optional<bool> do_toggle_state(const NodePtr& node) = 0;
    virtual void do_invoke(const NodePtr& node) = 0;
    virtual std::string do_value(const NodePtr& node) = 0;
    virtual void do_set_value(const NodePtr& node, const std::string& text) = 0;
    virtual void do_window_action(const NodePtr& node, WindowAction action) = 0;
    virtual void do_set_focus(const NodePtr& node) = 0;
};

}  // namespace loomwright::platform
