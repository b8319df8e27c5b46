#include "loomwright/element/element.h"

#include "loomwright/Errors.h"

#include <algorithm>
#include <functional>

namespace loomwright {

namespace lp = platform;

// Shared by the copies of an Element and held as parent by the lazy elements made from it. It is
// const to its users, and only last_node changes after construction. Both factories fill it by
// position, so a field added or moved here must be matched there.
struct Element::State {
    Automation automation;
    std::optional<ElementInfo> info;       // set for resolved elements
    std::shared_ptr<const State> parent;   // set for lazy elements
    Locator locator;                       // lazy elements: the criteria
    bool desktop_window = false;           // lazy elements: a window lookup on the desktop
    // Windows looked up by handle: the node they last resolved to, used as a search root while
    // it exists. One thread uses an element at a time (see the header).
    mutable platform::NodePtr last_node;
};

namespace {

// Polls `present` until it is true or `timeout_s` has passed on the clock. A failing poll counts as
// absent; the clock's interrupts pass through.
bool poll_until(tallowmere::Clock& clock, double timeout_s, double retry_interval_s,
                const std::function<bool()>& present) {
    // Epoch seconds carry only ~0.2 us of precision, so the time waited is also summed from the
    // sleeps themselves: a clock that advances exactly by each sleep ends the wait exactly.
    constexpr double EPSILON_S = 1e-6;
    const double start = clock.now();
    const double interval = retry_interval_s > 0 ? retry_interval_s : DEFAULT_RETRY_INTERVAL_S;
    double slept = 0.0;
    for (;;) {
        // The first poll comes before the time check, so a time-out of zero still gets one lookup.
        // The sleep stays outside the try block, which is what lets the clock's interrupts out.
        try {
            if (present()) return true;
        } catch (const std::exception&) {
            // absent for this poll
        }
        const double elapsed = std::max(clock.now() - start, slept);
        if (elapsed + EPSILON_S >= timeout_s) return false;
        // The last sleep is cut to the time left. With a time-out of 0.25 s, an interval of 0.1 s
        // and instant lookups, the sleeps are 0.1, 0.1 and 0.05 s, with four polls in all.
        const double step = std::min(interval, timeout_s - elapsed);
        clock.sleep(step);
        slept += step;
    }
}

// Key names go to the platform in lower case, so "Ctrl" and "ctrl" name the same key.
std::string key_name(const QString& key) { return key.toLower().toStdString(); }

// Brace names of the key-sequence syntax that differ from the platform's key names.
std::string brace_key_name(const QString& name) {
    const QString upper = name.toUpper();
    if (upper == "PGUP") return "pageup";
    if (upper == "PGDN") return "pagedown";
    if (upper == "DEL") return "delete";
    if (upper == "ESCAPE") return "esc";
    if (upper == "BS" || upper == "BKSP") return "backspace";
    if (upper == "RETURN") return "enter";
    // Names outside the table are only lower-cased, so "HOME" becomes "home".
    return key_name(name);
}

// The code points of a text as separate strings (surrogate pairs kept together).
std::vector<QString> characters(const QString& text) {
    std::vector<QString> out;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.push_back(text.mid(i, 2));
            ++i;
        } else {
            // An unpaired surrogate lands here too and becomes a string of its own, so no code
            // unit is dropped.
            out.push_back(QString(text.at(i)));
        }
    }
    return out;
}

}  // namespace

// ---- Automation ---------------------------------------------------------------------------

Element Automation::desktop() const {
    if (!root_->info) root_->info = tree_->root();
    // The element carries this Automation rather than the copy that filled the cache, so its waits
    // run on this copy's clock.
    return Element::make_resolved(*this, *root_->info);
}

void Automation::move_to(int x, int y) const { input_->move_cursor({x, y}); }
void Automation::click_at(int x, int y) const { input_->click({x, y}, lp::MouseButton::Left, 1); }
void Automation::double_click_at(int x, int y) const {
    input_->click({x, y}, lp::MouseButton::Left, 2);
}
void Automation::right_click_at(int x, int y) const {
    input_->click({x, y}, lp::MouseButton::Right, 1);
}

void Automation::press(const QString& key, int times, double interval_s) const {
    if (times <= 0) return;
    // Without a pause the platform gets the whole count in one call. With one, three presses
    // become three calls with two sleeps between them.
    if (interval_s <= 0 || times == 1) {
        input_->press_key(key_name(key), times);
        return;
    }
    for (int i = 0; i < times; ++i) {
        if (i > 0) clock_->sleep(interval_s);
        input_->press_key(key_name(key), 1);
    }
}

