/*
 * Runs a local HTTP server that gives scripted answers and records what it was asked. The server
 * thread and the test thread share the answers and the request list, so access to both goes
 * through one mutex.
 */
#include "scripted_server.h"

#include "client_api/http_transport.h"

#include <chrono>

// A missing header gives a marker text, which keeps it distinct from a header sent empty.
std::string SeenRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
}

ScriptedServer::ScriptedServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the lookup, so requests without a scripted answer are seen too; they get
        // status 599.
        seen_.push_back({req.method, req.path, req.body, req.headers});
        auto it = answers_.find({req.method, req.path});
        if (it == answers_.end()) {
            res.status = 599;
            res.set_content("no scripted answer", "text/plain");
            return;
        }
        res.status = it->second.status;
        res.set_content(it->second.body, it->second.content_type.c_str());
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.set_tcp_nodelay(true);
    // Binding comes before the thread starts, so the port is known for base_url.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ScriptedServer::~ScriptedServer() {
    // The client's open connections are dropped before the server stops and its thread is joined.
    quaystone::clear_client_connections();
    server_.stop();
    thread_.join();
}

void ScriptedServer::answer(const std::string& method, const std::string& path, ScriptedAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second answer for the same method and path replaces the first.
    answers_[{method, path}] = std::move(answer);
}

std::vector<SeenRequest> ScriptedServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while requests still arrive.
    return seen_;
}

QString ScriptedServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
