#pragma once
// The backend for systems without a WeChat desktop: no processes, no windows, no elements below
// the desktop root, an empty clipboard, and input refused with UnsupportedError. What does not
// depend on WeChat works for real: process liveness (kill with signal 0) and per-user data
// protection (an authenticated cipher under a key file only the user can read).
#include "loomwright/platform/platform.h"

#include <mutex>
#include <string>

namespace loomwright::platform {

class NonePlatform : public Platform {
public:
    // `key_dir`: the folder of the per-user key file (the app-data root's config folder); it is
    // created when missing.
    explicit NonePlatform(std::string key_dir);

    std::string backend_name() const override { return "none"; }

    // The key file's path (created at the first protect/unprotect, mode 0600).
    std::string key_file_path() const;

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

    // The desktop root shown by this backend (no children).
    const ElementInfo& desktop_root() const { return root_; }

private:
    const std::string& key();  // loads or creates the key file once

    std::string key_dir_;
    ElementInfo root_;
    std::mutex key_mu_;
    std::string key_;
};

}  // namespace loomwright::platform
