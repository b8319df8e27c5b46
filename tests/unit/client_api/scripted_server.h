#pragma once
// A loopback HTTP server for client tests that answers each (method, path) with a scripted
// status and body, and records what it received.
#include <httplib.h>

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
};

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();  // closes the client's kept-alive connections first

    void answer(const std::string& method, const std::string& path, ScriptedAnswer answer);
    std::vector<SeenRequest> requests();
    QString base_url() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, ScriptedAnswer> answers_;
    std::vector<SeenRequest> seen_;
};
