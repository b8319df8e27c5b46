#pragma once
// The platform facets the service client uses: per-user data protection for the token at rest,
// and the system services (registry, external commands) for the device fingerprint. The client
// builds no backend of its own: the owner of the process's platform (the program entry, a test
// program's entry) hands these facets over at start-up. The client shares them, so a step it gave
// up on (a fingerprint past its time budget) can finish with them in the background.
#include <memory>

namespace loomwright::platform {
class Platform;
class DataProtection;
class SystemServices;
}  // namespace loomwright::platform

namespace quaystone {

struct ClientPlatform {
    // Null: tokens cannot be protected, so they are not written to the state file at all.
    std::shared_ptr<loomwright::platform::DataProtection> data_protection;
    // Null: no device fingerprint (the client keeps a random device id).
    std::shared_ptr<loomwright::platform::SystemServices> system;

    // The two facets of a backend, each keeping the whole backend alive.
    static ClientPlatform of(const std::shared_ptr<loomwright::platform::Platform>& platform);
};

// The facets handed over last; both null before the first hand-over.
ClientPlatform client_platform();

// Hands facets over to every client of this process; an empty ClientPlatform withdraws them.
void use_client_platform(ClientPlatform facets);

}  // namespace quaystone
