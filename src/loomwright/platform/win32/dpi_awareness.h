#pragma once
// Per-monitor DPI awareness. UI Automation reports element rectangles in physical pixels; a
// process that is not per-monitor aware gets SetCursorPos, GetWindowRect, the screen size, the work
// area and screen captures in scaled (logical) pixels instead, so a click at an element's centre
// lands at about scale × the point on any display scaled above 100 %.
namespace loomwright::platform::win32 {

// The process's awareness as this thread sees it: "per-monitor", "system", "unaware" or
// "unknown" (no DPI awareness API on this system).
const char* dpi_awareness_name();
bool per_monitor_dpi_aware();

// Makes the process per-monitor aware (PerMonitorV2 where the system has it, else per-monitor)
// unless it already is (a manifest, or Qt), and checks the result. Throws Failure when the process
// stays unaware or system aware: the backend must not run with mismatched coordinates.
void ensure_per_monitor_dpi_awareness();

}  // namespace loomwright::platform::win32
