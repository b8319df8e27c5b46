#pragma once
// The platform services the client uses: per-user data protection for the token at rest, the
// registry and external commands for the device fingerprint.
#include <memory>

namespace loomwright::platform {
class Platform;
}

namespace quaystone {

// The process's platform for the client, built on first use for this system (its key folder is
// the app-data root's config folder); null when no backend can be built here.
std::shared_ptr<loomwright::platform::Platform> client_platform();

// Replaces it (the application shares its own instance; tests pass a fake). Null resets it to
// the default on next use.
void set_client_platform(std::shared_ptr<loomwright::platform::Platform> platform);

}  // namespace quaystone
