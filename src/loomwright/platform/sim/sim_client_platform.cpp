#include "loomwright/platform/sim/sim_client_platform.h"

#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/sim/sim_calls.h"
#include "loomwright/platform/sim/sim_protocol.h"

#include <mutex>
#include <type_traits>

namespace loomwright::platform::sim {

namespace {

// Extracts the return type from a member pointer, so a reply is decoded as exactly what the facet
// declares: &ElementTree::parent gives std::optional<ElementInfo>. Only non-const members match
// the specialization.
template <typename M>
struct MemberResult;
template <typename R, typename C, typename... P>
struct MemberResult<R (C::*)(P...)> {
    using type = R;
};

// Sends facet calls as the rows of sim_calls.h describe them.
class Remote {
public:
    explicit Remote(std::shared_ptr<const Transport> transport) : transport_(std::move(transport)) {}

    // One call of row SimCall<Call> with its arguments; the result as the call gives it (or as R).
    template <auto Call, typename R = typename MemberResult<decltype(Call)>::type, typename... A>
    R call(const A&... args) const {
        using Row = SimCall<Call>;
        // Checks the number of values, not their meaning. They must be passed in the order of the
        // row's names.
        static_assert(sizeof...(A) == Row::args.size(), "one value per argument of the row");
        Json request = Json::object();
        request["op"] = Row::op;
        // The comma fold below runs from left to right, so i pairs the nth value with the nth
        // name: click(at, button, clicks) fills "at", "button" and "clicks". A call without
        // arguments sends "op" alone.
        std::size_t i = 0;
        ((request[Row::args[i++]] = encode(args)), ...);
        // The reply is kept in a named local because the result is bound by reference and may
        // point into it until decoding is done.
        const Json reply = (*transport_)(request);
        // Runs for void calls as well, so their replies also pass through reply_result; only the
        // decoding is skipped for them.
        const Json& result = reply_result(reply);
        if constexpr (!std::is_void_v<R>) return decode<R>(result);
    }

