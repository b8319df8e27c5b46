// The one source file that defines the UI Automation GUIDs (they are not in libuuid).
#include <initguid.h>

#include "loomwright/platform/win32/uia_client.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

namespace loomwright::platform::win32 {

namespace {

// Every property a node carries, fetched in the one round trip of each query.
const PROPERTYID kCachedProperties[] = {
    UIA_RuntimeIdPropertyId,     UIA_NamePropertyId,          UIA_ClassNamePropertyId,
    UIA_ControlTypePropertyId,   UIA_AutomationIdPropertyId,  UIA_FrameworkIdPropertyId,
    UIA_BoundingRectanglePropertyId, UIA_IsOffscreenPropertyId, UIA_IsEnabledPropertyId,
    UIA_NativeWindowHandlePropertyId, UIA_ProcessIdPropertyId,
};

// Only feeds the text of a failed read in read_property. The cached ids not listed here
// (offscreen, enabled, window handle, process id) come out as the plain "property".
const char* property_label(PROPERTYID id) {
    switch (id) {
        case UIA_RuntimeIdPropertyId: return "RuntimeId";
        case UIA_NamePropertyId: return "Name";
        case UIA_ClassNamePropertyId: return "ClassName";
        case UIA_ControlTypePropertyId: return "ControlType";
        case UIA_AutomationIdPropertyId: return "AutomationId";
        case UIA_FrameworkIdPropertyId: return "FrameworkId";
        case UIA_BoundingRectanglePropertyId: return "BoundingRectangle";
        case UIA_FullDescriptionPropertyId: return "FullDescription";
        default: return "property";
    }
}

// The length comes from the BSTR's own prefix, not from a search for a terminator. A variant that
// is no string, or a null one, gives an empty string, so a caller cannot tell a missing text from
// an empty one.
std::string variant_string(const VARIANT& v) {
    if (v.vt == VT_BSTR && v.bstrVal) return narrow(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal)));
    return {};
}

// Accepts the integer types listed and leaves the choice of a default to the caller: read_node
// uses 0, int_property passes the nullopt on. Since long has 32 bits on Windows, a VT_UI4 of
// 0xFFFFFFFF comes back as -1.
std::optional<long> variant_int(const VARIANT& v) {
    switch (v.vt) {
        case VT_I4: return v.lVal;
        case VT_INT: return v.intVal;
        case VT_UI4: return static_cast<long>(v.ulVal);
        case VT_I2: return v.iVal;
        default: return std::nullopt;
    }
}

std::optional<bool> variant_bool(const VARIANT& v) {
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE;
    return std::nullopt;
}

// Used for runtime ids. An empty result stands for a variant that is no array of 32-bit integers
// as well as for an array without elements.
std::vector<int> variant_int_array(const VARIANT& v) {
    std::vector<int> out;
    if (v.vt != (VT_ARRAY | VT_I4) || !v.parray) return out;
    // SAFEARRAY bounds are inclusive: 0 and 3 mean four elements. Starting from 0 and -1 keeps the
    // loop from running when the bounds cannot be read.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        int value = 0;
        if (SUCCEEDED(SafeArrayGetElement(v.parray, &i, &value))) out.push_back(value);
    }
    return out;
}

// BoundingRectangle: four doubles left, top, width, height.
RECT variant_rect(const VARIANT& v) {
    RECT r{};
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray) return r;
    double values[4] = {0, 0, 0, 0};
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    // Too few numbers for a rectangle: the caller gets the all-zero one, the same as for a
    // property of another type.
    if (upper - lower + 1 < 4) return r;
    for (LONG i = 0; i < 4; ++i) {
        LONG index = lower + i;
        SafeArrayGetElement(v.parray, &index, &values[i]);
    }
    // Width and height become right and bottom edges. The sum is made in doubles and cut to whole
    // pixels afterwards: left 10.6 and width 5.6 give right 16, where cutting each first would
    // give 15.
    r.left = static_cast<LONG>(values[0]);
    r.top = static_cast<LONG>(values[1]);
    r.right = static_cast<LONG>(values[0] + values[2]);
    r.bottom = static_cast<LONG>(values[1] + values[3]);
    return r;
}