void Automation::hotkey(const std::vector<QString>& keys) const {
    std::vector<std::string> names;
    for (const QString& k : keys) names.push_back(key_name(k));
    input_->chord(names);
}

void Automation::key_down(const QString& key) const { input_->key_down(key_name(key)); }

void Automation::type_text(const QString& text, double interval_s) const {
    if (text.isEmpty()) return;
    if (interval_s <= 0) {
        input_->type_text(text.toStdString());
        return;
    }
    bool first = true;
    // Splitting by code point matters here: half of a surrogate pair cannot be converted to valid
    // UTF-8 on its own.
    for (const QString& ch : characters(text)) {
        if (!first) clock_->sleep(interval_s);
        first = false;
        input_->type_text(ch.toStdString());
    }
}

QImage Automation::screenshot(const Rect& region) const {
    const lp::Image image = windows_->capture_screen(region);
    // QImage trusts the dimensions it is given, so a buffer shorter than width times height times
    // 4 bytes would be read past its end; a 2 by 2 image needs 16 bytes. The cast on the first
    // factor makes the whole product a size_t.
    if (image.width <= 0 || image.height <= 0 ||
        image.bgra.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return QImage();
    // This QImage constructor only wraps the buffer, which dies with the local image. The deep
    // copy is what keeps the returned pixels valid.
    return QImage(image.bgra.data(), image.width, image.height, image.width * 4,
                  QImage::Format_ARGB32)
        .copy();
}

// ---- Element: construction and lookup -----------------------------------------------------

Element Element::make_resolved(const Automation& automation, ElementInfo info) {
    auto state =
        std::make_shared<State>(State{automation, std::move(info), nullptr, Locator(), false, nullptr});
    return Element(std::move(state));
}

// Makes no platform call. Holding the parent's state instead of a snapshot of it means that a lazy
// ancestor is looked up again too when this element is used.
Element Element::make_lazy(const Element& parent, const Locator& locator, bool desktop_window) {
    auto state = std::make_shared<State>(
        State{parent.state_->automation, std::nullopt, parent.state_, locator, desktop_window, nullptr});
    return Element(std::move(state));
}

const Automation& Element::automation() const { return state_->automation; }
bool Element::is_lazy() const { return !state_->info.has_value(); }
const Locator& Element::locator() const { return state_->locator; }

bool Element::by_handle() const {
    return !state_->info && state_->desktop_window && state_->locator.window().has_value();
}

// An empty list and nullopt differ: the first means this element is there but nothing below it
// satisfied the query, the second that the element itself is absent.
std::optional<std::vector<ElementInfo>> Element::find_below(const platform::Query& query) const {
    lp::ElementTree& tree = state_->automation.tree();
    if (by_handle() && state_->last_node) {
        try {
            return tree.find(state_->last_node, query);
        } catch (const lp::ElementGoneError&) {
            state_->last_node.reset();  // the window went away: look it up by handle again
        }
    }
    // For a window by handle this also stores the fresh node, so the next search can go straight
    // below it.
    const std::optional<ElementInfo> self = try_resolve();
    if (!self) return std::nullopt;
    try {
        return tree.find(self->node, query);
    } catch (const lp::ElementGoneError&) {
        return std::nullopt;  // gone between its lookup and ours
    }
}

// Asks the parent for candidates through find_below, and a lazy parent first resolves itself the
// same way. A chain of lazy elements therefore costs a search per level, until a resolved element
// or a window by handle ends the climb.
std::optional<ElementInfo> Element::try_resolve() const {
    if (state_->info) return state_->info;
    lp::ElementTree& tree = state_->automation.tree();
    const Locator& locator = state_->locator;

    if (state_->desktop_window && locator.window()) {
        std::optional<ElementInfo> info = tree.element_from_window(*locator.window());
        // The locator may hold criteria besides the handle, so the window is still checked. When
        // it is absent or does not match, the remembered node must go, or find_below would keep
        // searching under a window that no longer qualifies.
        if (info && locator.matches(*info)) {
            state_->last_node = info->node;
            return info;
        }
        state_->last_node.reset();
        return std::nullopt;
    }
    const lp::Scope scope = state_->desktop_window && !locator.not_only_top_level()
                                ? lp::Scope::Children
                                : lp::Scope::Descendants;
    // The temporary Element shares the parent's state, so a window node remembered during this
    // search is kept for later ones.
    std::optional<std::vector<ElementInfo>> below = Element(state_->parent).find_below(locator.query(scope));
    if (!below) return std::nullopt;
    std::vector<ElementInfo>& found = *below;
    // The index counts matches, not raw query results. With index 1 the first match only raises
    // seen to 1, and the second is returned; without an index the first match wins.
    const std::size_t wanted = locator.index() ? static_cast<std::size_t>(*locator.index()) : 0;
    std::size_t seen = 0;
    for (ElementInfo& info : found) {
        if (!locator.matches(info)) continue;
        if (seen++ == wanted) return std::move(info);
    }
    return std::nullopt;
}

ElementInfo Element::resolve_info(double timeout_s) const {
    if (state_->info) return *state_->info;
    std::optional<ElementInfo> found;
    // The lookup that ends the wait also supplies the result, so no second one is needed. A
    // std::exception from a lookup counts as absence, so if it persists the caller gets
    // ElementNotFoundError instead.
    poll_until(state_->automation.clock(), timeout_s, DEFAULT_RETRY_INTERVAL_S, [&] {
        found = try_resolve();
        return found.has_value();
    });
    if (!found)
        throw ElementNotFoundError(QStringLiteral("未找到界面元素: ") + state_->locator.describe());
    return *found;
}

bool Element::exists(double timeout_s, double retry_interval_s) const {
    lp::ElementTree& tree = state_->automation.tree();
    return poll_until(state_->automation.clock(), timeout_s, retry_interval_s, [&] {
        // A snapshot cannot tell whether the element still exists, so its node is read again. The
        // result is only tested, and the stored properties stay as they were.
        if (state_->info) return tree.refresh(state_->info->node).has_value();
        return try_resolve().has_value();
    });
}

Element Element::resolved(double timeout_s) const {
    if (state_->info) return *this;
    return make_resolved(state_->automation, resolve_info(timeout_s));
}

// A lazy element may wait up to the default find time-out, while a resolved one gets a single read
// of its node. Either way the result is a new Element, and this one keeps its old state.
Element Element::refresh() const {
    if (!state_->info) return resolved();
    std::optional<ElementInfo> info = state_->automation.tree().refresh(state_->info->node);
    if (!info)
        throw ElementNotFoundError(QStringLiteral("界面元素已不存在: ") +
                                   QString::fromStdString(state_->info->name));
    return make_resolved(state_->automation, std::move(*info));
}

ElementInfo Element::info() const { return resolve_info(DEFAULT_FIND_TIMEOUT_S); }

// On a lazy element each of these getters does its own lookup with its own wait, so two calls may
// describe different moments. Take info() or resolved() once when several properties must agree.
QString Element::name() const { return QString::fromStdString(info().name); }
QString Element::class_name() const { return QString::fromStdString(info().class_name); }
lp::ControlType Element::control_type() const { return info().control_type; }
QString Element::control_type_name() const {
    return QString::fromLatin1(lp::control_type_name(control_type()));
}
QString Element::automation_id() const { return QString::fromStdString(info().automation_id); }
QString Element::framework_id() const { return QString::fromStdString(info().framework_id); }
RuntimeId Element::runtime_id() const { return info().runtime_id; }
Rect Element::rectangle() const { return info().rect; }
bool Element::is_visible() const { return info().visible; }
lp::WindowHandle Element::window_handle() const { return info().window; }

// Selection, toggle state and value are asked of the tree at each call, even for a resolved
// element; the snapshot supplies only the node.
bool Element::is_selected() const { return state_->automation.tree().is_selected(info().node); }
std::optional<bool> Element::toggle_state() const {
    return state_->automation.tree().toggle_state(info().node);
}
QString Element::value() const { return QString::fromStdString(state_->automation.tree().value(info().node)); }

QString Element::full_description() const {
    // One snapshot serves both branches, so the fallback asks about the same node and a lazy
    // element is not looked up twice.
    const ElementInfo read = info();
    if (read.full_description) return QString::fromStdString(*read.full_description);
    return QString::fromStdString(state_->automation.tree().full_description(read.node));
}

bool Element::operator==(const Element& other) const {
    const std::optional<ElementInfo> mine = try_resolve();
    // Checking one side for an empty id is enough, since the equality below extends it to the
    // other. Neither side waits, and the other element is not looked up when this one has already
    // failed.
    if (!mine || mine->runtime_id.empty()) return false;
    const std::optional<ElementInfo> theirs = other.try_resolve();
    return theirs && theirs->runtime_id == mine->runtime_id;
}

// ---- tree ---------------------------------------------------------------------------------

Element Element::find(const Locator& locator) const { return make_lazy(*this, locator, false); }
Element Element::window(const Locator& locator) const { return make_lazy(*this, locator, true); }

Element Element::window_by_handle(WindowHandle handle, const std::optional<ElementInfo>& seen) const {
    Element out = make_lazy(*this, Locator().with_window(handle), true);
    // The handles are compared so that a node from another window is not remembered, which would
    // send searches below the wrong window.
    if (seen && seen->window == handle) out.state_->last_node = seen->node;
    return out;
}

std::vector<Element> Element::collect(const Locator& locator, lp::Scope scope) const {
    std::vector<ElementInfo> found;
    // The remembered node gives the one-call path. If the window turns out to be absent,
    // find_below returns nullopt and info() takes over, which waits up to the default time-out and
    // then throws. An empty list is a valid answer and does not lead to that wait.
    if (by_handle() && state_->last_node) {
        std::optional<std::vector<ElementInfo>> below = find_below(locator.query(scope));
        if (below) found = std::move(*below);
        else found = state_->automation.tree().find(info().node, locator.query(scope));
    } else {
        found = state_->automation.tree().find(info().node, locator.query(scope));
    }
    return matching(locator, found);
}

std::vector<Element> Element::matching(const Locator& locator, const std::vector<ElementInfo>& found) const {
    std::vector<Element> out;
    int position = 0;
    for (const ElementInfo& item : found) {
        if (!locator.matches(item)) continue;
        // Position counts matches only, so index 2 keeps the third match, and the result is empty
        // when there are fewer than three.
        if (!locator.index() || position == *locator.index())
            out.push_back(make_resolved(state_->automation, item));
        ++position;
    }
    return out;
}

std::vector<Element> Element::children_as_read(const Locator& locator) const {
    const ElementInfo read = info();
    // The flag tells an element read without its children from one that was read with them and has
    // none; only the former needs a new read.
    if (!read.children_read) return children(locator);
    return matching(locator, read.children);
}

namespace {

// Every element below `info` was read with its children.
bool whole_subtree_read(const ElementInfo& info) {
    if (!info.children_read) return false;
    return std::all_of(info.children.begin(), info.children.end(), whole_subtree_read);
}

// The elements below `info` in tree order (depth first, parents before their children), as a
// Descendants lookup gives them.
void flatten_below(const ElementInfo& info, std::vector<ElementInfo>& out) {
    for (const ElementInfo& child : info.children) {
        out.push_back(child);
        flatten_below(child, out);
    }
}

}  // namespace

bool Element::subtree_as_read() const {
    if (is_lazy()) return false;
    return whole_subtree_read(info());
}

std::vector<Element> Element::find_all_as_read(const Locator& locator) const {
    if (!subtree_as_read()) return find_all(locator);
    std::vector<ElementInfo> below;
    flatten_below(info(), below);
    return matching(locator, below);
}

std::vector<Element> Element::find_all(const Locator& locator) const {
    return collect(locator, lp::Scope::Descendants);
}

std::vector<Element> Element::children(const Locator& locator) const {
    return collect(locator, lp::Scope::Children);
}

std::vector<Element> Element::windows(const Locator& locator) const {
    return collect(locator, locator.not_only_top_level() ? lp::Scope::Descendants
                                                         : lp::Scope::Children);
}

std::optional<Element> Element::parent() const {
    std::optional<ElementInfo> up = state_->automation.tree().parent(info().node);
    if (!up) return std::nullopt;
    return make_resolved(state_->automation, std::move(*up));
}

// ---- actions ------------------------------------------------------------------------------

void Element::click() const {
    // The point comes from the rectangle in info(). A resolved element that may have moved since
    // it was read needs refresh() first, while a lazy one is looked up at the click.
    state_->automation.input().click(info().rect.mid_point(), lp::MouseButton::Left, 1);
}
void Element::double_click() const {
    state_->automation.input().click(info().rect.mid_point(), lp::MouseButton::Left, 2);
}
void Element::right_click() const {
    state_->automation.input().click(info().rect.mid_point(), lp::MouseButton::Right, 1);
}

namespace {

// The top-level window that holds the element, by walking up its parents.
std::optional<WindowHandle> top_window_of(const Automation& automation, const ElementInfo& info) {
    if (info.window != 0) return info.window;
    std::optional<ElementInfo> up = automation.tree().parent(info.node);
    for (int depth = 0; up && depth < 32; ++depth) {
        if (up->window != 0) return up->window;
        up = automation.tree().parent(up->node);
    }
    return std::nullopt;
}

// The window that takes keys now.
WindowHandle front_window(const Automation& automation) { return automation.windows().foreground_window(); }

}  // namespace

void Element::type_keys(const QString& sequence, double pause_s, bool set_foreground) const {
    lp::Input& input = state_->automation.input();
    tallowmere::Clock& clock = state_->automation.clock();
    if (set_foreground) {
        const ElementInfo target = info();
        state_->automation.tree().set_focus(target.node);
        // Focusing may leave another program in front (a notification that took the foreground,
        // Windows refusing the switch): keys must not go there. An edit box is clicked, as a
        // person would; anything else is not typed into.
        std::optional<WindowHandle> own;
        for (const State* s = state_.get(); s && !own; s = s->parent.get()) {
            if (s->locator.window()) own = *s->locator.window();
            else if (s->info && s->info->window != 0) own = s->info->window;
        }
        if (!own) own = top_window_of(state_->automation, target);
        // A foreground of 0 tells nothing (a switch under way, a platform without windows).
        const auto elsewhere = [&] {
            const WindowHandle front = front_window(state_->automation);
            return front != 0 && front != *own;
        };
        if (own && elsewhere()) {
            if (target.control_type == lp::ControlType::Edit)
                input.click(target.rect.mid_point(), lp::MouseButton::Left, 1);
            if (elsewhere()) throw ForegroundRefusedError();
        }
    }

    std::vector<std::string> held;  // modifiers for the next key
    QString pending_text;           // literal characters typed in one batch when there is no pause
    auto flush_text = [&] {
        if (pending_text.isEmpty()) return;
        input.type_text(pending_text.toStdString());
        pending_text.clear();
    };
    auto after_key = [&] {
        held.clear();
        if (pause_s > 0) clock.sleep(pause_s);
    };
    auto send_key = [&](const std::string& key) {
        flush_text();
        if (held.empty()) {
            input.press_key(key, 1);
        } else {
            std::vector<std::string> keys = held;
            keys.push_back(key);
            input.chord(keys);
        }
        after_key();
    };

    const std::vector<QString> chars = characters(sequence);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const QString& c = chars[i];
        if (c == "^") {
            held.push_back("ctrl");
            continue;
        }
        if (c == "%") {
            held.push_back("alt");
            continue;
        }
        if (c == "{") {
            std::size_t close = i + 1;
            while (close < chars.size() && chars[close] != "}") ++close;
            if (close < chars.size() && close > i + 1) {
                QString name;
                for (std::size_t k = i + 1; k < close; ++k) name += chars[k];
                send_key(brace_key_name(name));
                i = close;
                continue;
            }
        }
        if (!held.empty()) {
            send_key(key_name(c));
        } else if (pause_s > 0) {
            input.type_text(c.toStdString());
            after_key();
        } else {
            pending_text += c;
        }
    }
    flush_text();
}

