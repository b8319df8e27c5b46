// WeChat's own windows for forwarding mini-programs: which top-level windows are WeChat's, its
// mini-program windows and closing one, and the chat-history list.
#include "loomwright/WeChatTools.h"

#include "common/clock.h"

#include <QString>

#include <algorithm>

namespace loomwright {

namespace lp = platform;

namespace {

// Chromium-based programs in general use this window class, so it only means something after the
// windows have been narrowed to WeChat's processes.
const char* const MINI_WINDOW_CLASS = "Chrome_WidgetWin_0";

// Compares the whole executable name, extension included, and ignores case as Windows file names
// do.
bool is_wechat_process(const std::string& name) {
    const QString n = QString::fromStdString(name);
    return n.compare(QStringLiteral("Weixin.exe"), Qt::CaseInsensitive) == 0 ||
           n.compare(QStringLiteral("WeChatAppEx.exe"), Qt::CaseInsensitive) == 0;
}

// Top-level windows of WeChat's processes, shown or not, in enumeration order (front first).
std::vector<lp::WindowInfo> all_wechat_windows(const Automation& automation) {
    // Process ids are collected first, so each window needs only a set lookup. Without a WeChat
    // process the window enumeration is skipped.
    std::set<lp::ProcessId> pids;
    for (const lp::ProcessInfo& p : automation.system().processes())
        if (is_wechat_process(p.name)) pids.insert(p.pid);
    std::vector<lp::WindowInfo> out;
    if (pids.empty()) return out;
    for (const lp::WindowInfo& w : automation.windows().top_level_windows())
        if (pids.count(w.pid)) out.push_back(w);
    return out;
}

// Widening one factor before multiplying makes the product a long long, so large rectangles do not
// overflow int.
long long area(const Rect& r) { return static_cast<long long>(r.width()) * r.height(); }

}  // namespace

std::vector<lp::WindowInfo> Tools::wechat_windows(const Automation& automation) {
    std::vector<lp::WindowInfo> out;
    for (const lp::WindowInfo& w : all_wechat_windows(automation))
        if (w.visible) out.push_back(w);
    return out;
}

// Returns visible mini-program windows that are not in `known`, largest first. Callers can pass
// handles that existed earlier to see only newer windows.
std::vector<MiniProgramWindow> Tools::miniprogram_windows(const Automation& automation,
                                                          const std::set<WindowHandle>& known) {
    std::vector<MiniProgramWindow> out;
    for (const lp::WindowInfo& w : wechat_windows(automation)) {
        if (w.class_name != MINI_WINDOW_CLASS || known.count(w.handle)) continue;
        // A window can vanish between the enumeration and this call; it then has no rectangle and
        // is dropped.
        const std::optional<Rect> rect = automation.windows().window_rect(w.handle);
        if (rect) out.push_back({w.handle, *rect});
    }
    // The stable sort keeps enumeration order among equal areas, so of two windows of the same
    // size the one nearer the front comes first.
    std::stable_sort(out.begin(), out.end(),
                     [](const MiniProgramWindow& a, const MiniProgramWindow& b) { return area(a.rect) > area(b.rect); });
    return out;
}

// Hidden windows are included, unlike in miniprogram_windows(). A set taken here and passed as
// `known` therefore also excludes a window that is hidden now and shown later.
std::set<WindowHandle> Tools::miniprogram_window_handles(const Automation& automation) {
    std::set<WindowHandle> out;
    for (const lp::WindowInfo& w : all_wechat_windows(automation))
        if (w.class_name == MINI_WINDOW_CLASS) out.insert(w.handle);
    return out;
}

ToolOutcome Tools::close_active_miniprogram_window(const Automation& automation, double timeout_s,
                                                   const std::set<WindowHandle>& known) {
    try {
        const std::vector<MiniProgramWindow> open = miniprogram_windows(automation, known);
        if (open.empty()) return {true, QStringLiteral("未检测到小程序窗口")};
        const MiniProgramWindow target = open.front();
        const Element window = automation.desktop().window_by_handle(target.handle);
        const Rect top = window.rectangle();

        const auto rightmost = [](std::vector<Element> items) -> std::optional<Element> {
            std::optional<Element> best;
            for (const Element& e : items)
                if (e.is_visible() && (!best || e.rectangle().right > best->rectangle().right)) best = e;
            return best;
        };
        // The capsule's close control is its right end; without a capsule, the rightmost icon near
        // the top; without either, the window is told to close.
        bool told_to_close = false;
        if (const auto capsule = rightmost(window.find_all(Locator().with_automation_id(QStringLiteral("capsule"))))) {
            const Rect r = capsule->rectangle();
            automation.click_at(r.right - std::max(14, static_cast<int>(0.18 * r.width())), r.mid_point().y);
        } else {
            std::vector<Element> icons;
            for (const Element& image : window.find_all(Locator().with_control_type(lp::ControlType::Image)))
                if (image.rectangle().top <= top.top + 220) icons.push_back(image);
            if (const auto icon = rightmost(icons)) {
                const Point p = icon->rectangle().mid_point();
                automation.click_at(p.x, p.y);
            } else {
                window.close();
                told_to_close = true;
            }
        }

        tallowmere::Clock& clock = automation.clock();
        for (int round = 0; round < 2; ++round) {
            const double deadline = clock.now() + std::max(timeout_s, 0.5);
            while (true) {
                std::vector<MiniProgramWindow> now;
                try {
                    now = miniprogram_windows(automation, known);
                } catch (const lp::PlatformError&) {
                    // Whether it closed cannot be told: not a success.
                    return {false, QStringLiteral("关闭后状态未知")};
                }
                if (now.empty()) return {true, QStringLiteral("已关闭小程序窗口")};
                if (std::none_of(now.begin(), now.end(),
                                 [&](const MiniProgramWindow& w) { return w.handle == target.handle; }))
                    return {true, QStringLiteral("已关闭当前小程序窗口")};
                if (clock.now() >= deadline) break;
                clock.sleep(0.1);
            }
            // A click that closed nothing (a page still loading shows no capsule): the window itself
            // is told to close once.
            if (told_to_close) break;
            window.close();
            told_to_close = true;
        }
        return {false, QStringLiteral("关闭小程序窗口超时")};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

// The pointer is moved over the middle of the list without click_at, then the page-up key goes
// through the list element.
void Tools::activate_chatHistoryList(const Element& list) {
    const Point centre = list.rectangle().mid_point();
    list.automation().move_to(centre.x, centre.y);
    list.type_keys(QStringLiteral("{PGUP}"));
}

}  // namespace loomwright
