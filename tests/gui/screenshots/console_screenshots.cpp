// console-screenshots <out-dir> <phone> <password> [<robot program>]: runs the console's controller
// against the service named by TALLOWMERE_API_BASE_URL (and the WeChat desktop TALLOWMERE_DESKTOP
// selects) and writes what a user sees at each step of a first start: the login dialog empty,
// filled in, with a failed attempt, then each page of the console, and the timed-send page at work:
// the friend list loading and loaded with avatars, a schedule waiting, a round running, its log and
// its end; the add-friend page waiting for its first number and done; with a robot program, the
// whole screen docked and each page again while auto-reply runs (started with "启动服务", stopped at
// the end), and the reply records.
#include "client_api/client_platform.h"
#include "loomwright/desktop_platform.h"
#include "loomwright/platform/sim/sim_client_platform.h"
#include "ui/app_controller.h"
#include "ui/add_friend_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/reply_records.h"
#include "ui/robot_progress.h"
#include "ui/timed_send_page.h"
#include "ui/today_card.h"
#include "ui/wechat_desk.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTableWidget>
#include <QScrollBar>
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

// The simulated WeChat's main window: it has no window on the X screen, so the whole-screen
// shots draw where it stands (its outer rectangle, as the dock sees it).
std::shared_ptr<WeChatDesk> wechat_desk;

QPixmap with_wechat_drawn(QPixmap shot) {
    if (!wechat_desk) return shot;
    const WeChatWindowLookup found = wechat_desk->find_window();
    const std::optional<QRect> rect = found.handle ? wechat_desk->window_rect(found.handle) : std::nullopt;
    if (!rect) return shot;
    QPainter p(&shot);
    p.setPen(QPen(QColor("#07c160"), 2));
    p.setBrush(QColor("#ededed"));
    p.drawRect(rect->adjusted(1, 1, -2, -2));
    p.fillRect(QRect(rect->x() + 1, rect->y() + 1, 56, rect->height() - 2), QColor("#2e2e2e"));
    p.setPen(QColor("#434656"));
    QFont f = p.font();
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(*rect, Qt::AlignCenter,
               QStringLiteral("微信主窗口（模拟器）\n%1×%2，位于 (%3, %4)")
                   .arg(rect->width()).arg(rect->height()).arg(rect->x()).arg(rect->y()));
    return shot;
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

// Runs `step` once `ready` holds (checked every 100 ms), or reports a failure after `timeout_ms`.
void once(std::function<bool()> ready, std::function<void()> step, const char* what, int timeout_ms = 30000) {
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=]() {
        *waited += 100;
        if (!ready() && *waited < timeout_ms) return;
        timer->stop();
        timer->deleteLater();
        if (*waited >= timeout_ms) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            ++failures;
        }
        step();
    });
    timer->start(100);
}

// The timed-send page at work: the friend list loaded from the simulated WeChat, two friends
// ticked, a schedule waiting, then a round running (the page and the log), stopped at the end.
void timed_send_steps(MainWindow* window, std::function<void()> done) {
    TimedSendPage* page = window->timed_send_page();
    window->nav_list()->setCurrentRow(1);
    page->load_button()->click();
    // The contact walk is quick on the simulator: the first look at its count is kept.
    auto loading = std::make_shared<bool>(false);
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, [=]() {
        const QString status = page->list_progress_strip()->status_label()->text();
        if (*loading || !status.startsWith(QStringLiteral("正在读取好友 "))) {
            if (!page->friend_list_worker()) watch->deleteLater();
            return;
        }
        *loading = true;
        save(window->grab(), QStringLiteral("console-timed-send-loading.png"));
    });
    watch->start(20);
    once([page]() { return page->friend_list_worker() == nullptr && page->friend_list()->count() > 0; },
         [=]() {
             for (int i = 0; i < page->friend_list()->count() && i < 3; ++i)
                 page->friend_list()->item(i)->setCheckState(Qt::Checked);
             page->message_edit()->setText(QStringLiteral("本周六店庆，全场八折，欢迎到店~"));
             later(300, [=]() {
                 save(window->grab(), QStringLiteral("console-timed-send-friends.png"));
                 page->start_time_edit()->setText(QDateTime::currentDateTime().addSecs(3600).toString("HH:mm"));
                 page->start_button()->click();
                 later(300, [=]() {
                     save(window->grab(), QStringLiteral("console-timed-send-scheduled.png"));
                     page->stop_button()->click();
                     page->start_time_edit()->setText(QDateTime::currentDateTime().addSecs(1).toString("HH:mm:ss"));
                     page->start_button()->click();
                     once([page]() {
                              return page->send_progress_strip()->status_label()->text().startsWith(
                                  QStringLiteral("正在发送 1/"));
                          },
                          [=]() {
                              later(200, [=]() {
                                  save(window->grab(), QStringLiteral("console-timed-send-running.png"));
                                  window->nav_list()->setCurrentRow(0);
                                  // The whole run so far, from its first line.
                                  window->log_view()->verticalScrollBar()->setValue(0);
                                  later(300, [=]() {
                                      save(window->grab(), QStringLiteral("console-timed-send-log.png"));
                                      window->nav_list()->setCurrentRow(1);
                                      once([page]() { return page->timed_send_worker() == nullptr; },
                                           [=]() {
                                               later(300, [=]() {
                                                   save(window->grab(), QStringLiteral("console-timed-send-done.png"));
                                                   done();
                                               });
                                           },
                                           "the round's end", 60000);
                                  });
                              });
                          },
                          "the first send");
                 });
             });
         },
         "the friend list");
}

