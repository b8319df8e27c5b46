#pragma once
// What a robot process needs from Windows around its own life: a terminal to write to when it was
// started from one, and the system's requests to end (console closed, the user logging off, the
// machine shutting down) turned into the robot's ordinary stop.
#include <windows.h>

namespace loomwright::platform::win32 {

// A GUI program has no console. When this process's standard output or error goes nowhere
// (started from a terminal, not through pipes or files), it attaches to the console of the program
// that started it, if that has one, and sends the stream there, UTF-8 as the robots write it (the
// console's output code page is switched for the run and put back at exit). Streams that already
// go somewhere (the console's pipes, a redirection) are left as they are. True when attached.
bool attach_parent_console();

// Installs, once per process, the handlers of the system's end requests:
// - the console control events CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT (Ctrl+C
//   and Ctrl+Break go on to the C runtime's SIGINT handler);
// - a hidden top-level window on a thread of its own for WM_QUERYENDSESSION / WM_ENDSESSION (a
//   process that loads user32 gets the log-off and shut-down events only as these messages) and
//   WM_CLOSE (what a parent's QProcess::terminate sends).
// Each calls `request_stop` (from that handler's thread: it must only set a flag) and then holds
// the system's request until the process has ended by itself, so that the robot ends in order
// (its claim and lease released, its files written) within the time the system allows instead of
// being cut off where it is. Does nothing the second time.
void install_session_end_handlers(void (*request_stop)());

// Ends the robot process with `code`, exactly, once the robot has returned: every C stream is
// flushed, the console's output code page put back (attach_parent_console), and the process ends
// through TerminateProcess, its idle threads (the backend's COM thread, Qt's network thread)
// ended by the system where they wait, without joining them, without the program's static
// destruction and the system's DLL tear-down. Under Wine the ordinary end (those threads joined
// one by one, then ExitProcess, even TerminateProcess right after a join) hands the parent 0
// instead of the code now and then: a thread still ending while the process ends takes the exit
// with it. The robot needs none of that clean-up: everything it writes is written and closed,
// its claim and lease released, before it returns.
[[noreturn]] void end_process_now(int code);

// The hidden window of install_session_end_handlers (null before): its class is
// SESSION_END_WINDOW_CLASS, its title the process id, so that another program can find it.
HWND session_end_window();
inline constexpr wchar_t SESSION_END_WINDOW_CLASS[] = L"TallowmereSessionEnd";

// The console control handler as the system calls it (for the self-test: the system itself only
// sends CTRL_CLOSE_EVENT and the others to a real console).
BOOL WINAPI session_end_console_handler(DWORD event);

}  // namespace loomwright::platform::win32
