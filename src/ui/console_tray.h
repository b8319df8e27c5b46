#pragma once
// The console's icon in the notification area: its menu says what each robot is doing (refreshed
// whenever it opens) and can stop them all, bring the console back or quit. Closing the window
// while a robot runs or a mass send waits asks first: keep working in the tray, or stop and quit.
#include <QObject>
#include <QPointer>
#include <QStringList>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tallowmere::ui {

class MainWindow;

class ConsoleTray : public QObject {
    Q_OBJECT
public:
    enum class CloseChoice { MinimizeToTray, StopAndQuit, Cancel };

    explicit ConsoleTray(MainWindow& window, QObject* parent = nullptr);
    ~ConsoleTray() override;

    // One line per robot: "自动回复：运行中", "好友群发：等待 06:00 开始", "批量加好友：未运行", ...
    QStringList robot_states() const;
    // Whether closing the window would end work: a robot running or a mass send waiting.
    bool work_running() const;
    // Asks what to do with the work when the user closes the window.
    CloseChoice ask_on_close();
    // Hides the console; the tray icon brings it back. Without a notification area (some Linux
    // desktops) the console is minimised instead.
    void hide_to_tray();
    // Shows the console again, raised.
    void show_console();
    // Stops auto-reply, the mass send (waiting or running), the add-friend run and every other
    // in-process robot.
    void stop_all_robots();

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* icon() const { return icon_; }
    // Refreshes the menu's state lines (what opening the menu does).
    void refresh_menu();

private:
    MainWindow& window_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QList<QAction*> state_actions_;
    QAction* stop_action_ = nullptr;
    bool told_about_tray_ = false;
};

}  // namespace tallowmere::ui
