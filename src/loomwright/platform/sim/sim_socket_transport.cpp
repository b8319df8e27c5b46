// The socket transport of the simulator client: blocking QLocalSocket calls, one connection per
// calling thread (a QLocalSocket belongs to the thread that made it), no event loop needed.
#include "common/json_nesting.h"
#include "loomwright/platform/sim/sim_client_platform.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QAbstractSocket>
#include <QLocalSocket>
#include <QString>
#include <QSysInfo>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace loomwright::platform::sim {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;
// Limits each single wait, for writing as well as for reading, not the whole exchange: a reply
// that arrives in pieces starts the time again with each piece.
constexpr int REPLY_TIMEOUT_MS = 30000;

class SocketState;

// A thread's connections end with the thread, on the thread: a QLocalSocket must not be closed
// from another thread than the one it belongs to (its state changes would be queued to a
// thread that is gone).
struct ThreadConnections {
    std::vector<std::weak_ptr<SocketState>> states;
    ~ThreadConnections();
};

thread_local ThreadConnections this_thread_connections;

class SocketState : public std::enable_shared_from_this<SocketState> {
public:
    explicit SocketState(std::string path) : path_(std::move(path)) {}

    // Closes the calling thread's connection, if any.
    void drop_this_thread() {
        std::unique_ptr<QLocalSocket> gone;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = connections_.find(std::this_thread::get_id());
            if (it == connections_.end()) return;
            gone = std::move(it->second.socket);
            connections_.erase(it);
        }
    }

    // Sends one request line and blocks until its reply line is in. dump() without indentation
    // escapes line breaks inside strings, so the added '\n' is the only one and marks the end.
    nlohmann::ordered_json exchange(const nlohmann::ordered_json& request) {
        const QByteArray line = QByteArray::fromStdString(request.dump()) + '\n';
        Connection& c = connection();
        if (!send(c, line)) {
            // The simulator was restarted since the last call: it never saw this request, so
            // connecting once more and sending again cannot repeat it.
            c.socket.reset();
            // This is the same map entry as `c`, now with a new socket, which is why receive(c)
            // below is right in both cases.
            Connection& fresh = connection();
            if (!send(fresh, line))
                throw PlatformError("向微信模拟器发送请求失败: " + fresh.socket->errorString().toStdString());
        }
        return receive(c);
    }

private:
    struct Connection {
        std::unique_ptr<QLocalSocket> socket;
        QByteArray pending;
    };

    Connection& connection() {
        std::unique_lock<std::mutex> lock(mu_);
        const bool first = connections_.find(std::this_thread::get_id()) == connections_.end();
        Connection& c = connections_[std::this_thread::get_id()];
        if (first) this_thread_connections.states.push_back(weak_from_this());
        if (!c.socket || c.socket->state() != QLocalSocket::ConnectedState) {
            // A thread's socket is closed as the thread ends, when Qt no longer counts that
            // thread as the socket's own: it then queues the socket's state change, which needs
            // the type known (else "Cannot queue arguments of type 'QAbstractSocket::SocketState'").
            static const int state_type = qRegisterMetaType<QAbstractSocket::SocketState>();
            (void)state_type;
            c.socket = std::make_unique<QLocalSocket>();
            c.pending.clear();
            c.socket->connectToServer(QString::fromStdString(local_server_name(path_)));
            if (!c.socket->waitForConnected(CONNECT_TIMEOUT_MS)) {
                const std::string why = c.socket->errorString().toStdString();
                c.socket.reset();
                throw PlatformError("无法连接微信模拟器 " + path_ + ": " + why);
            }
        }
        return c;
    }

    static bool send(Connection& c, const QByteArray& line) {
        return c.socket->write(line) == line.size() && c.socket->waitForBytesWritten(REPLY_TIMEOUT_MS);
    }

    nlohmann::ordered_json receive(Connection& c) {
        int newline;
        // The reply may already be buffered (Windows' pipes read ahead while a write is waited for).
        c.pending += c.socket->readAll();
        while ((newline = c.pending.indexOf('\n')) < 0) {
            if (!c.socket->waitForReadyRead(REPLY_TIMEOUT_MS))
                throw PlatformError("微信模拟器无响应: " + c.socket->errorString().toStdString());
            c.pending += c.socket->readAll();
        }
        const QByteArray reply = c.pending.left(newline);
        c.pending.remove(0, newline + 1);
        if (!tallowmere::json_nesting_within(reply))
            throw PlatformError("微信模拟器的回复无法解析: JSON 嵌套层级过深");
        try {
            return nlohmann::ordered_json::parse(reply.constData(), reply.constData() + reply.size());
        } catch (const nlohmann::json::exception& e) {
            throw PlatformError(std::string("微信模拟器的回复无法解析: ") + e.what());
        }
    }

    std::string path_;
    std::mutex mu_;
    std::map<std::thread::id, Connection> connections_;
};

ThreadConnections::~ThreadConnections() {
    for (const std::weak_ptr<SocketState>& weak : states)
        if (std::shared_ptr<SocketState> state = weak.lock()) state->drop_this_thread();
}

const QLatin1String PIPE_PREFIX("\\\\.\\pipe\\");

}  // namespace

// Normalises the path before hashing it, so C:\Run\..\Sim.sock and c:/sim.sock both hash
// "c:/sim.sock". The first 32 hex digits of the digest go into the name. Server and client must
// derive it alike to meet.
std::string pipe_name_for_path(const std::string& absolute_path) {
    const QString path = QDir::cleanPath(QString::fromStdString(absolute_path).replace('\\', '/')).toLower();
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return (QString(PIPE_PREFIX) + QLatin1String("wechat-sim-") + QString::fromLatin1(digest)).toStdString();
}

std::string local_server_name(const std::string& socket_path) {
    const QString path = QString::fromStdString(socket_path);
    if (QSysInfo::productType() != QLatin1String("windows") || path.startsWith(PIPE_PREFIX)) return socket_path;
    // A relative path is resolved against the working directory, so two processes given the same
    // one need the same directory to reach the same pipe.
    return pipe_name_for_path(QFileInfo(path).absoluteFilePath().toStdString());
}

// Copies of the returned function share one SocketState through the shared_ptr. Nothing connects
// here; an unreachable simulator shows only at the first request.
Transport socket_transport(const std::string& socket_path) {
    auto state = std::make_shared<SocketState>(socket_path);
    return [state](const nlohmann::ordered_json& request) { return state->exchange(request); };
}

}  // namespace loomwright::platform::sim
