// The UI Automation reading path against fake_wechat.exe, a provider tree in another process.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "check.h"
#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/clipboard.h"
#include "loomwright/platform/win32/com_apartment.h"
#include "loomwright/platform/win32/facets.h"
#include "loomwright/platform/win32/uia_client.h"
#include "loomwright/platform/win32/win32_platform.h"
#include "loomwright/platform/win32/win32_util.h"
#include "selftest_support.h"

namespace lp = loomwright::platform;
using selftest::backend;
using selftest::query;

namespace {

// Starts fake_wechat.exe and ends it when the test is over.
class FakeWeChat {
public:
    explicit FakeWeChat(const std::vector<std::string>& args = {}) {
        std::vector<std::string> command{selftest::exe_folder() + "\\fake_wechat.exe"};
        command.insert(command.end(), args.begin(), args.end());
        pid_ = backend().system().start_process(command);
        selftest::wait_until(
            [&] {
                for (const auto& win : backend().windows().top_level_windows()) {
                    if (win.pid != pid_) continue;
                    if (win.class_name == "Qt51514QWindowIcon") window_ = win.handle;
                    if (win.class_name == "FakeWeChatProbe") probe_ = win.handle;
                }
                return window_ && probe_ && IsWindowVisible(hwnd(window_));
            },
            15000);
    }
    ~FakeWeChat() {
        if (window_) PostMessageW(hwnd(window_), WM_CLOSE, 0, 0);
        selftest::wait_until([&] { return !backend().system().pid_alive(pid_); }, 5000);
    }
    lp::WindowHandle window() const { return window_; }
    std::string probe_text() const {
        for (const auto& win : backend().windows().top_level_windows())
            if (win.handle == probe_) return win.title;
        return "<no probe>";
    }
    static HWND hwnd(lp::WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }

private:
    lp::ProcessId pid_ = 0;
    lp::WindowHandle window_ = 0;
    lp::WindowHandle probe_ = 0;
};

}  // namespace

