#include "ui/console_tray.h"

#include "ui/add_friend_page.h"
#include "ui/in_process_robots.h"
#include "ui/main_window.h"
#include "ui/timed_send_page.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tallowmere::ui {

ConsoleTray::ConsoleTray(MainWindow& window, QObject* parent) : QObject(parent), window_(window) {
    menu_ = new QMenu(&window_);
    menu_->setObjectName(QStringLiteral("trayMenu"));
    for (int i = 0; i < 3; ++i) {
        QAction* line = menu_->addAction(QString());
        line->setEnabled(false);
        state_actions_.append(line);
    }
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("显示控制台"), this, &ConsoleTray::show_console);
    stop_action_ = menu_->addAction(QStringLiteral("停止所有机器人"), this, &ConsoleTray::stop_all_robots);
    menu_->addAction(QStringLiteral("退出"), this, [this]() {
        window_.close();
        QApplication::quit();
    });
    connect(menu_, &QMenu::aboutToShow, this, &ConsoleTray::refresh_menu);
    refresh_menu();

    icon_ = new QSystemTrayIcon(window_.style()->standardIcon(QStyle::SP_ComputerIcon), this);
    icon_->setToolTip(QStringLiteral("Tallowmere Bot 控制台"));
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) show_console();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

ConsoleTray::~ConsoleTray() {
    if (icon_) icon_->hide();
}

QStringList ConsoleTray::robot_states() const {
    QStringList out;
    out.append(window_.auto_reply_running() ? QStringLiteral("自动回复：运行中") : QStringLiteral("自动回复：未运行"));
    const TimedSendPage* send = window_.timed_send_page();
    if (send && send->timed_send_worker()) {
        out.append(QStringLiteral("好友群发：正在发送"));
    } else if (send && send->schedule_timer() && send->schedule_timer()->isActive()) {
        const QDateTime at = QDateTime::currentDateTime().addMSecs(send->schedule_timer()->remainingTime());
        const bool today = at.date() == QDate::currentDate();
        out.append(QStringLiteral("好友群发：等待 %1%2 开始")
                       .arg(today ? QString() : QStringLiteral("明天 "), at.toString(QStringLiteral("HH:mm"))));
    } else {
        out.append(QStringLiteral("好友群发：未运行"));
    }
    const AddFriendPage* add = window_.add_friend_page();
    out.append(add && add->running() ? QStringLiteral("批量加好友：运行中") : QStringLiteral("批量加好友：未运行"));
    return out;
}

bool ConsoleTray::work_running() const {
    const TimedSendPage* send = window_.timed_send_page();
    const bool send_busy = send && (send->timed_send_worker() || send->schedule_timer());
    const AddFriendPage* add = window_.add_friend_page();
    return window_.auto_reply_running() || send_busy || (add && add->running()) ||
           window_.in_process_robots().running() > 0;
}

void ConsoleTray::refresh_menu() {
    const QStringList states = robot_states();
    for (int i = 0; i < state_actions_.size() && i < states.size(); ++i) state_actions_[i]->setText(states.at(i));
    stop_action_->setEnabled(work_running());
    if (icon_) icon_->setToolTip(QStringLiteral("Tallowmere Bot 控制台\n") + states.join(QLatin1Char('\n')));
}

ConsoleTray::CloseChoice ConsoleTray::ask_on_close() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("机器人仍在工作"),
                    QStringLiteral("关闭控制台会停止正在工作的机器人：\n%1\n\n最小化到托盘可让它们继续工作。")
                        .arg(robot_states().join(QLatin1Char('\n'))),
                    QMessageBox::NoButton, &window_);
    QPushButton* tray = box.addButton(QStringLiteral("最小化到托盘"), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(QStringLiteral("停止并退出"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(tray);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == tray) return CloseChoice::MinimizeToTray;
    if (box.clickedButton() == quit) return CloseChoice::StopAndQuit;
    return CloseChoice::Cancel;
}

void ConsoleTray::hide_to_tray() {
    refresh_menu();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        window_.showMinimized();
        window_.append_log(QStringLiteral("控制台已最小化，机器人继续工作"));
        return;
    }
    icon_->show();
    window_.hide();
    window_.append_log(QStringLiteral("控制台已最小化到托盘，机器人继续工作"));
    if (!told_about_tray_) {
        told_about_tray_ = true;
        icon_->showMessage(QStringLiteral("Tallowmere Bot 仍在工作"),
                           QStringLiteral("单击托盘图标打开控制台；右键菜单可查看状态或停止机器人。"),
                           QSystemTrayIcon::Information, 5000);
    }
}

void ConsoleTray::show_console() {
    if (window_.isMinimized())
        window_.showNormal();
    else
        window_.show();
    window_.raise();
    window_.activateWindow();
}

void ConsoleTray::stop_all_robots() {
    window_.append_log(QStringLiteral("已从托盘菜单停止所有机器人"));
    if (TimedSendPage* send = window_.timed_send_page()) send->stop_timed_send();
    if (window_.auto_reply_running()) window_.stop_auto_reply();
    if (AddFriendPage* add = window_.add_friend_page(); add && add->running()) add->stop_add_friends();
    window_.in_process_robots().stop_all();
    refresh_menu();
}

}  // namespace tallowmere::ui
