#include "loomwright/platform/win32/dpi_awareness.h"

#include <windows.h>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

// Looked up at run time: the context functions appeared in Windows 10 1607/1703, and a missing
// import would keep the program from starting on an older system.
template <typename F>
F user32_function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

using GetThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
using AwarenessFromContextFn = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetProcessContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using IsProcessDpiAwareFn = BOOL(WINAPI*)();

// DPI_AWARENESS_INVALID when the system cannot tell.
DPI_AWARENESS current_awareness() {
    const auto get_context = user32_function<GetThreadContextFn>("GetThreadDpiAwarenessContext");
    const auto awareness_of = user32_function<AwarenessFromContextFn>("GetAwarenessFromDpiAwarenessContext");
    if (get_context && awareness_of) return awareness_of(get_context());
    // Before Windows 10: only "aware or not".
    const auto is_aware = user32_function<IsProcessDpiAwareFn>("IsProcessDPIAware");
    if (is_aware) return is_aware() ? DPI_AWARENESS_SYSTEM_AWARE : DPI_AWARENESS_UNAWARE;
    return DPI_AWARENESS_INVALID;
}

}  // namespace

const char* dpi_awareness_name() {
    switch (current_awareness()) {
        case DPI_AWARENESS_PER_MONITOR_AWARE: return "per-monitor";
        case DPI_AWARENESS_SYSTEM_AWARE: return "system";
        case DPI_AWARENESS_UNAWARE: return "unaware";
        default: return "unknown";
    }
}

bool per_monitor_dpi_aware() { return current_awareness() == DPI_AWARENESS_PER_MONITOR_AWARE; }

void ensure_per_monitor_dpi_awareness() {
    if (per_monitor_dpi_aware()) return;
    // Only possible while no window of the process exists and nothing set it before (the
    // executables carry a manifest that does it; this covers programs without one).
    if (const auto set_context = user32_function<SetProcessContextFn>("SetProcessDpiAwarenessContext")) {
        if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
            set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    if (per_monitor_dpi_aware()) return;
    throw Failure(std::string("本程序未以“按显示器 DPI 感知”方式运行 (当前: ") + dpi_awareness_name() +
                      ")。显示缩放不是 100% 时点击位置会出错，请使用带清单的 tallowmere-bot.exe，"
                      "或在启动 Qt 之前设置 DPI 感知",
                  static_cast<long>(E_FAIL));
}

}  // namespace loomwright::platform::win32
