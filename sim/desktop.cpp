// The simulated desktop's state, its projection and the element calls. Input behaviour is in
// desktop_input.cpp; windows, processes and the control interface are in desktop_system.cpp and
// desktop_control.cpp.
#include "desktop.h"

#include "loomwright/platform/sim/remote_node.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A criterion absent from the query matches anything, so an empty query accepts each element.
// Those present must all hold, compared exactly and case-sensitively.
bool matches(const SimElement& e, const lp::Query& q) {
    return (!q.control_type || e.type == *q.control_type) && (!q.name || e.name == *q.name) &&
           (!q.class_name || e.class_name == *q.class_name) &&
           (!q.automation_id || e.automation_id == *q.automation_id) &&
           (!q.framework_id || e.framework_id == *q.framework_id);
}

}  // namespace

// Keeps a reference to the clock, so the clock must outlive the desktop; the world is taken over
// by value.
SimDesktop::SimDesktop(World world, tallowmere::Clock& clock) : world_(std::move(world)), clock_(clock) {
    // With a virtual clock the listener delivers what is due whenever time is advanced, without
    // waiting for the next call. The callback takes mu_, which is not recursive, so code that
    // advances this clock must not hold the lock.
    if (auto* virtual_clock = dynamic_cast<tallowmere::VirtualClock*>(&clock_)) {
        listener_ = virtual_clock->add_listener([this](double) {
            Lock lock(mu_);
            sync();
        });
    }
    const lp::WindowHandle front = world_.install.logged_in ? main_window_handle(world_)
                                                            : login_window_handle(world_);
    z_order_ = {front};
    if (world_.install.running && world_.main_window_shown()) world_.foreground = front;
    // sync() looks at the front entry alone, so the schedule has to be in ascending time order: a
    // message for second 50 queued behind one for second 100 would be held back until 100.
    std::sort(world_.schedule.begin(), world_.schedule.end(),
              [](const ScheduledMessage& a, const ScheduledMessage& b) { return a.at < b.at; });
}

// The listener captured this, so it has to be unregistered before the members it uses are
// destroyed. A zero listener_ means none was registered.
SimDesktop::~SimDesktop() {
    if (listener_)
        if (auto* virtual_clock = dynamic_cast<tallowmere::VirtualClock*>(&clock_))
            virtual_clock->remove_listener(listener_);
}

// ---- time and projection -----------------------------------------------------------------

void SimDesktop::sync() {
    // Read once, so one pass has a fixed limit: all that is due up to and including this moment is
    // delivered, also what gets queued by the effects applied on the way.
    const double now = clock_.now();
    thieves_due();
    transients_due();
    constexpr double NEVER = std::numeric_limits<double>::infinity();
    bool any = false;
    // Messages and effects happen in the order of their times.
    for (;;) {
        // Worked out anew in each round, because an effect just applied may have logged WeChat in
        // or out or stopped it. While it cannot receive, messages stay in the schedule and arrive
        // later, still stamped with their planned time.
        const bool receiving = world_.install.running && world_.install.logged_in && !world_.install.offline;
        const double message_at = receiving && !world_.schedule.empty() ? world_.schedule.front().at : NEVER;
        const double effect_at = effects_.empty() ? NEVER : effects_.front().due;
        // With nothing waiting both times are infinite, which ends the loop as well.
        if (std::min(message_at, effect_at) > now) break;
        any = true;
        // At equal times the effect goes first. With now at 10, an effect due at 4 and messages at
        // 4 and 7 are handled as effect, message 4, message 7.
        if (effect_at <= message_at) {
            // Taken out of the queue before it runs, since apply() may call later(), which inserts
            // into effects_ and would move the element being executed.
            Effect effect = std::move(effects_.front());
            effects_.erase(effects_.begin());
            // What the effect starts in turn is timed from its own moment, not from the end of
            // a long wait that let it happen.
            acting_at_ = effect.due;
            // An effect that falls due while WeChat is not running is discarded, not postponed.
            // Otherwise, one due at 5 but applied at 60 that starts a 2-second step queues it for
            // 7, not 62, and this same loop then delivers it.
            if (world_.install.running) effect.apply();
            long_messages_shown();
            // Cleared after long_messages_shown(), so that loading started by this effect is timed
            // from the effect's moment too.
            acting_at_.reset();
            continue;
        }
        const ScheduledMessage s = world_.schedule.front();
        world_.schedule.erase(world_.schedule.begin());
        // A sender marks a group message; in a one-to-one chat the sender is empty and the chat's
        // name stands in for it.
        const bool group = !s.sender.empty();
        // A new one-to-one chat is a new friend (an accepted request): WeChat lists them among the
        // contacts, so the search box finds them.
        if (!group && !world_.find_chat(s.chat) && !world_.find_contact(s.chat))
            world_.contacts.push_back(Contact{s.chat, s.chat, "", ""});
        // new_message() stamps the clock's current time, which may be long after the planned one;
        // the next line replaces it with the scheduled time.
        Message m = new_message(MessageFrom::Peer, group ? s.sender : s.chat, s.kind, s.text);
        m.time = s.at;
        m.long_text = s.long_text;
        m.quote = s.quote;
        m.transcript = s.transcript;
        // A pat is WeChat's own line about the other party.
        if (s.kind == MessageKind::Pat) m.from = MessageFrom::System;
        m.mentions_me = group && mentions_account(world_, m);
        if (group) {
            Chat& chat = world_.ensure_chat(s.chat, true);
            if (std::find(chat.members.begin(), chat.members.end(), s.sender) == chat.members.end())
                chat.members.push_back(s.sender);
        }
        const Message& added = world_.add_message(s.chat, std::move(m));
        if (added.long_text && added.readable_at > 0) {
            acting_at_ = s.at;
            // An empty effect is a wake-up: when it falls due, sync() marks the tree stale, and
            // the next projection can show the text.
            later(world_.latency.long_text, [] {});  // its text shows then
            acting_at_.reset();
        }
        if (added.settles_at > 0) {
            acting_at_ = s.at;
            later(world_.late_relayout, [] {});  // its row takes its own height then
            acting_at_.reset();
        }
    }
    if (any) changed();
}

