#pragma once
// Shared helpers of the self-test cases: the folder of the running executable, a scratch folder,
// waiting for a condition.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "loomwright/platform/types.h"

namespace loomwright::platform {
class Platform;
}

namespace selftest {

// The backend under test (one for the whole run).
loomwright::platform::Platform& backend();

// Folder holding selftest.exe and its helper programs, without a trailing separator.
std::string exe_folder();
// A fresh folder below %TEMP% whose name contains Chinese characters (paths must survive UTF-16).
std::string scratch_folder(const std::string& leaf);
// Polls `condition` every 20 ms until it holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& condition, unsigned timeout_ms);
// A find's query: the criteria given (null: any), scope and limit.
loomwright::platform::Query query(std::optional<loomwright::platform::ControlType> type, const char* name = nullptr,
                                  const char* cls = nullptr, const char* aid = nullptr,
                                  loomwright::platform::Scope scope = loomwright::platform::Scope::Descendants,
                                  size_t limit = 0);

}  // namespace selftest

#include <atomic>
#include <thread>

namespace selftest {

// A top-level window of its own class with an EDIT and a BUTTON child, run by a thread of its own
// (so that SendMessage and synthetic input from the test thread reach it while the test waits).
// The client area is painted in one solid colour.
class TestWindow {
public:
    TestWindow(const std::wstring& class_name, const std::wstring& title, COLORREF colour, bool visible = true);
    ~TestWindow();
    HWND hwnd() const { return hwnd_; }
    HWND edit() const { return edit_; }
    HWND button() const { return button_; }
    int button_clicks() const { return clicks_.load(); }
    COLORREF colour() const { return colour_; }

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    void run(std::wstring class_name, std::wstring title, bool visible);
    std::thread thread_;
    HANDLE ready_ = nullptr;
    HWND hwnd_ = nullptr;
    HWND edit_ = nullptr;
    HWND button_ = nullptr;
    COLORREF colour_;
    std::atomic<int> clicks_{0};
};

}  // namespace selftest