// The add-friend page at work: the template saved to the Desktop, a run of its sample number
// waiting for its first pause, then its outcome.
void add_friend_steps(MainWindow* window, std::function<void()> done) {
    AddFriendPage* page = window->add_friend_page();
    window->nav_list()->setCurrentRow(2);
    page->template_button()->click();
    page->greeting_edit()->setText(QStringLiteral("你好，我是花店小王"));
    page->min_edit()->setText(QStringLiteral("0.1"));  // 6 s before the number
    page->max_edit()->setText(QStringLiteral("0.1"));
    page->run_button()->click();
    once([page]() { return page->progress_strip()->status_label()->text().startsWith(QStringLiteral("等待 ")); },
         [=]() {
             later(300, [=]() {
                 save(window->grab(), QStringLiteral("console-add-friends-running.png"));
                 once([page]() { return !page->running(); },
                      [=]() {
                          later(300, [=]() {
                              save(window->grab(), QStringLiteral("console-add-friends-done.png"));
                              done();
                          });
                      },
                      "the add-friend run's end", 60000);
             });
         },
         "the add-friend run's first wait");
}

bool with_robot_run = false;
void stop_and_finish(MainWindow* window);

QString robot_program;

// A customer writes on the simulated WeChat (the shop's day wrote its first messages long ago, and
// the timed send has read those chats since).
void customer_writes(const QString& chat, const QString& text) {
    const QString desktop = qEnvironmentVariable("TALLOWMERE_DESKTOP");
    if (robot_program.isEmpty() || !desktop.startsWith(QStringLiteral("sim:"))) return;
    const QString sim = QFileInfo(robot_program).dir().filePath(QStringLiteral("wechat-sim"));
    QProcess ctl;
    ctl.setStandardOutputFile(QProcess::nullDevice());
    ctl.start(sim, {QStringLiteral("ctl"), QStringLiteral("--socket"), desktop.mid(4), QStringLiteral("incoming"),
                    QStringLiteral("--chat"), chat, QStringLiteral("--text"), text});
    ctl.waitForFinished(10000);
}

// "启动服务", then each page while auto-reply runs (docked beside the simulated WeChat window and
// answering its friends), then "停止自动化" and the close.
void run_auto_reply(MainWindow* window) {
    window->nav_list()->setCurrentRow(0);
    window->start_button()->click();
    auto waited = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [window, waited, poll]() {
        // Long enough for the first friend's message (20 s into the shop's day) to be answered.
        *waited += 500;
        if (!window->auto_reply_running() || *waited < 30000) {
            if (*waited > 90000) {
                std::fprintf(stderr, "auto-reply did not start\n");
                ++failures;
                window->close();
                later(0, [poll]() { *poll = nullptr; });  // not while it runs
                return;
            }
            later(500, [poll]() { (*poll)(); });
            return;
        }
        later(0, [poll]() { *poll = nullptr; });  // ends the self-reference, not while it runs
        customer_writes(QStringLiteral("王阿姨"), QStringLiteral("今天有新鲜的玫瑰吗？"));
        customer_writes(QStringLiteral("Tony"), QStringLiteral("店庆活动到几号？"));
        // The whole 1366×768 screen: the console docked and every button on the screen.
        save(with_wechat_drawn(QGuiApplication::primaryScreen()->grabWindow(0)),
             QStringLiteral("console-1366x768-docked.png"));
        const char* names[] = {"console-running-page0-wechat.png", "console-running-page1-timed-send.png",
                               "console-running-page2-add-friends.png"};
        for (int i = 0; i < MainWindow::NAV_PAGE_COUNT; ++i) {
            later(400 * (i + 1), [window, names, i]() {
                window->nav_list()->setCurrentRow(i);
                later(200, [window, names, i]() { save(window->grab(), QString::fromLatin1(names[i])); });
            });
        }
        later(400 * (MainWindow::NAV_PAGE_COUNT + 1) + 300, [window]() {
            window->nav_list()->setCurrentRow(0);
            // What the robot said to the customers so far, once it has answered someone.
            once([window]() { return window->today_card().figures().replies_sent >= 2; },
                 [window]() {
                     window->show_reply_records();
                     ReplyRecordsDialog* records = window->reply_records_dialog();
                     records->move(window->frameGeometry().right() + 12, 40);
                     auto shown = std::make_shared<QMetaObject::Connection>();
                     *shown = QObject::connect(records, &ReplyRecordsDialog::loaded, records, [window, records, shown]() {
                         QObject::disconnect(*shown);
                         later(300, [window, records]() {
                             save(records->grab(), QStringLiteral("console-reply-records.png"));
                             records->close();
                             stop_and_finish(window);
                         });
                     });
                 },
                 "the first answers", 90000);
        });
    };
    later(500, [poll]() { (*poll)(); });
}

