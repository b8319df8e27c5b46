#include "server.h"

#include "common/json_nesting.h"
#include "dispatch.h"

#include "loomwright/platform/sim/sim_client_platform.h"

#include <QLocalSocket>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace wechat_sim {

SimServer::SimServer(SimDesktop& desktop, QObject* parent) : QObject(parent), desktop_(desktop) {
    connect(&server_, &QLocalServer::newConnection, this, &SimServer::on_connection);
}

namespace {

// Longest request line read; a client that sends more without a line break is cut off.
constexpr qint64 MAX_REQUEST_LINE = 16 * 1024 * 1024;

QByteArray reply_line(const Json& reply) {
    return QByteArray::fromStdString(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

}  // namespace

bool SimServer::listen(const QString& path, QString* error) {
    // Only the user who started the simulator may drive it.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(loomwright::platform::sim::local_server_name(path.toStdString()));
    // A socket file left by an earlier run is replaced; anything else at the path is kept, also
    // where the socket is a named pipe and no file of its own.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(std::filesystem::u8path(path.toStdString()), ec);
    const bool file_there = !ec && std::filesystem::exists(status);
    if (file_there && (name != path || status.type() != std::filesystem::file_type::socket)) {
        if (error) *error = QStringLiteral("路径已存在且不是套接字，拒绝覆盖");
        return false;
    }
    // A named pipe may have several servers, so the check for a running simulator is made on every
    // system, not only where a file is there.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) {
        if (error) *error = QStringLiteral("已有模拟器在此套接字上运行");
        return false;
    }
    if (file_there) QLocalServer::removeServer(name);
    if (server_.listen(name)) return true;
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
                    if (!tallowmere::json_nesting_within(line))
                        throw std::invalid_argument("JSON 嵌套层级过深");
                    reply = handle_request(desktop_, Json::parse(line.constData(), line.constData() + line.size()), &stop);
                } catch (const nlohmann::json::exception& e) {
                    reply = loomwright::platform::sim::error_reply("platform", std::string("请求不是有效的 JSON: ") + e.what());
                } catch (const std::exception& e) {
                    reply = loomwright::platform::sim::error_reply("platform", std::string("请求无法处理: ") + e.what());
                }
                socket->write(reply_line(reply));
                socket->flush();
                if (stop) {
                    socket->waitForBytesWritten(1000);
                    emit stop_requested();
                    return;
                }
            }
            if (socket->bytesAvailable() > MAX_REQUEST_LINE) {
                socket->write(reply_line(loomwright::platform::sim::error_reply(
                    "platform", "请求过长（超过 16 MiB 仍无换行），连接已关闭")));
                socket->flush();
                socket->disconnectFromServer();
                socket->readAll();
            }
        });
    }
}

}  // namespace wechat_sim
