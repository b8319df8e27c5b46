#include "loomwright/platform/sim/sim_client_platform.h"

#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/sim/remote_node.h"
#include "loomwright/platform/sim/sim_protocol.h"

namespace loomwright::platform::sim {

namespace {

std::optional<ElementInfo> optional_element(const Json& j) {
    if (j.is_null()) return std::nullopt;
    return element_from(j);
}

Json node_arg(const NodePtr& node) { return Json(node_id(node)); }

}  // namespace

SimClientPlatform::SimClientPlatform(Transport transport, const std::string& key_dir)
    : transport_(std::move(transport)), key_dir_(key_dir) {}

SimClientPlatform::~SimClientPlatform() = default;

Platform& SimClientPlatform::local() {
    if (!local_) local_ = create_local_platform(key_dir_);
    return *local_;
}

Json SimClientPlatform::call(const char* op, Json args) {
    args["op"] = op;
    return reply_result(transport_(args));
}

Json SimClientPlatform::request(const std::string& op, Json args) { return call(op.c_str(), std::move(args)); }

ElementInfo SimClientPlatform::do_root() { return element_from(call("root")); }

std::vector<ElementInfo> SimClientPlatform::do_find(const NodePtr& parent, const Query& query) {
    const Json result = call("find", {{"node", node_arg(parent)}, {"query", to_json(query)}});
    std::vector<ElementInfo> out;
    out.reserve(result.size());
    for (const auto& e : result) out.push_back(element_from(e));
    return out;
}

std::optional<ElementInfo> SimClientPlatform::do_element_from_window(WindowHandle window) {
    return optional_element(call("element_from_window", {{"window", window}}));
}
std::optional<ElementInfo> SimClientPlatform::do_refresh(const NodePtr& node) {
    return optional_element(call("refresh", {{"node", node_arg(node)}}));
}
std::optional<ElementInfo> SimClientPlatform::do_parent(const NodePtr& node) {
    return optional_element(call("parent", {{"node", node_arg(node)}}));
}
std::string SimClientPlatform::do_full_description(const NodePtr& node) {
    return call("full_description", {{"node", node_arg(node)}}).get<std::string>();
}
bool SimClientPlatform::do_is_selected(const NodePtr& node) {
    return call("is_selected", {{"node", node_arg(node)}}).get<bool>();
}
std::optional<bool> SimClientPlatform::do_toggle_state(const NodePtr& node) {
    const Json r = call("toggle_state", {{"node", node_arg(node)}});
    if (r.is_null()) return std::nullopt;
    return r.get<bool>();
}
void SimClientPlatform::do_invoke(const NodePtr& node) { call("invoke", {{"node", node_arg(node)}}); }
void SimClientPlatform::do_set_value(const NodePtr& node, const std::string& text) {
    call("set_value", {{"node", node_arg(node)}, {"text", text}});
}
void SimClientPlatform::do_window_action(const NodePtr& node, WindowAction action) {
    call("window_action", {{"node", node_arg(node)}, {"action", static_cast<int>(action)}});
}
void SimClientPlatform::do_set_focus(const NodePtr& node) { call("set_focus", {{"node", node_arg(node)}}); }

void SimClientPlatform::do_move_cursor(Point to) { call("move_cursor", {{"to", to_json(to)}}); }
void SimClientPlatform::do_move_cursor_by(int dx, int dy) { call("move_cursor_by", {{"dx", dx}, {"dy", dy}}); }
void SimClientPlatform::do_click(Point at, MouseButton button, int clicks) {
    call("click", {{"at", to_json(at)}, {"right", button == MouseButton::Right}, {"clicks", clicks}});
}
void SimClientPlatform::do_press_key(const std::string& key, int times) {
    call("press_key", {{"key", key}, {"times", times}});
}
void SimClientPlatform::do_chord(const std::vector<std::string>& keys) { call("chord", {{"keys", keys}}); }
void SimClientPlatform::do_key_down(const std::string& key) { call("key_down", {{"key", key}}); }
void SimClientPlatform::do_type_text(const std::string& text) { call("type_text", {{"text", text}}); }

void SimClientPlatform::do_set_clipboard_text(const std::string& text) { call("set_clipboard_text", {{"text", text}}); }
void SimClientPlatform::do_set_clipboard_files(const std::vector<std::string>& paths) {
    call("set_clipboard_files", {{"paths", paths}});
}
std::optional<std::string> SimClientPlatform::do_clipboard_text() {
    const Json r = call("clipboard_text");
    if (r.is_null()) return std::nullopt;
    return r.get<std::string>();
}
std::vector<std::string> SimClientPlatform::do_clipboard_files() {
    return call("clipboard_files").get<std::vector<std::string>>();
}

std::vector<WindowInfo> SimClientPlatform::do_top_level_windows() {
    std::vector<WindowInfo> out;
    for (const auto& w : call("top_level_windows")) out.push_back(window_info_from(w));
    return out;
}
WindowHandle SimClientPlatform::do_find_window(const std::string& class_name, const std::optional<std::string>& title) {
    return call("find_window", {{"class", class_name}, {"title", title ? Json(*title) : Json(nullptr)}})
        .get<WindowHandle>();
}
std::optional<Rect> SimClientPlatform::do_window_rect(WindowHandle window) {
    const Json r = call("window_rect", {{"window", window}});
    if (r.is_null()) return std::nullopt;
    return rect_from(r);
}
bool SimClientPlatform::do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                                          std::optional<Size> size) {
    return call("set_window_pos", {{"window", window},
                                   {"z", static_cast<int>(z)},
                                   {"position", position ? to_json(*position) : Json(nullptr)},
                                   {"size", size ? to_json(*size) : Json(nullptr)}})
        .get<bool>();
}
bool SimClientPlatform::do_move_window(WindowHandle window, const Rect& to, bool repaint) {
    return call("move_window", {{"window", window}, {"to", to_json(to)}, {"repaint", repaint}}).get<bool>();
}
bool SimClientPlatform::do_show_window(WindowHandle window, ShowCommand command) {
    return call("show_window", {{"window", window}, {"command", static_cast<int>(command)}}).get<bool>();
}
bool SimClientPlatform::do_is_window(WindowHandle window) { return call("is_window", {{"window", window}}).get<bool>(); }
bool SimClientPlatform::do_is_iconic(WindowHandle window) { return call("is_iconic", {{"window", window}}).get<bool>(); }
void SimClientPlatform::do_send_syscommand(WindowHandle window, SysCommand command) {
    call("send_syscommand", {{"window", window}, {"command", static_cast<std::uint32_t>(command)}});
}
Size SimClientPlatform::do_screen_size() { return size_from(call("screen_size")); }
Rect SimClientPlatform::do_work_area() { return rect_from(call("work_area")); }
Point SimClientPlatform::do_cursor_pos() { return point_from(call("cursor_pos")); }

