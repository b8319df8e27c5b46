#pragma once
// An in-process UI Automation client double: COM objects implementing the client interfaces the
// backend calls (IUIAutomation2, IUIAutomationCacheRequest, conditions, IUIAutomationElement,
// element arrays, the tree walker and the Invoke, Value, SelectionItem, Toggle and Window
// patterns) over a tree described here. It behaves like the system's client where the backend
// relies on it:
//
// - a cache request starts with the control view as its TreeFilter, and every find, cached child
//   list and parent step sees the tree through the filter of the request it was given (elements
//   with IsControlElement false are invisible in the control view, their children promoted);
// - cached properties are those the request asked for; reading another one fails (and is
//   counted), GetCachedChildren fails unless the request's scope had the children;
// - native property conditions are evaluated here, optionally refused (as Wine's client does);
// - every answer from "the provider" costs the time of the elements it reads
//   (Element::answer_ms); more than the client's transaction time-out (IUIAutomation2) answers
//   UIA_E_TIMEOUT, and a window whose provider connects slower than the connection time-out too;
// - an element can answer every call with an error (Element::failure: UIA_E_ELEMENTNOTAVAILABLE,
//   RPC_E_DISCONNECTED, E_FAIL, ...).
//
// Every object counts its references: World::live() is the number of objects not yet destroyed,
// so a test ends with 0 once the backend has let go of the client. All objects must be used on
// one thread at a time (the backend's MTA worker); the world is read by the test between calls.
#include <windows.h>
#include <ole2.h>
#include <uiautomation.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loomwright/platform/win32/uia_client.h"

namespace uia_double {

class Counted;

struct Element {
    long control_type = UIA_PaneControlTypeId;
    std::wstring name, class_name, automation_id, framework_id = L"Qt", full_description;
    RECT rect{};
    bool control_element = true;  // false: only in the raw view
    bool offscreen = false;
    HWND hwnd = nullptr;  // a window's element
    // What answering a call about this element costs the provider, and the connection of a window.
    DWORD answer_ms = 0;
    DWORD connect_ms = 0;
    // Every call on this element (and finds that reach it) fails with this, S_OK: none.
    HRESULT failure = S_OK;
    // Patterns the element offers.
    bool invoke = false, value = false, selection_item = false, toggle = false, window = false;
    // What the pattern's action and SetFocus answer (S_OK: they act).
    HRESULT action_result = S_OK;
    HRESULT focus_result = S_OK;
    // State the patterns change.
    int invoked = 0;
    std::wstring value_text;
    bool selected = false;
    ToggleState toggle_state = ToggleState_Off;
    int closed = 0;
    WindowVisualState visual_state = WindowVisualState_Normal;
    int focused = 0;

    int id = 0;
    Element* parent = nullptr;
    std::vector<std::unique_ptr<Element>> children;

    Element* add(long type, std::wstring n, std::wstring cls, std::wstring aid);
};

// What the client refuses, as a client without the native paths (Wine's) does.
struct Refusals {
    bool property_conditions = false;         // CreatePropertyCondition: E_NOTIMPL
    bool and_conditions = false;              // CreateAndConditionFromNativeArray: E_NOTIMPL
    bool find_with_condition = false;         // Find*BuildCache with any condition but true: E_NOTIMPL
    bool cached_children = false;             // put_TreeScope with children: E_NOTIMPL
    bool cached_descendants = false;          // put_TreeScope with descendants: E_NOTIMPL (children cached)
    bool tree_filter = false;                 // put_TreeFilter: E_NOTIMPL
    bool element_from_handle_build_cache = false;
    bool parent_build_cache = false;          // GetParentElementBuildCache: E_NOTIMPL
    bool patterns = false;                    // GetCurrentPatternAs: E_NOTIMPL
    bool set_focus = false;                   // SetFocus: E_NOTIMPL
    bool ignore_case = false;                 // string conditions compared without case
    bool empty_array = false;                 // FindAll answers "nothing" with an empty array, not NULL
};

class World {
public:
    World();
    ~World();
    static World& current();  // the world of the running test

    Element& desktop() { return *desktop_; }
    // A top-level window's element, answering ElementFromHandle for `hwnd`.
    Element* add_window(HWND hwnd, std::wstring name, std::wstring cls);
    Refusals refuse;

    // The factory to hand to the backend.
    loomwright::platform::win32::UiaAutomationFactory factory();

    // Objects created and not yet destroyed; references taken and given back; Release calls on
    // an object whose count was already 0.
    long live() const { return live_.load(); }
    long made() const { return made_.load(); }
    long add_refs() const { return add_refs_.load(); }
    long releases() const { return releases_.load(); }
    long over_releases() const { return over_releases_.load(); }

    // Calls by method name ("FindAllBuildCache", "CreatePropertyCondition", ...).
    int calls(const std::string& method) const;
    void reset_calls() { calls_.clear(); }
    // Methods the backend is not expected to call that it called.
    std::vector<std::string> unexpected;
    // Calls that took a cache request whose TreeFilter was not the raw view (the true
    // condition), by method name; cached properties read that the request had not asked for;
    // cache requests used without full element references.
    std::vector<std::string> filter_not_raw;
    std::vector<std::string> uncached_reads;
    int not_full_mode = 0;
    // The property conditions made (property id, value as text) and the scopes of the finds.
    std::vector<std::pair<PROPERTYID, std::wstring>> conditions_made;
    std::vector<int> and_sizes;
    std::vector<TreeScope> find_scopes;
    // The scope of the cache request each find, BuildUpdatedCache or parent step was given.
    std::vector<TreeScope> request_scopes;
    // The client's time-outs (IUIAutomation2) as last set, and the transaction time-out each
    // provider call ran under.
    DWORD connection_timeout = 20000, transaction_timeout = 20000;
    std::vector<DWORD> timeouts_seen;
    int timeouts_set = 0;
    // The windows whose element was asked for (ElementFromHandle*), in order.
    std::vector<HWND> windows_asked;

    // Internal bookkeeping of the COM objects.
    void count_call(const char* method) { ++calls_[method]; }
    void object_made() {
        ++live_;
        ++made_;
    }
    void object_gone() { --live_; }
    void add_ref() { ++add_refs_; }
    void release(bool over) {
        ++releases_;
        if (over) ++over_releases_;
    }
    Element* window_of(HWND hwnd);
    int next_id() { return ++ids_; }
    void bury(Counted* object);

private:
    std::unique_ptr<Element> desktop_;
    std::map<std::string, int> calls_;
    std::atomic<long> live_{0}, made_{0}, add_refs_{0}, releases_{0}, over_releases_{0};
    int ids_ = 0;
    std::vector<Counted*> buried_;  // objects whose last reference went, freed with the world
    World* previous_ = nullptr;
};

}  // namespace uia_double
