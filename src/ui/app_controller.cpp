#include "ui/app_controller.h"

#include "ui/in_process_robots.h"
#include "ui/timed_send_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <QTimer>

#include <cstdio>

namespace tallowmere::ui {

AppController::AppController(QApplication& app, ConsoleServices services)
    : app_(app),
      services_(std::move(services)),
      settings_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tallowmere"),
                QStringLiteral("bot_gui")),
      api_client_(std::make_unique<quaystone::QuaystoneClient>(quaystone::QuaystoneClient::from_saved_state())) {}

AppController::~AppController() {
    // The window goes first because it holds references to the client and settings, which are
    // destroyed after this body. A plain delete is used since the event loop has ended and would
    // not serve a deleteLater(). Only then are leftover threads waited for, each group up to its
    // own limit.
    delete close_main_window();
    if (InProcessRobots::wait_for_strays(InProcessRobots::STOP_WAIT_MS) > 0)
        std::fputs("内嵌机器人未在退出前结束\n", stderr);
    if (wait_for_retired_workers(TimedSendPage::SEND_STOP_WAIT_MS) > 0)
        std::fputs("定时群发线程未在退出前结束\n", stderr);
}

int AppController::run() {
    // Forced mode skips quit() in show_login_window(), as quitting has no effect before exec();
    // returning 0 here ends the program instead.
    if (!show_login_window(true)) return 0;
    return app_.exec();
}

bool AppController::show_login_window(bool force) { return show_login_window(force, std::nullopt, {}); }

bool AppController::show_login_window(
    bool force, const std::optional<QString>& kept_token,
    const std::pair<std::optional<nlohmann::ordered_json>, std::optional<nlohmann::ordered_json>>& kept) {
    LoginWindow login(nullptr, *api_client_, settings_, *services_.data_protection);
    const bool accepted = login.exec() == QDialog::Accepted;
    if (!accepted && !api_client_->is_authenticated()) {
        drop_main_window();
        if (!force) app_.quit();
        return false;
    }
    if (accepted) {
        open_main_window(login.staff_info(), login.user_info());
    } else if (kept_token && api_client_->token() == kept_token) {
        // A switch given up: the same session goes on, so the card keeps naming its staff member.
        open_main_window(kept.first, kept.second);
    } else {
        open_main_window(std::nullopt, std::nullopt);
    }
    // Opened on a saved session: the card learns whose it is from the service (off the UI thread).
    if (main_window_ && !main_window_->staff_info() && !main_window_->user_info()) main_window_->fetch_account();
    return true;
}

void AppController::drop_main_window() {
    if (MainWindow* window = close_main_window()) window->deleteLater();
}

void AppController::open_main_window(std::optional<nlohmann::ordered_json> staff_info,
                                     std::optional<nlohmann::ordered_json> user_info) {
    drop_main_window();
    main_window_ = new MainWindow(*api_client_, settings_, std::move(staff_info), std::move(user_info), services_);
    // close() must leave the object alive, because close_main_window() queries it afterwards and
    // its caller deletes it.
    main_window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // Queued, so the window's emitting code has returned before the handler closes that window and
    // schedules its deletion.
    connect(main_window_, &MainWindow::switch_account_requested, this, &AppController::handle_switch_account,
            Qt::QueuedConnection);
    main_window_->show();
}

int AppController::client_release_wait_ms() const {
    // With a client timeout of 10 s this gives 10000 * 2 + 5000 = 25000 ms.
    return static_cast<int>(api_client_->timeout() * 1000.0) * 2 + 5000;
}

MainWindow* AppController::close_main_window() {
    MainWindow* window = main_window_;
    if (!window) return nullptr;
    // Cleared before the nested loop below, so a second call arriving through it finds no window
    // and returns at once.
    main_window_.clear();
    window->close();
    // A heartbeat still in flight keeps the client until it ends; the UI thread waits for it
    // without freezing before anyone else uses the client.
    if (window->client_in_use()) {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(window, &MainWindow::client_released, &loop, &QEventLoop::quit);
        // Whichever comes first ends the loop: the release signal or this timer, so a stuck
        // request cannot hold the switch forever.
        guard.start(client_release_wait_ms());
        loop.exec();
    }
    return window;
}

void AppController::handle_switch_account() {
    // The closing console window must not end the application before the login is answered.
    const bool quit_on_close = app_.quitOnLastWindowClosed();
    app_.setQuitOnLastWindowClosed(false);
    std::pair<std::optional<nlohmann::ordered_json>, std::optional<nlohmann::ordered_json>> kept;
    if (main_window_) kept = {main_window_->staff_info(), main_window_->user_info()};
    const std::optional<QString> token = api_client_->token();
    drop_main_window();
    show_login_window(false, token, kept);
    app_.setQuitOnLastWindowClosed(quit_on_close);
}

void install_chinese_translation(QApplication& app) {
    // The console speaks Chinese whatever the system's language: Qt's own texts too ("确定", an
    // edit box's context menu, ...). The package ships the catalogue in translations/ beside the
    // program; a Qt installed on the system keeps it in its own translations folder.
    auto* translator = new QTranslator(&app);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QStringList folders{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                              QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

int run_console(QApplication& app, std::shared_ptr<loomwright::platform::Platform> platform, const QString& why) {
    QApplication::setApplicationName(QStringLiteral("Tallowmere Bot 控制台"));
    install_chinese_translation(app);
    if (!platform) {
        const QString text = QStringLiteral("控制台无法启动: ") + why;
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        QMessageBox::critical(nullptr, QStringLiteral("无法启动"), text);
        return 1;
    }
    AppController controller(app, console_services_of(platform));
    return controller.run();
}

}  // namespace tallowmere::ui