// Reads a property cached (true) or current (false) through the *PropertyValueEx calls, which every
// client implements (the typed getters are missing on some).
template <bool Cached>
void read_property(IUIAutomationElement* element, PROPERTYID id, Variant& out) {
    // Both calls have the same shape, so the template parameter picks the source at compile time.
    // The cached one fails for a property that the element's cache request did not include.
    const HRESULT hr = Cached ? element->GetCachedPropertyValueEx(id, FALSE, out.put())
                              : element->GetCurrentPropertyValueEx(id, FALSE, out.put());
    if (FAILED(hr)) throw_hresult(std::string(Cached ? "GetCachedPropertyValueEx " : "GetCurrentPropertyValueEx ") +
                                      property_label(id),
                                  hr);
}

// Builds a whole node or throws: one failed read abandons it. With Cached set, each property read
// here must also be in kCachedProperties, so a new field needs both places changed. Without it,
// each read asks the element for its current value separately, which is why the callers use that
// form only as a fallback.
template <bool Cached>
UiaNode read_node(ComPtr<IUIAutomationElement> element) {
    UiaNode node;
    Variant v;
    read_property<Cached>(element.get(), UIA_RuntimeIdPropertyId, v);
    node.runtime_id = variant_int_array(v.get());
    read_property<Cached>(element.get(), UIA_NamePropertyId, v);
    node.name = variant_string(v.get());
    read_property<Cached>(element.get(), UIA_ClassNamePropertyId, v);
    node.class_name = variant_string(v.get());
    read_property<Cached>(element.get(), UIA_ControlTypePropertyId, v);
    // A value of an unexpected type does not fail the node: the control type falls back to 0,
    // offscreen to false and enabled to true.
    node.control_type = variant_int(v.get()).value_or(0);
    read_property<Cached>(element.get(), UIA_AutomationIdPropertyId, v);
    node.automation_id = variant_string(v.get());
    read_property<Cached>(element.get(), UIA_FrameworkIdPropertyId, v);
    node.framework_id = variant_string(v.get());
    read_property<Cached>(element.get(), UIA_BoundingRectanglePropertyId, v);
    node.rect = variant_rect(v.get());
    read_property<Cached>(element.get(), UIA_IsOffscreenPropertyId, v);
    node.offscreen = variant_bool(v.get()).value_or(false);
    read_property<Cached>(element.get(), UIA_IsEnabledPropertyId, v);
    node.enabled = variant_bool(v.get()).value_or(true);
    read_property<Cached>(element.get(), UIA_NativeWindowHandlePropertyId, v);
    // The property is a 32-bit number, so it has to be widened to a handle by sign; 0, for an
    // element without a window of its own, stays 0.
    node.window_handle = window_handle_from_property(variant_int(v.get()).value_or(0));
    read_property<Cached>(element.get(), UIA_ProcessIdPropertyId, v);
    node.process_id = static_cast<std::uint32_t>(variant_int(v.get()).value_or(0));
    // Moved last, because the reads above all go through this pointer.
    node.element = std::move(element);
    return node;
}

ComPtr<IUIAutomationElement> element_at(IUIAutomationElementArray* array, int index) {
    ComPtr<IUIAutomationElement> element;
    check_hr(array->GetElement(index, element.put()), "IUIAutomationElementArray::GetElement");
    return element;
}

// Tells "this client does not implement the call" from a real failure. Callers fall back to
// another call on these codes and throw on others, so a time-out code added here would make them
// ask a hung window again.
bool refused(HRESULT hr) { return hr == E_NOTIMPL || hr == E_INVALIDARG || hr == E_NOINTERFACE; }

// Milliseconds, applied only when the client offers IUIAutomation2 and asked for time-outs to be
// set.
constexpr DWORD kConnectionTimeoutMs = 2000;
// The usual value, which the constructor sets and TransactionTimeoutScope restores; both must use
// the same constant.
constexpr DWORD kTransactionTimeoutMs = 5000;
constexpr DWORD kDescendantsTransactionTimeoutMs = 20000;

// Sets the client's transaction time-out for one call and puts the usual one back.
class TransactionTimeoutScope {
public:
    // When the wanted time-out is the usual one, or there is no IUIAutomation2, client_ stays null
    // and both ends of the scope do nothing. This also makes nesting work: a child find run while
    // a descendants find reads its nodes asks for the usual time-out, so it does not cut the
    // longer one short.
    TransactionTimeoutScope(IUIAutomation2* client, DWORD ms) : client_(ms != kTransactionTimeoutMs ? client : nullptr) {
        if (client_) client_->put_TransactionTimeout(ms);
    }
    ~TransactionTimeoutScope() {
        if (client_) client_->put_TransactionTimeout(kTransactionTimeoutMs);
    }
    // A copy would put the usual time-out back when it died, while the first scope is still
    // running.
    TransactionTimeoutScope(const TransactionTimeoutScope&) = delete;
    TransactionTimeoutScope& operator=(const TransactionTimeoutScope&) = delete;

private:
    // Borrowed, not counted: the client has to outlive the scope.
    IUIAutomation2* client_;
};

}  // namespace

