/*
 * Builds the process-wide surroundings a console test runs in, and gives tests ways to act on a
 * GUI whose modal dialogs block the caller. SetUp redirects the app-data variables and settings
 * path, installs a platform and registers two staff accounts in a database. No service runs until
 * the test calls start_server, which uses that database. The dialog helpers poll top-level widgets
 * from timers, so they work only while an event loop runs, including a modal dialog's own loop.
 */
#include "console_fixture.h"

#include "client_api/client_platform.h"
#include "common/app_paths.h"
#include "loomwright/desktop_platform.h"
#include "loomwright/platform/backend_kind.h"
#include "ui/login_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

const QString PHONE_A = QStringLiteral("13800000000");
const QString PHONE_B = QStringLiteral("13900000000");
const QString PASSWORD = QStringLiteral("门店-pass-2026");

void ConsoleTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    // Set before get_app_subdir is called below, so the path it returns can fall inside the
    // temporary directory.
    qputenv("LOCALAPPDATA", dir.path().toUtf8());
    qputenv("APPDATA", dir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QDir(dir.path()).filePath("settings"));
    // The process's platform as the program entry sets it up: this machine's backend, its key file
    // in the test's app-data root, its facets lent to the service client.
    loomwright::install_desktop_platform(loomwright::platform::create_local_platform(
        tallowmere::get_app_subdir(QStringLiteral("config")).toStdString()));
    const std::shared_ptr<loomwright::platform::Platform> platform = loomwright::shared_desktop_platform();
    quaystone::use_client_platform(quaystone::ClientPlatform::of(platform));
    services = tallowmere::ui::console_services_of(platform);
    // The lambda holds its own reference to the account, so the lookup stays valid even if a copy
    // of it outlives the fixture. The call is counted before the failure check, so failed lookups
    // count too.
    std::shared_ptr<FakeAccount> acc = account;
    services.lookup_account = [acc]() {
        std::lock_guard<std::mutex> lock(acc->mu);
        ++acc->calls;
        if (acc->fail) throw std::runtime_error("process query failed");
        return acc->wxid;
    };
    // A fatal failure here ends SetUp. GoogleTest then skips the test body but still runs
    // TearDown, which copes with url and server being null.
    ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", PHONE_A, "--name", QStringLiteral("小王")},
                                 PASSWORD.toUtf8() + "\n").exit_code, 0);
    ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", PHONE_B, "--name", QStringLiteral("小李")},
                                 PASSWORD.toUtf8() + "\n").exit_code, 0);
}

void ConsoleTest::TearDown() {
    // The override was built from the server's address, so it goes first, as in start_server.
    url.reset();
    server.reset();
    quaystone::use_client_platform({});
    loomwright::install_desktop_platform(nullptr);
}

QString ConsoleTest::db() const { return QDir(dir.path()).filePath(QStringLiteral("service.db")); }

QString ConsoleTest::app_root() const { return QDir(dir.path()).filePath(QStringLiteral("TallowmereBot")); }

void ConsoleTest::start_server(const QStringList& extra) {
    url.reset();
    server = std::make_unique<ServerProcess>(db(), extra + QStringList{QStringLiteral("--quiet")});
    url = std::make_unique<BaseUrlOverride>(server->base_url());
}

std::unique_ptr<QSettings> ConsoleTest::settings() const {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tallowmere"),
                                       QStringLiteral("bot_gui"));
}

// Returns at once; the search happens on later timer ticks. Schedule it before the call that opens
// a modal dialog, since that call doesn't return until the dialog closes.
void when_shown(const QMetaObject& type, std::function<void(QWidget*)> action, int timeout_ms) {
    auto* timer = new QTimer;
    auto* elapsed = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, elapsed, &type, action, timeout_ms]() {
        *elapsed += 10;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The cast also accepts subclasses of the type, and it is what makes the static_cast
            // in the template overload valid.
            if (!w->isVisible() || !type.cast(w)) continue;
            // Stopped before the action runs, because the action may spin an event loop in which
            // another tick would start it again. The timer is still emitting its signal, hence
            // deleteLater.
            timer->stop();
            timer->deleteLater();
            delete elapsed;
            action(w);
            return;
        }
        // Time is counted in ticks of 10, so a limit of 15000 fails on tick 1501, when the count
        // reaches 15010.
        if (*elapsed > timeout_ms) {
            ADD_FAILURE() << "no " << type.className() << " was shown";
            timer->stop();
            timer->deleteLater();
            delete elapsed;
        }
    });
    timer->start(10);
}

MessageBoxes::MessageBoxes() {
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            // Recorded before closing. done hides the box, so the next tick skips it and it is
            // listed once.
            seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->done(0);
        }
    });
    timer_.start(10);
}

bool MessageBoxes::saw_title(const QString& title) const {
    // The separator makes the whole title match: "Error" finds "Error|text" but not "Errors|text".
    for (const QString& s : seen)
        if (s.startsWith(title + QLatin1Char('|'))) return true;
    return false;
}

SilentServer::SilentServer() {
    // Port 0 lets the system pick a free port, which base_url reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
        while (QTcpSocket* s = server_.nextPendingConnection()) held_.append(s);
    });
}

QString SilentServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

void fill_and_login(tallowmere::ui::LoginWindow* login, const QString& phone, const QString& password, bool remember) {
    login->phone_field()->setText(phone);
    login->password_field()->setText(password);
    login->remember_box()->setChecked(remember);
    // The click is delivered synchronously, so the login handler has run by the time this returns.
    QTest::mouseClick(login->login_button(), Qt::LeftButton);
}

bool wait_until(const std::function<bool()>& predicate, int timeout_ms) {
    // Events are processed between checks, so timers and queued signals can make the predicate
    // true.
    return QTest::qWaitFor(predicate, timeout_ms);
}

QStringList file_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // "a\r\nb\r\n" splits into "a", "b" and an empty piece, which is dropped below. Just one is
    // dropped, so a blank last line survives. An empty file gives an empty list, like one that
    // can't be opened.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}
