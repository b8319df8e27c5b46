#pragma once
// The `sim` backend: the platform facets answered by the WeChat simulator. Each call is one
// request to the simulator (sim_protocol.h, rows of sim_calls.h) through a transport: the local
// socket of a `wechat-sim serve` process (TALLOWMERE_DESKTOP=sim:<socket>), or a direct call into
// an in-process simulator in tests. What stays on the user's machine under a simulated desktop is
// answered locally: data protection of secrets, and the liveness of processes the simulator does
// not own (the product's own robots).
#include "loomwright/platform/platform.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace loomwright::platform::sim {

// Sends one request and returns the reply; throws PlatformError when the simulator cannot be
// reached.
using Transport = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request)>;

// A transport over QLocalSocket (a Unix socket, or a named pipe on Windows). Each thread that
// calls gets its own connection, made at its first call; a lost connection is made again once.
Transport socket_transport(const std::string& socket_path);

// The name a QLocalServer listens on and a QLocalSocket connects to for the simulator socket
// `socket_path`. Where local sockets are files (Unix) that is the path itself. On Windows they are
// named pipes, which take no file path: the path (made absolute) names a pipe
// `\\.\pipe\wechat-sim-<digest>`, and a name that is already a pipe name stays as it is.
std::string local_server_name(const std::string& socket_path);

// The pipe name for an absolute path: separators, `.` and `..` and letter case do not matter (Windows
// paths ignore case), any other difference gives another pipe.
std::string pipe_name_for_path(const std::string& absolute_path);

class SimClientPlatform : public Platform {
public:
    // `key_dir` holds the data-protection key of the local backend (create_local_platform).
    SimClientPlatform(Transport transport, const std::string& key_dir);
    ~SimClientPlatform() override;
    std::string backend_name() const override { return "sim"; }

    // One request outside the platform calls (the control interface: "ctl.state", ...).
    nlohmann::ordered_json request(const std::string& op,
                                   nlohmann::ordered_json args = nlohmann::ordered_json::object());

private:
    std::shared_ptr<const Transport> transport_;
};

// Registers the `sim` backend with the backend selection (register_sim_backend): a
// SimClientPlatform over socket_transport. The product's entry calls it once at start-up.
void register_sim_client();

}  // namespace loomwright::platform::sim