SELFTEST_CASE("UI Automation reading path") {
    lp::Platform& p = backend();
    auto& win32 = dynamic_cast<loomwright::platform::win32::Win32Platform&>(p);
    FakeWeChat wechat;
    CHECK(wechat.window() != 0);
    if (!wechat.window()) return;
    std::printf("  UI Automation client: %s\n", win32.uia_client_name().c_str());

    // Top-level windows: the root's children come from the window list.
    const lp::ElementInfo root = p.elements().root();
    CHECK(!p.elements().parent(root.node).has_value());
    const auto mains = p.elements().find(root.node, query(std::nullopt, "微信", "mmui::MainWindow", nullptr, lp::Scope::Children));
    CHECK_EQ(mains.size(), size_t(1));
    if (mains.empty()) return;
    const lp::ElementInfo& main = mains.front();
    CHECK_EQ(main.window, wechat.window());
    CHECK(main.control_type == lp::ControlType::Window);
    CHECK(main.framework_id == "Qt" && main.visible);
    const auto by_handle = p.elements().element_from_window(wechat.window());
    CHECK(by_handle.has_value() && by_handle->runtime_id == main.runtime_id && !main.runtime_id.empty());

    // One find, one round trip: session items by class below the session list.
    const auto finds_before = p.counters().get(lp::CallKind::Find);
    const auto lists = p.elements().find(main.node, query(lp::ControlType::List, "会话"));
    CHECK_EQ(p.counters().get(lp::CallKind::Find), finds_before + 1);
    CHECK_EQ(lists.size(), size_t(1));
    if (lists.empty()) return;
    const lp::ElementInfo& sessions = lists.front();
    const auto items =
        p.elements().find(sessions.node, query(lp::ControlType::ListItem, nullptr, "mmui::ChatSessionCell", nullptr, lp::Scope::Children));
    std::printf("  criteria applied %s\n",
                win32.last_find_filtered_here() ? "here (the client refused the native condition)" : "by the client");
    CHECK_EQ(items.size(), size_t(3));
    if (items.size() != 3) return;
    CHECK_EQ(items[0].automation_id, std::string("session_item_张三"));
    CHECK_EQ(items[2].automation_id, std::string("session_item_文件传输助手"));
    CHECK_EQ(items[0].name, std::string("张三\n在吗？\n12:01"));
    CHECK_EQ(items[1].framework_id, std::string("Qt"));
    CHECK(items[1].visible && items[1].window == 0);

    // Runtime ids: distinct per element, the same for the same element found again.
    CHECK(items[0].runtime_id != items[1].runtime_id);
    const auto again = p.elements().find(main.node, query(std::nullopt, nullptr, nullptr, "session_item_李四"));
    CHECK(again.size() == 1 && again[0].runtime_id == items[1].runtime_id);

    // Rectangles are screen coordinates inside the window.
    const auto window_rect = p.windows().window_rect(wechat.window());
    CHECK(window_rect && items[0].rect.left >= window_rect->left && items[0].rect.right <= window_rect->right);
    CHECK_EQ(items[0].rect.height(), 60);

    // FullDescription, read raw.
    CHECK_EQ(p.elements().full_description(items[0].node), std::string("[2条]"));
    CHECK_EQ(p.elements().full_description(items[1].node), std::string(""));
    // Without the patterns: not selected, no toggle state.
    CHECK(!p.elements().is_selected(items[0].node));
    CHECK(!p.elements().toggle_state(items[0].node).has_value());

    // Parent of an item is the list; parent of the list is the window.
    const auto up = p.elements().parent(items[0].node);
    CHECK(up.has_value() && up->runtime_id == sessions.runtime_id);
    const auto top = p.elements().parent(sessions.node);
    CHECK(top.has_value() && top->runtime_id == main.runtime_id);

    // Below the root at any depth: window by window, the same elements as below the window itself.
    const auto anywhere = p.elements().find(root.node, query(std::nullopt, nullptr, nullptr, "session_item_李四"));
    CHECK(anywhere.size() == 1 && anywhere[0].runtime_id == items[1].runtime_id);
    const auto window_and_list =
        p.elements().find(root.node, query(std::nullopt, "微信", "mmui::MainWindow", nullptr, lp::Scope::Descendants, 1));
    CHECK(window_and_list.size() == 1 && window_and_list[0].runtime_id == main.runtime_id);

    // Limit, tree order, exact empty name.
    const auto first_row = p.elements().find(main.node, query(lp::ControlType::ListItem, nullptr, nullptr, nullptr,
                                                   lp::Scope::Descendants, 1));
    CHECK(first_row.size() == 1 && first_row[0].automation_id == "session_item_张三");
    const auto all_rows = p.elements().find(main.node, query(lp::ControlType::ListItem));
    CHECK_EQ(all_rows.size(), size_t(6));
    if (all_rows.size() == 6) CHECK_EQ(all_rows[3].name, std::string("你好"));
    const auto input = p.elements().find(main.node, query(lp::ControlType::Edit, "", nullptr, "chat_input_field"));
    CHECK_EQ(input.size(), size_t(1));
    CHECK(p.elements().find(main.node, query(lp::ControlType::Edit, "搜索")).empty());
    CHECK(p.elements().find(main.node, query(lp::ControlType::List, "消息", nullptr, nullptr, lp::Scope::Children)).size() == 1);
    CHECK(p.elements().find(sessions.node, query(lp::ControlType::List, "消息", nullptr, nullptr, lp::Scope::Children)).empty());

    // The list with its page and the items with their descriptions, each in one find.
    auto with_page = query(lp::ControlType::List, "会话");
    with_page.read_children = true;
    const auto batched = p.elements().find(main.node, with_page);
    std::printf("  children %s\n", win32.caches_children() ? "cached with the find (one round trip)"
                                                            : "read by a second find (the client refused to cache them)");
    CHECK(batched.size() == 1 && batched[0].children_read);
    if (batched.size() == 1) {
        CHECK_EQ(batched[0].children.size(), size_t(3));
        if (batched[0].children.size() == 3) {
            CHECK(batched[0].children[0].runtime_id == items[0].runtime_id);
            CHECK_EQ(batched[0].children[2].automation_id, std::string("session_item_文件传输助手"));
            CHECK(!batched[0].children[0].full_description.has_value());
        }
    }
    // The message list with its whole subtree: every level in the one answer where the client caches
    // it, else the rows alone (read by the second find) with their own children not claimed read,
    // so that whoever wanted them looks them up.
    auto with_subtree = query(lp::ControlType::List, "消息");
    with_subtree.read_children = true;
    with_subtree.read_subtree = true;
    const auto deep = p.elements().find(main.node, with_subtree);
    std::printf("  subtrees %s\n", win32.caches_subtrees() ? "cached with the find (one round trip)"
                                                           : "not cached: the first level only, below it looked up");
    CHECK(deep.size() == 1 && deep[0].children_read);
    if (deep.size() == 1) {
        CHECK_EQ(deep[0].children.size(), size_t(3));
        if (deep[0].children.size() == 3) CHECK_EQ(deep[0].children[0].name, std::string("你好"));
        for (const auto& row : deep[0].children) {
            CHECK_EQ(row.children_read, win32.caches_subtrees());
            CHECK(row.children.empty());
            CHECK(p.elements().find(row.node, query(std::nullopt, nullptr, nullptr, nullptr, lp::Scope::Children)).empty());
        }
    }
    auto described = query(lp::ControlType::ListItem, nullptr, nullptr, nullptr, lp::Scope::Children);
    described.read_full_description = true;
    const auto read_with = p.elements().find(sessions.node, described);
    CHECK_EQ(read_with.size(), size_t(3));
    if (read_with.size() == 3) {
        CHECK(read_with[0].full_description == std::optional<std::string>("[2条]"));
        CHECK(read_with[1].full_description == std::optional<std::string>(""));
        CHECK(!read_with[0].children_read);
    }

    // A fresh read of the same element.
    const auto reread = p.elements().refresh(items[2].node);
    CHECK(reread && reread->runtime_id == items[2].runtime_id && reread->name == items[2].name);

    // A click at the input box's centre lands on it.
    if (!input.empty()) {
        p.input().click(input[0].rect.mid_point());
        CHECK_MSG(selftest::wait_until([&] { return wechat.probe_text() == "clicked:chat_input_field"; }, 3000),
                  wechat.probe_text());
    }
}

