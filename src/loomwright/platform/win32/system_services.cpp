/*
 * Reads registry strings and file version numbers, sets the thread's execution state, and reads or
 * sets the master volume of the default playback device. The free functions make the Windows calls
 * and throw Failure when one goes wrong, while a value or version resource that does not exist
 * comes back as nullopt. The facet class sits on top of them and of the process functions,
 * converting argument vectors, seconds and hive names into what they take. Where a caller can live
 * without an answer the facet turns Failure into an empty result; other calls run inside
 * translate. Volume work is handed to the shared MtaThread.
 */
#include "loomwright/platform/win32/system_services.h"

#include "loomwright/platform/win32/facets.h"
#include "loomwright/platform/win32/processes.h"

#include <winver.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>

#include "loomwright/platform/win32/com_apartment.h"
#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

// Asks for the size first, then reads into a buffer of that size. A missing key or value gives
// nullopt, while a value of another type, such as a DWORD, fails the type filter and throws.
std::optional<std::string> registry_string(HKEY root, const std::string& subkey, const std::string& value) {
    const std::wstring key = widen(subkey);
    const std::wstring name = widen(value);
    // RRF_RT_REG_EXPAND_SZ is only valid together with RRF_NOEXPAND: values come back as stored.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between the two calls
        DWORD size = 0;
        LSTATUS rc = RegGetValueW(root, key.c_str(), name.c_str(), flags, nullptr, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) throw Failure(win32_error_message("RegGetValueW " + subkey + "\\" + value, rc), rc);
        // Sizes are in bytes and the buffer is in wchar_t, with one unit to spare: a reported size
        // of 8 gives 5 units, so 10 bytes are offered to the second call.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        rc = RegGetValueW(root, key.c_str(), name.c_str(), flags, nullptr, buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) throw Failure(win32_error_message("RegGetValueW " + subkey + "\\" + value, rc), rc);
        // The returned size counts the terminator, so the string is cut at its first null: "abc"
        // comes back as 8 bytes and is trimmed from 4 units to 3.
        buffer.resize(wcsnlen(buffer.c_str(), size / sizeof(wchar_t)));
        return narrow(buffer);
    }
    // Reached only when the value outgrew the buffer on all three attempts.
    throw Failure(win32_error_message("RegGetValueW " + subkey + "\\" + value, ERROR_MORE_DATA), ERROR_MORE_DATA);
}

// Returns the four parts from most to least significant. Nullopt means the file carries no usable
// version resource; a file that cannot be read throws.
std::optional<std::array<std::uint16_t, 4>> file_version(const std::string& path) {
    const std::wstring wide = widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    // Zero covers both a file without version information and a real failure, so the last error
    // decides between them.
    if (size == 0) {
        const DWORD code = GetLastError();
        if (code == ERROR_RESOURCE_DATA_NOT_FOUND || code == ERROR_RESOURCE_TYPE_NOT_FOUND ||
            code == ERROR_RESOURCE_NAME_NOT_FOUND)
            return std::nullopt;
        throw Failure(win32_error_message("GetFileVersionInfoSizeW " + path, code), static_cast<long>(code));
    }
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) throw_last_error("GetFileVersionInfoW " + path);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info points into data rather than to a copy, so data must outlive its use. The length is
    // checked before the signature is read.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    // Each DWORD packs two parts: a dwFileVersionMS of 0x00040001 yields 4 and 1.
    return std::array<std::uint16_t, 4>{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                                        HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
}

// The state belongs to the calling thread, so a continuous request has to be cleared from the
// thread that made it. The previous flags are returned; zero is the API's failure value.
std::uint32_t set_execution_state(std::uint32_t flags) {
    const EXECUTION_STATE previous = SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
    if (previous == 0) throw_last_error("SetThreadExecutionState");
    return previous;
}

namespace {

// COM must already be initialised on the calling thread, which is why both callers open a ComScope
// first. The device is looked up anew on each call, so a changed default output is picked up.
ComPtr<IAudioEndpointVolume> default_endpoint_volume() {
    ComPtr<IMMDeviceEnumerator> devices;
    check_hr(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(devices.put())),
             "CoCreateInstance(MMDeviceEnumerator)");
    ComPtr<IMMDevice> device;
    check_hr(devices->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), "GetDefaultAudioEndpoint");
    ComPtr<IAudioEndpointVolume> volume;
    check_hr(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(volume.put())),
             "IMMDevice::Activate(IAudioEndpointVolume)");
    return volume;
}

}  // namespace

float master_volume() {
    ComScope com;
    float level = 0;
    check_hr(default_endpoint_volume()->GetMasterVolumeLevelScalar(&level), "GetMasterVolumeLevelScalar");
    return level;
}

