// The UI Automation reading path against fake_wechat.exe, a provider tree in another process.
#include <windows.h>

#include "check.h"
#include "loomwright/platform/win32/desktop_windows.h"
#include "loomwright/platform/win32/mta_thread.h"
#include "loomwright/platform/win32/processes.h"
#include "loomwright/platform/win32/synthetic_input.h"
#include "loomwright/platform/win32/uia_client.h"
#include "selftest_support.h"

namespace w = loomwright::platform::win32;

namespace {

// Starts fake_wechat.exe and ends it when the test is over.
class FakeWeChat {
public:
    FakeWeChat() {
        pid_ = w::start_process(selftest::exe_folder() + "\\fake_wechat.exe", {}, "", false);
        selftest::wait_until(
            [&] {
                for (const auto& win : w::top_level_windows()) {
                    if (win.pid != pid_) continue;
                    if (win.class_name == "Qt51514QWindowIcon") window_ = win.hwnd;
                    if (win.class_name == "FakeWeChatProbe") probe_ = win.hwnd;
                }
                return window_ && probe_ && IsWindowVisible(window_);
            },
            15000);
    }
    ~FakeWeChat() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        selftest::wait_until([&] { return !w::process_alive(pid_); }, 5000);
    }
    HWND window() const { return window_; }
    std::string probe_text() const { return w::window_title(probe_); }

private:
    std::uint32_t pid_ = 0;
    HWND window_ = nullptr;
    HWND probe_ = nullptr;
};

w::UiaCriteria criteria(const char* type, const char* name = nullptr, const char* cls = nullptr,
                        const char* aid = nullptr) {
    w::UiaCriteria c;
    if (type) c.control_type = w::control_type_id(type);
    if (name) c.name = name;
    if (cls) c.class_name = cls;
    if (aid) c.automation_id = aid;
    return c;
}

}  // namespace

SELFTEST_CASE("UI Automation reading path") {
    FakeWeChat wechat;
    CHECK(wechat.window() != nullptr);
    if (!wechat.window()) return;
    w::MtaThread mta;
    mta.run([&] {
        w::UiaClient uia;
        std::printf("  UI Automation client: %s\n", uia.client_name().c_str());
        const w::UiaNode main = uia.from_handle(wechat.window());
        CHECK_EQ(main.class_name, std::string("mmui::MainWindow"));
        CHECK_EQ(main.name, std::string("微信"));
        CHECK_EQ(w::control_type_name(main.control_type), std::string("Window"));
        CHECK_EQ(main.window_handle, reinterpret_cast<std::uintptr_t>(wechat.window()));
        CHECK(!main.runtime_id.empty());

        // Session items by class below the session list.
        const auto lists = uia.find(main, criteria("List", "会话"), true, 0);
        CHECK_EQ(lists.size(), size_t(1));
        if (lists.empty()) return;
        const w::UiaNode& sessions = lists.front();
        const auto items = uia.find(sessions, criteria("ListItem", nullptr, "mmui::ChatSessionCell"), false, 0);
        CHECK_EQ(items.size(), size_t(3));
        if (items.size() != 3) return;
        CHECK_EQ(items[0].automation_id, std::string("session_item_张三"));
        CHECK_EQ(items[2].automation_id, std::string("session_item_文件传输助手"));
        CHECK_EQ(items[0].name, std::string("张三\n在吗？\n12:01"));
        CHECK_EQ(items[1].framework_id, std::string("Qt"));
        std::printf("  criteria applied %s\n", uia.last_find_filtered_here() ? "here (client refused the condition)"
                                                                              : "by the client");

        // Runtime ids: distinct per element, stable across two queries.
        CHECK(items[0].runtime_id != items[1].runtime_id);
        const auto again = uia.find(main, criteria(nullptr, nullptr, nullptr, "session_item_李四"), true, 0);
        CHECK_EQ(again.size(), size_t(1));
        if (!again.empty()) CHECK(again[0].runtime_id == items[1].runtime_id);

        // Rectangles are screen coordinates: the item lies inside the window.
        const RECT window_rect = w::window_rect(wechat.window());
        CHECK(items[0].rect.left >= window_rect.left && items[0].rect.right <= window_rect.right);
        CHECK_EQ(items[0].rect.bottom - items[0].rect.top, 60);

        // FullDescription, read raw.
        CHECK_EQ(uia.string_property(items[0], 30159), std::string("[2条]"));
        CHECK_EQ(uia.string_property(items[1], 30159), std::string(""));

        // Parent of an item is the list; parent of the list is the window.
        const auto up = uia.parent(items[0]);
        CHECK(up.has_value() && up->runtime_id == sessions.runtime_id);
        const auto top = uia.parent(sessions);
        CHECK(top.has_value() && top->runtime_id == main.runtime_id);

        // Limit, descendants in tree order, empty name matching only an empty name.
        const auto first_row = uia.find(main, criteria("ListItem"), true, 1);
        CHECK(first_row.size() == 1 && first_row[0].automation_id == "session_item_张三");
        const auto all_rows = uia.find(main, criteria("ListItem"), true, 0);
        CHECK_EQ(all_rows.size(), size_t(6));
        if (all_rows.size() == 6) CHECK_EQ(all_rows[3].name, std::string("你好"));
        const auto input = uia.find(main, criteria("Edit", "", nullptr, "chat_input_field"), true, 0);
        CHECK_EQ(input.size(), size_t(1));
        CHECK(uia.find(main, criteria("Edit", "搜索"), true, 0).empty());
        CHECK(uia.find(main, criteria("List", "消息"), false, 0).size() == 1);

        // A fresh read of the same element.
        const w::UiaNode reread = uia.refresh(items[2]);
        CHECK(reread.runtime_id == items[2].runtime_id && reread.name == items[2].name);

        // A click at the input box's centre lands on it.
        if (!input.empty()) {
            const RECT r = input[0].rect;
            w::mouse_click((r.left + r.right) / 2, (r.top + r.bottom) / 2, w::MouseButton::Left, 1);
            CHECK_MSG(selftest::wait_until([&] { return wechat.probe_text() == "clicked:chat_input_field"; }, 3000),
                      wechat.probe_text());
        }
    });
}

SELFTEST_CASE("UI Automation: a window that is gone") {
    w::MtaThread mta;
    mta.run([&] {
        w::UiaClient uia;
        HWND gone = nullptr;
        {
            selftest::TestWindow window(L"TmSelfTestGone", L"", RGB(0, 0, 0), false);
            gone = window.hwnd();
        }
        bool element_gone = false;
        try {
            uia.from_handle(gone);
        } catch (const w::Failure& e) {
            element_gone = e.element_gone();
        }
        CHECK(element_gone);
    });
}