// Called after each applied effect and before each use of the tree, as either may be the first
// moment a message is on screen. One wake-up serves all messages that started together.
void SimDesktop::long_messages_shown() {
    if (world_.start_loading_shown(moment()) > 0) later(world_.latency.long_text, [] {});  // their text shows then
    if (world_.start_settling_shown(moment()) > 0) later(world_.late_relayout, [] {});  // their height changes then
}

// With no delay the effect runs inside this call, before it returns, so callers must have finished
// the state the effect reads.
void SimDesktop::later(double delay, std::function<void()> effect) {
    if (delay <= 0) {
        effect();
        changed();
        return;
    }
    Effect e{moment() + delay, next_effect_seq_++, std::move(effect)};
    // upper_bound places the new effect behind those due at the same time. With effects due at 5
    // and 8 queued, another due at 5 lands between them, so equal times run in the order they were
    // queued.
    auto it = std::upper_bound(effects_.begin(), effects_.end(), e, [](const Effect& a, const Effect& b) {
        return a.due < b.due || (a.due == b.due && a.seq < b.seq);
    });
    effects_.insert(it, std::move(e));
}

// Each change queues its own effect, but the effect reads the box when it fires. With a latency of
// 0.5, typing "a" at 0 and "ab" at 0.2 shows the results for "ab" at 0.5; the effect at 0.7 sets
// the same again. Emptying the box clears the results at once.
void SimDesktop::search_changed() {
    if (world_.search_text.empty()) {
        world_.search_shown.clear();
        return;
    }
    // The results follow the box: when they come, they are those of what the box holds then.
    later(world_.latency.search, [this] { world_.search_shown = world_.search_text; });
}

// Records when the window's content is to appear and queues a wake-up for that moment. Without a
// delay content_at keeps its former value.
void SimDesktop::shown_window(WindowState& state) {
    const double delay = world_.latency.window_show;
    if (delay <= 0) return;
    state.content_at = moment() + delay;
    later(delay, [] {});  // the tree changes then
}

// Must be called before taking mu_. The inner block releases the lock before time moves, because
// advancing a virtual clock runs the listener, which locks mu_ itself and would deadlock.
void SimDesktop::busy_read() {
    double delay = 0;
    {
        Lock lock(mu_);
        delay = world_.busy.read_delay;
        // With vanish_every at 3, reads 3, 6 and 9 re-create the views, before the read looks
        // anything up. Reads are not counted while the setting is off.
        if (world_.busy.vanish_every > 0 && ++reads_ % static_cast<std::uint64_t>(world_.busy.vanish_every) == 0) {
            ++world_.view_generation;
            ++world_.views_recreated;
            ++world_.list_generation;
            changed();
        }
    }
    if (delay <= 0) return;
    // The simulated time passes while WeChat answers: the robot's clock moves with it.
    if (auto* virtual_clock = dynamic_cast<tallowmere::VirtualClock*>(&clock_)) virtual_clock->advance(delay);
    else clock_.sleep(delay);
}

