#pragma once
// `wechat-sim serve` on a private socket for the console tests, with `ctl` and the process-wide
// selection of the simulator (TALLOWMERE_DESKTOP, inherited by the robots the console starts).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <memory>

namespace loomwright::platform {
class Platform;
}

class SimServer {
public:
    // Starts the server with the scenario (JSON text) and waits until it answers.
    explicit SimServer(const QString& scenario_json);
    ~SimServer();

    const QString& socket() const { return socket_; }
    bool ok() const { return ok_; }
    // `ctl <args>`; exit code 0 expected. The JSON it printed.
    nlohmann::ordered_json ctl(const QStringList& args);
    nlohmann::ordered_json state() { return ctl({QStringLiteral("state")}); }
    // The window WeChat shows now (first of `windows`).
    nlohmann::ordered_json window();

    // TALLOWMERE_DESKTOP=sim:<socket> for this process and its children, and the process's
    // platform a client of this server; both undone by the destructor.
    std::shared_ptr<loomwright::platform::Platform> select_for_process(const QString& key_dir);

private:
    QTemporaryDir dir_;
    QString socket_;
    QProcess server_;
    bool ok_ = false;
    QByteArray previous_desktop_;
    bool had_desktop_ = false;
    bool selected_ = false;
};