// For example 0x80001234 becomes 0xFFFFFFFF80001234 in a 64-bit process.
std::uintptr_t window_handle_from_property(long value) {
    // Window handles carry 32 significant bits and are sign-extended to pointer width (as
    // HandleToLong / LongToHandle do); zero-extending a negative one names another window.
    return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}

// A criterion that is not set accepts everything, so a default UiaCriteria matches every element.
// One set to an empty string is still a condition: it accepts only elements whose text is empty.
// Texts are compared exactly, case included.
bool UiaCriteria::matches(long type, const std::string& n, const std::string& cls, const std::string& aid,
                          const std::string& framework) const {
    return (!control_type || *control_type == type) && (!name || *name == n) && (!class_name || *class_name == cls) &&
           (!automation_id || *automation_id == aid) && (!framework_id || *framework_id == framework);
}

// Tries the newer client class first and takes the older one on any failure; only when that fails
// too does it throw. COM must already be initialised on the calling thread. Time-outs are
// requested for the newer class only.
UiaAutomation system_automation() {
    UiaAutomation made;
    HRESULT hr = CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                                  reinterpret_cast<void**>(made.automation.put()));
    if (SUCCEEDED(hr)) {
        made.name = "CUIAutomation8";
        made.set_timeouts = true;
        return made;
    }
    hr = CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                          reinterpret_cast<void**>(made.automation.put()));
    check_hr(hr, "CoCreateInstance(CUIAutomation)");
    made.name = "CUIAutomation";
    return made;
}

// The pointer and the name are moved out of the argument, while its set_timeouts flag is still
// read in the body.
UiaClient::UiaClient(UiaAutomation made) : automation_(std::move(made.automation)), client_name_(std::move(made.name)) {
    if (!automation_) throw Failure("没有可用的 UI Automation 客户端", E_POINTER);
    ComPtr<IUIAutomation2> second;
    // Time-outs are optional: without IUIAutomation2 the client works on, timeouts_ stays empty
    // and the time-out scope in find does nothing.
    if (made.set_timeouts &&
        SUCCEEDED(automation_->QueryInterface(IID_IUIAutomation2, reinterpret_cast<void**>(second.put()))) && second) {
        // A hung provider must not stall a robot for the default 20 s on every element; a
        // busy one that does not answer in time reads as a time-out (ElementTimeoutError), not
        // as gone.
        second->put_ConnectionTimeout(kConnectionTimeoutMs);
        second->put_TransactionTimeout(kTransactionTimeoutMs);
        timeouts_ = std::move(second);
    }
    // The basic request, used when a caller asks for no extra reads. It carries exactly the
    // properties that read_node takes from the cache.
    check_hr(automation_->CreateCacheRequest(cache_.put()), "CreateCacheRequest");
    for (const PROPERTYID id : kCachedProperties) check_hr(cache_->AddProperty(id), "CacheRequest::AddProperty");
    // Full references: the elements found are also acted upon (patterns, focus).
    cache_->put_AutomationElementMode(AutomationElementMode_Full);
    // Only the element itself; children are added by the separate requests that cache_for makes.
    cache_->put_TreeScope(TreeScope_Element);
    // Has to exist before raw_view below, which uses it as the filter. It also serves as the
    // match-everything condition in find and for the walker in parent.
    check_hr(automation_->CreateTrueCondition(true_condition_.put()), "CreateTrueCondition");
    // The finds search the raw view, as the children and parents do: a request's TreeFilter
    // (default: the control view) also filters what FindAllBuildCache / FindFirstBuildCache
    // return. A client that refuses the filter keeps its default.
    raw_view(cache_.get());
}

// Needs true_condition_ to be set. A refusal is accepted silently; other failures, such as a lost
// connection, are thrown.
void UiaClient::raw_view(IUIAutomationCacheRequest* request) {
    const HRESULT hr = request->put_TreeFilter(true_condition_.get());
    if (FAILED(hr) && !refused(hr)) throw_hresult("CacheRequest::put_TreeFilter", hr);
}