// Leaves out sync() on purpose, so asking delivers nothing; the time returned can therefore
// already have passed. The queue is sorted, which makes its front the earliest.
std::optional<double> SimDesktop::next_effect_due() {
    Lock lock(mu_);
    if (effects_.empty()) return std::nullopt;
    return effects_.front().due;
}

// Delivers what is due first, so the count covers effects still in the future.
std::size_t SimDesktop::pending_effects() {
    Lock lock(mu_);
    sync();
    return effects_.size();
}

// Rebuilds the projection when the world changed or the clock moved a second or more in either
// direction since the last build. The result refers to tree_ itself: indexes and node references
// hold until the next rebuild, so don't keep them past a change of the world.
const Tree& SimDesktop::tree() {
    const double now = clock_.now();
    long_messages_shown();
    if (dirty_ || std::abs(now - built_at_) >= 1.0) {
        tree_ = project(world_, z_order_, ids_, now);
        built_at_ = now;
        dirty_ = false;
    }
    return tree_;
}

// Turns a runtime id into an index of the current projection. Callers rely on the exception and
// use the result unchecked; refresh(), which must report a missing element without throwing,
// searches the tree itself.
int SimDesktop::node_index(const lp::RuntimeId& id) {
    const int i = tree().find(id);
    if (i < 0) throw lp::ElementGoneError("元素已不存在（已被微信销毁或重建）");
    return i;
}

// Copies the node's plain properties. The full description and the children are left unset; find()
// adds them when the query asks.
lp::ElementInfo SimDesktop::info(int index) {
    const SimElement& e = tree().nodes[index];
    lp::ElementInfo out;
    out.node = loomwright::platform::sim::make_node(e.runtime_id);
    out.name = e.name;
    out.class_name = e.class_name;
    out.control_type = e.type;
    out.automation_id = e.automation_id;
    out.framework_id = e.framework_id;
    out.runtime_id = e.runtime_id;
    out.rect = e.rect;
    out.visible = e.visible;
    out.window = e.window;
    return out;
}

// Builds a message with the details its kind needs derived from the text. It does not add it to a
// chat; the caller does that.
Message SimDesktop::new_message(MessageFrom from, const std::string& sender, MessageKind kind,
                                const std::string& text) {
    Message m;
    m.from = from;
    m.sender = sender;
    m.kind = kind;
    m.text = text;
    if (kind == MessageKind::RedPacket && text.empty()) m.text = "恭喜发财，大吉大利";  // WeChat's own wish
    m.time = clock_.now();
    if (kind == MessageKind::Voice) {
        bool numeric = !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit);
        m.voice_seconds = numeric ? std::clamp(std::atoi(text.c_str()), 1, 60)
                                  : std::clamp(static_cast<int>(QString::fromStdString(text).size()) / 4, 1, 60);
    }
    if (kind == MessageKind::Video) m.video_seconds = video_seconds_of(text);
    if (kind == MessageKind::File) {
        // A made-up size from 1.0K to 400.9K, derived from the text so that equal texts get equal
        // sizes within a run. A hash remainder of 1234 gives 1.0 + 123.4, written as "124.4K".
        const double kb = 1.0 + static_cast<double>(std::hash<std::string>{}(text) % 4000) / 10.0;
        char size[32];
        std::snprintf(size, sizeof size, "%.1fK", kb);
        m.file_size = size;
    }
    return m;
}

// ---- element calls -------------------------------------------------------------------------

lp::ElementInfo SimDesktop::root() {
    busy_read();
    Lock lock(mu_);
    sync();
    // Node 0 is the root of the projection.
    return info(0);
}

