#pragma once
// SimDesktop: the simulated Windows desktop with WeChat on it. It owns the world, projects it into
// an element tree for every query, and turns input (clicks at points, keys, Invoke, SetValue,
// paste) into changes of the world, the way WeChat 4.x reacts. Calls take the platform
// interface's shapes (nodes are runtime ids); the in-process backend (SimPlatform) and the
// `wechat-sim` server both sit on it. Thread-safe: every call holds one lock.
//
// Time comes from a Clock: scheduled messages arrive when the clock passes their time (with a
// VirtualClock through its listener, so a robot's sleep lets friends write), and every call first
// delivers what is due. WeChat's answers to input take time too: search results, a chat page, a
// context menu, a window's content, the login and scrolling are queued as effects due after the
// world's latencies (World::latency) and happen on the same clock, so a robot sees them only
// when it waits. A busy WeChat (World::busy) answers reads slowly and re-creates its lists.
#include "projection.h"
#include "world.h"

#include "common/clock.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wechat_sim {

// A control-interface request that cannot be carried out (unknown chat, bad value).
class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SimDesktop {
public:
    SimDesktop(World world, tallowmere::Clock& clock);
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // == elements ==
    lp::ElementInfo root();
    std::vector<lp::ElementInfo> find(const lp::RuntimeId& parent, const lp::Query& query);
    std::optional<lp::ElementInfo> element_from_window(lp::WindowHandle window);
    std::optional<lp::ElementInfo> refresh(const lp::RuntimeId& id);
    std::optional<lp::ElementInfo> parent(const lp::RuntimeId& id);
    std::string full_description(const lp::RuntimeId& id);
    bool is_selected(const lp::RuntimeId& id);
    std::optional<bool> toggle_state(const lp::RuntimeId& id);
    void invoke(const lp::RuntimeId& id);
    std::string value(const lp::RuntimeId& id);
    void set_value(const lp::RuntimeId& id, const std::string& text);
    void window_action(const lp::RuntimeId& id, lp::WindowAction action);
    void set_focus(const lp::RuntimeId& id);

    // == input ==
    void move_cursor(lp::Point to);
    void move_cursor_by(int dx, int dy);
    void click(lp::Point at, lp::MouseButton button, int clicks);
    // One key pressed `times` times (0 to MAX_KEY_REPEAT; more is refused with a PlatformError).
    void press_key(const std::string& key, int times);
    static constexpr int MAX_KEY_REPEAT = 1000;
    void chord(const std::vector<std::string>& keys);
    void key_down(const std::string& key);
    void type_text(const std::string& text);

    // == clipboard ==
    void set_clipboard_text(const std::string& text);
    void set_clipboard_files(const std::vector<std::string>& paths);
    std::optional<std::string> clipboard_text();
    std::vector<std::string> clipboard_files();

    // == windows ==
    std::vector<lp::WindowInfo> top_level_windows();
    lp::WindowHandle find_window(const std::string& class_name, const std::optional<std::string>& title);
    std::optional<lp::Rect> window_rect(lp::WindowHandle window);
    bool set_window_pos(lp::WindowHandle window, lp::ZOrder z, std::optional<lp::Point> position,
                        std::optional<lp::Size> size);
    // The simulator paints nothing: `repaint` changes nothing here.
    bool move_window(lp::WindowHandle window, const lp::Rect& to, bool repaint);
    bool show_window(lp::WindowHandle window, lp::ShowCommand command);
    bool is_window(lp::WindowHandle window);
    bool is_iconic(lp::WindowHandle window);
    void send_syscommand(lp::WindowHandle window, lp::SysCommand command);
    lp::Size screen_size();
    lp::Rect work_area();
    lp::Rect monitor_work_area(lp::WindowHandle window);
    lp::Point cursor_pos();
    bool input_desktop_locked();
    lp::WindowHandle foreground_window();