// The element must come from a call that was given cache_ or a request with at least its
// properties; a plain element has nothing cached and the first read throws.
UiaNode UiaClient::read_cached(ComPtr<IUIAutomationElement> element) { return read_node<true>(std::move(element)); }

// Returns a request that the client owns, built on first use and kept for each combination of
// reads. Building one may also find out that the client cannot cache children or descendants and
// clear the flag for it, so it has to run before read_cached_with looks at those flags.
IUIAutomationCacheRequest* UiaClient::cache_for(const UiaReads& reads) {
    if (!reads.any()) return cache_.get();
    // A subtree without children makes no sense here and is ignored.
    const bool subtree = reads.children && reads.subtree;
    // One bit per option: description 1, children 2, subtree 4. Description with a subtree is 1 +
    // 2 + 4 = slot 7; slots 4 and 5 cannot occur, since subtree implies children.
    const int slot = (reads.full_description ? 1 : 0) | (reads.children ? 2 : 0) | (subtree ? 4 : 0);
    // A reference into the table, so the assignment at the end fills the slot. Until then the work
    // is on a local object, and an exception leaves the slot empty for a later attempt.
    ComPtr<IUIAutomationCacheRequest>& request = extended_cache_[slot];
    if (request) return request.get();
    ComPtr<IUIAutomationCacheRequest> made;
    check_hr(automation_->CreateCacheRequest(made.put()), "CreateCacheRequest");
    // The extended requests repeat the basic properties because read_cached_with starts with the
    // same read_node.
    for (const PROPERTYID id : kCachedProperties) check_hr(made->AddProperty(id), "CacheRequest::AddProperty");
    if (reads.full_description)
        check_hr(made->AddProperty(UIA_FullDescriptionPropertyId), "CacheRequest::AddProperty(FullDescription)");
    made->put_AutomationElementMode(AutomationElementMode_Full);
    made->put_TreeScope(TreeScope_Element);
    raw_view(made.get());
    if (reads.children && cached_children_) {
        // The children (with a subtree: every level below) come in the same answer, from the raw
        // view like the finds' own. A client that cannot cache children (Wine's) has them read by
        // a second find instead; one that caches children but not below them gives the first level.
        HRESULT hr = made->put_TreeFilter(true_condition_.get());
        // Remembers that the wider scope was accepted, so that the children-only scope below does
        // not overwrite it.
        bool scoped = false;
        if (SUCCEEDED(hr) && subtree && cached_descendants_) {
            hr = made->put_TreeScope(
                static_cast<TreeScope>(TreeScope_Element | TreeScope_Children | TreeScope_Descendants));
            if (SUCCEEDED(hr)) {
                scoped = true;
            } else {
                if (!refused(hr)) throw_hresult("CacheRequest subtree", hr);
                // Remembered for the client's lifetime: later requests go straight to one level of
                // children. Resetting hr lets the children-only scope be tried for this request.
                cached_descendants_ = false;
                hr = S_OK;
            }
        }
        if (SUCCEEDED(hr) && !scoped)
            hr = made->put_TreeScope(static_cast<TreeScope>(TreeScope_Element | TreeScope_Children));
        // Reached with a refusal of either the filter or the scope. Without the filter the cached
        // children would come from the control view and differ from those of a find, so that also
        // turns child caching off.
        if (FAILED(hr)) {
            if (!refused(hr)) throw_hresult("CacheRequest children", hr);
            cached_children_ = false;
            // Back to the element alone; read_cached_with then fetches the children with a find.
            made->put_TreeScope(TreeScope_Element);
        }
    }
    request = std::move(made);
    return request.get();
}

