#pragma once
// The owner of the process's one platform backend, built on first use by the backend selection
// (platform/backend_kind.h) with the app-data root's config folder as the home of the `none`
// backend's key file. The program entry lends its facets to those that need them (the element
// layer, the service client); nothing else builds or keeps a backend.
#include "loomwright/platform/platform.h"

#include <memory>

namespace loomwright {

platform::Platform& desktop_platform();
// The same, shared with those who must keep it alive while they use it (the service client).
std::shared_ptr<platform::Platform> shared_desktop_platform();

// Replaces the process's backend (the simulator in scenario tests, a fake in unit tests).
// Elements made from the old one must not be used afterwards.
void install_desktop_platform(std::unique_ptr<platform::Platform> platform);

}  // namespace loomwright
