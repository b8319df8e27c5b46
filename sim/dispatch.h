#pragma once
// Requests to the simulator (platform calls and control commands, sim_protocol.h) carried out on
// a SimDesktop. Both the `wechat-sim` server and the in-process backend of the tests go through
// here, so tests exercise the same wire format the product uses.
#include "desktop.h"

#include "loomwright/platform/sim/sim_client_platform.h"
#include "loomwright/platform/sim/sim_protocol.h"

#include <memory>

namespace wechat_sim {

using Json = loomwright::platform::sim::Json;

// Carries out one request and returns its reply (errors become error replies). Sets `*stop`
// when the request was the control command "ctl.stop".
Json handle_request(SimDesktop& desktop, const Json& request, bool* stop = nullptr);

// The `sim` backend on an in-process desktop. `key_dir` holds the data-protection key of the
// local backend (see SimClientPlatform).
std::unique_ptr<loomwright::platform::sim::SimClientPlatform> make_in_process_platform(
    SimDesktop& desktop, const std::string& key_dir);

}  // namespace wechat_sim
