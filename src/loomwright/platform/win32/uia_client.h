#pragma once
// The UI Automation client: one IUIAutomation object (CUIAutomation8 with its connection and
// transaction time-outs, else CUIAutomation) and one CacheRequest that carries every property the
// backend returns, so that one query is one cross-process FindAllBuildCache. Must be used on the
// thread that created it (the backend's MTA worker).
#include <windows.h>
#include <ole2.h>
#include <uiautomation.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

// UIA_NativeWindowHandlePropertyId (a VT_I4) as a window handle, sign-extended.
std::uintptr_t window_handle_from_property(long value);

// Exact criteria of one query; an unset criterion matches everything.
struct UiaCriteria {
    std::optional<long> control_type;
    std::optional<std::string> name;
    std::optional<std::string> class_name;
    std::optional<std::string> automation_id;
    std::optional<std::string> framework_id;
    bool matches(long type, const std::string& n, const std::string& cls, const std::string& aid,
                 const std::string& framework) const;
};

// One element with the properties read in the same round trip.
struct UiaNode {
    ComPtr<IUIAutomationElement> element;
    std::vector<int> runtime_id;
    std::string name;
    std::string class_name;
    long control_type = 0;
    std::string automation_id;
    std::string framework_id;
    RECT rect{};
    bool offscreen = false;
    bool enabled = false;
    std::uintptr_t window_handle = 0;
    std::uint32_t process_id = 0;
    // Read only when asked for (UiaReads).
    std::optional<std::string> full_description;
    bool children_read = false;
    std::vector<UiaNode> children;
};

// What a find reads of each match besides the usual properties, in the same round trip.
struct UiaReads {
    bool full_description = false;
    bool children = false;  // the direct children (raw view), with the usual properties
    // With children: theirs too, level by level, within kSubtreeDepth levels below the match and
    // kSubtreeNodes elements in all. An element whose children were not taken (below the depth,
    // past the budget, or a client that cannot cache them) keeps children_read false: its
    // children are never handed on incomplete.
    bool subtree = false;
    bool any() const { return full_description || children; }
};

// The bounds of a subtree read. A message list's rows sit one level below the list and what a row
// shows two to four levels below that, raw-view layout panes included; WeChat's list keeps only
// the rows near the viewport, so a list reads as a few hundred elements. Eight levels and 4096
// elements leave room for twice that depth and ten times that size, and keep a match that is no
// such list (a whole window) from being copied out of the cache without end.
inline constexpr int kSubtreeDepth = 8;
inline constexpr int kSubtreeNodes = 4096;

// The IUIAutomation object a client works through and the name of the client behind it.
struct UiaAutomation {
    ComPtr<IUIAutomation> automation;
    std::string name;
    // Whether the object's IUIAutomation2 time-outs are to be set (CUIAutomation8's are).
    bool set_timeouts = false;
};

// The system's client: CUIAutomation8 when the system has it, else CUIAutomation. Throws Failure
// when neither can be created.
UiaAutomation system_automation();

// Makes the IUIAutomation object of a backend, on the thread that will use it. Empty: the
// system's client (system_automation). The self-test hands in an in-process double.
using UiaAutomationFactory = std::function<UiaAutomation()>;

class UiaClient {
public:
    // Throws Failure when `automation` holds no object.
    explicit UiaClient(UiaAutomation automation);

    // Which client serves: "CUIAutomation8" or "CUIAutomation".
    const std::string& client_name() const { return client_name_; }
    // How the last find was answered: true when the client refused the native condition and the
    // criteria were applied here instead.
    bool last_find_filtered_here() const { return last_filtered_here_; }
    // Whether children asked for with a find come in its own answer (false: read by a second find).
    bool caches_children() const { return cached_children_; }
    // Whether a subtree asked for comes in the find's own answer (false: its first level only).
    bool caches_subtrees() const { return cached_children_ && cached_descendants_; }

    UiaNode root();
    // The root's runtime id, read once.
    const std::vector<int>& root_runtime_id();
    // The element of a window handle; throws Failure (element gone) for a handle that is no window.
    UiaNode from_handle(HWND hwnd);
    // Elements below `parent` (children or all descendants) matching the criteria, in tree order,
    // at most `limit` (0: no limit).
    std::vector<UiaNode> find(const UiaNode& parent, const UiaCriteria& criteria, bool descendants, size_t limit,
                              const UiaReads& reads = {});
    // The node's properties read again together with `reads` (one round trip).
    UiaNode read_more(const UiaNode& node, const UiaReads& reads);
    std::optional<UiaNode> parent(const UiaNode& node);
    // Reads the node's properties again (fresh values, same element).
    UiaNode refresh(const UiaNode& node);

    // A property read now, for the ones outside the cache request.
    std::string string_property(const UiaNode& node, PROPERTYID id);
    std::optional<bool> bool_property(const UiaNode& node, PROPERTYID id);
    std::optional<long> int_property(const UiaNode& node, PROPERTYID id);

    void invoke(const UiaNode& node);
    void set_value(const UiaNode& node, const std::string& value);
    void toggle(const UiaNode& node);
    void select(const UiaNode& node);
    void set_focus(const UiaNode& node);
    void close_window(const UiaNode& node);
    void set_window_state(const UiaNode& node, WindowVisualState state);

private:
    UiaNode read_cached(ComPtr<IUIAutomationElement> element);
    UiaNode read_current(ComPtr<IUIAutomationElement> element);
    // The cache request for the usual properties plus `reads` (made once per kind of reads).
    IUIAutomationCacheRequest* cache_for(const UiaReads& reads);
    // Sets the raw view (the true condition) as the request's TreeFilter.
    void raw_view(IUIAutomationCacheRequest* request);
    UiaNode read_cached_with(ComPtr<IUIAutomationElement> element, const UiaReads& reads);
    // Fills node.children from its element's cached children, and with `deeper` theirs, within
    // kSubtreeDepth levels and kSubtreeNodes elements.
    void read_cached_children(UiaNode& node, bool deeper);
    ComPtr<IUIAutomationCondition> native_condition(const UiaCriteria& criteria);
    template <typename Pattern>
    ComPtr<Pattern> pattern(const UiaNode& node, PATTERNID id, REFIID iid, const char* what);

    ComPtr<IUIAutomation> automation_;
    ComPtr<IUIAutomation2> timeouts_;  // null for a client without time-outs
    ComPtr<IUIAutomationCacheRequest> cache_;
    // By kind of reads: bit 0 the description, bit 1 the children, bit 2 the subtree.
    ComPtr<IUIAutomationCacheRequest> extended_cache_[8];
    ComPtr<IUIAutomationCondition> true_condition_;
    std::string client_name_;
    std::optional<std::vector<int>> root_runtime_id_;
    bool native_conditions_ = true;  // false once the client refused one
    bool cached_children_ = true;    // false once the client refused to cache children
    bool cached_descendants_ = true; // false once the client refused to cache below the children
    bool last_filtered_here_ = false;
};

}  // namespace loomwright::platform::win32
