#pragma once
// quaystone-server as a child process on loopback, and its administration commands.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct CommandOutput {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs one quaystone-server command to its end, `input` on its standard input.
CommandOutput run_server_command(const QStringList& args, const QByteArray& input = QByteArray());

class ServerProcess {
public:
    // Serves `db` on 127.0.0.1 at a free port; `extra` goes to the serve command.
    ServerProcess(const QString& db, const QStringList& extra = {}, const QString& scheme = QStringLiteral("http"));
    ~ServerProcess();  // closes the client's kept-alive connections, then stops the server

    const QString& base_url() const { return base_url_; }
    // Stops the server and returns its standard error (one line per request).
    QString stop();

private:
    QProcess process_;
    QString base_url_;
};