SELFTEST_CASE("UI Automation: elements that are gone") {
    lp::Platform& p = backend();
    lp::WindowHandle closed = 0;
    std::optional<lp::ElementInfo> list;
    {
        FakeWeChat wechat;
        closed = wechat.window();
        const auto main = p.elements().element_from_window(closed);
        CHECK(main.has_value());
        if (main) {
            const auto lists = p.elements().find(main->node, query(lp::ControlType::List, "会话"));
            if (!lists.empty()) list = lists.front();
        }
    }
    CHECK(list.has_value());
    CHECK(!p.elements().element_from_window(closed).has_value());
    if (list) {
        CHECK(!p.elements().refresh(list->node).has_value());
        // Windows answers UIA_E_ELEMENTNOTAVAILABLE (ElementGoneError); Wine's client an empty
        // result. Either way nothing of the ended process comes back, and no other error.
        bool gone_or_empty = false;
        try {
            gone_or_empty = p.elements().find(list->node, query(lp::ControlType::ListItem)).empty();
        } catch (const lp::ElementGoneError&) {
            gone_or_empty = true;
        }
        CHECK(gone_or_empty);
    }
}

// UIA_NativeWindowHandlePropertyId is a 32-bit integer; handles above 0x7FFFFFFF come back
// negative and must be sign-extended, as the system does between 32- and 64-bit processes.
SELFTEST_CASE("UI Automation: window handles sign-extended, time-outs kept apart from gone") {
    namespace w = loomwright::platform::win32;
    CHECK(w::window_handle_from_property(0x000A01F2L) == 0x000A01F2u);
    CHECK(w::window_handle_from_property(-2) == reinterpret_cast<std::uintptr_t>(reinterpret_cast<HWND>(-2)));
    CHECK(w::window_handle_from_property(static_cast<long>(0x80001234u)) ==
          static_cast<std::uintptr_t>(0xFFFFFFFF80001234ull));
    CHECK(w::window_handle_from_property(0) == 0u);

    struct Row {
        unsigned long hr;
        w::Failure::Kind kind;
    };
    const Row rows[] = {
        {0x80131505ul, w::Failure::Kind::TimedOut},     // UIA_E_TIMEOUT
        {0x80040201ul, w::Failure::Kind::ElementGone},  // UIA_E_ELEMENTNOTAVAILABLE
        {0x800706BAul, w::Failure::Kind::ElementGone},  // RPC_S_SERVER_UNAVAILABLE
        {0x80010007ul, w::Failure::Kind::ElementGone},  // RPC_E_SERVER_DIED
        {0x80010012ul, w::Failure::Kind::ElementGone},  // RPC_E_SERVER_DIED_DNE
        {0x80004001ul, w::Failure::Kind::Other},        // E_NOTIMPL
    };
    for (const Row& r : rows) {
        char label[16];
        std::snprintf(label, sizeof label, "0x%08lX", r.hr);
        CHECK_MSG(w::hresult_kind(static_cast<HRESULT>(r.hr)) == r.kind, label);
    }
    // Through the backend's translation into the platform's errors.
    bool timeout_kept_apart = false;
    try {
        w::translate([] { w::throw_hresult("FindAllBuildCache", static_cast<HRESULT>(0x80131505ul)); });
    } catch (const lp::ElementGoneError&) {
    } catch (const lp::ElementTimeoutError&) {
        timeout_kept_apart = true;
    }
    CHECK(timeout_kept_apart);
    bool gone = false;
    try {
        w::translate([] { w::throw_hresult("GetElement", static_cast<HRESULT>(0x80010012ul)); });
    } catch (const lp::ElementGoneError&) {
        gone = true;
    }
    CHECK(gone);
}