void Element::set_text(const QString& text) const {
    state_->automation.tree().set_value(info().node, text.toStdString());
}
// The actions from here on need info(), so an absent lazy element waits out the default time-out
// and throws before the action is sent.
void Element::focus() const { state_->automation.tree().set_focus(info().node); }
void Element::invoke() const { state_->automation.tree().invoke(info().node); }
void Element::close() const {
    state_->automation.tree().window_action(info().node, lp::WindowAction::Close);
}
void Element::restore() const {
    state_->automation.tree().window_action(info().node, lp::WindowAction::Restore);
}
void Element::maximize() const {
    state_->automation.tree().window_action(info().node, lp::WindowAction::Maximize);
}
void Element::minimize() const {
    state_->automation.tree().window_action(info().node, lp::WindowAction::Minimize);
}
QImage Element::capture() const { return state_->automation.screenshot(info().rect); }

std::optional<Element> resolve_within(const Element& element, double timeout_s) {
    try {
        // Only absence becomes nullopt; other exceptions pass through. An element that is already
        // resolved comes back unchanged, without a check that it still exists.
        return element.resolved(timeout_s);
    } catch (const ElementNotFoundError&) {
        return std::nullopt;
    }
}

bool same_elements(const std::vector<Element>& a, const std::vector<Element>& b) {
    // The size test also keeps b[i] in range below. Two empty lists count as the same, and
    // resolved elements are compared from their snapshots without platform calls.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].runtime_id() != b[i].runtime_id()) return false;
    return true;
}

WindowHandle window_handle_of(const Element& window) {
    // The handle comes from the locator even if the window has closed, so getting one does not
    // prove that the window exists.
    if (window.is_lazy() && window.locator().window()) return *window.locator().window();
    return window.window_handle();
}

}  // namespace loomwright