// Fills in children from the answer already received. The element must have been fetched with a
// request whose scope includes them, and with deeper set, the descendants too.
void UiaClient::read_cached_children(UiaNode& top, bool deeper) {
    // Level by level, so that a budget spent stops the deepest levels, never the rows; an element
    // whose children would overrun it keeps children_read false and none of them.
    int budget = deeper ? kSubtreeNodes : std::numeric_limits<int>::max();
    // Each entry is a node with the level its children are on. Were kSubtreeDepth 2, the children
    // (level 1) and grandchildren (level 2) of top would be read, and nothing below them.
    std::deque<std::pair<UiaNode*, int>> pending{{&top, 1}};
    while (!pending.empty()) {
        // Refers to the node itself, not to the queue entry, so it outlives the pop.
        UiaNode& node = *pending.front().first;
        const int level = pending.front().second;
        pending.pop_front();
        ComPtr<IUIAutomationElementArray> children;
        check_hr(node.element->GetCachedChildren(children.put()), "IUIAutomationElement::GetCachedChildren");
        int length = 0;
        // No array at all: no children.
        if (children) check_hr(children->get_Length(&length), "IUIAutomationElementArray::get_Length");
        // Skips this node only; smaller ones queued after it may still fit. With a budget of 10, a
        // node with 12 children is passed over and the next one with 3 is read, leaving 7. A
        // single level has the largest int as its budget and is not cut.
        if (length > budget) continue;
        budget -= length;
        node.children.reserve(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) node.children.push_back(read_cached(element_at(children.get(), i)));
        // Also set when there are none, so that a node known to be childless differs from one
        // whose children were left out.
        node.children_read = true;
        // The vector is complete: pointers into it stay valid while the levels below are read.
        if (deeper && level < kSubtreeDepth)
            for (UiaNode& child : node.children) pending.emplace_back(&child, level + 1);
    }
}

// The reads must be the ones given to cache_for for the request that fetched this element;
// otherwise the extra properties are not in its cache.
UiaNode UiaClient::read_cached_with(ComPtr<IUIAutomationElement> element, const UiaReads& reads) {
    // Stays valid after the move below, since the node then holds the reference.
    IUIAutomationElement* raw = element.get();
    UiaNode node = read_node<true>(std::move(element));
    if (reads.full_description) {
        Variant v;
        read_property<true>(raw, UIA_FullDescriptionPropertyId, v);
        node.full_description = variant_string(v.get());
    }
    if (reads.children && !cached_children_) {
        // One level, by a second find: whoever wanted the subtree looks below the children itself.
        node.children_read = true;
        node.children = find(node, UiaCriteria{}, false, 0);
    } else if (reads.children) {
        // Goes below the first level only while the client is known to cache descendants.
        read_cached_children(node, reads.subtree && cached_descendants_);
    }
    return node;
}

// Fetches the node again with the extra reads and returns a new one; the node passed in keeps its
// old values. There is no fallback to live reads as in refresh: a failure, refusals included, is
// thrown.
UiaNode UiaClient::read_more(const UiaNode& node, const UiaReads& reads) {
    ComPtr<IUIAutomationElement> cached;
    check_hr(node.element->BuildUpdatedCache(cache_for(reads), cached.put()), "BuildUpdatedCache");
    return read_cached_with(std::move(cached), reads);
}
UiaNode UiaClient::read_current(ComPtr<IUIAutomationElement> element) { return read_node<false>(std::move(element)); }

UiaNode UiaClient::root() {
    ComPtr<IUIAutomationElement> element;
    // Any failure here, not only a refusal, leads to the plain call and live reads.
    const HRESULT hr = automation_->GetRootElementBuildCache(cache_.get(), element.put());
    if (SUCCEEDED(hr) && element) return read_cached(std::move(element));
    check_hr(automation_->GetRootElement(element.put()), "GetRootElement");
    return read_current(std::move(element));
}

// Asked for once and then kept; the reference points into the client and is valid as long as it
// lives. If root() throws, nothing is stored and the next call tries again.
const std::vector<int>& UiaClient::root_runtime_id() {
    if (!root_runtime_id_) root_runtime_id_ = root().runtime_id;
    return *root_runtime_id_;
}