// The console calls the backend from its GUI thread, whose own windows UI Automation may be asked
// about: the provider request (a sent WM_GETOBJECT) must be answered while that thread waits for
// the UIA worker.
SELFTEST_CASE("UI Automation: a window of the calling thread answers while it waits") {
    bool found = false;
    ULONGLONG took = 0;
    std::thread gui([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TmSelfTestCallerWindow";
        RegisterClassW(&wc);
        HWND own = CreateWindowExW(0, wc.lpszClassName, L"调用方窗口", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 200, 120,
                                   nullptr, nullptr, wc.hInstance, nullptr);
        const ULONGLONG start = GetTickCount64();
        try {
            const auto info = backend().elements().element_from_window(
                static_cast<lp::WindowHandle>(reinterpret_cast<std::uintptr_t>(own)));
            found = info.has_value();
        } catch (const std::exception& e) {
            CHECK_MSG(false, e.what());
        }
        took = GetTickCount64() - start;
        DestroyWindow(own);
    });
    gui.join();
    CHECK(found);
    CHECK_MSG(took < 3000, "answered in " + std::to_string(took) + " ms");
}

// A search among the top-level windows asks each program for its window's element once; a window
// whose class and type cannot match is passed over on the next search (its program not asked
// again), while one that can match is read again.
SELFTEST_CASE("UI Automation: known windows that cannot match are not asked again") {
    static LONG asked = 0;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD thread_id = 0;
    HWND own = nullptr;
    std::thread owner([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_GETOBJECT) InterlockedIncrement(&asked);
            return DefWindowProcW(h, m, w, l);
        };
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TmSelfTestCountingWindow";
        RegisterClassW(&wc);
        own = CreateWindowExW(0, wc.lpszClassName, L"计数窗口", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 200, 120,
                              nullptr, nullptr, wc.hInstance, nullptr);
        thread_id = GetCurrentThreadId();
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        DestroyWindow(own);
    });
    WaitForSingleObject(ready, 5000);
    lp::Platform& p = backend();
    const lp::ElementInfo root = p.elements().root();
    const auto own_handle = static_cast<lp::WindowHandle>(reinterpret_cast<std::uintptr_t>(own));
    auto listed = [&](const std::vector<lp::ElementInfo>& found) {
        for (const auto& e : found)
            if (e.window == own_handle) return true;
        return false;
    };

    CHECK(listed(p.elements().find(root.node, query(std::nullopt, nullptr, nullptr, nullptr, lp::Scope::Children))));
    const LONG first = InterlockedCompareExchange(&asked, 0, 0);
    CHECK_MSG(first > 0, "WM_GETOBJECT sent " + std::to_string(first) + " times");
    const auto others =
        p.elements().find(root.node, query(std::nullopt, nullptr, "NoSuchWindowClass", nullptr, lp::Scope::Children));
    CHECK(others.empty());
    const LONG second = InterlockedCompareExchange(&asked, 0, 0);
    CHECK_MSG(second == first, "asked again: " + std::to_string(second - first) + " times");
    // A search its element can match reads it again (its name may have changed).
    CHECK(listed(p.elements().find(root.node, query(std::nullopt, "计数窗口", nullptr, nullptr, lp::Scope::Children))));
    CHECK(InterlockedCompareExchange(&asked, 0, 0) > second);

    PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    owner.join();
    CloseHandle(ready);
}

