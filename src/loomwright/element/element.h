#pragma once
// UI elements as the robots use them.
//
// An Element is either resolved (one element as it was when looked up: its properties are those
// read with it, `refresh()` reads them again) or lazy (a parent plus a locator, looked up again at
// every use, so one lazy element can be tested before and after a click). Lookups of one element
// (`find`, `window`) give lazy elements; lookups of several (`find_all`, `children`, `windows`)
// give resolved ones in tree order.
//
// Waits go through the Automation's Clock. Default time-outs are short, because the robots pass
// their own waits on every path that needs longer:
//   - using a lazy element that is absent waits DEFAULT_FIND_TIMEOUT_S (1 s), then throws
//     ElementNotFoundError naming the criteria;
//   - exists() without a time-out waits DEFAULT_EXISTS_TIMEOUT_S (0.5 s); it never throws
//     (only the clock's interrupt and stop requests pass through it).
// A lookup that matches several elements without an index takes the first in tree order.
//
// Identity: two elements are the same exactly when their runtime ids are equal and not empty.
//
// Cost: a window looked up by its native handle (`window(Locator().with_window(h))`) remembers
// the node it last resolved to and searches below it directly; only when that node is gone
// (the window closed, WeChat restarted) is it looked up by handle again. So a lookup below
// WeChat's main window costs one platform call, not two. Its own properties are still read
// afresh at every use.
#include "common/clock.h"
#include "loomwright/element/locator.h"
#include "loomwright/platform/platform.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace loomwright {

using platform::ElementInfo;
using platform::Point;
using platform::Rect;
using platform::RuntimeId;

inline constexpr double DEFAULT_FIND_TIMEOUT_S = 1.0;
inline constexpr double DEFAULT_EXISTS_TIMEOUT_S = 0.5;
inline constexpr double DEFAULT_RETRY_INTERVAL_S = 0.1;
// Pause between the keystrokes of type_keys unless the caller gives one.
inline constexpr double DEFAULT_KEY_PAUSE_S = 0.05;

class Element;

// The platform facets and the clock that elements, desktop input and the WeChat tools work with:
// the element tree, input, windows (and the screen), the clipboard and the system services of one
// backend. All must outlive every Element made from it.
class Automation {
public:
    Automation(platform::Platform& platform, tallowmere::Clock& clock)
        : tree_(&platform.elements()), input_(&platform.input()), windows_(&platform.windows()),
          clipboard_(&platform.clipboard()), system_(&platform.system()), clock_(&clock),
          root_(std::make_shared<RootCache>()) {}

    platform::ElementTree& tree() const { return *tree_; }
    platform::Input& input() const { return *input_; }
    platform::DesktopWindows& windows() const { return *windows_; }
    platform::Clipboard& clipboard() const { return *clipboard_; }
    platform::SystemServices& system() const { return *system_; }
    tallowmere::Clock& clock() const { return *clock_; }

    // The same facets on another clock (a run that observes its own stop request, say).
    Automation with_clock(tallowmere::Clock& clock) const {
        Automation other(*this);
        other.clock_ = &clock;
        return other;
    }

    // The desktop root (a resolved element). The root is read once per Automation (and its
    // copies): it is the one element that never goes away.
    Element desktop() const;

    // Desktop input, not tied to an element.
    void move_to(int x, int y) const;
    void click_at(int x, int y) const;
    void double_click_at(int x, int y) const;
    void right_click_at(int x, int y) const;
    // Presses the key `times` times, waiting `interval_s` on the clock between presses.
    void press(const QString& key, int times = 1, double interval_s = 0.0) const;
    // Ctrl+V is hotkey({"ctrl", "v"}).
    void hotkey(const std::vector<QString>& keys) const;
    void key_down(const QString& key) const;
    // Types the text character by character, waiting `interval_s` between characters (one batch
    // when the interval is 0).
    void type_text(const QString& text, double interval_s = 0.0) const;
    // The pixels of a screen region.
    QImage screenshot(const Rect& region) const;

private:
    struct RootCache {
        std::optional<ElementInfo> info;
    };
    platform::ElementTree* tree_;
    platform::Input* input_;
    platform::DesktopWindows* windows_;
    platform::Clipboard* clipboard_;
    platform::SystemServices* system_;
    tallowmere::Clock* clock_;
    std::shared_ptr<RootCache> root_;
};

class Element {
public:
    // --- identity and state ---
    bool is_lazy() const;
    // The criteria of a lazy element (empty locator for resolved ones).
    const Locator& locator() const;

    // True as soon as the element is present; false once `timeout_s` has passed. Never throws
    // (interrupts of the clock excepted).
    bool exists(double timeout_s = DEFAULT_EXISTS_TIMEOUT_S,
                double retry_interval_s = DEFAULT_RETRY_INTERVAL_S) const;
    // The element resolved now, waiting up to `timeout_s`; ElementNotFoundError after that.
    Element resolved(double timeout_s = DEFAULT_FIND_TIMEOUT_S) const;
    // A resolved element's properties read again (ElementNotFoundError when it is gone); a lazy
    // element is looked up again.
    Element refresh() const;
    // The properties as read (resolving a lazy element first).
    ElementInfo info() const;