    // == system ==
    std::vector<lp::ProcessInfo> processes(const lp::ProcessQuery& query);
    std::vector<std::string> mapped_files(lp::ProcessId pid);
    // Liveness of a simulated process; nullopt for pids the simulator does not own (real ones).
    std::optional<bool> pid_alive(lp::ProcessId pid);
    std::optional<std::string> registry_string(lp::RegistryHive hive, const std::string& key,
                                               const std::string& value);
    std::optional<lp::FileVersion> file_version(const std::string& path);
    // Simulated programs need no working folder and finish at once: `working_dir` and `timeout_s`
    // change nothing here.
    lp::ProcessId start_process(const std::vector<std::string>& argv, const std::string& working_dir);
    lp::CommandResult run_command(const std::vector<std::string>& argv, double timeout_s);
    bool kill_image(const std::string& image_name);
    lp::Image capture_screen(const lp::Rect& region);
    std::uint32_t set_execution_state(std::uint32_t flags);
    std::optional<double> master_volume();
    void set_master_volume(double scalar, bool unmute);

    // == control interface (what the world does besides the robot) ==
    nlohmann::ordered_json state();
    // A friend or group member writes; creates the chat when new.
    // A pat (kind Pat) is WeChat's line "\"<sender>\" 拍了拍我<text>"; a voice message may carry
    // what was said (`transcript`), shown under it once converted to text.
    void incoming(const std::string& chat, const std::string& text, MessageKind kind,
                  const std::string& sender, std::optional<Quote> quote = std::nullopt,
                  const std::string& transcript = {});
    // The account's owner writes from another device.
    void self_send(const std::string& chat, const std::string& text);
    // WeChat re-creates the chat's rows: the same bubbles under new runtime ids (seen while the
    // chat is open; a chat's rows are re-created anyway whenever it is opened).
    void recreate_rows(const std::string& chat);
    // The other party recalls its newest message with this text: the bubble is replaced in place
    // by WeChat's system line ("对方撤回了一条消息", in groups "\"{sender}\" 撤回了一条消息").
    void recall(const std::string& chat, const std::string& text);
    // The owner recalls the account's newest own message with this text in this WeChat (its menu's
    // 撤回): "你撤回了一条消息", with 重新编辑 for a text.
    void recall_own(const std::string& chat, const std::string& text);
    nlohmann::ordered_json transcript(const std::string& chat);
    // The text in the chat's input box, not yet sent.
    std::string draft(const std::string& chat);
    struct Settings {
        std::optional<bool> running, logged_in, ui_exposed, offline;
        std::optional<lp::FileVersion> version;
        std::optional<bool> locked;  // the workstation (not WeChat)
    };
    void set(const Settings& settings);
    // Schedules a message at a time (seconds since the epoch).
    void schedule(ScheduledMessage message);
    // Another program holds the clipboard open for this many seconds: writes fail meanwhile.
    void hold_clipboard(double seconds);
    // The user (or another program) copies this text: the clipboard holds it.
    void user_clipboard(const std::string& text);
    // Another program's window comes in front by itself and takes the keyboard: a notification
    // ("toast", bottom right, goes after `stay` seconds) or a prompt ("prompt", centred, stays
    // until closed); `stay` 0: it stays. Returns its handle.
    lp::WindowHandle pop_up(const std::string& kind, const std::string& title, double stay);
    // The user brings another program's window (by its title) in front with the mouse.
    void bring_other_to_front(const std::string& title);
    // The user pins or unpins, mutes or unmutes a chat from its menu in the session list.
    void set_chat_flags(const std::string& chat, std::optional<bool> pinned, std::optional<bool> muted);
    // The server refuses the account's next `count` own messages (发送失败).
    void refuse_sends(int count);
    // A friend calls (voice, or video): WeChat's call window rings in front for `ring` seconds.
    void incoming_call(const std::string& chat, bool video, double ring);
    // The account logs in on another device: this WeChat is logged out, its login window shows
    // the notice.
    void logout_elsewhere();
    // The user handles WeChat's window (the main window once logged in, else the login window)
    // with the mouse: "move" (to left, top), "resize" (to width, height; WeChat keeps at least
    // 700×500), "minimize", "maximize", "hide" (the close button: the main window only hides),
    // "restore" (the task-bar button or tray icon: shown, normal state, in front).
    void user_window(const std::string& action, std::optional<int> a, std::optional<int> b);
    // WeChat's windows with their handles, classes, rectangles and states.
    nlohmann::ordered_json window_list();
    // The friend requests confirmed so far, oldest first, as their receivers see them.
    nlohmann::ordered_json friend_requests();