UiaNode UiaClient::from_handle(HWND hwnd) {
    // A handle that is already dead fails at once with a clear code, before any provider is
    // involved.
    if (!IsWindow(hwnd)) throw_hresult("ElementFromHandle", HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    ComPtr<IUIAutomationElement> element;
    HRESULT hr = automation_->ElementFromHandleBuildCache(hwnd, cache_.get(), element.put());
    if (SUCCEEDED(hr) && element) return read_cached(std::move(element));
    // A window that did not answer (time-out, its process gone) is not asked a second time.
    if (FAILED(hr) && !refused(hr)) throw_hresult("ElementFromHandleBuildCache", hr);
    // Clients without ElementFromHandleBuildCache: the element first, then its cache.
    check_hr(automation_->ElementFromHandle(hwnd, element.put()), "ElementFromHandle");
    ComPtr<IUIAutomationElement> cached;
    // Whatever goes wrong with the cache here, the element is in hand, so its properties are read
    // one by one instead.
    hr = element->BuildUpdatedCache(cache_.get(), cached.put());
    if (SUCCEEDED(hr) && cached) return read_cached(std::move(cached));
    return read_current(std::move(element));
}

// Turns the criteria into a condition the client can evaluate. An empty result means it cannot,
// and find then filters the elements itself; criteria with nothing set give the shared
// match-everything condition. The first refusal clears native_conditions_ for good, so later calls
// return at once.
ComPtr<IUIAutomationCondition> UiaClient::native_condition(const UiaCriteria& criteria) {
    if (!native_conditions_) return {};
    std::vector<ComPtr<IUIAutomationCondition>> parts;
    auto add = [&](PROPERTYID id, VARIANT& value) {
        ComPtr<IUIAutomationCondition> c;
        const HRESULT hr = automation_->CreatePropertyCondition(id, value, c.put());
        if (FAILED(hr)) {
            if (!refused(hr)) throw_hresult("CreatePropertyCondition", hr);
            native_conditions_ = false;
            return false;
        }
        parts.push_back(std::move(c));
        return true;
    };
    // A text that is not set counts as added. The false of a refusal ends the chain of calls below
    // at the first one.
    auto add_string = [&](PROPERTYID id, const std::optional<std::string>& text) {
        if (!text) return true;
        // Owns the string; the VARIANT only borrows it and must not be cleared as well, or the
        // string would be freed twice.
        Bstr b(widen(*text));
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = b.get();
        return add(id, v);
    };
    if (criteria.control_type) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = *criteria.control_type;
        if (!add(UIA_ControlTypePropertyId, v)) return {};
    }
    if (!add_string(UIA_NamePropertyId, criteria.name) || !add_string(UIA_ClassNamePropertyId, criteria.class_name) ||
        !add_string(UIA_AutomationIdPropertyId, criteria.automation_id) ||
        !add_string(UIA_FrameworkIdPropertyId, criteria.framework_id))
        return {};
    if (parts.empty()) return true_condition_;
    if (parts.size() == 1) return parts.front();
    // Bare pointers for the call; parts keeps the references alive until it returns.
    std::vector<IUIAutomationCondition*> raw;
    for (auto& p : parts) raw.push_back(p.get());
    ComPtr<IUIAutomationCondition> all;
    const HRESULT hr = automation_->CreateAndConditionFromNativeArray(raw.data(), static_cast<int>(raw.size()), all.put());
    if (FAILED(hr)) {
        if (!refused(hr)) throw_hresult("CreateAndConditionFromNativeArray", hr);
        native_conditions_ = false;
        return {};
    }
    return all;
}

