#include "server.h"

#include "dispatch.h"

#include <QLocalSocket>

namespace wechat_sim {

SimServer::SimServer(SimDesktop& desktop, QObject* parent) : QObject(parent), desktop_(desktop) {
    connect(&server_, &QLocalServer::newConnection, this, &SimServer::on_connection);
}

bool SimServer::listen(const QString& path, QString* error) {
    // Only the user who started the simulator may drive it.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (server_.listen(path)) return true;
    if (error) *error = server_.errorString();
    return false;
}

void SimServer::on_connection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                Json reply;
                bool stop = false;
                try {
                    reply = handle_request(desktop_, Json::parse(line.constData(), line.constData() + line.size()), &stop);
                } catch (const nlohmann::json::exception& e) {
                    reply = loomwright::platform::sim::error_reply("platform", std::string("请求不是有效的 JSON: ") + e.what());
                }
                socket->write(QByteArray::fromStdString(reply.dump()) + '\n');
                socket->flush();
                if (stop) {
                    socket->waitForBytesWritten(1000);
                    emit stop_requested();
                    return;
                }
            }
        });
    }
}

}  // namespace wechat_sim
