// The in-process UI Automation client double (uia_double.h).
#include "uia_double.h"

#include <algorithm>
#include <cwctype>

namespace uia_double {

namespace w = loomwright::platform::win32;
using w::ComPtr;

// The base of every object of the double: counts references into its world. An object whose
// last reference went stays allocated (it lets go of what it holds) until the world ends, so a
// Release too many is counted instead of touching freed memory.
class Counted {
public:
    // Virtual because the world deletes buried objects through this base, without knowing their
    // real type.
    virtual ~Counted() = default;
    // Runs when the count reaches zero. An override must drop the references the object holds here
    // and not leave them to the destructor, because destruction waits for the end of the world and
    // the held objects would look leaked until then.
    virtual void let_go() {}
};

namespace {

// The innermost living world, null when there is none. The World constructor sets it and the
// destructor puts the previous one back. It is a plain pointer without a lock.
World* g_world = nullptr;

// Reference counting and QueryInterface for one COM interface, reported to the world. A new object
// starts with one reference, so whoever writes new must either adopt it into a ComPtr or pass it
// to the caller through an out parameter.
template <typename Interface>
class Object : public Interface, public Counted {
public:
    // The world is taken once, at construction, so an object goes on reporting to the same world
    // when a nested one becomes current later.
    Object() : world_(&World::current()) { world_->object_made(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A released object is still allocated, and an AddRef here would bring it back to life
        // after it has been buried. It refuses instead.
        if (refs_ == 0) return E_UNEXPECTED;
        // IUnknown is answered by each object; for anything else the virtual answers() decides,
        // which by default knows just the one interface.
        if (riid != __uuidof(IUnknown) && !answers(riid)) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        world_->add_ref();
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // A Release too many is reported with true and leaves the count alone. Decrementing an
        // unsigned 0 would give 4294967295 and make the dead object look heavily used.
        if (refs_ == 0) {
            world_->release(true);
            return 0;
        }
        world_->release(false);
        // The new count is kept in a local and tested once. At zero the object first lets go of
        // what it holds, which may run the same steps in other objects, then is counted as gone,
        // and is buried last, so it enters the list of objects to delete exactly when it is empty.
        const ULONG left = --refs_;
        if (left == 0) {
            let_go();
            world_->object_gone();
            world_->bury(static_cast<Counted*>(this));
        }
        return left;
    }

protected:
    virtual bool answers(REFIID riid) const { return riid == __uuidof(Interface); }
    World& world() const { return *world_; }
    // Records the method's name for the test to inspect and answers E_NOTIMPL, so a call the
    // double does not model fails visibly instead of returning made-up data.
    HRESULT unexpected(const char* method) {
        world_->unexpected.push_back(method);
        return E_NOTIMPL;
    }

private:
    World* world_;
    ULONG refs_ = 1;
};

// Defines an override that does nothing but report itself. The arguments after the name are bare
// parameter types, and #method turns the name into the recorded text.
#define TM_UNEXPECTED(method, ...) \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return unexpected(#method); }

// Moves the ComPtr's reference into the out parameter. As detach gives the reference up without a
// Release, no AddRef is needed and the caller ends up owning exactly one.
template <typename T, typename Interface>
HRESULT hand_out(ComPtr<T> object, Interface** out) {
    *out = object.detach();
    return S_OK;
}

// A value as text, used to compare property values and to log the conditions made. SysStringLen
// keeps embedded zero characters, and a null BSTR counts as the empty string.
std::wstring variant_text(const VARIANT& v) {
    switch (v.vt) {
        case VT_BSTR: return v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
        case VT_I4: return std::to_wstring(v.lVal);
        case VT_BOOL: return v.boolVal ? L"true" : L"false";
        default: return L"?";
    }
}

// Overwrites the VARIANT without clearing it, so it must be freshly initialised. The allocated
// string belongs to the VARIANT and is freed when its holder calls VariantClear.
HRESULT bstr(VARIANT* out, const std::wstring& text) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
}

void boolean(VARIANT* out, bool value) {
    out->vt = VT_BOOL;
    // VARIANT_TRUE is -1, so a C++ true, which converts to 1, cannot be stored directly.
    out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void integer(VARIANT* out, long value) {
    out->vt = VT_I4;
    out->lVal = value;
}

// A property of a model element as the system's client answers it (pattern properties of an
// element without the pattern: their default values).
void property_of(const Element& e, PROPERTYID id, VARIANT* out) {
    VariantInit(out);
    switch (id) {
        case UIA_RuntimeIdPropertyId: {
            // The constant 42 followed by the element's own id: an element with id 7 answers {42,
            // 7}. Ids come from the world's counter in Element::add, which keeps the elements
            // apart.
            int parts[] = {42, e.id};
            SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
            // SafeArrayPutElement copies the value, so the local array may go out of scope while
            // the SAFEARRAY lives on in the VARIANT.
            for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(array, &i, &parts[i]);
            out->vt = VT_ARRAY | VT_I4;
            out->parray = array;
            return;
        }
        case UIA_NamePropertyId: bstr(out, e.name); return;
        case UIA_ClassNamePropertyId: bstr(out, e.class_name); return;
        case UIA_ControlTypePropertyId: integer(out, e.control_type); return;
        case UIA_AutomationIdPropertyId: bstr(out, e.automation_id); return;
        case UIA_FrameworkIdPropertyId: bstr(out, e.framework_id); return;
        case UIA_FullDescriptionPropertyId: bstr(out, e.full_description); return;
        case UIA_BoundingRectanglePropertyId: {
            // UI Automation gives a rectangle as left, top, width and height, not as the corners
            // of a RECT: {100, 100, 520, 400} becomes {100, 100, 420, 300}.
            double parts[] = {double(e.rect.left), double(e.rect.top), double(e.rect.right - e.rect.left),
                              double(e.rect.bottom - e.rect.top)};
            SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 4);
            for (LONG i = 0; i < 4; ++i) SafeArrayPutElement(array, &i, &parts[i]);
            out->vt = VT_ARRAY | VT_R8;
            out->parray = array;
            return;
        }
        case UIA_IsOffscreenPropertyId: boolean(out, e.offscreen); return;
        case UIA_IsEnabledPropertyId: boolean(out, true); return;
        case UIA_IsControlElementPropertyId: boolean(out, e.control_element); return;
        // The property is a 32-bit integer. Window handles carry no more than 32 significant bits
        // on 64-bit Windows as well, so the cut loses nothing.
        case UIA_NativeWindowHandlePropertyId: integer(out, static_cast<long>(reinterpret_cast<LONG_PTR>(e.hwnd))); return;
        case UIA_ProcessIdPropertyId: integer(out, static_cast<long>(GetCurrentProcessId())); return;
        case UIA_ValueValuePropertyId: bstr(out, e.value ? e.value_text : std::wstring()); return;
        // Both flags must hold, so a selected mark on an element without the pattern still answers
        // false.
        case UIA_SelectionItemIsSelectedPropertyId: boolean(out, e.selection_item && e.selected); return;
        case UIA_ToggleToggleStatePropertyId:
            integer(out, e.toggle ? e.toggle_state : ToggleState_Indeterminate);
            return;
        default: return;  // VT_EMPTY
    }
}

// With case ignored, the lengths are compared first because std::equal reads as many characters
// from b as a has. Characters are folded one by one, so "Save" equals "SAVE", but no text ever
// equals one of another length.
bool same_text(const std::wstring& a, const std::wstring& b, bool ignore_case) {
    if (!ignore_case) return a == b;
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towlower(x) == towlower(y); });
}

