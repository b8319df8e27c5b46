/*
 * Runs quaystone-server for the tests, either as one command that ends by itself or as a service
 * that lives as long as its object. The service is started on port 0, so its real address is known
 * only from the line it prints; the constructor waits for that line and takes base_url_ from it.
 */
#include "server_process.h"

#include "client_api/http_transport.h"

#include <stdexcept>

CommandOutput run_server_command(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral(QUAYSTONE_SERVER_PATH), args);
    // A server that cannot start gives the default result, whose exit code is -1.
    if (!p.waitForStarted(10000)) return {};
    p.write(input);
    // Signals the end of input, so a command that reads on does not wait forever.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

ServerProcess::ServerProcess(const QString& db, const QStringList& extra, const QString& scheme) {
    process_.start(QStringLiteral(QUAYSTONE_SERVER_PATH),
                   QStringList{QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1:0")} + extra);
    if (!process_.waitForStarted(10000)) throw std::runtime_error("quaystone-server did not start");
    QByteArray out;
    // The line may arrive in pieces, so output is collected up to a newline. The address is what
    // follows the last space.
    while (!out.contains('\n')) {
        if (!process_.waitForReadyRead(10000))
            throw std::runtime_error("quaystone-server did not listen: " + process_.readAllStandardError().toStdString());
        out += process_.readAllStandardOutput();
    }
    const QString line = QString::fromUtf8(out).trimmed();
    base_url_ = line.mid(line.lastIndexOf(QLatin1Char(' ')) + 1);
    if (!base_url_.startsWith(scheme + QStringLiteral("://")))
        throw std::runtime_error("unexpected listen line: " + line.toStdString());
}

ServerProcess::~ServerProcess() { stop(); }

QString ServerProcess::stop() {
    if (process_.state() != QProcess::NotRunning) {
        quaystone::clear_client_connections();
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    // After an earlier stop() this returns only what has not been read yet.
    return QString::fromUtf8(process_.readAllStandardError());
}
