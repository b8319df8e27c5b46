#pragma once
// What the console itself asks of WeChat's process and windows, through the process's platform:
// readiness (running, logged in, install path, version), starting WeChat, and the window the dock
// follows. Every call may throw (a failed lookup); readiness lookups and the start-up poll are
// made off the UI thread, the dock's cheap window calls on it.
#include "loomwright/platform/types.h"

#include <QRect>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace loomwright::platform {
class Platform;
}

namespace tallowmere {
class Clock;
}

namespace tallowmere::ui {

using WindowHandle = loomwright::platform::WindowHandle;
// (major, minor, patch, build).
using WeChatVersion = std::array<unsigned, 4>;

struct WeChatWindowLookup {
    WindowHandle handle = 0;  // 0 when no window of WeChat's was found
    bool login_window = false;
};

class WeChatDesk {
public:
    // The Win32 class of WeChat 3.x's main window, the dock's fallback lookup.
    static constexpr const char* LEGACY_MAIN_CLASS = "WeChatMainWndForPC";

    explicit WeChatDesk(std::shared_ptr<loomwright::platform::Platform> platform);
    ~WeChatDesk();

    // False on a system without a WeChat desktop (neither Windows nor the simulator).
    bool supported() const;

    bool is_running() const;
    // WeChat's main or login window (WxWindowManage).
    WeChatWindowLookup find_window() const;
    // Weixin.exe's full path (the running image, else the installation); throws when neither.
    QString where_weixin() const;
    // The executable's fixed file version; nullopt when it cannot be read or the path is empty.
    std::optional<WeChatVersion> file_version(const QString& path) const;
    // Starts the program without arguments and without a shell.
    void start_program(const QString& path) const;

    WindowHandle find_window_by_class(const QString& class_name) const;
    // Outer rectangle; nullopt when the handle is not a window.
    std::optional<QRect> window_rect(WindowHandle window) const;
    bool is_window(WindowHandle window) const;
    bool is_iconic(WindowHandle window) const;
    // The primary screen without the task bar.
    QRect work_area() const;
    // The work area of the monitor the window stands on (the primary one's for a stale handle).
    QRect monitor_work_area(WindowHandle window) const;

private:
    loomwright::platform::Platform& platform() const;

    std::shared_ptr<loomwright::platform::Platform> platform_;
    std::unique_ptr<Clock> clock_;
};

}  // namespace tallowmere::ui