// A test on model elements, in one of four kinds. The id and the value count for Property, the
// parts for And; True accepts everything and ControlView looks at the element's control flag. The
// same class serves as search condition and as the view of a cache request or tree walker.
class Condition : public Object<IUIAutomationCondition> {
public:
    enum class Kind { True, ControlView, Property, And };
    // Each constructor initialises the VARIANT, also for kinds that never use it, because the
    // destructor clears it without asking for the kind.
    explicit Condition(Kind kind) : kind_(kind) { VariantInit(&value_); }
    Condition(PROPERTYID id, const VARIANT& value) : kind_(Kind::Property), id_(id) {
        VariantInit(&value_);
        // A deep copy: the caller may free its string as soon as the condition exists. VariantCopy
        // clears its target first, hence the VariantInit before it.
        VariantCopy(&value_, const_cast<VARIANT*>(&value));
    }
    explicit Condition(std::vector<ComPtr<Condition>> parts) : kind_(Kind::And), parts_(std::move(parts)) {
        VariantInit(&value_);
    }
    ~Condition() override { VariantClear(&value_); }
    // Releases the parts of an And at once. The value is not a counted object, so it can wait for
    // the destructor.
    void let_go() override { parts_.clear(); }
    Kind kind() const { return kind_; }

    bool matches(const Element& e) const {
        switch (kind_) {
            case Kind::True: return true;
            case Kind::ControlView: return e.control_element;
            case Kind::And:
                // Stops at the first part that fails. An And without parts accepts every element,
                // since all_of is true for an empty range.
                return std::all_of(parts_.begin(), parts_.end(), [&](const ComPtr<Condition>& c) { return c->matches(e); });
            case Kind::Property: {
                VARIANT actual;
                // Reads the property the same way the client's own reads do, so a condition and a
                // property read cannot disagree about an element.
                property_of(e, id_, &actual);
                bool same = false;
                // Strings may be compared without case when the world asks for it; other values
                // compare exactly, and only when the types agree. An integer 1 therefore does not
                // match a boolean true, and a property the model does not know, left as VT_EMPTY,
                // does not match a string.
                if (actual.vt == VT_BSTR && value_.vt == VT_BSTR)
                    same = same_text(variant_text(actual), variant_text(value_), world().refuse.ignore_case);
                else if (actual.vt == value_.vt)
                    same = variant_text(actual) == variant_text(value_);
                // Frees the string or array that property_of allocated; every path through this
                // case passes here.
                VariantClear(&actual);
                return same;
            }
        }
        return false;
    }

private:
    Kind kind_;
    PROPERTYID id_ = 0;
    VARIANT value_;
    std::vector<ComPtr<Condition>> parts_;
};

// Conditions reaching the double are expected to be its own, made by Automation below. The cast is
// unchecked, so an object of another implementation must not be passed in.
Condition* own(IUIAutomationCondition* c) { return static_cast<Condition*>(c); }

// Collects what a client wants read in one go. It is not copied when used: a later call sees the
// properties, scope and filter as they are at that moment.
class CacheRequest : public Object<IUIAutomationCacheRequest> {
public:
    // Starts with the control view, as the system's client does. A backend that needs the raw view
    // has to set the filter itself, and used_by notes each use where it did not.
    CacheRequest() : filter_(ComPtr<Condition>::adopt(new Condition(Condition::Kind::ControlView))) {}
    void let_go() override { filter_.reset(); }