    // A copy of the world, for tests and diagnostics.
    World snapshot();
    // Effects of input still on their way (not yet shown).
    std::size_t pending_effects();
    // When the next of them is due (nothing delivered meanwhile); absent when none is queued. For
    // benchmarks telling a robot's wait for WeChat from its own pauses.
    std::optional<double> next_effect_due();
    tallowmere::Clock& clock() { return clock_; }

private:
    // The main window at least WeChat's least size (display scale included), its corner kept.
    void keep_least_size(lp::Rect& rect) const;
    // Before a UI Automation read, without the lock: a busy WeChat takes its time.
    void busy_read();
    // All helpers below expect the lock to be held.
    void sync();                  // deliver due messages and effects
    // Queues `effect` to happen `delay` seconds from now (at once when the delay is not
    // positive). Effects still queued when WeChat quits are dropped.
    void later(double delay, std::function<void()> effect);
    // The simulated moment of what happens now: the clock's time, or the due time of the effect
    // being applied.
    double moment() const { return acting_at_.value_or(clock_.now()); }
    void search_changed();        // the search box's value changed: results follow
    void long_messages_shown();   // long messages now on screen start loading
    void shown_window(WindowState& state);  // a window became shown: its content follows
    const Tree& tree();           // the current projection
    void changed() { dirty_ = true; }
    int node_index(const lp::RuntimeId& id);  // throws ElementGoneError
    lp::ElementInfo info(int index);
    void act(const SimElement& element);      // what a left click or Invoke does
    void open_chat(const std::string& name);
    // Sends the chat's draft (and files, and the quote chosen for it).
    void send_input(Chat& chat);
    void menu_command(const std::string& title);
    void dispatch_key(const std::vector<std::string>& modifiers, const std::string& key);
    bool edit_key(std::string& text, const std::vector<std::string>& modifiers, const std::string& key);
    void insert_text(const std::string& text);
    void paste();
    void scroll_messages(const std::string& key);
    void scroll_sessions(const std::string& key);
    void contacts_key(const std::string& key);
    void clamp_contacts_top();
    void focus_window(lp::WindowHandle window);
    // The independent windows (desktop_add_friend.cpp).
    void toggle_quick_menu(std::uint64_t click);
    void quick_menu_key(const std::string& key);
    void quick_item(const std::string& title);
    void open_add_friend_window(const std::optional<std::string>& query);
    void search_phone();
    void open_verify_window(const std::string& phone);
    void confirm_request();
    void send_message_to(const std::string& name);
    // Chats in their own windows (desktop_chat_window.cpp).
    void open_chat_window(const std::string& chat);
    // Keys for a chat window in front; false when none is.
    bool chat_window_key(const std::vector<std::string>& modifiers, const std::string& key);
    // The chat whose input box takes typing: the chat window's in front, else the main
    // window's open chat; null when there is none.
    Chat* input_chat();
    // Closes an independent window for good (its handle is gone); false for other windows.
    bool destroy_window(lp::WindowHandle window);
    void close_independent_windows();
    // Keys for the 添加朋友 or 申请添加朋友 window in front; false when neither is.
    bool independent_window_key(const std::vector<std::string>& modifiers, const std::string& key);
    // Forwarding mini-programs (desktop_forward.cpp): the history window, the picker and the
    // mini-program's window.
    lp::WindowHandle new_window_handle();
    void open_history(const std::string& chat);
    void history_record(std::int64_t id, int clicks);
    void history_menu_command(const std::string& title);
    void open_record(std::int64_t id);
    void open_picker(const std::string& app, const std::string& title, bool nested);
    void toggle_picker_row(const std::string& name);
    void picker_send();
    void picker_search_changed();
    void open_miniprogram(const std::string& app, const std::string& title);
    void mini_menu_item(const std::string& title);
    // A short link sent in a chat becomes a card once WeChat has resolved it.
    void resolve_short_link(const std::string& chat, Message& message);
    // Keys for the history, picker or mini-program window in front; false when none is.
    bool forward_window_key(const std::vector<std::string>& modifiers, const std::string& key);
    WindowState* window_state(lp::WindowHandle window);
    OtherWindow* other(lp::WindowHandle window);
    void start_wechat();
    void stop_wechat();
    std::vector<TopWindow> windows() const;
    std::string* focused_edit_text();
    std::string* independent_edit(const SimElement& element);
    void check_clipboard_free();
    Message new_message(MessageFrom from, const std::string& sender, MessageKind kind,
                        const std::string& text);

