#pragma once
// The `sim` backend: the platform interface answered by the WeChat simulator. Each call is one
// request to the simulator (sim_protocol.h) through a transport: the local socket of a
// `wechat-sim serve` process (TALLOWMERE_DESKTOP=sim:<socket>), or a direct call into an
// in-process simulator in tests. What stays on the user's machine under a simulated desktop is
// answered locally: data protection of secrets, and the liveness of processes the simulator does
// not own (the product's own robots).
#include "loomwright/platform/platform.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace loomwright::platform::sim {

// Sends one request and returns the reply; throws PlatformError when the simulator cannot be
// reached.
using Transport = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request)>;

// A transport over QLocalSocket (a Unix socket, or a named pipe on Windows). Each thread that
// calls gets its own connection, made at its first call; a lost connection is made again once.
Transport socket_transport(const std::string& socket_path);

class SimClientPlatform : public Platform {
public:
    SimClientPlatform(Transport transport, const std::string& key_dir);
    ~SimClientPlatform() override;
    std::string backend_name() const override { return "sim"; }

    // One request outside the platform calls (the control interface: "ctl.state", ...).
    nlohmann::ordered_json request(const std::string& op, nlohmann::ordered_json args = nlohmann::ordered_json::object());

protected:
    ElementInfo do_root() override;
    std::vector<ElementInfo> do_find(const NodePtr& parent, const Query& query) override;
    std::optional<ElementInfo> do_element_from_window(WindowHandle window) override;
    std::optional<ElementInfo> do_refresh(const NodePtr& node) override;
    std::optional<ElementInfo> do_parent(const NodePtr& node) override;
    std::string do_full_description(const NodePtr& node) override;
    bool do_is_selected(const NodePtr& node) override;
    std::optional<bool> do_toggle_state(const NodePtr& node) override;
    void do_invoke(const NodePtr& node) override;
    void do_set_value(const NodePtr& node, const std::string& text) override;
    void do_window_action(const NodePtr& node, WindowAction action) override;
    void do_set_focus(const NodePtr& node) override;

    void do_move_cursor(Point to) override;
    void do_move_cursor_by(int dx, int dy) override;
    void do_click(Point at, MouseButton button, int clicks) override;
    void do_press_key(const std::string& key, int times) override;
    void do_chord(const std::vector<std::string>& keys) override;
    void do_key_down(const std::string& key) override;
    void do_type_text(const std::string& text) override;

    void do_set_clipboard_text(const std::string& text) override;
    void do_set_clipboard_files(const std::vector<std::string>& paths) override;
    std::optional<std::string> do_clipboard_text() override;
    std::vector<std::string> do_clipboard_files() override;

    std::vector<WindowInfo> do_top_level_windows() override;
    WindowHandle do_find_window(const std::string& class_name,
                                const std::optional<std::string>& title) override;
    std::optional<Rect> do_window_rect(WindowHandle window) override;
    bool do_set_window_pos(WindowHandle window, ZOrder z, std::optional<Point> position,
                           std::optional<Size> size) override;
    bool do_move_window(WindowHandle window, const Rect& to, bool repaint) override;
    bool do_show_window(WindowHandle window, ShowCommand command) override;
    bool do_is_window(WindowHandle window) override;
    bool do_is_iconic(WindowHandle window) override;
    void do_send_syscommand(WindowHandle window, SysCommand command) override;
    Size do_screen_size() override;
    Rect do_work_area() override;
    Point do_cursor_pos() override;

    std::vector<ProcessInfo> do_processes(const ProcessQuery& query) override;
    std::vector<std::string> do_mapped_files(ProcessId pid) override;
    bool do_pid_alive(ProcessId pid) override;
    std::optional<std::string> do_registry_string(RegistryHive hive, const std::string& key,
                                                  const std::string& value) override;
    std::optional<FileVersion> do_file_version(const std::string& path) override;
    ProcessId do_start_process(const std::vector<std::string>& argv,
                               const std::string& working_dir) override;
    CommandResult do_run_command(const std::vector<std::string>& argv, double timeout_s) override;
    bool do_kill_image(const std::string& image_name) override;
    std::string do_protect(const std::string& plain) override;
    std::string do_unprotect(const std::string& protected_bytes) override;
    Image do_capture_screen(const Rect& region) override;
    std::uint32_t do_set_execution_state(std::uint32_t flags) override;
    std::optional<double> do_master_volume() override;
    void do_set_master_volume(double scalar, bool unmute) override;

private:
    nlohmann::ordered_json call(const char* op, nlohmann::ordered_json args = nlohmann::ordered_json::object());
    Platform& local();

    Transport transport_;
    std::string key_dir_;
    std::unique_ptr<Platform> local_;
};

// Registers the `sim` backend with the backend selection (register_sim_backend): a
// SimClientPlatform over socket_transport. The product's entry calls it once at start-up.
void register_sim_client();

}  // namespace loomwright::platform::sim
