/*
 * Forwards three desktop questions to the platform layer; the reachability check only asks which
 * backend is selected, without calling desktop_platform().
 */
#include "loomwright/desktop.h"

#include "loomwright/desktop_platform.h"
#include "loomwright/platform/backend_kind.h"

namespace loomwright {

std::string operating_system_description() { return platform::operating_system_description(); }

bool wechat_desktop_reachable() { return platform::desktop_backend_kind() != platform::BackendKind::None; }

bool process_running(std::uint32_t pid) { return desktop_platform().system().pid_alive(pid); }

}  // namespace loomwright