// Walks depth-first with an explicit stack and returns matches in tree order. The parent itself is
// not tested, and a parent that no longer exists raises ElementGoneError.
std::vector<lp::ElementInfo> SimDesktop::find(const lp::RuntimeId& parent, const lp::Query& query) {
    busy_read();
    Lock lock(mu_);
    sync();
    const int start = node_index(parent);
    const Tree& t = tree();
    std::vector<lp::ElementInfo> out;
    // Children go on the stack in reverse so that the first is popped first: for a parent with A
    // (holding A1) and B, the order is A, A1, B.
    std::vector<int> stack(t.nodes[start].children.rbegin(), t.nodes[start].children.rend());
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (matches(t.nodes[i], query)) {
            lp::ElementInfo found = info(i);
            if (query.read_full_description) found.full_description = t.nodes[i].full_description;
            if (query.read_children) {
                // The children, and with read_subtree theirs to every depth, as UI Automation's
                // cache request of the subtree gives them.
                const std::function<void(int, lp::ElementInfo&, bool)> read_below = [&](int node, lp::ElementInfo& into,
                                                                                         bool deeper) {
                    // Set even when there are no children, so the caller can tell an empty list
                    // from one that was not read.
                    into.children_read = true;
                    for (const int child : t.nodes[node].children) {
                        into.children.push_back(info(child));
                        // The reference to the last child stays valid during the recursion, which
                        // appends to that child's own list and not to this one.
                        if (deeper) read_below(child, into.children.back(), true);
                    }
                };
                read_below(i, found, query.read_subtree);
            }
            out.push_back(std::move(found));
            // A limit of 0 means no limit.
            if (query.limit && out.size() >= query.limit) break;
        }
        if (query.scope == lp::Scope::Descendants)
            for (auto it = t.nodes[i].children.rbegin(); it != t.nodes[i].children.rend(); ++it)
                stack.push_back(*it);
    }
    return out;
}

std::optional<lp::ElementInfo> SimDesktop::element_from_window(lp::WindowHandle window) {
    busy_read();
    Lock lock(mu_);
    sync();
    const Tree& t = tree();
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        // A zero handle matches nothing, since elements that are not windows carry zero here.
        if (t.nodes[i].window != window || window == 0) continue;
        // What the Windows backend answers for a window of a program running at a higher integrity level.
        if (world_.install.elevated && window_state(window))
            throw lp::PlatformError("程序 Weixin.exe 以管理员身份运行 (完整性级别高于本程序)，Windows 会拦截本程序对它的"
                                    "键盘、鼠标操作和界面读取。请以普通方式重新启动该程序，或以管理员身份运行本程序");
        return info(static_cast<int>(i));
    }
    return std::nullopt;
}

std::optional<lp::ElementInfo> SimDesktop::refresh(const lp::RuntimeId& id) {
    busy_read();
    Lock lock(mu_);
    sync();
    const int i = tree().find(id);
    if (i < 0) return std::nullopt;
    return info(i);
}

std::optional<lp::ElementInfo> SimDesktop::parent(const lp::RuntimeId& id) {
    busy_read();
    Lock lock(mu_);
    sync();
    const int p = tree().nodes[node_index(id)].parent;
    // The root has no parent and yields nullopt, whereas an unknown id has already thrown in
    // node_index().
    if (p < 0) return std::nullopt;
    return info(p);
}

std::string SimDesktop::full_description(const lp::RuntimeId& id) {
    busy_read();
    Lock lock(mu_);
    sync();
    return tree().nodes[node_index(id)].full_description;
}

bool SimDesktop::is_selected(const lp::RuntimeId& id) {
    busy_read();
    Lock lock(mu_);
    sync();
    return tree().nodes[node_index(id)].selected;
}

std::optional<bool> SimDesktop::toggle_state(const lp::RuntimeId& id) {
    busy_read();
    Lock lock(mu_);
    sync();
    return tree().nodes[node_index(id)].toggled;  // the picker's check boxes
}

void SimDesktop::invoke(const lp::RuntimeId& id) {
    Lock lock(mu_);
    sync();
    // A copy, not a reference: act() changes the world, and a rebuilt tree would replace the node
    // while it is still in use.
    const SimElement e = tree().nodes[node_index(id)];
    if (!e.invokable) throw lp::PlatformError("该元素不支持 Invoke: " + e.class_name);
    act(e);
}

// The text behind an edit box of the 添加朋友 or 申请添加朋友 window; null for other elements.
std::string* SimDesktop::independent_edit(const SimElement& e) {
    // Each case also checks that its window's state exists, because the pointer leads into that
    // state. Use it under the lock and before anything closes the window.
    if (e.focus == Focus::AddFriendSearch && world_.add_friend) return &world_.add_friend->search_text;
    if (e.focus == Focus::VerifyGreeting && world_.verify) return &world_.verify->greeting;
    if (e.focus == Focus::VerifyRemark && world_.verify) return &world_.verify->remark;
    if (e.focus == Focus::PickerSearch && world_.picker) return &world_.picker->search_text;
    return nullptr;
}