// WeChat not responding: every call into its window is the busy error within the time-out instead
// of holding the caller for as long as WeChat hangs, and works again once it answers.
SELFTEST_CASE("provider app that stops answering: window calls are busy, then work again") {
    lp::Platform& p = backend();
    FakeWeChat wechat({"--stall", "1000", "7000"});
    const lp::WindowHandle h = wechat.window();
    CHECK(h != 0);
    Sleep(1500);  // the stall has begun
    const ULONGLONG started = GetTickCount64();
    int busy = 0;
    for (int i = 0; i < 2; ++i) {
        try {
            p.windows().set_window_pos(h, lp::ZOrder::NoTopmost, lp::Point{60, 50}, std::nullopt);
        } catch (const lp::ElementTimeoutError&) {
            ++busy;
        }
    }
    const ULONGLONG took = GetTickCount64() - started;
    CHECK_EQ(busy, 2);
    CHECK_MSG(took < 5000, "two calls took " + std::to_string(took) + " ms");
    CHECK(selftest::wait_until(
        [&] {
            DWORD_PTR r = 0;
            return SendMessageTimeoutW(loomwright::platform::win32::hwnd_of(h), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &r) != 0;
        },
        15000));
    CHECK(p.windows().set_window_pos(h, lp::ZOrder::NoTopmost, lp::Point{60, 50}, std::nullopt));
    const std::optional<lp::Rect> rect = p.windows().window_rect(h);
    CHECK(rect && rect->left == 60 && rect->top == 50);
}

namespace {

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// How a pattern call through the system's client ended: done, or refused by the client itself
// (E_NOTIMPL, which only Wine's client answers for patterns).
enum class PatternCall { Done, Refused, Failed };

PatternCall pattern_call(const std::function<void()>& call, std::string& error) {
    try {
        call();
        return PatternCall::Done;
    } catch (const std::exception& e) {
        error = e.what();
        return error.find("0x80004001") != std::string::npos ? PatternCall::Refused : PatternCall::Failed;
    }
}

}  // namespace