    std::mutex mu_;
    World world_;
    tallowmere::Clock& clock_;
    int listener_ = 0;
    RuntimeIds ids_;
    Tree tree_;
    bool dirty_ = true;
    double built_at_ = 0;
    std::vector<lp::WindowHandle> z_order_;  // front first
    bool appex_running_ = true;
    struct Effect {
        double due = 0;
        std::uint64_t seq = 0;           // keeps effects due at one time in order
        std::function<void()> apply;
    };
    std::vector<Effect> effects_;        // sorted by (due, seq)
    std::uint64_t next_effect_seq_ = 1;
    std::optional<double> acting_at_;    // set while an effect is applied
    std::uint64_t clicks_ = 0;           // counts clicks: one after a right-click closes its menu
    bool login_pending_ = false;
    std::uint64_t reads_ = 0;            // UI Automation reads, for Busy::vanish_every
    std::uint64_t noise_state_ = 0x9E3779B97F4A7C15ull;  // the clipboard noise's and thieves' draws
    double next_thief_at_ = 0;           // when the next focus thief comes (0: not drawn yet)
    double draw();                       // uniform in [0, 1)
    void apply_clipboard_noise();
    // Another program's notification (toast) or prompt comes in front; `until` 0: it stays.
    lp::WindowHandle spawn_pop_up(bool toast, const std::string& title, double until);
    void thieves_due();                  // focus thieves that come or go by now
    // A program's own request to bring `window` in front: refused under the foreground lock while
    // another program's window has the foreground.
    void request_foreground(lp::WindowHandle window);
    // Whether the account's own message sent now fails, and why (the notice shown for too many).
    bool own_send_fails();
    void resend(std::int64_t message_id);  // the 发送失败 mark clicked
    // Transient windows (desktop_transient.cpp).
    void spawn_call(const std::string& chat, bool video, double ring);
    void answer_call();
    void hang_up();
    void log_out_elsewhere();
    void transients_due();               // calls, their end and the logout elsewhere, by now
    // Keys for the call window in front (they are lost there); false when it is not in front.
    bool call_window_key(const std::vector<std::string>& modifiers, const std::string& key);
    void tray_icon_hovered();            // the cursor moved: WeChat's hover window over its tray icon
    void tray_click(const SimElement& element);
    double next_call_at_ = 0;            // when the next call comes (0: not drawn yet)
    // The account's own message recalled in this client: WeChat's line in its place (desktop_kinds.cpp).
    void recall_own_message(Chat& chat, std::int64_t message_id);
    void re_edit(std::int64_t message_id);  // 重新编辑 on that line clicked
};

}  // namespace wechat_sim