    HRESULT STDMETHODCALLTYPE AddProperty(PROPERTYID id) override {
        world().count_call("CacheRequest::AddProperty");
        // Ids are kept in the order added, duplicates included; a lookup in the cache returns the
        // first entry.
        properties_.push_back(id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreeScope(enum TreeScope scope) override {
        world().count_call("CacheRequest::put_TreeScope");
        // Refusing cached children refuses descendants too, while the next switch refuses
        // descendants alone: Element|Children (3) passes that one, Element|Descendants (5) does
        // not. A refused call leaves the earlier scope in force.
        if (world().refuse.cached_children && (scope & (TreeScope_Children | TreeScope_Descendants))) return E_NOTIMPL;
        if (world().refuse.cached_descendants && (scope & TreeScope_Descendants)) return E_NOTIMPL;
        scope_ = scope;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreeFilter(IUIAutomationCondition* filter) override {
        world().count_call("CacheRequest::put_TreeFilter");
        if (world().refuse.tree_filter) return E_NOTIMPL;
        if (!filter) return E_POINTER;
        // adopt takes over a reference without adding one, so the count is raised first. The
        // caller keeps its own reference, and the assignment releases the former filter.
        filter->AddRef();
        filter_ = ComPtr<Condition>::adopt(own(filter));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AutomationElementMode(enum AutomationElementMode mode) override {
        world().count_call("CacheRequest::put_AutomationElementMode");
        mode_ = mode;
        return S_OK;
    }
    TM_UNEXPECTED(AddPattern, PATTERNID)
    TM_UNEXPECTED(Clone, IUIAutomationCacheRequest **)
    TM_UNEXPECTED(get_TreeScope, enum TreeScope *)
    TM_UNEXPECTED(get_TreeFilter, IUIAutomationCondition **)
    TM_UNEXPECTED(get_AutomationElementMode, enum AutomationElementMode *)

    const std::vector<PROPERTYID>& properties() const { return properties_; }
    TreeScope scope() const { return scope_; }
    const Condition& filter() const { return *filter_.get(); }
    // Books one use of the request by `method`: its filter must be the raw view, its mode Full.
    void used_by(const char* method) {
        // Notes are taken, nothing is refused: the calling method carries on whatever is found
        // here. The callers book the use before they look at the element's failure, so a call that
        // fails later is listed as well.
        world().request_scopes.push_back(scope_);
        if (filter_->kind() != Condition::Kind::True) world().filter_not_raw.push_back(method);
        if (mode_ != AutomationElementMode_Full) ++world().not_full_mode;
    }

private:
    std::vector<PROPERTYID> properties_;
    TreeScope scope_ = TreeScope_Element;
    ComPtr<Condition> filter_;
    AutomationElementMode mode_ = AutomationElementMode_Full;
};

CacheRequest* own(IUIAutomationCacheRequest* r) { return static_cast<CacheRequest*>(r); }

// The children of `e` as a view sees them: an element outside the view is replaced by its own
// children in that view.
void view_children(Element* e, const Condition& view, std::vector<Element*>& out) {
    // Example: a window holds a pane outside the view, and the pane holds a button. The button is
    // then listed as a child of the window, at the place where the pane stood.
    for (auto& c : e->children) {
        if (view.matches(*c)) out.push_back(c.get());
        else view_children(c.get(), view, out);
    }
}

// Lists the view below e in pre-order, each element before its own children, and leaves e itself
// out. Going down through view_children keeps an element reached through a skipped parent from
// being listed twice.
void view_descendants(Element* e, const Condition& view, std::vector<Element*>& out) {
    std::vector<Element*> children;
    view_children(e, view, children);
    for (Element* c : children) {
        out.push_back(c);
        view_descendants(c, view, out);
    }
}

// What one call into "the provider" cost, against the client's transaction time-out.
class Transaction {
public:
    // One object per simulated call. The time-out in force is logged at the start, so a test can
    // see which limit the backend had set for each call.
    explicit Transaction(World& world) : world_(world) { world_.timeouts_seen.push_back(world_.transaction_timeout); }
    // Nobody really waits: the answer times from the model are added up, which keeps time-out
    // tests fast and repeatable.
    void reads(const Element& e) { ms_ += e.answer_ms; }
    // Strictly greater: with a limit of 1000 ms, two elements of 400 and 600 ms still pass, and 1
    // ms more times out.
    bool timed_out() const { return ms_ > world_.transaction_timeout; }

private:
    World& world_;
    DWORD ms_ = 0;
};

class ElementArray;

// What the client holds for a model element, with the properties and children cached for one
// request. Each call that returns an element makes a new object, so several can stand for the same
// element. The model pointer is not counted: the element tree belongs to the world and must
// outlive the use of the reference.
class ElementRef : public Object<IUIAutomationElement> {
public:
    explicit ElementRef(Element* e) : e_(e) {}
    // For a buried element let_go has already emptied the cache, and clearing it again does
    // nothing.
    ~ElementRef() override { clear_cache(); }
    void let_go() override {
        clear_cache();
        children_.clear();
    }
    Element* model() const { return e_; }

    // The element with the properties (and children, per the request's scope) read now.
    static ComPtr<ElementRef> cached(Element* e, CacheRequest& request, Transaction& t, bool with_children = true) {
        auto ref = ComPtr<ElementRef>::adopt(new ElementRef(e));
        // Time is charged per element, not per property: ten properties of a 50 ms element cost 50
        // ms.
        t.reads(*e);
        for (PROPERTYID id : request.properties()) {
            // property_of initialises the VARIANT. Its bits then go into the cache, which becomes
            // the owner of any string or array, so it must not be cleared here.
            VARIANT v;
            property_of(*e, id, &v);
            ref->cache_.emplace_back(id, v);
        }
        if (with_children && (request.scope() & (TreeScope_Children | TreeScope_Descendants))) {
            // Set even if no child turns up, so that GetCachedChildren can tell "asked for, none
            // there" from "never asked for".
            ref->children_cached_ = true;
            std::vector<Element*> children;
            view_children(e, request.filter(), children);
            // With scope Children the children are built without children of their own, and asking
            // them for cached children is an error. With Descendants the recursion goes on to the
            // leaves. All of it is charged to the one transaction.
            const bool deeper = (request.scope() & TreeScope_Descendants) != 0;
            for (Element* c : children) ref->children_.push_back(cached(c, request, t, deeper));
        }
        return ref;
    }

    HRESULT STDMETHODCALLTYPE SetFocus() override {
        world().count_call("SetFocus");
        // The checks run from the outside in: a broken element, a client without the method, a
        // slow provider, then the result the test has set for focusing. The counter moves only
        // when all of them pass.
        if (e_->failure != S_OK) return e_->failure;
        if (world().refuse.set_focus) return E_NOTIMPL;
        Transaction t(world());
        t.reads(*e_);
        if (t.timed_out()) return UIA_E_TIMEOUT;
        if (e_->focus_result != S_OK) return e_->focus_result;
        ++e_->focused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindFirstBuildCache(enum TreeScope scope, IUIAutomationCondition* condition,
                                                  IUIAutomationCacheRequest* request, IUIAutomationElement** found) override;
    HRESULT STDMETHODCALLTYPE FindAllBuildCache(enum TreeScope scope, IUIAutomationCondition* condition,
                                                IUIAutomationCacheRequest* request, IUIAutomationElementArray** found) override;
    HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUIAutomationCacheRequest* request, IUIAutomationElement** updated) override {
        world().count_call("BuildUpdatedCache");
        *updated = nullptr;
        if (!request) return E_POINTER;
        own(request)->used_by("BuildUpdatedCache");
        // Asks only the element itself; the failure codes of children read along with it are not
        // consulted here, unlike the candidates in find.
        if (e_->failure != S_OK) return e_->failure;
        Transaction t(world());
        auto ref = cached(e_, *own(request), t);
        // The time is judged after everything has been read. On a time-out the ComPtr releases the
        // half-used result with its children, so the world's reference count stays balanced.
        if (t.timed_out()) return UIA_E_TIMEOUT;
        return hand_out(std::move(ref), updated);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(PROPERTYID id, WINBOOL, VARIANT* out) override {
        world().count_call("GetCurrentPropertyValueEx");
        // Done before any early return, so the caller can clear the VARIANT after a failure too.
        VariantInit(out);
        if (e_->failure != S_OK) return e_->failure;
        Transaction t(world());
        t.reads(*e_);
        if (t.timed_out()) return UIA_E_TIMEOUT;
        property_of(*e_, id, out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(PROPERTYID id, WINBOOL, VARIANT* out) override {
        world().count_call("GetCachedPropertyValueEx");
        VariantInit(out);
        // Reads from the cache cost no time and ignore the element's failure code: values read
        // earlier stay available after the element has stopped answering. The caller receives its
        // own copy.
        for (auto& [cached_id, value] : cache_)
            if (cached_id == id) return VariantCopy(out, &value);
        // A property missing from the request is a mistake of the client, so it is logged for the
        // test as well as refused.
        world().uncached_reads.push_back("property " + std::to_string(id));
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(PATTERNID id, REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetCachedChildren(IUIAutomationElementArray** children) override;
    TM_UNEXPECTED(GetRuntimeId, SAFEARRAY **)
    TM_UNEXPECTED(FindFirst, enum TreeScope, IUIAutomationCondition *, IUIAutomationElement **)
    TM_UNEXPECTED(FindAll, enum TreeScope, IUIAutomationCondition *, IUIAutomationElementArray **)
    TM_UNEXPECTED(GetCurrentPropertyValue, PROPERTYID, VARIANT *)
    TM_UNEXPECTED(GetCachedPropertyValue, PROPERTYID, VARIANT *)
    TM_UNEXPECTED(GetCachedPatternAs, PATTERNID, REFIID, void **)
    TM_UNEXPECTED(GetCurrentPattern, PATTERNID, IUnknown **)
    TM_UNEXPECTED(GetCachedPattern, PATTERNID, IUnknown **)
    TM_UNEXPECTED(GetCachedParent, IUIAutomationElement **)
    TM_UNEXPECTED(get_CurrentProcessId, int *)
    TM_UNEXPECTED(get_CurrentControlType, CONTROLTYPEID *)
    TM_UNEXPECTED(get_CurrentLocalizedControlType, BSTR *)
    TM_UNEXPECTED(get_CurrentName, BSTR *)
    TM_UNEXPECTED(get_CurrentAcceleratorKey, BSTR *)
    TM_UNEXPECTED(get_CurrentAccessKey, BSTR *)
    TM_UNEXPECTED(get_CurrentHasKeyboardFocus, WINBOOL *)
    TM_UNEXPECTED(get_CurrentIsKeyboardFocusable, WINBOOL *)
    TM_UNEXPECTED(get_CurrentIsEnabled, WINBOOL *)
    TM_UNEXPECTED(get_CurrentAutomationId, BSTR *)
    TM_UNEXPECTED(get_CurrentClassName, BSTR *)
    TM_UNEXPECTED(get_CurrentHelpText, BSTR *)
    TM_UNEXPECTED(get_CurrentCulture, int *)
    TM_UNEXPECTED(get_CurrentIsControlElement, WINBOOL *)
    TM_UNEXPECTED(get_CurrentIsContentElement, WINBOOL *)
    TM_UNEXPECTED(get_CurrentIsPassword, WINBOOL *)
    TM_UNEXPECTED(get_CurrentNativeWindowHandle, UIA_HWND *)
    TM_UNEXPECTED(get_CurrentItemType, BSTR *)
    TM_UNEXPECTED(get_CurrentIsOffscreen, WINBOOL *)
    TM_UNEXPECTED(get_CurrentOrientation, enum OrientationType *)
    TM_UNEXPECTED(get_CurrentFrameworkId, BSTR *)
    TM_UNEXPECTED(get_CurrentIsRequiredForForm, WINBOOL *)
    TM_UNEXPECTED(get_CurrentItemStatus, BSTR *)
    TM_UNEXPECTED(get_CurrentBoundingRectangle, RECT *)
    TM_UNEXPECTED(get_CurrentLabeledBy, IUIAutomationElement **)
    TM_UNEXPECTED(get_CurrentAriaRole, BSTR *)
    TM_UNEXPECTED(get_CurrentAriaProperties, BSTR *)
    TM_UNEXPECTED(get_CurrentIsDataValidForForm, WINBOOL *)
    TM_UNEXPECTED(get_CurrentControllerFor, IUIAutomationElementArray **)
    TM_UNEXPECTED(get_CurrentDescribedBy, IUIAutomationElementArray **)
    TM_UNEXPECTED(get_CurrentFlowsTo, IUIAutomationElementArray **)
    TM_UNEXPECTED(get_CurrentProviderDescription, BSTR *)
    TM_UNEXPECTED(get_CachedProcessId, int *)
    TM_UNEXPECTED(get_CachedControlType, CONTROLTYPEID *)
    TM_UNEXPECTED(get_CachedLocalizedControlType, BSTR *)
    TM_UNEXPECTED(get_CachedName, BSTR *)
    TM_UNEXPECTED(get_CachedAcceleratorKey, BSTR *)
    TM_UNEXPECTED(get_CachedAccessKey, BSTR *)
    TM_UNEXPECTED(get_CachedHasKeyboardFocus, WINBOOL *)
    TM_UNEXPECTED(get_CachedIsKeyboardFocusable, WINBOOL *)
    TM_UNEXPECTED(get_CachedIsEnabled, WINBOOL *)
    TM_UNEXPECTED(get_CachedAutomationId, BSTR *)
    TM_UNEXPECTED(get_CachedClassName, BSTR *)
    TM_UNEXPECTED(get_CachedHelpText, BSTR *)
    TM_UNEXPECTED(get_CachedCulture, int *)
    TM_UNEXPECTED(get_CachedIsControlElement, WINBOOL *)
    TM_UNEXPECTED(get_CachedIsContentElement, WINBOOL *)
    TM_UNEXPECTED(get_CachedIsPassword, WINBOOL *)
    TM_UNEXPECTED(get_CachedNativeWindowHandle, UIA_HWND *)
    TM_UNEXPECTED(get_CachedItemType, BSTR *)
    TM_UNEXPECTED(get_CachedIsOffscreen, WINBOOL *)
    TM_UNEXPECTED(get_CachedOrientation, enum OrientationType *)
    TM_UNEXPECTED(get_CachedFrameworkId, BSTR *)
    TM_UNEXPECTED(get_CachedIsRequiredForForm, WINBOOL *)
    TM_UNEXPECTED(get_CachedItemStatus, BSTR *)
    TM_UNEXPECTED(get_CachedBoundingRectangle, RECT *)
    TM_UNEXPECTED(get_CachedLabeledBy, IUIAutomationElement **)
    TM_UNEXPECTED(get_CachedAriaRole, BSTR *)
    TM_UNEXPECTED(get_CachedAriaProperties, BSTR *)
    TM_UNEXPECTED(get_CachedIsDataValidForForm, WINBOOL *)
    TM_UNEXPECTED(get_CachedControllerFor, IUIAutomationElementArray **)
    TM_UNEXPECTED(get_CachedDescribedBy, IUIAutomationElementArray **)
    TM_UNEXPECTED(get_CachedFlowsTo, IUIAutomationElementArray **)
    TM_UNEXPECTED(get_CachedProviderDescription, BSTR *)
    TM_UNEXPECTED(GetClickablePoint, POINT *, WINBOOL *)

private:
    void clear_cache() {
        // The vector destroys its entries without freeing what a VARIANT points to, so each must
        // be cleared before the list is emptied.
        for (auto& entry : cache_) VariantClear(&entry.second);
        cache_.clear();
    }
    Element* e_;
    std::vector<std::pair<PROPERTYID, VARIANT>> cache_;
    bool children_cached_ = false;
    std::vector<ComPtr<ElementRef>> children_;
};

// A fixed list of element references, each of which the array keeps alive until its own last
// Release.
class ElementArray : public Object<IUIAutomationElementArray> {
public:
    explicit ElementArray(std::vector<ComPtr<ElementRef>> elements) : elements_(std::move(elements)) {}
    void let_go() override { elements_.clear(); }
    HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
        *length = static_cast<int>(elements_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) override {
        *element = nullptr;
        // Valid indexes run from 0 to length - 1; anything else leaves a null element. A valid one
        // is returned with a reference of its own, independent of the array's life.
        if (index < 0 || index >= static_cast<int>(elements_.size())) return E_INVALIDARG;
        *element = elements_[static_cast<size_t>(index)].get();
        (*element)->AddRef();
        return S_OK;
    }

private:
    std::vector<ComPtr<ElementRef>> elements_;
};

// The matches of a find below `e` through the request's view, the request's properties read.
HRESULT find(World& world, const char* method, Element* e, TreeScope scope, IUIAutomationCondition* condition,
             IUIAutomationCacheRequest* request, size_t limit, std::vector<ComPtr<ElementRef>>& out) {
    // Counted and logged ahead of the argument checks, so refused finds show up in the test's
    // records too. A limit of 0 means no limit.
    world.count_call(method);
    world.find_scopes.push_back(scope);
    if (!condition || !request) return E_POINTER;
    CacheRequest& r = *own(request);
    r.used_by(method);
    if (e->failure != S_OK) return e->failure;
    // Imitates a client whose finds take nothing but the true condition, which leaves the matching
    // to the caller.
    if (world.refuse.find_with_condition && own(condition)->kind() != Condition::Kind::True) return E_NOTIMPL;
    std::vector<Element*> candidates;
    // The start element enters without passing the view's filter; the search condition still
    // applies to it.
    if (scope & TreeScope_Element) candidates.push_back(e);
    // Descendants already contain the children, so with both bits set only the wider list is built
    // and nothing appears twice.
    if (scope & TreeScope_Descendants) view_descendants(e, r.filter(), candidates);
    else if (scope & TreeScope_Children) view_children(e, r.filter(), candidates);
    Transaction t(world);
    for (Element* c : candidates) {
        // Checked before the next candidate is touched, so elements after the last wanted match
        // cost no time and cannot fail the call. If the third of ten childless elements of 100 ms
        // each is the first match, a find for one is charged 300 ms.
        if (limit != 0 && out.size() >= limit) break;
        // One broken candidate fails the whole find, even after matches have been collected; the
        // callers then drop their list.
        if (c->failure != S_OK) return c->failure;  // a part of the provider that no longer answers
        // A match is charged inside cached, together with any children read for it; the other
        // branch charges a candidate that did not match, since the provider had to be asked about
        // it as well.
        if (own(condition)->matches(*c)) out.push_back(ElementRef::cached(c, r, t));
        else t.reads(*c);
    }
    if (t.timed_out()) {
        out.clear();
        return UIA_E_TIMEOUT;
    }
    return S_OK;
}

HRESULT ElementRef::FindFirstBuildCache(enum TreeScope scope, IUIAutomationCondition* condition,
                                        IUIAutomationCacheRequest* request, IUIAutomationElement** found) {
    *found = nullptr;
    std::vector<ComPtr<ElementRef>> matches;
    // A limit of 1 ends the search at the first match in tree order. Finding nothing is a success
    // with a null element, so callers must test the pointer as well as the result.
    const HRESULT hr = find(world(), "FindFirstBuildCache", e_, scope, condition, request, 1, matches);
    if (FAILED(hr)) return hr;
    if (!matches.empty()) *found = matches.front().detach();
    return S_OK;
}

HRESULT ElementRef::FindAllBuildCache(enum TreeScope scope, IUIAutomationCondition* condition,
                                      IUIAutomationCacheRequest* request, IUIAutomationElementArray** found) {
    *found = nullptr;
    std::vector<ComPtr<ElementRef>> matches;
    // The limit 0 makes find go through all candidates, so its time grows with the whole subtree
    // and not with the number of matches.
    const HRESULT hr = find(world(), "FindAllBuildCache", e_, scope, condition, request, 0, matches);
    if (FAILED(hr)) return hr;
    // "If there are no matches, NULL is returned" (unless this client hands out empty arrays).
    if (matches.empty() && !world().refuse.empty_array) return S_OK;
    *found = new ElementArray(std::move(matches));
    return S_OK;
}

HRESULT ElementRef::GetCachedChildren(IUIAutomationElementArray** children) {
    world().count_call("GetCachedChildren");
    *children = nullptr;
    // A request whose scope did not include children is a client mistake: it is logged under
    // "children" and refused, whether or not the model has children.
    if (!children_cached_) {
        world().uncached_reads.push_back("children");
        return E_INVALIDARG;
    }
    // Success with a null array; the next lines build an array only when there is something in it.
    // They copy the list, so the element keeps its references and can be asked again.
    if (children_.empty()) return S_OK;  // children asked for, none there
    *children = new ElementArray(children_);
    return S_OK;
}

// The patterns: each acts on its element's model, answering as the element says.
template <typename Interface>
class Pattern : public Object<Interface> {
public:
    explicit Pattern(Element* e) : e_(e) {}

protected:
    // The steps shared by the pattern actions: count the call, fail if the element is broken or
    // too slow, otherwise return the result set in the model. The actions change the model only
    // when this succeeds, so a failed action leaves no trace except the call count.
    HRESULT act(const char* method) {
        // The base class depends on the template parameter, so world() is found only when written
        // with this->.
        this->world().count_call(method);
        if (e_->failure != S_OK) return e_->failure;
        Transaction t(this->world());
        t.reads(*e_);
        if (t.timed_out()) return UIA_E_TIMEOUT;
        return e_->action_result;
    }
    Element* e_;
};

class InvokePattern : public Pattern<IUIAutomationInvokePattern> {
public:
    using Pattern::Pattern;
    HRESULT STDMETHODCALLTYPE Invoke() override {
        const HRESULT hr = act("Invoke");
        if (SUCCEEDED(hr)) ++e_->invoked;
        return hr;
    }
};

class ValuePattern : public Pattern<IUIAutomationValuePattern> {
public:
    using Pattern::Pattern;
    HRESULT STDMETHODCALLTYPE SetValue(BSTR text) override {
        const HRESULT hr = act("SetValue");
        // The new text is what a later read of the value property returns. A null BSTR sets the
        // empty string.
        if (SUCCEEDED(hr)) e_->value_text = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
        return hr;
    }
    TM_UNEXPECTED(get_CurrentValue, BSTR *)
    TM_UNEXPECTED(get_CurrentIsReadOnly, WINBOOL *)
    TM_UNEXPECTED(get_CachedValue, BSTR *)
    TM_UNEXPECTED(get_CachedIsReadOnly, WINBOOL *)
};

class SelectionItemPattern : public Pattern<IUIAutomationSelectionItemPattern> {
public:
    using Pattern::Pattern;
    HRESULT STDMETHODCALLTYPE Select() override {
        const HRESULT hr = act("Select");
        if (FAILED(hr)) return hr;
        // Single selection: the siblings are cleared first, the element itself among them, and
        // then the element is marked. The desktop has no parent, hence the test.
        if (e_->parent)
            for (auto& sibling : e_->parent->children) sibling->selected = false;
        e_->selected = true;
        return hr;
    }
    TM_UNEXPECTED(AddToSelection)
    TM_UNEXPECTED(RemoveFromSelection)
    TM_UNEXPECTED(get_CurrentIsSelected, WINBOOL *)
    TM_UNEXPECTED(get_CurrentSelectionContainer, IUIAutomationElement **)
    TM_UNEXPECTED(get_CachedIsSelected, WINBOOL *)
    TM_UNEXPECTED(get_CachedSelectionContainer, IUIAutomationElement **)
};

class TogglePattern : public Pattern<IUIAutomationTogglePattern> {
public:
    using Pattern::Pattern;
    HRESULT STDMETHODCALLTYPE Toggle() override {
        const HRESULT hr = act("Toggle");
        // Two states in turn: On becomes Off, while Off and Indeterminate both become On.
        if (SUCCEEDED(hr)) e_->toggle_state = e_->toggle_state == ToggleState_On ? ToggleState_Off : ToggleState_On;
        return hr;
    }
    TM_UNEXPECTED(get_CurrentToggleState, enum ToggleState *)
    TM_UNEXPECTED(get_CachedToggleState, enum ToggleState *)
};

class WindowPattern : public Pattern<IUIAutomationWindowPattern> {
public:
    using Pattern::Pattern;
    HRESULT STDMETHODCALLTYPE Close() override {
        const HRESULT hr = act("Close");
        // Only counted. The element stays in the tree, so a test that wants the window gone has to
        // change the model itself.
        if (SUCCEEDED(hr)) ++e_->closed;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetWindowVisualState(enum WindowVisualState state) override {
        const HRESULT hr = act("SetWindowVisualState");
        if (SUCCEEDED(hr)) e_->visual_state = state;
        return hr;
    }
    TM_UNEXPECTED(WaitForInputIdle, int, WINBOOL *)
    TM_UNEXPECTED(get_CurrentCanMaximize, WINBOOL *)
    TM_UNEXPECTED(get_CurrentCanMinimize, WINBOOL *)
    TM_UNEXPECTED(get_CurrentIsModal, WINBOOL *)
    TM_UNEXPECTED(get_CurrentIsTopmost, WINBOOL *)
    TM_UNEXPECTED(get_CurrentWindowVisualState, enum WindowVisualState *)
    TM_UNEXPECTED(get_CurrentWindowInteractionState, enum WindowInteractionState *)
    TM_UNEXPECTED(get_CachedCanMaximize, WINBOOL *)
    TM_UNEXPECTED(get_CachedCanMinimize, WINBOOL *)
    TM_UNEXPECTED(get_CachedIsModal, WINBOOL *)
    TM_UNEXPECTED(get_CachedIsTopmost, WINBOOL *)
    TM_UNEXPECTED(get_CachedWindowVisualState, enum WindowVisualState *)
    TM_UNEXPECTED(get_CachedWindowInteractionState, enum WindowInteractionState *)
};

// Answers whether the element offers a pattern and makes the object for it. A missing pattern is a
// success with a null pointer, so callers must test both the result and the pointer.
HRESULT ElementRef::GetCurrentPatternAs(PATTERNID id, REFIID riid, void** out) {
    world().count_call("GetCurrentPatternAs");
    *out = nullptr;
    if (e_->failure != S_OK) return e_->failure;
    if (world().refuse.patterns) return E_NOTIMPL;
    Transaction t(world());
    t.reads(*e_);
    if (t.timed_out()) return UIA_E_TIMEOUT;
    struct Offer {
        PATTERNID id;
        bool offered;
        const IID& iid;
    };
    // One row per modelled pattern: its id, whether this element offers it, and the interface that
    // belongs to it.
    const Offer offers[] = {
        {UIA_InvokePatternId, e_->invoke, __uuidof(IUIAutomationInvokePattern)},
        {UIA_ValuePatternId, e_->value, __uuidof(IUIAutomationValuePattern)},
        {UIA_SelectionItemPatternId, e_->selection_item, __uuidof(IUIAutomationSelectionItemPattern)},
        {UIA_TogglePatternId, e_->toggle, __uuidof(IUIAutomationTogglePattern)},
        {UIA_WindowPatternId, e_->window, __uuidof(IUIAutomationWindowPattern)},
    };
    for (const Offer& o : offers) {
        if (o.id != id) continue;
        // Checked before the offer, so a wrong pairing of id and interface is reported even on an
        // element without the pattern.
        if (riid != o.iid) {
            world().unexpected.push_back("GetCurrentPatternAs with another pattern's interface");
            return E_NOINTERFACE;
        }
        if (!o.offered) return S_OK;  // no such pattern: no object
        // The out parameter is untyped, so each object is cast to the requested interface before
        // its address is stored. The reference it was born with goes to the caller.
        switch (id) {
            case UIA_InvokePatternId: *out = static_cast<IUIAutomationInvokePattern*>(new InvokePattern(e_)); break;
            case UIA_ValuePatternId: *out = static_cast<IUIAutomationValuePattern*>(new ValuePattern(e_)); break;
            case UIA_SelectionItemPatternId:
                *out = static_cast<IUIAutomationSelectionItemPattern*>(new SelectionItemPattern(e_));
                break;
            case UIA_TogglePatternId: *out = static_cast<IUIAutomationTogglePattern*>(new TogglePattern(e_)); break;
            case UIA_WindowPatternId: *out = static_cast<IUIAutomationWindowPattern*>(new WindowPattern(e_)); break;
        }
        return S_OK;
    }
    // A pattern id outside the table is treated like one the element does not offer.
    return S_OK;
}

// Walks upwards only, through the view given at construction. The view is held by reference count
// and dropped in let_go.
class TreeWalker : public Object<IUIAutomationTreeWalker> {
public:
    explicit TreeWalker(ComPtr<Condition> view) : view_(std::move(view)) {}
    void let_go() override { view_.reset(); }

    HRESULT STDMETHODCALLTYPE GetParentElementBuildCache(IUIAutomationElement* element, IUIAutomationCacheRequest* request,
                                                         IUIAutomationElement** parent) override {
        world().count_call("GetParentElementBuildCache");
        *parent = nullptr;
        if (world().refuse.parent_build_cache) return E_NOTIMPL;
        if (!element || !request) return E_POINTER;
        own(request)->used_by("GetParentElementBuildCache");
        Element* up = parent_of(static_cast<ElementRef*>(element)->model());
        // parent_of signals a failing element with the address -1, since null already means that
        // there is nothing above. The element's own code is then returned.
        if (up == reinterpret_cast<Element*>(-1)) return static_cast<ElementRef*>(element)->model()->failure;
        if (!up) return S_OK;
        Transaction t(world());
        // The time charged is that of the parent being read, not of the element the walk started
        // from.
        auto ref = ElementRef::cached(up, *own(request), t);
        if (t.timed_out()) return UIA_E_TIMEOUT;
        return hand_out(std::move(ref), parent);
    }
    HRESULT STDMETHODCALLTYPE GetParentElement(IUIAutomationElement* element, IUIAutomationElement** parent) override {
        world().count_call("GetParentElement");
        *parent = nullptr;
        if (!element) return E_POINTER;
        Element* up = parent_of(static_cast<ElementRef*>(element)->model());
        if (up == reinterpret_cast<Element*>(-1)) return static_cast<ElementRef*>(element)->model()->failure;
        // No property is read, so no transaction is opened and the parent's answer time does not
        // matter here.
        if (up) *parent = new ElementRef(up);
        return S_OK;
    }
    TM_UNEXPECTED(GetFirstChildElement, IUIAutomationElement *, IUIAutomationElement **)
    TM_UNEXPECTED(GetLastChildElement, IUIAutomationElement *, IUIAutomationElement **)
    TM_UNEXPECTED(GetNextSiblingElement, IUIAutomationElement *, IUIAutomationElement **)
    TM_UNEXPECTED(GetPreviousSiblingElement, IUIAutomationElement *, IUIAutomationElement **)
    TM_UNEXPECTED(NormalizeElement, IUIAutomationElement *, IUIAutomationElement **)
    TM_UNEXPECTED(GetFirstChildElementBuildCache, IUIAutomationElement *, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(GetLastChildElementBuildCache, IUIAutomationElement *, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(GetNextSiblingElementBuildCache, IUIAutomationElement *, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(GetPreviousSiblingElementBuildCache, IUIAutomationElement *, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(NormalizeElementBuildCache, IUIAutomationElement *, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(get_Condition, IUIAutomationCondition **)

private:
    // The nearest ancestor in the walker's view; null above the desktop; -1 for an element that fails.
    Element* parent_of(Element* e) const {
        if (e->failure != S_OK) return reinterpret_cast<Element*>(-1);
        // Ancestors outside the view are skipped, but the loop stops at the element without a
        // parent, so the desktop is returned even if the view would reject it. For a button in a
        // skipped pane of a window, the result is the window.
        Element* up = e->parent;
        while (up && up->parent && !view_->matches(*up)) up = up->parent;
        return up;
    }
    ComPtr<Condition> view_;
};

// The entry object of the double. It keeps no state: time-outs, logs and the element tree belong
// to the world, so several Automation objects made in one world share them.
class Automation : public Object<IUIAutomation2> {
public:
    HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) override {
        world().count_call("GetRootElement");
        *root = new ElementRef(&world().desktop());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(IUIAutomationCacheRequest* request,
                                                       IUIAutomationElement** root) override {
        world().count_call("GetRootElementBuildCache");
        *root = nullptr;
        if (!request) return E_POINTER;
        own(request)->used_by("GetRootElementBuildCache");
        Transaction t(world());
        return hand_out(ElementRef::cached(&world().desktop(), *own(request), t), root);
    }
    HRESULT STDMETHODCALLTYPE ElementFromHandle(UIA_HWND hwnd, IUIAutomationElement** element) override {
        world().count_call("ElementFromHandle");
        *element = nullptr;
        Element* e = nullptr;
        // Connects to the window without reading it: the connection time-out applies here, the
        // transaction time-out does not.
        const HRESULT hr = connect(hwnd, e);
        if (FAILED(hr)) return hr;
        *element = new ElementRef(e);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(UIA_HWND hwnd, IUIAutomationCacheRequest* request,
                                                          IUIAutomationElement** element) override {
        world().count_call("ElementFromHandleBuildCache");
        *element = nullptr;
        if (world().refuse.element_from_handle_build_cache) return E_NOTIMPL;
        if (!request) return E_POINTER;
        own(request)->used_by("ElementFromHandleBuildCache");
        Element* e = nullptr;
        // Two limits apply in turn: connecting is measured against the connection time-out, then
        // reading the properties against the transaction time-out. Either one ends the call with
        // UIA_E_TIMEOUT.
        const HRESULT hr = connect(hwnd, e);
        if (FAILED(hr)) return hr;
        Transaction t(world());
        auto ref = ElementRef::cached(e, *own(request), t);
        if (t.timed_out()) return UIA_E_TIMEOUT;
        return hand_out(std::move(ref), element);
    }
    HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUIAutomationCondition* condition, IUIAutomationTreeWalker** walker) override {
        world().count_call("CreateTreeWalker");
        if (!condition) return E_POINTER;
        // The walker shares the caller's condition, so the count goes up before adopt takes that
        // reference over.
        condition->AddRef();
        *walker = new TreeWalker(ComPtr<Condition>::adopt(own(condition)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker** walker) override {
        world().count_call("get_RawViewWalker");
        *walker = new TreeWalker(ComPtr<Condition>::adopt(new Condition(Condition::Kind::True)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUIAutomationCacheRequest** request) override {
        world().count_call("CreateCacheRequest");
        *request = new CacheRequest;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition** condition) override {
        world().count_call("CreateTrueCondition");
        *condition = new Condition(Condition::Kind::True);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePropertyCondition(PROPERTYID id, VARIANT value, IUIAutomationCondition** condition) override {
        world().count_call("CreatePropertyCondition");
        *condition = nullptr;
        // A refused condition does appear in the call count but not in conditions_made, which
        // therefore lists just those that were really created.
        if (world().refuse.property_conditions) return E_NOTIMPL;
        world().conditions_made.emplace_back(id, variant_text(value));
        *condition = new Condition(id, value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateAndConditionFromNativeArray(IUIAutomationCondition** conditions, int count,
                                                                IUIAutomationCondition** condition) override {
        world().count_call("CreateAndConditionFromNativeArray");
        *condition = nullptr;
        if (world().refuse.and_conditions) return E_NOTIMPL;
        // A count of 0 is accepted and gives a condition that matches everything. The entries
        // themselves are not checked and must not be null.
        if (!conditions || count < 0) return E_INVALIDARG;
        world().and_sizes.push_back(count);
        std::vector<ComPtr<Condition>> parts;
        for (int i = 0; i < count; ++i) {
            // Each part gets a reference for the new condition, so the caller can release its own
            // right after the call.
            conditions[i]->AddRef();
            parts.push_back(ComPtr<Condition>::adopt(own(conditions[i])));
        }
        *condition = new Condition(std::move(parts));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD* ms) override {
        *ms = world().connection_timeout;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD ms) override {
        // Takes effect at the next connect. The time-out methods are not in the call counts;
        // timeouts_set counts the setting of either limit.
        world().connection_timeout = ms;
        ++world().timeouts_set;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD* ms) override {
        *ms = world().transaction_timeout;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD ms) override {
        // Transactions read the limit from the world, so the new value holds for the following
        // calls of every element, including elements obtained earlier.
        world().transaction_timeout = ms;
        ++world().timeouts_set;
        return S_OK;
    }
    TM_UNEXPECTED(get_AutoSetFocus, WINBOOL*)
    TM_UNEXPECTED(put_AutoSetFocus, WINBOOL)
    TM_UNEXPECTED(CompareElements, IUIAutomationElement *, IUIAutomationElement *, WINBOOL *)
    TM_UNEXPECTED(CompareRuntimeIds, SAFEARRAY *, SAFEARRAY *, WINBOOL *)
    TM_UNEXPECTED(ElementFromPoint, POINT, IUIAutomationElement **)
    TM_UNEXPECTED(GetFocusedElement, IUIAutomationElement **)
    TM_UNEXPECTED(ElementFromPointBuildCache, POINT, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(GetFocusedElementBuildCache, IUIAutomationCacheRequest *, IUIAutomationElement **)
    TM_UNEXPECTED(get_ControlViewWalker, IUIAutomationTreeWalker **)
    TM_UNEXPECTED(get_ContentViewWalker, IUIAutomationTreeWalker **)
    TM_UNEXPECTED(get_RawViewCondition, IUIAutomationCondition **)
    TM_UNEXPECTED(get_ControlViewCondition, IUIAutomationCondition **)
    TM_UNEXPECTED(get_ContentViewCondition, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateFalseCondition, IUIAutomationCondition **)
    TM_UNEXPECTED(CreatePropertyConditionEx, PROPERTYID, VARIANT, enum PropertyConditionFlags, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateAndCondition, IUIAutomationCondition *, IUIAutomationCondition *, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateAndConditionFromArray, SAFEARRAY *, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateOrCondition, IUIAutomationCondition *, IUIAutomationCondition *, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateOrConditionFromArray, SAFEARRAY *, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateOrConditionFromNativeArray, IUIAutomationCondition **, int, IUIAutomationCondition **)
    TM_UNEXPECTED(CreateNotCondition, IUIAutomationCondition *, IUIAutomationCondition **)
    TM_UNEXPECTED(AddAutomationEventHandler, EVENTID, IUIAutomationElement *, enum TreeScope, IUIAutomationCacheRequest *, IUIAutomationEventHandler *)
    TM_UNEXPECTED(RemoveAutomationEventHandler, EVENTID, IUIAutomationElement *, IUIAutomationEventHandler *)
    TM_UNEXPECTED(AddPropertyChangedEventHandlerNativeArray, IUIAutomationElement *, enum TreeScope, IUIAutomationCacheRequest *, IUIAutomationPropertyChangedEventHandler *, PROPERTYID *, int)
    TM_UNEXPECTED(AddPropertyChangedEventHandler, IUIAutomationElement *, enum TreeScope, IUIAutomationCacheRequest *, IUIAutomationPropertyChangedEventHandler *, SAFEARRAY *)
    TM_UNEXPECTED(RemovePropertyChangedEventHandler, IUIAutomationElement *, IUIAutomationPropertyChangedEventHandler *)
    TM_UNEXPECTED(AddStructureChangedEventHandler, IUIAutomationElement *, enum TreeScope, IUIAutomationCacheRequest *, IUIAutomationStructureChangedEventHandler *)
    TM_UNEXPECTED(RemoveStructureChangedEventHandler, IUIAutomationElement *, IUIAutomationStructureChangedEventHandler *)
    TM_UNEXPECTED(AddFocusChangedEventHandler, IUIAutomationCacheRequest *, IUIAutomationFocusChangedEventHandler *)
    TM_UNEXPECTED(RemoveFocusChangedEventHandler, IUIAutomationFocusChangedEventHandler *)
    TM_UNEXPECTED(RemoveAllEventHandlers)
    TM_UNEXPECTED(IntNativeArrayToSafeArray, int *, int, SAFEARRAY **)
    TM_UNEXPECTED(IntSafeArrayToNativeArray, SAFEARRAY *, int **, int *)
    TM_UNEXPECTED(RectToVariant, RECT, VARIANT *)
    TM_UNEXPECTED(VariantToRect, VARIANT, RECT *)
    TM_UNEXPECTED(SafeArrayToRectNativeArray, SAFEARRAY *, RECT **, int *)
    TM_UNEXPECTED(CreateProxyFactoryEntry, IUIAutomationProxyFactory *, IUIAutomationProxyFactoryEntry **)
    TM_UNEXPECTED(get_ProxyFactoryMapping, IUIAutomationProxyFactoryMapping **)
    TM_UNEXPECTED(GetPropertyProgrammaticName, PROPERTYID, BSTR *)
    TM_UNEXPECTED(GetPatternProgrammaticName, PATTERNID, BSTR *)
    TM_UNEXPECTED(PollForPotentialSupportedPatterns, IUIAutomationElement *, SAFEARRAY **, SAFEARRAY **)
    TM_UNEXPECTED(PollForPotentialSupportedProperties, IUIAutomationElement *, SAFEARRAY **, SAFEARRAY **)
    TM_UNEXPECTED(CheckNotSupported, VARIANT, WINBOOL *)
    TM_UNEXPECTED(get_ReservedNotSupportedValue, IUnknown **)
    TM_UNEXPECTED(get_ReservedMixedAttributeValue, IUnknown **)
    TM_UNEXPECTED(ElementFromIAccessible, IAccessible *, int, IUIAutomationElement **)
    TM_UNEXPECTED(ElementFromIAccessibleBuildCache, IAccessible *, int, IUIAutomationCacheRequest *, IUIAutomationElement **)

protected:
    // IUIAutomation2 derives from IUIAutomation, so the same pointer serves for both ids.
    bool answers(REFIID riid) const override {
        return riid == __uuidof(IUIAutomation) || riid == __uuidof(IUIAutomation2);
    }

private:
    // Looks up the model element for a window handle. On failure e may still be set, so callers go
    // by the result alone.
    HRESULT connect(UIA_HWND hwnd, Element*& e) {
        // Logged before the lookup, so handles the model does not know are recorded too.
        world().windows_asked.push_back(static_cast<HWND>(hwnd));
        e = world().window_of(static_cast<HWND>(hwnd));
        if (!e) return UIA_E_ELEMENTNOTAVAILABLE;
        // Strictly greater, as with transactions: a window that takes exactly the allowed time
        // still connects. The element's own failure is returned last and is S_OK for a healthy
        // one.
        if (e->connect_ms > world().connection_timeout) return UIA_E_TIMEOUT;
        return e->failure;
    }
};

}  // namespace

// Appends a child and returns a pointer to it that this element continues to own. It stays valid
// while further children are added, because the vector moves the unique_ptrs and not the elements.
Element* Element::add(long type, std::wstring n, std::wstring cls, std::wstring aid) {
    auto child = std::make_unique<Element>();
    child->control_type = type;
    child->name = std::move(n);
    child->class_name = std::move(cls);
    child->automation_id = std::move(aid);
    child->parent = this;
    // The id comes from the current world, so a world must exist when elements are added.
    child->id = World::current().next_id();
    // The child starts with its parent's rectangle; a test that cares about the position sets it
    // afterwards.
    child->rect = rect;
    children.push_back(std::move(child));
    return children.back().get();
}

// The desktop is made directly and not through Element::add, which needs a current world, and
// there is none for this object until the lines below have run.
World::World() : desktop_(std::make_unique<Element>()) {
    // Worlds may be nested: each remembers the one before it. They have to end in reverse order,
    // or the current pointer would be put back wrongly.
    previous_ = g_world;
    g_world = this;
    desktop_->name = L"桌面";
    desktop_->class_name = L"#32769";
    desktop_->framework_id = L"Win32";
    desktop_->rect = RECT{0, 0, 1280, 800};
}

World::~World() {
    // The buried objects have already let go of one another, so their destructors release nothing
    // and the order of deletion does not matter.
    for (Counted* c : buried_) delete c;
    g_world = previous_;
}

// Requires a living world; the pointer is not checked.
World& World::current() { return *g_world; }

Element* World::add_window(HWND hwnd, std::wstring name, std::wstring cls) {
    Element* e = desktop_->add(UIA_WindowControlTypeId, std::move(name), std::move(cls), L"");
    e->hwnd = hwnd;
    // Makes the element offer the window pattern, so that it can be closed and have its visual
    // state set.
    e->window = true;
    // Replaces the desktop's rectangle, which add has just handed down, with the real one on
    // screen.
    GetWindowRect(hwnd, &e->rect);
    return e;
}

// Searches the direct children of the desktop, where add_window puts its elements; a handle set
// deeper in the tree is not found.
Element* World::window_of(HWND hwnd) {
    for (auto& c : desktop_->children)
        if (c->hwnd == hwnd) return c.get();
    return nullptr;
}

int World::calls(const std::string& method) const {
    // A lookup with find, so asking about a method that was never called gives 0 without adding an
    // entry.
    const auto it = calls_.find(method);
    return it == calls_.end() ? 0 : it->second;
}

// Takes over the object for deletion at the end of the world. Release calls it once per object,
// when the count reaches zero.
void World::bury(Counted* object) { buried_.push_back(object); }

w::UiaAutomationFactory World::factory() {
    // The function keeps a pointer to this world, which must outlive it. Each call makes a new
    // Automation, and that object reports to the world current at the time of the call, so it
    // should be called while this one is the innermost.
    return [this] {
        w::UiaAutomation made;
        made.automation = ComPtr<IUIAutomation>::adopt(new Automation);
        made.name = "UIA double";
        made.set_timeouts = true;
        return made;
    };
}

}  // namespace uia_double