// The provider app's patterns, reached where the client goes to the provider (Windows); Wine's
// client refuses every pattern call itself, which is what the backend's fall-backs key on.
SELFTEST_CASE("provider app patterns: Value (or its fall-back by keys and clipboard), Invoke, SelectionItem; its non-control layer in the raw view") {
    lp::Platform& p = backend();
    FakeWeChat wechat;
    const auto main = p.elements().element_from_window(wechat.window());
    CHECK(main.has_value());
    if (!main) return;
    const bool wine = under_wine();

    // An element that is no control element: found only because the finds use the raw view.
    CHECK_EQ(p.elements().find(main->node, query(std::nullopt, nullptr, nullptr, "raw_only_layer")).size(), size_t(1));
    CHECK_EQ(p.elements()
                 .find(main->node, query(lp::ControlType::Pane, nullptr, nullptr, "raw_only_layer", lp::Scope::Children))
                 .size(),
             size_t(1));

    const auto input = p.elements().find(main->node, query(lp::ControlType::Edit, nullptr, nullptr, "chat_input_field"));
    const auto tab = p.elements().find(main->node, query(lp::ControlType::Button, "微信", "mmui::XTabBarItem"));
    CHECK(input.size() == 1 && tab.size() == 1);
    if (input.size() != 1 || tab.size() != 1) return;
    struct Row {
        const char* pattern;
        std::function<void()> call;
        const char* probe;
    };
    const Row rows[] = {
        {"Invoke", [&] { p.elements().invoke(tab[0].node); }, "invoked:mmui::XTabBarItem"},
    };
    for (const Row& row : rows) {
        std::string error;
        const PatternCall how = pattern_call(row.call, error);
        std::printf("  %s pattern: %s\n", row.pattern,
                    how == PatternCall::Done ? "reached the provider" : ("refused: " + error).c_str());
        if (how == PatternCall::Done) {
            CHECK_MSG(selftest::wait_until([&] { return wechat.probe_text() == row.probe; }, 3000), wechat.probe_text());
        } else {
            CHECK_MSG(how == PatternCall::Refused && wine, std::string(row.pattern) + ": " + error);
        }
    }

    // The input box set and read back: through the Value pattern where the client has it; where it
    // refuses the pattern itself (Wine), by a click, Ctrl+A and typed characters, and read through
    // Ctrl+A, Ctrl+C and the clipboard, whose content is put back. Each row: the text set, the
    // provider's report, what the clipboard held before (nothing for an empty clipboard).
    namespace w = loomwright::platform::win32;
    const w::ValueFallbacks before = w::value_fallbacks();
    struct EditRow {
        const char* text;
        const char* clipboard_before;
    };
    const EditRow edits[] = {
        {"你好，在吗", "剪贴板原有的文字"},
        {"", "别的文字"},              // an empty box copies nothing: never the clipboard's text read as the box's
        {"价格 99 元 😀", nullptr},   // an empty clipboard stays empty
    };
    int rounds = 0;
    for (const EditRow& row : edits) {
        if (row.clipboard_before) p.clipboard().set_clipboard_text(row.clipboard_before);
        else w::empty_clipboard();
        std::string error;
        CHECK_MSG(pattern_call([&] { p.elements().set_value(input[0].node, row.text); }, error) == PatternCall::Done, error);
        const std::string report = std::string("value:") + row.text;
        CHECK_MSG(selftest::wait_until([&] { return wechat.probe_text() == report; }, 3000),
                  wechat.probe_text() + " (expected " + report + ")");
        std::string value;
        CHECK_MSG(pattern_call([&] { value = p.elements().value(input[0].node); }, error) == PatternCall::Done, error);
        CHECK_EQ(value, std::string(row.text));
        const std::optional<std::string> after = p.clipboard().clipboard_text();
        if (row.clipboard_before) CHECK(after == std::optional<std::string>(row.clipboard_before));
        else CHECK_MSG(!after, "clipboard holds \"" + after.value_or("") + "\"");
        ++rounds;
    }
    const w::ValueFallbacks now = w::value_fallbacks();
    std::printf("  Value set %d times, read %d times: typed %d, read through the clipboard %d\n", rounds, rounds,
                now.typed - before.typed, now.copied - before.copied);
    if (wine) {
        CHECK_EQ(now.typed - before.typed, rounds);
        CHECK_EQ(now.copied - before.copied, rounds);
        // A line break typed into a chat's input box would send it: refused instead.
        std::string error;
        CHECK(pattern_call([&] { p.elements().set_value(input[0].node, "两行\n文字"); }, error) != PatternCall::Done);
        CHECK_MSG(error.find("换行") != std::string::npos, error);
    } else {
        CHECK_EQ(now.typed - before.typed, 0);  // never where the pattern works
        CHECK_EQ(now.copied - before.copied, 0);
    }

    // SelectionItem.Select has no facet call: through a client of its own on an MTA thread.
    std::string error;
    PatternCall how = PatternCall::Failed;
    std::thread mta([&] {
        loomwright::platform::win32::ComScope com;
        try {
            namespace w = loomwright::platform::win32;
            w::UiaClient client(w::system_automation());
            const w::UiaNode window = client.from_handle(FakeWeChat::hwnd(wechat.window()));
            w::UiaCriteria cell;
            cell.automation_id = "session_item_李四";
            const auto found = client.find(window, cell, true, 0);
            if (found.size() != 1) throw std::runtime_error("session_item_李四 not found");
            how = pattern_call([&] { client.select(found[0]); }, error);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    mta.join();
    std::printf("  SelectionItem pattern: %s\n", how == PatternCall::Done ? "reached the provider" : ("refused: " + error).c_str());
    if (how == PatternCall::Done) {
        CHECK_MSG(selftest::wait_until([&] { return wechat.probe_text() == "selected:session_item_李四"; }, 3000),
                  wechat.probe_text());
        const auto cells = p.elements().find(main->node, query(std::nullopt, nullptr, nullptr, "session_item_李四"));
        CHECK(cells.size() == 1 && p.elements().is_selected(cells[0].node));
    } else {
        CHECK_MSG(how == PatternCall::Refused && wine, "SelectionItem: " + error);
    }
}

// A provider that answers slowly: within the client's transaction time-out (5 s) it answers; past
// it a client that enforces the time-out reports busy (ElementTimeoutError) instead of waiting.
// Wine's client does not enforce it and waits the provider out.
SELFTEST_CASE("provider app slow mode: 3 s answers, 6 s is busy where the client enforces its time-out") {
    lp::Platform& p = backend();
    const bool wine = under_wine();
    for (const int ms : {3000, 6000}) {
        FakeWeChat wechat({"--slow", std::to_string(ms)});
        const auto main = p.elements().element_from_window(wechat.window());
        CHECK(main.has_value());
        if (!main) continue;
        const ULONGLONG started = GetTickCount64();
        bool busy = false;
        size_t found = 0;
        try {
            found = p.elements().find(main->node, query(lp::ControlType::Pane, "慢", nullptr, "slow_panel", lp::Scope::Children)).size();
        } catch (const lp::ElementTimeoutError&) {
            busy = true;
        }
        const ULONGLONG took = GetTickCount64() - started;
        std::printf("  slow %d ms: %s after %llu ms\n", ms, busy ? "busy" : "answered", static_cast<unsigned long long>(took));
        if (ms < 5000 || wine) {
            CHECK_MSG(!busy && found == 1, "found " + std::to_string(found));
            CHECK_MSG(took + 100 >= static_cast<ULONGLONG>(ms), std::to_string(took) + " ms");
        } else {
            CHECK_MSG(busy && took < static_cast<ULONGLONG>(ms), std::to_string(took) + " ms");
        }
    }
}