    QString name() const;
    QString class_name() const;
    platform::ControlType control_type() const;
    QString control_type_name() const;
    QString automation_id() const;
    QString framework_id() const;
    RuntimeId runtime_id() const;
    Rect rectangle() const;
    bool is_visible() const;
    bool is_selected() const;
    std::optional<bool> toggle_state() const;
    platform::WindowHandle window_handle() const;
    // FullDescription: as read with the element when its locator was reading_full_description(),
    // else read now (one platform call).
    QString full_description() const;
    // The Value pattern's value, read now (an edit box's text); empty without the pattern.
    QString value() const;

    // Same element: equal, non-empty runtime ids. A lazy element that is absent equals nothing.
    bool operator==(const Element& other) const;
    bool operator!=(const Element& other) const { return !(*this == other); }

    // --- tree ---
    // A lazy element at any depth below this one.
    Element find(const Locator& locator) const;
    // All matches at any depth below, now, in tree order (the index, when set, picks one).
    std::vector<Element> find_all(const Locator& locator) const;
    // The direct children matching the locator (all when empty), now, in order.
    std::vector<Element> children(const Locator& locator = Locator()) const;
    // The same, as read together with this element when its locator was reading_children()
    // (no platform call); read now otherwise.
    std::vector<Element> children_as_read(const Locator& locator = Locator()) const;
    // find_all, from what was read together with this element when its subtree was read with it
    // (its locator, or the locator of the element it was read under, was reading_subtree()): no
    // platform call. Read now otherwise (a backend that reads children but not theirs, say).
    std::vector<Element> find_all_as_read(const Locator& locator = Locator()) const;
    // Whether find_all_as_read answers from what was read (no platform call).
    bool subtree_as_read() const;
    // The parent; nullopt for the desktop.
    std::optional<Element> parent() const;
    // Desktop only: a lazy top-level window (or any window with not_only_top_level, or the window
    // of the locator's handle).
    Element window(const Locator& locator) const;
    // Desktop only: a lazy window by native handle; `seen`, an element just read for that
    // window, saves its first lookup.
    Element window_by_handle(WindowHandle handle,
                             const std::optional<ElementInfo>& seen = std::nullopt) const;
    // Desktop only: the matching top-level windows, now.
    std::vector<Element> windows(const Locator& locator = Locator()) const;

    // --- actions (each resolves a lazy element first) ---
    void click() const;
    void double_click() const;
    void right_click() const;
    // Focuses the element (bringing its window to the foreground) when `set_foreground`, then
    // sends the key sequence: {NAME} presses a key ({HOME}, {END}, {PGUP}, {PGDN}, {UP}, {DOWN},
    // {LEFT}, {RIGHT}, {ENTER}, {ESC}, {TAB}, {BACKSPACE}, {DELETE}, {SPACE}, {F1}..{F12});
    // "^" holds Ctrl and "%" holds Alt for the next key; every other character is typed.
    // Waits `pause_s` on the clock after each key.
    void type_keys(const QString& sequence, double pause_s = DEFAULT_KEY_PAUSE_S,
                   bool set_foreground = true) const;
    // Replaces the whole value through the value pattern; no keystrokes.
    void set_text(const QString& text) const;
    void focus() const;
    void invoke() const;
    void close() const;
    void restore() const;
    void maximize() const;
    void minimize() const;
    QImage capture() const;

    const Automation& automation() const;

private:
    struct State;
    explicit Element(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    static Element make_resolved(const Automation& automation, ElementInfo info);
    static Element make_lazy(const Element& parent, const Locator& locator, bool desktop_window);

    // One lookup, no waiting; nullopt when absent.
    std::optional<ElementInfo> try_resolve() const;
    // The elements below this one that satisfy the query (one platform call when this is a
    // window by handle whose node still exists); nullopt when this element is absent.
    std::optional<std::vector<ElementInfo>> find_below(const platform::Query& query) const;
    bool by_handle() const;
    ElementInfo resolve_info(double timeout_s) const;
    std::vector<Element> collect(const Locator& locator, platform::Scope scope) const;
    // The matches among `found`, the index applied.
    std::vector<Element> matching(const Locator& locator, const std::vector<ElementInfo>& found) const;

    std::shared_ptr<const State> state_;
    friend class Automation;
};

// The element resolved, waiting up to `timeout_s`; nullopt when it did not come. One lookup when
// it is there (where exists() followed by a use would cost two).
std::optional<Element> resolve_within(const Element& element, double timeout_s);

// Two lists of the same elements in the same order (a Page Down that changed nothing).
bool same_elements(const std::vector<Element>& a, const std::vector<Element>& b);

// The native handle of a window element; a window looked up by handle gives it without a
// platform call.
WindowHandle window_handle_of(const Element& window);

}  // namespace loomwright
