/*
 * Runs the simulator as a child process and talks to it by starting the same executable again with
 * "ctl" and the socket path. The constructor writes the scenario, starts the server and probes it
 * until it answers. select_for_process then points both this process and children started later at
 * that socket, and the destructor undoes this before stopping the server.
 */
#include "sim_server.h"

#include "loomwright/desktop_platform.h"
#include "loomwright/platform/sim/sim_client_platform.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

SimServer::SimServer(const QString& scenario_json) {
    if (!dir_.isValid()) return;
    socket_ = dir_.filePath(QStringLiteral("wechat-sim.sock"));
    const QString scenario = dir_.filePath(QStringLiteral("scenario.json"));
    QFile f(scenario);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(scenario_json.toUtf8());
    // Closing flushes the scenario to disk before the simulator is started with its path.
    f.close();
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start(QStringLiteral(WECHAT_SIM_EXE), {"serve", "--socket", socket_, "--scenario", scenario});
    if (!server_.waitForStarted(5000)) return;
    // A started process may not be listening yet, so "state" is asked until it exits with 0. There
    // are at most 200 tries with 25 ms after each failure, about 5 s plus the probes' own time.
    for (int i = 0; i < 200 && !ok_; ++i) {
        QProcess p;
        p.start(QStringLiteral(WECHAT_SIM_EXE), {"ctl", "--socket", socket_, "state"});
        ok_ = p.waitForFinished(5000) && p.exitCode() == 0;
        if (!ok_) QThread::msleep(25);
    }
}

SimServer::~SimServer() {
    if (selected_) {
        loomwright::install_desktop_platform(nullptr);
        // An unset variable and an empty one read the same through qgetenv, so the flag decides
        // between restoring and unsetting.
        if (had_desktop_)
            qputenv("TALLOWMERE_DESKTOP", previous_desktop_);
        else
            qunsetenv("TALLOWMERE_DESKTOP");
    }
    if (server_.state() != QProcess::NotRunning) {
        QProcess p;
        p.start(QStringLiteral(WECHAT_SIM_EXE), {"ctl", "--socket", socket_, "stop"});
        p.waitForFinished(5000);
        // Killed only if the polite stop hasn't ended it within 5 s.
        if (!server_.waitForFinished(5000)) server_.kill();
    }
}

nlohmann::ordered_json SimServer::ctl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(WECHAT_SIM_EXE), QStringList{"ctl", "--socket", socket_} + args);
    if (!p.waitForFinished(10000)) {
        ADD_FAILURE() << "ctl did not answer: " << args.join(' ').toStdString();
        return nullptr;
    }
    const QByteArray out = p.readAllStandardOutput();
    // A nonzero exit marks the test as failed, but the output is still parsed and returned.
    // Unparsable output gives JSON null.
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    try {
        return nlohmann::ordered_json::parse(out.toStdString());
    } catch (const std::exception&) {
        return nullptr;
    }
}

nlohmann::ordered_json SimServer::window() {
    const nlohmann::ordered_json list = ctl({QStringLiteral("windows")});
    // Also covers the null that ctl returns on failure.
    if (!list.is_array() || list.empty()) return nullptr;
    return list[0];
}

std::shared_ptr<loomwright::platform::Platform> SimServer::select_for_process(const QString& key_dir) {
    // Saved before the overwrite below. Call this once per object, or the second call would save
    // the simulator's own value as the previous one.
    had_desktop_ = qEnvironmentVariableIsSet("TALLOWMERE_DESKTOP");
    previous_desktop_ = qgetenv("TALLOWMERE_DESKTOP");
    qputenv("TALLOWMERE_DESKTOP", ("sim:" + socket_).toUtf8());
    loomwright::platform::sim::register_sim_client();
    loomwright::install_desktop_platform(std::make_unique<loomwright::platform::sim::SimClientPlatform>(
        loomwright::platform::sim::socket_transport(socket_.toStdString()), key_dir.toStdString()));
    selected_ = true;
    return loomwright::shared_desktop_platform();
}
