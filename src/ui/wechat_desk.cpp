#include "ui/wechat_desk.h"

#include "common/clock.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/element/element.h"
#include "loomwright/platform/platform.h"

#include <stdexcept>

namespace tallowmere::ui {

namespace {

// With left 0 and right 100 the last column is 99, and QRect reports a width of 100.
QRect to_qrect(const loomwright::platform::Rect& r) {
    // QRect's right and bottom are the last column and row inside it.
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

}  // namespace

loomwright::platform::Platform& WeChatDesk::platform() const {
    if (!platform_) throw std::runtime_error("没有可用的桌面后端");
    return *platform_;
}

WeChatDesk::WeChatDesk(std::shared_ptr<loomwright::platform::Platform> platform)
    : platform_(std::move(platform)), clock_(std::make_unique<RealClock>()) {}

// Defined here because the header only declares `Clock`, and destroying the `unique_ptr` needs the
// full type.
WeChatDesk::~WeChatDesk() = default;

bool WeChatDesk::supported() const { return platform_ && platform_->backend_name() != "none"; }

bool WeChatDesk::is_running() const {
    const loomwright::Automation automation(platform(), *clock_);
    return loomwright::Tools::is_weixin_running(automation);
}

WeChatWindowLookup WeChatDesk::find_window() const {
    const loomwright::Automation automation(platform(), *clock_);
    loomwright::WxWindowManage manager(automation);
    WeChatWindowLookup found;
    found.handle = manager.find_wx_window();
    // `window_type` is read after the search and counts only when a window was found; type 0 is
    // the login window.
    found.login_window = found.handle != 0 && manager.window_type == 0;
    return found;
}

QString WeChatDesk::where_weixin() const {
    const loomwright::Automation automation(platform(), *clock_);
    return loomwright::Tools::where_weixin(automation, false);
}

std::optional<WeChatVersion> WeChatDesk::file_version(const QString& path) const {
    if (path.isEmpty()) return std::nullopt;
    // `platform()` is called inside the try, so a missing backend also ends as nullopt here
    // instead of an exception.
    try {
        const std::optional<loomwright::platform::FileVersion> v = platform().system().file_version(path.toStdString());
        if (!v) return std::nullopt;
        return WeChatVersion{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void WeChatDesk::start_program(const QString& path) const { platform().system().start_process({path.toStdString()}); }

WindowHandle WeChatDesk::find_window_by_class(const QString& class_name) const {
    return platform().windows().find_window(class_name.toStdString());
}

std::optional<QRect> WeChatDesk::window_rect(WindowHandle window) const {
    const std::optional<loomwright::platform::Rect> r = platform().windows().window_rect(window);
    if (!r) return std::nullopt;
    return to_qrect(*r);
}

bool WeChatDesk::is_window(WindowHandle window) const { return platform().windows().is_window(window); }

bool WeChatDesk::is_iconic(WindowHandle window) const { return platform().windows().is_iconic(window); }

QRect WeChatDesk::work_area() const { return to_qrect(platform().windows().work_area()); }
QRect WeChatDesk::monitor_work_area(WindowHandle window) const {
    return to_qrect(platform().windows().monitor_work_area(window));
}

}  // namespace tallowmere::ui