void set_master_volume(float level, bool unmute) {
    // Declared before the endpoint pointer so that it is destroyed after it; the interface must be
    // released while COM is still up.
    ComScope com;
    ComPtr<IAudioEndpointVolume> volume = default_endpoint_volume();
    // With unmute false a muted device stays muted and only its level changes.
    if (unmute) {
        BOOL muted = FALSE;
        check_hr(volume->GetMute(&muted), "IAudioEndpointVolume::GetMute");
        if (muted) check_hr(volume->SetMute(FALSE, nullptr), "IAudioEndpointVolume::SetMute");
    }
    check_hr(volume->SetMasterVolumeLevelScalar(level, nullptr), "SetMasterVolumeLevelScalar");
}

// ---- the facet ----------------------------------------------------------------------

namespace {

class Win32SystemServices : public SystemServices {
public:
    Win32SystemServices(CallCounters& counters, std::shared_ptr<MtaThread> mta)
        : SystemServices(counters), mta_(std::move(mta)) {}

protected:
    std::vector<ProcessInfo> do_processes(const ProcessQuery& query) override {
        return translate([&] {
            std::vector<ProcessInfo> out;
            // One flag makes list_processes read both details, so asking for either costs both;
            // the checks below pass on only what was requested.
            for (auto& p : win32::list_processes(query.executable_paths || query.command_lines)) {
                ProcessInfo info;
                info.pid = p.pid;
                info.name = std::move(p.name);
                if (query.executable_paths) info.executable_path = std::move(p.executable_path);
                // An unreadable command line leaves the field at its default instead of being
                // split as if it were empty.
                if (query.command_lines && p.command_line_known) info.command_line = win32::split_command_line(p.command_line);
                out.push_back(std::move(info));
            }
            return out;
        });
    }

    std::vector<std::string> do_mapped_files(ProcessId pid) override {
        try {
            return win32::mapped_files(pid);
        } catch (const Failure&) {
            return {};  // gone, or not ours to read
        }
    }

    bool do_pid_alive(ProcessId pid) override { return win32::process_alive(pid); }

    std::optional<std::string> do_registry_string(RegistryHive hive, const std::string& key,
                                                  const std::string& value) override {
        return translate([&] {
            return win32::registry_string(hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key, value);
        });
    }

    // Callers cannot tell an unreadable file from one without a version: both give nullopt.
    std::optional<FileVersion> do_file_version(const std::string& path) override {
        try {
            return win32::file_version(path);
        } catch (const Failure&) {
            return std::nullopt;
        }
    }

    ProcessId do_start_process(const std::vector<std::string>& argv, const std::string& working_dir) override {
        // The program is argv's first element and the rest are its arguments, so an empty vector
        // must be refused before front() and begin() + 1 are used.
        if (argv.empty()) throw PlatformError("启动进程: 没有程序");
        return translate([&] {
            return win32::start_process(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), working_dir, false);
        });
    }

    platform::CommandResult do_run_command(const std::vector<std::string>& argv, double timeout_s) override {
        if (argv.empty()) throw PlatformError("运行命令: 没有程序");
        return translate([&] {
            // Seconds become milliseconds, capped at one day so the product fits in unsigned: 1.5
            // gives 1500, 200000 gives 86400000. Zero and negative values become 0.
            const unsigned ms = timeout_s <= 0 ? 0u : static_cast<unsigned>(std::min(timeout_s, 86400.0) * 1000.0);
            win32::CommandResult r =
                win32::run_command(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), ms);
            return platform::CommandResult{r.exit_code, r.timed_out, std::move(r.output), std::move(r.error_output)};
        });
    }

    bool do_kill_image(const std::string& image_name) override {
        return translate([&] { return win32::kill_image(image_name, 30000); });
    }

    // Zero tells the caller that the request failed, matching the API's own convention.
    std::uint32_t do_set_execution_state(std::uint32_t flags) override {
        try {
            return win32::set_execution_state(flags);
        } catch (const Failure&) {
            return 0;
        }
    }

    std::optional<double> do_master_volume() override {
        try {
            return mta_->run([] { return static_cast<double>(win32::master_volume()); });
        } catch (const Failure&) {
            return std::nullopt;  // no output device
        }
    }

    void do_set_master_volume(double scalar, bool unmute) override {
        // Written as a negated range test so that NaN, which fails every comparison, is rejected
        // too.
        if (!(scalar >= 0.0 && scalar <= 1.0)) throw PlatformError("音量必须在 0.0 到 1.0 之间");
        translate([&] { mta_->run([&] { win32::set_master_volume(static_cast<float>(scalar), unmute); }); });
    }

private:
    // Shared ownership keeps the thread object alive for as long as this facet may hand it volume
    // work.
    std::shared_ptr<MtaThread> mta_;
};

}  // namespace

std::unique_ptr<SystemServices> make_system_services(CallCounters& counters, std::shared_ptr<MtaThread> mta) {
    return std::make_unique<Win32SystemServices>(counters, std::move(mta));
}

}  // namespace loomwright::platform::win32
