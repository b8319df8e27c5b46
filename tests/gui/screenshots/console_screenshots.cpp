// console-screenshots <out-dir> <phone> <password>: runs the console's controller against the
// service named by TALLOWMERE_API_BASE_URL and writes what a user sees at each step of a first
// start: the login dialog empty, filled in, with a failed attempt, then each page of the console.
#include "client_api/client_platform.h"
#include "loomwright/desktop_platform.h"
#include "ui/app_controller.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace tallowmere::ui;

namespace {

QString out_dir;
int failures = 0;

void save(const QPixmap& pixmap, const QString& name) {
    const QString path = QDir(out_dir).filePath(name);
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

// What the screen shows inside `area` (message boxes are windows of their own).
void save_screen(const QRect& area, const QString& name) {
    save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), name);
}

// Runs `step` once a visible top-level widget of type T shows, after the window has painted.
template <class T>
void when_shown(std::function<void(T*)> step) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, step]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* t = qobject_cast<T*>(w);
            if (!t || !t->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            QTimer::singleShot(400, t, [t, step]() { step(t); });
            return;
        }
    });
    timer->start(50);
}

void later(int ms, std::function<void()> step) { QTimer::singleShot(ms, step); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: console-screenshots <out-dir> <phone> <password>\n");
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    const QString phone = QString::fromLocal8Bit(argv[2]);
    const QString password = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out_dir);
    QApplication::setApplicationName(QStringLiteral("Tallowmere Bot 控制台"));
    install_chinese_translation(app);
    const std::shared_ptr<loomwright::platform::Platform> platform = loomwright::shared_desktop_platform();
    quaystone::use_client_platform(quaystone::ClientPlatform::of(platform));
    AppController controller(app, console_services_of(platform));

    when_shown<LoginWindow>([&](LoginWindow* login) {
        login->move(40, 40);
        later(300, [=, &controller]() {
            save(login->grab(), QStringLiteral("login-empty.png"));
            login->phone_field()->setText(phone);
            login->password_field()->setText(QStringLiteral("wrong-pass"));
            login->remember_box()->setChecked(true);
            later(300, [=, &controller]() {
                save(login->grab(), QStringLiteral("login-filled.png"));
                login->login_button()->click();
                when_shown<QMessageBox>([=, &controller](QMessageBox* box) {
                    const QRect area = login->frameGeometry().united(box->frameGeometry()).adjusted(-10, -10, 10, 10);
                    save_screen(area, QStringLiteral("login-error.png"));
                    box->done(0);
                    later(200, [=, &controller]() {
                        login->password_field()->setText(password);
                        login->login_button()->click();
                        when_shown<MainWindow>([&controller](MainWindow* window) {
                            window->move(40, 40);
                            const char* names[] = {"console-page0-wechat.png", "console-page1-timed-send.png",
                                                   "console-page2-add-friends.png"};
                            auto page = std::make_shared<std::function<void(int)>>();
                            *page = [window, names, page](int i) {
                                if (i == MainWindow::NAV_PAGE_COUNT) {
                                    window->nav_list()->setCurrentRow(0);
                                    when_shown<QMenu>([window, page](QMenu* menu) {
                                        save_screen(window->frameGeometry().united(menu->frameGeometry()),
                                                    QStringLiteral("console-menu.png"));
                                        menu->close();
                                        later(200, [window, page]() {
                                            *page = nullptr;  // ends the self-reference
                                            window->close();
                                        });
                                    });
                                    later(300, [window]() { window->menu_button()->click(); });
                                    return;
                                }
                                window->nav_list()->setCurrentRow(i);
                                later(300, [window, names, i, page]() {
                                    save(window->grab(), QString::fromLatin1(names[i]));
                                    (*page)(i + 1);
                                });
                            };
                            (*page)(0);
                        });
                    });
                });
            });
        });
    });
    later(60000, [&app]() {
        std::fprintf(stderr, "screenshots did not finish within a minute\n");
        ++failures;
        app.exit(1);
    });
    const int code = controller.run();
    return failures ? 1 : code;
}
