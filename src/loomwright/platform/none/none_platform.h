#pragma once
// The backend for systems without a WeChat desktop: no processes, no windows, no elements below
// the desktop root, an empty clipboard, and input refused with UnsupportedError. What does not
// depend on WeChat works for real: process liveness (kill with signal 0) and per-user data
// protection (an authenticated cipher under a key file only the user can read).
//
// Its facets are public so that test doubles can take one and change a few calls.
#include "loomwright/platform/platform.h"

#include <mutex>
#include <string>

namespace loomwright::platform {

// Throws UnsupportedError: this system has no WeChat desktop.
[[noreturn]] void refuse_without_desktop();

class NoneElementTree : public ElementTree {
public:
    explicit NoneElementTree(CallCounters& counters);

protected:
    ElementInfo do_root() override { return root_; }
    std::vector<ElementInfo> do_find(const NodePtr&, const Query&) override { return {}; }
    std::optional<ElementInfo> do_element_from_window(WindowHandle) override { return std::nullopt; }
    std::optional<ElementInfo> do_refresh(const NodePtr& node) override {
        if (node == root_.node) return root_;
        return std::nullopt;
    }
    std::optional<ElementInfo> do_parent(const NodePtr&) override { return std::nullopt; }
    std::string do_full_description(const NodePtr&) override { return {}; }
    bool do_is_selected(const NodePtr&) override { return false; }
    std::optional<bool> do_toggle_state(const NodePtr&) override { return std::nullopt; }
    void do_invoke(const NodePtr&) override { refuse_without_desktop(); }
    std::string do_value(const NodePtr&) override { return {}; }
    void do_set_value(const NodePtr&, const std::string&) override { refuse_without_desktop(); }
    void do_window_action(const NodePtr&, WindowAction) override { refuse_without_desktop(); }
    void do_set_focus(const NodePtr&) override { refuse_without_desktop(); }

private:
    ElementInfo root_;  // the desktop root shown by this backend (no children)
};

class NoneInput : public Input {
public:
    using Input::Input;

protected:
    void do_move_cursor(Point) override { refuse_without_desktop(); }
    void do_move_cursor_by(int, int) override { refuse_without_desktop(); }
    void do_click(Point, MouseButton, int) override { refuse_without_desktop(); }
    void do_press_key(const std::string&, int) override { refuse_without_desktop(); }
    void do_chord(const std::vector<std::string>&) override { refuse_without_desktop(); }
    void do_key_down(const std::string&) override { refuse_without_desktop(); }
    void do_type_text(const std::string&) override { refuse_without_desktop(); }
};

class NoneClipboard : public Clipboard {
public:
    using Clipboard::Clipboard;

protected:
    void do_set_clipboard_text(const std::string&) override { refuse_without_desktop(); }
    void do_set_clipboard_files(const std::vector<std::string>&) override { refuse_without_desktop(); }
    std::optional<std::string> do_clipboard_text() override { return std::nullopt; }
    std::vector<std::string> do_clipboard_files() override { return {}; }
};

class NoneDesktopWindows : public DesktopWindows {
public:
    using DesktopWindows::DesktopWindows;

protected:
    std::vector<WindowInfo> do_top_level_windows() override { return {}; }
    WindowHandle do_find_window(const std::string&, const std::optional<std::string>&) override { return 0; }
    std::optional<Rect> do_window_rect(WindowHandle) override { return std::nullopt; }
    bool do_set_window_pos(WindowHandle, ZOrder, std::optional<Point>, std::optional<Size>) override {
        return false;
    }
    bool do_move_window(WindowHandle, const Rect&, bool) override { return false; }
    bool do_show_window(WindowHandle, ShowCommand) override { return false; }
    bool do_is_window(WindowHandle) override { return false; }
    bool do_is_iconic(WindowHandle) override { return false; }
    void do_send_syscommand(WindowHandle, SysCommand) override {}
    Size do_screen_size() override { return {}; }
    Rect do_work_area() override { return {}; }
    Rect do_monitor_work_area(WindowHandle) override { return {}; }
    Point do_cursor_pos() override { return {}; }
    Image do_capture_screen(const Rect&) override { refuse_without_desktop(); }
    bool do_input_desktop_locked() override { return false; }
    WindowHandle do_foreground_window() override { return 0; }
};

class NoneSystemServices : public SystemServices {
public:
    using SystemServices::SystemServices;

protected:
    std::vector<ProcessInfo> do_processes(const ProcessQuery&) override { return {}; }
    std::vector<std::string> do_mapped_files(ProcessId) override { return {}; }
    bool do_pid_alive(ProcessId pid) override;  // kill(pid, 0)
    std::optional<std::string> do_registry_string(RegistryHive, const std::string&,
                                                  const std::string&) override {
        return std::nullopt;
    }
    std::optional<FileVersion> do_file_version(const std::string&) override { return std::nullopt; }
    ProcessId do_start_process(const std::vector<std::string>&, const std::string&) override {
        refuse_without_desktop();
    }
    CommandResult do_run_command(const std::vector<std::string>&, double) override { refuse_without_desktop(); }
    bool do_kill_image(const std::string&) override { return false; }
    std::uint32_t do_set_execution_state(std::uint32_t) override { return 0; }
    std::optional<double> do_master_volume() override { return std::nullopt; }
    void do_set_master_volume(double, bool) override { refuse_without_desktop(); }
};

class NoneDataProtection : public DataProtection {
public:
    // `key_dir`: the folder of the per-user key file (created when missing).
    NoneDataProtection(CallCounters& counters, std::string key_dir);

    // The key file's path (created at the first protect/unprotect, mode 0600).
    std::string key_file_path() const;

protected:
    std::string do_protect(const std::string& plain) override;
    std::string do_unprotect(const std::string& protected_bytes) override;

private:
    const std::string& key();  // loads or creates the key file once

    std::string key_dir_;
    std::mutex key_mu_;
    std::string key_;
};

class NonePlatform : public Platform {
public:
    // `key_dir`: the folder of the per-user key file (the app-data root's config folder); it is
    // created when missing.
    explicit NonePlatform(std::string key_dir);

    std::string backend_name() const override { return "none"; }

    // The key file's path (created at the first protect/unprotect, mode 0600).
    std::string key_file_path() const;

private:
    std::string key_dir_;
};

}  // namespace loomwright::platform
