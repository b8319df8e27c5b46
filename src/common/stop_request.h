#pragma once
// The process-wide stop request: how something outside a robot's own thread asks the whole
// process to end in order. SIGTERM makes it (install_interrupt_handlers); so do the console
// control events on Windows (close, log-off, shut-down), whose handler calls request_process_stop.
//
// Once made, every Clock throws StopRequested at its next wait point outside a StopDeferral, as
// for a stop asked through its StopToken: the step in progress (a send and its record) is
// finished, then the robot releases what it holds, writes its files and ends with code 0. Unlike
// an interactive Ctrl+C (KeyboardInterrupt), it is never ignored, and it stays made.
namespace tallowmere {

// Safe in a signal handler and in a console control handler (it sets a lock-free flag).
void request_process_stop() noexcept;
bool process_stop_requested() noexcept;
// Forgets an earlier request (for tests that make one in their own process).
void clear_process_stop_request() noexcept;

}  // namespace tallowmere