std::vector<ProcessInfo> SimClientPlatform::do_processes(const ProcessQuery& query) {
    std::vector<ProcessInfo> out;
    for (const auto& p : call("processes", {{"paths", query.executable_paths}, {"command_lines", query.command_lines}}))
        out.push_back(process_info_from(p));
    return out;
}
std::vector<std::string> SimClientPlatform::do_mapped_files(ProcessId pid) {
    return call("mapped_files", {{"pid", pid}}).get<std::vector<std::string>>();
}
bool SimClientPlatform::do_pid_alive(ProcessId pid) {
    const Json r = call("pid_alive", {{"pid", pid}});
    if (r.is_null()) return local().pid_alive(pid);  // not a simulated process
    return r.get<bool>();
}
std::optional<std::string> SimClientPlatform::do_registry_string(RegistryHive hive, const std::string& key,
                                                                 const std::string& value) {
    const Json r = call("registry_string", {{"hive", static_cast<int>(hive)}, {"key", key}, {"value", value}});
    if (r.is_null()) return std::nullopt;
    return r.get<std::string>();
}
std::optional<FileVersion> SimClientPlatform::do_file_version(const std::string& path) {
    const Json r = call("file_version", {{"path", path}});
    if (r.is_null()) return std::nullopt;
    return file_version_from(r);
}
ProcessId SimClientPlatform::do_start_process(const std::vector<std::string>& argv, const std::string& working_dir) {
    return call("start_process", {{"argv", argv}, {"working_dir", working_dir}}).get<ProcessId>();
}
CommandResult SimClientPlatform::do_run_command(const std::vector<std::string>& argv, double timeout_s) {
    return command_result_from(call("run_command", {{"argv", argv}, {"timeout", timeout_s}}));
}
bool SimClientPlatform::do_kill_image(const std::string& image_name) {
    return call("kill_image", {{"image", image_name}}).get<bool>();
}
std::string SimClientPlatform::do_protect(const std::string& plain) { return local().protect(plain); }
std::string SimClientPlatform::do_unprotect(const std::string& protected_bytes) {
    return local().unprotect(protected_bytes);
}
Image SimClientPlatform::do_capture_screen(const Rect& region) {
    return image_from(call("capture_screen", {{"region", to_json(region)}}));
}
std::uint32_t SimClientPlatform::do_set_execution_state(std::uint32_t flags) {
    return call("set_execution_state", {{"flags", flags}}).get<std::uint32_t>();
}
std::optional<double> SimClientPlatform::do_master_volume() {
    const Json r = call("master_volume");
    if (r.is_null()) return std::nullopt;
    return r.get<double>();
}
void SimClientPlatform::do_set_master_volume(double scalar, bool unmute) {
    call("set_master_volume", {{"scalar", scalar}, {"unmute", unmute}});
}

void register_sim_client() {
    register_sim_backend([](const std::string& socket, const std::string& key_dir) -> std::unique_ptr<Platform> {
        return std::make_unique<SimClientPlatform>(socket_transport(socket), key_dir);
    });
}

}  // namespace loomwright::platform::sim
