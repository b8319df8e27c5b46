#include "loomwright/platform/backend_kind.h"

#include <cstdlib>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace loomwright::platform {

BackendKind desktop_backend_kind(std::string* sim_socket) {
    const char* desktop = std::getenv("TALLOWMERE_DESKTOP");
    if (desktop && std::string(desktop).rfind("sim:", 0) == 0 && std::string(desktop).size() > 4) {
        if (sim_socket) *sim_socket = std::string(desktop).substr(4);
        return BackendKind::Sim;
    }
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

}  // namespace loomwright::platform