// Tries up to three ways: the first match by native condition when only one is wanted, all matches
// by native condition, and at last every element in scope, filtered here. Each refusal moves on to
// the next way, other errors are thrown. A limit of 0 means no limit. The result is in the order
// the client returned.
std::vector<UiaNode> UiaClient::find(const UiaNode& parent, const UiaCriteria& criteria, bool descendants,
                                     size_t limit, const UiaReads& reads) {
    // First, because it settles the child-caching flags on which read_cached_with relies further
    // down.
    IUIAutomationCacheRequest* cache = cache_for(reads);
    const TreeScope scope = descendants ? TreeScope_Descendants : TreeScope_Children;
    // A whole subtree of a big window takes longer than one element: its own time-out while it runs.
    TransactionTimeoutScope longer(timeouts_.get(), descendants ? kDescendantsTransactionTimeoutMs
                                                                : kTransactionTimeoutMs);
    ComPtr<IUIAutomationCondition> condition = native_condition(criteria);
    ComPtr<IUIAutomationElementArray> found;
    // True when the client gets nothing real to evaluate: no condition could be built, or it is
    // the one that matches everything.
    last_filtered_here_ = !condition || condition.get() == true_condition_.get();
    if (condition && limit == 1 && !last_filtered_here_) {
        // One exact match wanted and the client evaluates the condition: FindFirstBuildCache.
        ComPtr<IUIAutomationElement> first;
        const HRESULT hr = parent.element->FindFirstBuildCache(scope, condition.get(), cache, first.put());
        if (SUCCEEDED(hr)) {
            std::vector<UiaNode> out;
            if (first) {
                UiaNode node = read_cached_with(std::move(first), reads);
                if (criteria.matches(node.control_type, node.name, node.class_name, node.automation_id,
                                     node.framework_id))
                    out.push_back(std::move(node));
            }
            return out;
        }
        if (!refused(hr)) throw_hresult("FindFirstBuildCache", hr);
        // The condition is dropped as well, so the code below goes directly to the unfiltered
        // search instead of offering the refused condition again.
        native_conditions_ = false;
        condition.reset();
    }
    // Needed because a null array alone is ambiguous: after a success it means no match, after a
    // refusal the search has yet to be done.
    bool answered = false;
    if (condition) {
        const HRESULT hr = parent.element->FindAllBuildCache(scope, condition.get(), cache, found.put());
        if (SUCCEEDED(hr)) {
            answered = true;  // no array at all is how some providers say "nothing matches"
        } else {
            if (!refused(hr)) throw_hresult("FindAllBuildCache", hr);
            native_conditions_ = false;  // the client accepted the condition but cannot evaluate it
            found.reset();
        }
    }
    if (!answered) {
        last_filtered_here_ = true;
        check_hr(parent.element->FindAllBuildCache(scope, true_condition_.get(), cache, found.put()),
                 "FindAllBuildCache");
    }
    std::vector<UiaNode> out;
    int length = 0;
    if (found) check_hr(found->get_Length(&length), "IUIAutomationElementArray::get_Length");
    // The limit counts matches, not elements looked at. With a limit of 2 and matches at indexes 0
    // and 2, the loop ends before index 3, which also saves reading the remaining nodes.
    for (int i = 0; i < length && (limit == 0 || out.size() < limit); ++i) {
        UiaNode node = read_cached_with(element_at(found.get(), i), reads);
        // Also after a native condition: the client's comparison may differ from ours (case).
        if (criteria.matches(node.control_type, node.name, node.class_name, node.automation_id, node.framework_id))
            out.push_back(std::move(node));
    }
    return out;
}

// Returns nullopt when there is no parent, as for the desktop root. A parent that could not be
// fetched is an exception instead, so the two cannot be confused.
std::optional<UiaNode> UiaClient::parent(const UiaNode& node) {
    // The raw view: a walker over the true condition (some clients lack get_RawViewWalker).
    ComPtr<IUIAutomationTreeWalker> walker;
    HRESULT hr = automation_->CreateTreeWalker(true_condition_.get(), walker.put());
    if (FAILED(hr)) {
        if (!refused(hr)) throw_hresult("CreateTreeWalker", hr);
        check_hr(automation_->get_RawViewWalker(walker.put()), "get_RawViewWalker");
    }
    ComPtr<IUIAutomationElement> up;
    hr = walker->GetParentElementBuildCache(node.element.get(), cache_.get(), up.put());
    // Success without an element is the answer "no parent", not a reason to try the older call.
    if (SUCCEEDED(hr)) return up ? std::optional<UiaNode>(read_cached(std::move(up))) : std::nullopt;
    if (!refused(hr)) throw_hresult("GetParentElementBuildCache", hr);
    check_hr(walker->GetParentElement(node.element.get(), up.put()), "GetParentElement");
    if (!up) return std::nullopt;
    ComPtr<IUIAutomationElement> cached;
    hr = up->BuildUpdatedCache(cache_.get(), cached.put());
    // The parent is known by now; if its cache cannot be built, live reads still give a node.
    if (SUCCEEDED(hr) && cached) return read_cached(std::move(cached));
    return read_current(std::move(up));
}

// Returns a new node with the basic properties as they are now; full description and children are
// not fetched, read_more does that. An element that has gone or timed out throws, and only a
// refusal leads to live reads.
UiaNode UiaClient::refresh(const UiaNode& node) {
    ComPtr<IUIAutomationElement> cached;
    const HRESULT hr = node.element->BuildUpdatedCache(cache_.get(), cached.put());
    if (SUCCEEDED(hr) && cached) return read_cached(std::move(cached));
    if (!refused(hr)) throw_hresult("BuildUpdatedCache", hr);
    return read_current(node.element);
}

// Reads the current value, not the one stored in the node. Unlike the two methods below it throws
// on a refusal, and a value that is no string gives an empty text.
std::string UiaClient::string_property(const UiaNode& node, PROPERTYID id) {
    Variant v;
    read_property<false>(node.element.get(), id, v);
    return variant_string(v.get());
}

