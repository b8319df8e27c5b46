#pragma once
// The processes and system services facet: running processes, starting and ending programs, the
// registry, file versions, the power request and the master volume.
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/types.h"

namespace loomwright::platform {

class SystemServices : public Facet {
public:
    // Its calls count into `counters`, which must outlive it.
    explicit SystemServices(CallCounters& counters) : Facet(counters) {}

    // Running processes in enumeration order. Windows: one snapshot (Toolhelp or WMI
    // Win32_Process); paths and command lines cost one OpenProcess + read per process.
    std::vector<ProcessInfo> processes(const ProcessQuery& query = {}) {
        return count(CallKind::Processes), do_processes(query);
    }
    // Paths of the files a process has mapped into memory, in address order (Windows: VirtualQueryEx
    // + GetMappedFileName over the address space, a few ms). Empty when unreadable.
    std::vector<std::string> mapped_files(ProcessId pid) {
        return count(CallKind::MappedFiles), do_mapped_files(pid);
    }
    // True while the process runs. Windows: OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) +
    // GetExitCodeProcess == STILL_ACTIVE; failure to open counts as dead, except access denied
    // (the process exists but belongs to someone else), which counts as alive. Elsewhere: kill(pid, 0),
    // where a permission error means alive. pid 0 is never alive.
    bool pid_alive(ProcessId pid) { return count(CallKind::PidAlive), do_pid_alive(pid); }
    // A REG_SZ / REG_EXPAND_SZ value (not expanded); nullopt when key or value is missing.
    std::optional<std::string> registry_string(RegistryHive hive, const std::string& key,
                                               const std::string& value) {
        return count(CallKind::RegistryString), do_registry_string(hive, key, value);
    }
    // The fixed file version of an executable (GetFileVersionInfo root block); nullopt on failure.
    std::optional<FileVersion> file_version(const std::string& path) {
        return count(CallKind::FileVersion), do_file_version(path);
    }
    // Starts argv[0] with the arguments, without a shell and without waiting. Returns the pid;
    // throws PlatformError when it cannot be started.
    ProcessId start_process(const std::vector<std::string>& argv,
                            const std::string& working_dir = {}) {
        return count(CallKind::StartProcess), do_start_process(argv, working_dir);
    }
    // Runs argv (no shell, no console window), capturing its output, and waits at most
    // `timeout_s` seconds of real time (then kills it: timed_out). Throws PlatformError when it
    // cannot be started.
    CommandResult run_command(const std::vector<std::string>& argv, double timeout_s) {
        return count(CallKind::RunCommand), do_run_command(argv, timeout_s);
    }
    // Forcefully ends every process of that image name (taskkill /F /IM). Returns whether any
    // process was ended.
    bool kill_image(const std::string& image_name) {
        return count(CallKind::KillImage), do_kill_image(image_name);
    }
    // SetThreadExecutionState; returns the previous state, 0 on failure. Per thread.
    std::uint32_t set_execution_state(std::uint32_t flags) {
        return count(CallKind::SetExecutionState), do_set_execution_state(flags);
    }
    // Master volume of the default output device, 0.0-1.0 (Core Audio endpoint volume);
    // nullopt when there is no device.
    std::optional<double> master_volume() {
        return count(CallKind::MasterVolume), do_master_volume();
    }
    // Unmutes the device when asked, then sets its master volume (0.0-1.0). Throws PlatformError
    // when there is no device.
    void set_master_volume(double scalar, bool unmute) {
        count(CallKind::SetMasterVolume), do_set_master_volume(scalar, unmute);
    }

protected:
    virtual std::vector<ProcessInfo> do_processes(const ProcessQuery& query) = 0;
    virtual std::vector<std::string> do_mapped_files(ProcessId pid) = 0;
    virtual bool do_pid_alive(ProcessId pid) = 0;
    virtual std::optional<std::string> do_registry_string(RegistryHive hive, const std::string& key,
                                                          const std::string& value) = 0;
    virtual std::optional<FileVersion> do_file_version(const std::string& path) = 0;
    virtual ProcessId do_start_process(const std::vector<std::string>& argv,
                                       const std::string& working_dir) = 0;
    virtual CommandResult do_run_command(const std::vector<std::string>& argv,
                                         double timeout_s) = 0;
    virtual bool do_kill_image(const std::string& image_name) = 0;
    virtual std::uint32_t do_set_execution_state(std::uint32_t flags) = 0;
    virtual std::optional<double> do_master_volume() = 0;
    virtual void do_set_master_volume(double scalar, bool unmute) = 0;
};

}  // namespace loomwright::platform