    // Sends a request that is already complete, including its "op", and returns the result
    // undecoded. Returning by value copies the result before the temporary reply is gone.
    Json request(Json request) const { return reply_result((*transport_)(request)); }

private:
    // Copies of Remote share this one transport, and the platform holds it too, so it lives until
    // the last of them is destroyed.
    std::shared_ptr<const Transport> transport_;
};

// Each override names its public counterpart as the template argument, and that choice fixes the
// operation, the argument names and the result type together. The other simulator facets below
// follow the same pattern.
class SimElementTree : public ElementTree {
public:
    SimElementTree(CallCounters& counters, Remote remote) : ElementTree(counters), remote_(std::move(remote)) {}

protected:
    ElementInfo do_root() override { return remote_.call<&ElementTree::root>(); }
    std::vector<ElementInfo> do_find(const NodePtr& parent, const Query& query) override {
        return remote_.call<&ElementTree::find>(parent, query);
    }
    std::optional<ElementInfo> do_element_from_window(WindowHandle window) override {
        return remote_.call<&ElementTree::element_from_window>(window);
    }
    std::optional<ElementInfo> do_refresh(const NodePtr& node) override { return remote_.call<&ElementTree::refresh>(node); }
    std::optional<ElementInfo> do_parent(const NodePtr& node) override { return remote_.call<&ElementTree::parent>(node); }
    std::string do_full_description(const NodePtr& node) override {
        return remote_.call<&ElementTree::full_description>(node);
    }
    bool do_is_selected(const NodePtr& node) override { return remote_.call<&ElementTree::is_selected>(node); }
    std::optional<bool> do_toggle_state(const NodePtr& node) override { return remote_.call<&ElementTree::toggle_state>(node); }
    void do_invoke(const NodePtr& node) override { remote_.call<&ElementTree::invoke>(node); }
    std::string do_value(const NodePtr& node) override { return remote_.call<&ElementTree::value>(node); }
    void do_set_value(const NodePtr& node, const std::string& text) override {
        remote_.call<&ElementTree::set_value>(node, text);
    }
    void do_window_action(const NodePtr& node, WindowAction action) override {
        remote_.call<&ElementTree::window_action>(node, action);
    }
    void do_set_focus(const NodePtr& node) override { remote_.call<&ElementTree::set_focus>(node); }

private:
    Remote remote_;
};

// These calls return nothing, yet each one waits for its reply, so a sequence of key presses from
// one thread reaches the transport in the order it was made.
class SimInput : public Input {
public:
    SimInput(CallCounters& counters, Remote remote) : Input(counters), remote_(std::move(remote)) {}

protected:
    void do_move_cursor(Point to) override { remote_.call<&Input::move_cursor>(to); }
    void do_move_cursor_by(int dx, int dy) override { remote_.call<&Input::move_cursor_by>(dx, dy); }
    void do_click(Point at, MouseButton button, int clicks) override { remote_.call<&Input::click>(at, button, clicks); }
    void do_press_key(const std::string& key, int times) override { remote_.call<&Input::press_key>(key, times); }
    void do_chord(const std::vector<std::string>& keys) override { remote_.call<&Input::chord>(keys); }
    void do_key_down(const std::string& key) override { remote_.call<&Input::key_down>(key); }
    void do_type_text(const std::string& text) override { remote_.call<&Input::type_text>(text); }

private:
    Remote remote_;
};

class SimClipboard : public Clipboard {
public:
    SimClipboard(CallCounters& counters, Remote remote) : Clipboard(counters), remote_(std::move(remote)) {}

protected:
    void do_set_clipboard_text(const std::string& text) override { remote_.call<&Clipboard::set_clipboard_text>(text); }
    void do_set_clipboard_files(const std::vector<std::string>& paths) override {
        remote_.call<&Clipboard::set_clipboard_files>(paths);
    }
    std::optional<std::string> do_clipboard_text() override { return remote_.call<&Clipboard::clipboard_text>(); }
    std::vector<std::string> do_clipboard_files() override { return remote_.call<&Clipboard::clipboard_files>(); }

private:
    Remote remote_;
};

class SimDesktopWindows : public DesktopWindows {
public:
    SimDesktopWindows(CallCounters& counters, Remote remote) : DesktopWindows(counters), remote_(std::move(remote)) {}

protected:
    std::vector<WindowInfo> do_top_level_windows() override { return remote_.call<&DesktopWindows::top_level_windows>(); }
    WindowHandle do_find_window(const std::string& class_name, const std::optional<std::string>& title) override {
        return remote_.call<&DesktopWindows::find_window>(class_name, title);
    }
    std::optional<Rect> do_window_rect(WindowHandle window) override { return remote_.call<&DesktopWindows::window_rect>(window); }
    bool do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position, std::optional<Size> size) override {
        return remote_.call<&DesktopWindows::set_window_pos>(window, z, position, size);
    }
    bool do_move_window(WindowHandle window, const Rect& to, bool repaint) override {
        return remote_.call<&DesktopWindows::move_window>(window, to, repaint);
    }
    bool do_show_window(WindowHandle window, ShowCommand command) override {
        return remote_.call<&DesktopWindows::show_window>(window, command);
    }
    bool do_is_window(WindowHandle window) override { return remote_.call<&DesktopWindows::is_window>(window); }
    bool do_is_iconic(WindowHandle window) override { return remote_.call<&DesktopWindows::is_iconic>(window); }
    void do_send_syscommand(WindowHandle window, SysCommand command) override {
        remote_.call<&DesktopWindows::send_syscommand>(window, command);
    }
    Size do_screen_size() override { return remote_.call<&DesktopWindows::screen_size>(); }
    Rect do_work_area() override { return remote_.call<&DesktopWindows::work_area>(); }
    Rect do_monitor_work_area(WindowHandle window) override {
        return remote_.call<&DesktopWindows::monitor_work_area>(window);
    }
    Point do_cursor_pos() override { return remote_.call<&DesktopWindows::cursor_pos>(); }
    Image do_capture_screen(const Rect& region) override { return remote_.call<&DesktopWindows::capture_screen>(region); }
    bool do_input_desktop_locked() override { return remote_.call<&DesktopWindows::input_desktop_locked>(); }
    WindowHandle do_foreground_window() override { return remote_.call<&DesktopWindows::foreground_window>(); }

private:
    Remote remote_;
};

// The local backend of this machine, built at its first use.
class LocalPlatform {
public:
    explicit LocalPlatform(std::string key_dir) : key_dir_(std::move(key_dir)) {}
    // Threads that arrive during the first call wait until the backend exists. If creating it
    // throws, the flag stays unset and the next call tries again. The reference is valid as long
    // as this LocalPlatform lives.
    Platform& get() {
        std::call_once(made_, [this] { platform_ = create_local_platform(key_dir_); });
        return *platform_;
    }

private:
    std::string key_dir_;
    // A once_flag can be neither copied nor moved, so the object is handed around by shared_ptr.
    std::once_flag made_;
    std::unique_ptr<Platform> platform_;
};

// Everything here asks the simulator first, and only the liveness check can go on to the local
// backend.
class SimSystemServices : public SystemServices {
public:
    SimSystemServices(CallCounters& counters, Remote remote, std::shared_ptr<LocalPlatform> local)
        : SystemServices(counters), remote_(std::move(remote)), local_(std::move(local)) {}

protected:
    std::vector<ProcessInfo> do_processes(const ProcessQuery& query) override {
        return remote_.call<&SystemServices::processes>(query);
    }
    std::vector<std::string> do_mapped_files(ProcessId pid) override { return remote_.call<&SystemServices::mapped_files>(pid); }
    bool do_pid_alive(ProcessId pid) override {
        // The result type is overridden because the reply has three outcomes: true or false for a
        // simulated process, and empty for a pid the simulator does not know. Decoded as a plain
        // bool, an unknown pid could not be told from a dead simulated one, and live processes of
        // this machine would not be found.
        const auto simulated = remote_.call<&SystemServices::pid_alive, std::optional<bool>>(pid);
        // This goes through the local platform's public facet, which has its own counters, so the
        // extra call is not added to this platform's counts.
        if (!simulated) return local_->get().system().pid_alive(pid);  // not a simulated process
        return *simulated;
    }
    std::optional<std::string> do_registry_string(RegistryHive hive, const std::string& key,
                                                  const std::string& value) override {
        return remote_.call<&SystemServices::registry_string>(hive, key, value);
    }
    std::optional<FileVersion> do_file_version(const std::string& path) override {
        return remote_.call<&SystemServices::file_version>(path);
    }
    ProcessId do_start_process(const std::vector<std::string>& argv, const std::string& working_dir) override {
        return remote_.call<&SystemServices::start_process>(argv, working_dir);
    }
    CommandResult do_run_command(const std::vector<std::string>& argv, double timeout_s) override {
        return remote_.call<&SystemServices::run_command>(argv, timeout_s);
    }
    bool do_kill_image(const std::string& image_name) override { return remote_.call<&SystemServices::kill_image>(image_name); }
    std::uint32_t do_set_execution_state(std::uint32_t flags) override {
        return remote_.call<&SystemServices::set_execution_state>(flags);
    }
    std::optional<double> do_master_volume() override { return remote_.call<&SystemServices::master_volume>(); }
    void do_set_master_volume(double scalar, bool unmute) override {
        remote_.call<&SystemServices::set_master_volume>(scalar, unmute);
    }

private:
    Remote remote_;
    std::shared_ptr<LocalPlatform> local_;
};

// Secrets stay on the user's machine: the local backend protects them.
class LocalDataProtection : public DataProtection {
public:
    LocalDataProtection(CallCounters& counters, std::shared_ptr<LocalPlatform> local)
        : DataProtection(counters), local_(std::move(local)) {}

protected:
    // The plain text goes straight to the local backend and never enters a request; the same holds
    // for the protected bytes below.
    std::string do_protect(const std::string& plain) override { return local_->get().data_protection().protect(plain); }
    std::string do_unprotect(const std::string& protected_bytes) override {
        return local_->get().data_protection().unprotect(protected_bytes);
    }

private:
    std::shared_ptr<LocalPlatform> local_;
};

}  // namespace

