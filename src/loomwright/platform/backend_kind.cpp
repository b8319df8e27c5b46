#include "loomwright/platform/backend_kind.h"

#include "loomwright/platform/platform.h"

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
// The Windows backend lives in platform/win32.
#include "loomwright/platform/win32/process_console.h"
#include "loomwright/platform/win32/win32_util.h"

#include <cwchar>
#else
#include "loomwright/platform/none/none_platform.h"

#include <sys/utsname.h>
#endif

namespace loomwright::platform {

namespace {

std::mutex& factory_mutex() {
    static std::mutex mu;
    return mu;
}

SimBackendFactory& sim_factory() {
    static SimBackendFactory factory;
    return factory;
}

// TALLOWMERE_DESKTOP in UTF-8; empty when it is not set.
std::string desktop_setting() {
#ifdef _WIN32
    // Read as UTF-16: getenv converts to the ANSI code page, which turns a simulator path with
    // Chinese characters into question marks.
    const wchar_t* value = _wgetenv(L"TALLOWMERE_DESKTOP");
    return value ? win32::narrow(value) : std::string();
#else
    const char* value = std::getenv("TALLOWMERE_DESKTOP");
    return value ? std::string(value) : std::string();
#endif
}

}  // namespace

BackendKind desktop_backend_kind(std::string* sim_socket) {
    const std::string desktop = desktop_setting();
    if (desktop.rfind("sim:", 0) == 0 && desktop.size() > 4) {
        if (sim_socket) *sim_socket = desktop.substr(4);
        return BackendKind::Sim;
    }
    // Any other value is a setting gone wrong, not a request for this machine's own desktop
    // ("sim:" without a path stays what it was: no simulator selected).
    if (!desktop.empty() && desktop != "sim:")
        throw PlatformError("TALLOWMERE_DESKTOP 的值无效: " + desktop + "（应为 sim:<模拟器套接字路径>，或不设置）");
#ifdef _WIN32
    return BackendKind::Win32;
#else
    return BackendKind::None;
#endif
}

std::string operating_system_description() {
#ifdef _WIN32
    // The Windows backend reports the precise build; this is the fallback before it is chosen.
    return "Windows";
#else
    struct utsname u {};
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + "-" + u.release + "-" + u.machine;
#endif
}

void register_sim_backend(SimBackendFactory factory) {
    std::lock_guard<std::mutex> lock(factory_mutex());
    sim_factory() = std::move(factory);
}

std::unique_ptr<Platform> create_platform(const std::string& key_dir) {
    std::string socket;
    if (desktop_backend_kind(&socket) == BackendKind::Sim) {
        SimBackendFactory factory;
        {
            std::lock_guard<std::mutex> lock(factory_mutex());
            factory = sim_factory();
        }
        if (!factory)
            throw PlatformError("TALLOWMERE_DESKTOP 选择了微信模拟器，但本程序未包含模拟器客户端");
        return factory(socket, key_dir);
    }
    return create_local_platform(key_dir);
}

std::unique_ptr<Platform> create_local_platform(const std::string& key_dir) {
#ifdef _WIN32
    (void)key_dir;  // DPAPI needs no key file
    return make_win32_platform();
#else
    return std::make_unique<NonePlatform>(key_dir);
#endif
}

void attach_robot_streams_to_parent_console() {
#ifdef _WIN32
    win32::attach_parent_console();
#endif
}

int end_robot_process(int code) {
#ifdef _WIN32
    win32::end_process_now(code);
#else
    return code;
#endif
}

void install_session_end_handlers(void (*request_stop)()) {
#ifdef _WIN32
    win32::install_session_end_handlers(request_stop);
#else
    (void)request_stop;
#endif
}

}  // namespace loomwright::platform