// "停止自动化", then the stopped page and today's card, and the close.
void stop_and_finish(MainWindow* window) {
    window->stop_button()->click();
    auto stopped = std::make_shared<std::function<void()>>();
    *stopped = [window, stopped]() {
        if (window->auto_reply_running()) {
            later(300, [stopped]() { (*stopped)(); });
            return;
        }
        later(0, [stopped]() { *stopped = nullptr; });
        later(300, [window]() {
            save(window->grab(), QStringLiteral("console-stopped-page0-wechat.png"));
            // Today's card after the round and the replies, read fresh from the log.
            TodayCard* card = &window->today_card();
            auto read = std::make_shared<QMetaObject::Connection>();
            *read = QObject::connect(card, &TodayCard::updated, window, [window, read]() {
                QObject::disconnect(*read);
                later(200, [window]() {
                    // The card itself: the console is still as narrow as the dock made it.
                    save(window->today_card().grab(), QStringLiteral("today-card.png"));
                    window->close();
                });
            });
            card->refresh();
        });
    };
    later(300, [stopped]() { (*stopped)(); });
}

}  // namespace

int main(int argc, char** argv) {
    // TALLOWMERE_DESKTOP=sim:<socket> puts the console on the WeChat simulator, as in the product.
    loomwright::platform::sim::register_sim_client();
    QApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: console-screenshots <out-dir> <phone> <password> [<robot program>]\n");
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    const QString phone = QString::fromLocal8Bit(argv[2]);
    const QString password = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out_dir);
    QApplication::setApplicationName(QStringLiteral("Tallowmere Bot 控制台"));
    install_chinese_translation(app);
    // TALLOWMERE_DESKTOP=sim:<socket> puts the console on the WeChat simulator.
    loomwright::platform::sim::register_sim_client();
    const std::shared_ptr<loomwright::platform::Platform> platform = loomwright::shared_desktop_platform();
    quaystone::use_client_platform(quaystone::ClientPlatform::of(platform));
    ConsoleServices services = console_services_of(platform);
    wechat_desk = services.desk;
    const bool with_robot = argc == 5;
    if (with_robot) services.robot_program = robot_program = QString::fromLocal8Bit(argv[4]);
    AppController controller(app, services);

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
                                    timed_send_steps(window, [window, page]() {
                                    add_friend_steps(window, [window, page]() {
                                    window->nav_list()->setCurrentRow(0);
                                    when_shown<QMenu>([window, page](QMenu* menu) {
                                        save_screen(window->frameGeometry().united(menu->frameGeometry()),
                                                    QStringLiteral("console-menu.png"));
                                        menu->close();
                                        later(200, [window, page]() {
                                            *page = nullptr;  // ends the self-reference
                                            if (with_robot_run)
                                                run_auto_reply(window);
                                            else
                                                window->close();
                                        });
                                    });
                                    later(300, [window]() { window->menu_button()->click(); });
                                    });
                                    });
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
    with_robot_run = with_robot;
    later(with_robot ? 360000 : 240000, [&app]() {
        std::fprintf(stderr, "screenshots did not finish in time\n");
        ++failures;
        app.exit(1);
    });
    const int code = controller.run();
    wechat_desk.reset();
    return failures ? 1 : code;
}
