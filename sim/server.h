#pragma once
// The `wechat-sim serve` side: a QLocalServer (a Unix socket, a named pipe on Windows) that reads
// one JSON request per line from each connection and answers each with one line
// (dispatch.h). "ctl.stop" answers and then ends the event loop.
#include "desktop.h"

#include <QLocalServer>
#include <QObject>

namespace wechat_sim {

class SimServer : public QObject {
    Q_OBJECT
public:
    explicit SimServer(SimDesktop& desktop, QObject* parent = nullptr);
    // Listens on `path`, replacing a stale socket left by an earlier run. False on failure, with
    // the reason in `error`.
    bool listen(const QString& path, QString* error);

signals:
    void stop_requested();

private:
    void on_connection();

    SimDesktop& desktop_;
    QLocalServer server_;
};

}  // namespace wechat_sim