// The text of an edit box: the search text, or the open chat's draft (a quote chosen for it is
// shown beside the box, not in its value).
std::string SimDesktop::value(const lp::RuntimeId& id) {
    Lock lock(mu_);
    sync();
    const SimElement e = tree().nodes[node_index(id)];
    // The element's focus kind tells which text lies behind it. Elements without such a text give
    // an empty string, not an error.
    if (e.focus == Focus::SearchBox) return world_.search_text;
    if (std::string* text = independent_edit(e)) return *text;
    if (e.focus == Focus::InputBox && e.editable)
        if (const Chat* chat = world_.find_chat(e.chat)) return chat->draft;
    return {};
}

void SimDesktop::set_value(const lp::RuntimeId& id, const std::string& text) {
    Lock lock(mu_);
    sync();
    const SimElement e = tree().nodes[node_index(id)];
    if (!e.editable) throw lp::PlatformError("该元素不支持 Value: " + e.class_name);
    if (e.focus == Focus::SearchBox) {
        world_.search_text = text;
        search_changed();
    } else if (e.focus == Focus::PickerSearch && world_.picker) {
        // Handled ahead of independent_edit(), which knows this box too, because the picker's
        // results must follow the new text.
        world_.picker->search_text = text;
        picker_search_changed();
    } else if (std::string* box = independent_edit(e)) {
        *box = text;  // the 添加朋友 window searches only on Enter
    } else if (e.focus == Focus::InputBox) {
        // Replaces the whole draft; nothing is inserted at a caret.
        if (Chat* chat = world_.find_chat(e.chat)) chat->draft = text;
    }
    changed();
}

void SimDesktop::window_action(const lp::RuntimeId& id, lp::WindowAction action) {
    Lock lock(mu_);
    sync();
    const SimElement e = tree().nodes[node_index(id)];
    WindowState* state = e.window ? window_state(e.window) : nullptr;
    if (!state) throw lp::PlatformError("该元素不是窗口，不支持 Window 模式");
    // Noted before the switch changes the flags, so that a window already on screen does not start
    // its content delay again when restored or maximized.
    const bool was_shown = state->visible && !state->minimized;
    // Independent windows are destroyed for good. Return here, since state would refer to a window
    // that is gone.
    if (action == lp::WindowAction::Close && destroy_window(e.window)) return;
    switch (action) {
    case lp::WindowAction::Close:
        // Closing the main window merely hides it, and WeChat keeps running.
        if (e.window == login_window_handle(world_)) stop_wechat();  // closing the login window quits
        else state->visible = false;
        break;
    case lp::WindowAction::Restore: state->minimized = state->maximized = false; break;
    case lp::WindowAction::Maximize: state->minimized = false, state->maximized = true; break;
    case lp::WindowAction::Minimize: state->minimized = true; break;
    }
    if (!was_shown && state->visible && !state->minimized) shown_window(*state);
    // Both menus go away once the main window is no longer shown, whichever action caused that.
    if (!world_.main_window_shown()) world_.menu.reset(), world_.quick_menu.reset();
    changed();
}

void SimDesktop::set_focus(const lp::RuntimeId& id) {
    Lock lock(mu_);
    sync();
    const Tree& t = tree();
    int i = node_index(id);
    const lp::WindowHandle top = t.nodes[i].top_window;
    const WindowState* state = window_state(top);
    // The request may be refused under the foreground lock; the focus inside WeChat is set below
    // all the same.
    if (state && state->visible) request_foreground(top);
    // Climbs from the element to the nearest one, itself included, that has a focus kind, so a
    // part inside an edit box focuses the box. If none is found the focus stays as it was.
    for (; i >= 0; i = t.nodes[i].parent) {
        if (t.nodes[i].focus != Focus::None) {
            // A selection belongs to the box that had the focus; focusing the same kind again
            // keeps it.
            if (world_.focus != t.nodes[i].focus) world_.select_all = false;
            world_.focus = t.nodes[i].focus;
            break;
        }
    }
    changed();
}

// Delivers what is due first, so the copy matches what a query at this moment would see.
World SimDesktop::snapshot() {
    Lock lock(mu_);
    sync();
    return world_;
}

}  // namespace wechat_sim
