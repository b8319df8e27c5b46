#pragma once
// Shared pieces of the console tests: a private app-data root and settings store per test, the
// service on loopback with two staff accounts, a WeChat account lookup the test controls, and
// helpers that answer the modal dialogs as a user would.
#include "client_test_support.h"
#include "server_process.h"
#include "ui/console_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace tallowmere::ui {
class LoginWindow;
}

extern const QString PHONE_A;
extern const QString PHONE_B;
extern const QString PASSWORD;

// What the WeChat account lookup answers: an id, or a failure.
struct FakeAccount {
    std::mutex mu;
    QString wxid;
    bool fail = false;
    int calls = 0;
    void set(const QString& id, bool failing = false) {
        std::lock_guard<std::mutex> lock(mu);
        wxid = id;
        fail = failing;
    }
};

class ConsoleTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    tallowmere::ui::ConsoleServices services;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BaseUrlOverride> url;

    void SetUp() override;
    void TearDown() override;

    QString db() const;
    void start_server(const QStringList& extra = {});
    // The console's settings store (a fresh object over the test's store).
    std::unique_ptr<QSettings> settings() const;
    QString app_root() const;
};

// Runs `action` once on the first visible top-level widget of type T (within `timeout_ms`).
void when_shown(const QMetaObject& type, std::function<void(QWidget*)> action, int timeout_ms = 15000);
template <class T>
void when_shown(std::function<void(T*)> action, int timeout_ms = 15000) {
    when_shown(T::staticMetaObject, [action](QWidget* w) { action(static_cast<T*>(w)); }, timeout_ms);
}

// Records and closes every message box that appears while it lives ("title|text" each).
class MessageBoxes {
public:
    MessageBoxes();
    QStringList seen;
    bool saw(const QString& title, const QString& text) const {
        return seen.contains(title + QLatin1Char('|') + text);
    }
    bool saw_title(const QString& title) const;

private:
    QTimer timer_;
};

// A TCP listener on loopback that takes connections and never answers.
class SilentServer {
public:
    SilentServer();
    QString base_url() const;

private:
    QTcpServer server_;
    QList<QTcpSocket*> held_;
};

// Types into the dialog's fields and presses "登录".
void fill_and_login(tallowmere::ui::LoginWindow* login, const QString& phone, const QString& password,
                    bool remember);

bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 15000);

// Lines of a log file, without their line ends.
QStringList file_lines(const QString& path);
