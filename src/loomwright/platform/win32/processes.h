#pragma once
// Processes: enumeration with executable paths and command lines, memory-mapped files, liveness,
// starting programs without a shell, commands with captured output and a time-out.
#include <cstdint>
#include <string>
#include <vector>

namespace loomwright::platform::win32 {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name;             // image name, e.g. "Weixin.exe"
    std::string executable_path;  // empty when it cannot be read (access denied, process gone)
    std::string command_line;     // empty when it cannot be read
    bool command_line_known = false;
};

// Toolhelp snapshot; paths and command lines are read only when `details` is set.
std::vector<ProcessEntry> list_processes(bool details);

// Paths (with drive letters) of the files mapped into the process, in address order, each once.
// Throws Failure when the process cannot be opened.
std::vector<std::string> mapped_files(std::uint32_t pid);

// True while a process with this id exists and has not ended.
bool process_alive(std::uint32_t pid);

// The arguments of a command line, split the way CommandLineToArgvW splits them.
std::vector<std::string> split_command_line(const std::string& command_line);

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
std::string quote_argument(const std::string& argument);

// ShellExecuteExW "open" of `executable` with the arguments: what start_process falls back to
// for a program that needs elevation or uiAccess (ERROR_ELEVATION_REQUIRED from CreateProcessW).
// Returns the process id, 0 when the shell gave no process handle.
std::uint32_t shell_start_process(const std::string& executable, const std::vector<std::string>& arguments,
                                  const std::string& working_directory, bool hidden_window);
// CreateProcessW of `executable` with the arguments (no shell); returns the process id.
// Throws Failure.
std::uint32_t start_process(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::string& working_directory, bool hidden_window);

struct CommandResult {
    int exit_code = -1;
    bool timed_out = false;  // the process was killed after the time-out
    std::string output;        // standard output as written (console code page)
    std::string error_output;  // standard error as written
};

// Runs the program with its two output streams captured, ending it after `timeout_ms`.
// Throws Failure when it cannot be started.
CommandResult run_command(const std::string& executable, const std::vector<std::string>& arguments,
                          unsigned timeout_ms);

// Console output (OEM code page, as taskkill and most console tools write) as UTF-8; text that is
// already valid UTF-8 is returned unchanged.
std::string console_output_to_utf8(const std::string& bytes);

// taskkill /F /IM <image> /T. True when taskkill reports success.
bool kill_image(const std::string& image_name, unsigned timeout_ms);

}  // namespace loomwright::platform::win32