// Construction sends nothing through the transport and does not create the local backend; it only
// wires the facets together. The transport moves into a shared const object first, because the
// Remote copied into four facets needs it.
SimClientPlatform::SimClientPlatform(Transport transport, const std::string& key_dir)
    : transport_(std::make_shared<const Transport>(std::move(transport))) {
    const Remote remote(transport_);
    // One instance serves both facets that need it, so at most one local backend is made for this
    // platform.
    auto local = std::make_shared<LocalPlatform>(key_dir);
    install(std::make_unique<SimElementTree>(counters(), remote));
    install(std::make_unique<SimInput>(counters(), remote));
    install(std::make_unique<SimClipboard>(counters(), remote));
    install(std::make_unique<SimDesktopWindows>(counters(), remote));
    install(std::make_unique<SimSystemServices>(counters(), remote, local));
    install(std::make_unique<LocalDataProtection>(counters(), local));
}

SimClientPlatform::~SimClientPlatform() = default;

// For requests made by name instead of through a row, so neither the operation nor its argument
// names are checked at compile time. "op" is written last and replaces an entry of that name in
// args.
Json SimClientPlatform::request(const std::string& op, Json args) {
    args["op"] = op;
    return Remote(transport_).request(std::move(args));
}

void register_sim_client() {
    // The lambda captures nothing, so it can safely be kept after this function returns. Each call
    // of it makes a new transport and a new platform that owns it.
    register_sim_backend([](const std::string& socket, const std::string& key_dir) -> std::unique_ptr<Platform> {
        return std::make_unique<SimClientPlatform>(socket_transport(socket), key_dir);
    });
}

}  // namespace loomwright::platform::sim