// Pattern properties (IsSelected, ToggleState) answer the not-supported value for elements
// without the pattern; a client that cannot read them at all (E_NOTIMPL) is treated alike.
std::optional<bool> UiaClient::bool_property(const UiaNode& node, PROPERTYID id) {
    Variant v;
    // Called directly rather than through read_property, which would turn a refusal into an
    // exception.
    const HRESULT hr = node.element->GetCurrentPropertyValueEx(id, FALSE, v.put());
    if (refused(hr)) return std::nullopt;
    check_hr(hr, "GetCurrentPropertyValueEx");
    return variant_bool(v.get());
}

// nullopt covers both a client that refuses the read and a value that is no integer; other
// failures throw.
std::optional<long> UiaClient::int_property(const UiaNode& node, PROPERTYID id) {
    Variant v;
    const HRESULT hr = node.element->GetCurrentPropertyValueEx(id, FALSE, v.put());
    if (refused(hr)) return std::nullopt;
    check_hr(hr, "GetCurrentPropertyValueEx");
    return variant_int(v.get());
}

// Pattern and iid must name the same interface: the pointer is cast without a check, so a mismatch
// would call through the wrong table. The pointer returned is not null.
template <typename Pattern>
ComPtr<Pattern> UiaClient::pattern(const UiaNode& node, PATTERNID id, REFIID iid, const char* what) {
    ComPtr<Pattern> p;
    check_hr(node.element->GetCurrentPatternAs(id, iid, reinterpret_cast<void**>(p.put())),
             std::string("GetCurrentPatternAs(") + what + ")");
    // The call can succeed and still hand back nothing when the element lacks the pattern, so the
    // HRESULT alone is not enough.
    if (!p) throw Failure(std::string("元素不支持 ") + what + " 模式", E_NOINTERFACE);
    return p;
}

// As in the actions below, the temporary pattern pointer lives until the whole expression ends,
// which covers the call. The node is not updated by an action; refresh it to see the effect.
void UiaClient::invoke(const UiaNode& node) {
    check_hr(pattern<IUIAutomationInvokePattern>(node, UIA_InvokePatternId, IID_IUIAutomationInvokePattern, "Invoke")
                 ->Invoke(),
             "IUIAutomationInvokePattern::Invoke");
}

void UiaClient::set_value(const UiaNode& node, const std::string& value) {
    // A named variable, so that the string outlives the call.
    Bstr text(widen(value));
    check_hr(pattern<IUIAutomationValuePattern>(node, UIA_ValuePatternId, IID_IUIAutomationValuePattern, "Value")
                 ->SetValue(text.get()),
             "IUIAutomationValuePattern::SetValue");
}

// Moves to the control's next state rather than to a given one; whoever needs a certain state has
// to read ToggleState first.
void UiaClient::toggle(const UiaNode& node) {
    check_hr(pattern<IUIAutomationTogglePattern>(node, UIA_TogglePatternId, IID_IUIAutomationTogglePattern, "Toggle")
                 ->Toggle(),
             "IUIAutomationTogglePattern::Toggle");
}

// Select makes this the only selected item, clearing others in the same container.
void UiaClient::select(const UiaNode& node) {
    check_hr(pattern<IUIAutomationSelectionItemPattern>(node, UIA_SelectionItemPatternId,
                                                        IID_IUIAutomationSelectionItemPattern, "SelectionItem")
                 ->Select(),
             "IUIAutomationSelectionItemPattern::Select");
}

// Works on the element itself, so no pattern is required.
void UiaClient::set_focus(const UiaNode& node) { check_hr(node.element->SetFocus(), "IUIAutomationElement::SetFocus"); }

void UiaClient::close_window(const UiaNode& node) {
    check_hr(pattern<IUIAutomationWindowPattern>(node, UIA_WindowPatternId, IID_IUIAutomationWindowPattern, "Window")
                 ->Close(),
             "IUIAutomationWindowPattern::Close");
}

// Needs the same Window pattern as close_window; an element without it gives the Failure from
// pattern().
void UiaClient::set_window_state(const UiaNode& node, WindowVisualState state) {
    check_hr(pattern<IUIAutomationWindowPattern>(node, UIA_WindowPatternId, IID_IUIAutomationWindowPattern, "Window")
                 ->SetWindowVisualState(state),
             "IUIAutomationWindowPattern::SetWindowVisualState");
}

}  // namespace loomwright::platform::win32
