// What the console keeps between runs (its fields in the user's settings store), what closing it
// asks while work goes on, the tray menu's view of the robots, and Qt's own texts in Chinese.
#include "console_fixture.h"

#include "client_api/client.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "ui/add_friend_page.h"
#include "ui/app_controller.h"
#include "ui/console_tray.h"
#include "ui/main_window.h"
#include "ui/remembered_fields.h"
#include "ui/timed_send_page.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTranslator>

using namespace tallowmere::ui;
using quaystone::QuaystoneClient;

namespace {

class RememberedTest : public ConsoleTest {
protected:
    std::unique_ptr<MainWindow> open(QSettings& st, QuaystoneClient& client) {
        return std::make_unique<MainWindow>(client, st, std::nullopt, std::nullopt, services);
    }
    static QPushButton* button_named(QWidget* w, const char* name) {
        return w->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QStringList ticked(const MainWindow& w) { return w.timed_send_page()->checked_friends(); }
    static void tick(MainWindow& w, const QString& name) {
        QListWidget* list = w.timed_send_page()->friend_list();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == name) list->item(i)->setCheckState(Qt::Checked);
    }
};

}  // namespace

TEST_F(RememberedTest, EveryFieldComesBackAfterARestartAndTheCardIsSavedByItsButton) {
    account->set(QStringLiteral("wxid_shop1"));
    ASSERT_TRUE(skiffhand::friend_messaging::write_friend_cache(
        skiffhand::friend_messaging::friend_cache_path(QStringLiteral("wxid_shop1")),
        {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")}, 1.0));
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    {
        auto st = settings();
        auto w = open(*st, client);
        // A fresh store: the product's defaults.
        EXPECT_EQ(w->reply_field()->text(), QString::fromUtf8(MainWindow::DEFAULT_REPLY_TEXT));
        EXPECT_EQ(w->add_friend_page()->min_edit()->text(), "20");
        ASSERT_EQ(w->timed_send_page()->friend_list()->count(), 3);
        EXPECT_TRUE(ticked(*w).isEmpty());

        w->reply_field()->setText(QStringLiteral("稍等，店长马上回复您"));
        w->takeover_minutes_box()->setValue(25);
        w->reply_cap_box()->setValue(0);
        w->loop_detection_box()->setChecked(false);
        QTest::mouseClick(button_named(w.get(), "saveSettingsButton"), Qt::LeftButton);
        // The card is in the store at once, before the window goes.
        auto other = settings();
        EXPECT_EQ(other->value(RememberedFields::DEFAULT_REPLY_KEY).toString(), QStringLiteral("稍等，店长马上回复您"));
        EXPECT_EQ(other->value(RememberedFields::TAKEOVER_KEY).toInt(), 25);

        w->timed_send_page()->message_edit()->setText(QStringLiteral("周末上新，欢迎到店"));
        tick(*w, QStringLiteral("李四"));
        tick(*w, QStringLiteral("王五"));
        AddFriendPage* add = w->add_friend_page();
        add->path_edit()->setText(QStringLiteral("/data/门店客户.xlsx"));
        add->greeting_edit()->setText(QStringLiteral("您好，我是门店小王"));
        add->min_edit()->setText(QStringLiteral("1.5"));
        add->max_edit()->setText(QStringLiteral("3"));
        w->close();
    }
    {
        auto st = settings();
        auto w = open(*st, client);
        EXPECT_EQ(w->reply_field()->text(), QStringLiteral("稍等，店长马上回复您"));
        EXPECT_EQ(w->takeover_minutes_box()->value(), 25);
        EXPECT_EQ(w->reply_cap_box()->value(), 0);
        EXPECT_FALSE(w->loop_detection_box()->isChecked());
        EXPECT_EQ(w->chat_guard_settings().takeover_minutes, 25);
        EXPECT_EQ(w->timed_send_page()->message_edit()->text(), QStringLiteral("周末上新，欢迎到店"));
        EXPECT_EQ(ticked(*w), (QStringList{QStringLiteral("李四"), QStringLiteral("王五")}));
        AddFriendPage* add = w->add_friend_page();
        EXPECT_EQ(add->path_edit()->text(), QStringLiteral("/data/门店客户.xlsx"));
        EXPECT_EQ(add->greeting_edit()->text(), QStringLiteral("您好，我是门店小王"));
        EXPECT_EQ(add->min_edit()->text(), "1.5");
        EXPECT_EQ(add->max_edit()->text(), "3");

        // Reloading the list keeps the ticks of the friends still in it.
        ASSERT_TRUE(skiffhand::friend_messaging::write_friend_cache(
            skiffhand::friend_messaging::friend_cache_path(QStringLiteral("wxid_shop1")),
            {QStringLiteral("王五"), QStringLiteral("赵六")}, 2.0));
        w->timed_send_page()->load_friend_list_from_cache_on_startup();
        EXPECT_EQ(ticked(*w), (QStringList{QStringLiteral("王五")}));
        w->timed_send_page()->uncheck_all_friends();
        w->close();
    }
    auto st = settings();
    auto w = open(*st, client);
    EXPECT_TRUE(ticked(*w).isEmpty());
    // The label says what the field is: only the fall-back when the service gives no answer.
    bool label_found = false;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("服务无回复时的默认回复")) label_found = true;
    EXPECT_TRUE(label_found);
}

TEST_F(RememberedTest, ClosingWhileAMassSendWaitsAsksAndTheTrayKeepsItGoing) {
    account->set(QStringLiteral("wxid_shop1"));
    ASSERT_TRUE(skiffhand::friend_messaging::write_friend_cache(
        skiffhand::friend_messaging::friend_cache_path(QStringLiteral("wxid_shop1")), {QStringLiteral("张三")}, 1.0));
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto st = settings();
    auto w = open(*st, client);
    w->show();
    ConsoleTray& tray = w->tray();
    // Nothing runs: the close asks nothing.
    EXPECT_FALSE(tray.work_running());
    EXPECT_TRUE(w->confirm_user_close());
    tray.refresh_menu();
    QStringList lines;
    for (QAction* a : tray.menu()->actions()) lines << a->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("自动回复：未运行")));
    EXPECT_TRUE(lines.contains(QStringLiteral("好友群发：未运行")));
    EXPECT_TRUE(lines.contains(QStringLiteral("批量加好友：未运行")));

    tick(*w, QStringLiteral("张三"));
    const QTime at = QTime::currentTime().addSecs(3600);
    w->timed_send_page()->start_time_edit()->setText(at.toString(QStringLiteral("HH:mm")));
    {
        MessageBoxes boxes;  // a time past midnight is tomorrow's: its notice is answered here
        w->timed_send_page()->start_timed_send();
    }
    ASSERT_NE(w->timed_send_page()->schedule_timer(), nullptr);
    EXPECT_TRUE(tray.work_running());
    tray.refresh_menu();
    lines.clear();
    for (QAction* a : tray.menu()->actions()) lines << a->text();
    const bool today = QDateTime::currentDateTime().addSecs(3600).date() == QDate::currentDate();
    EXPECT_TRUE(lines.contains(QStringLiteral("好友群发：等待 %1%2 开始")
                                   .arg(today ? QString() : QStringLiteral("明天 "), at.toString(QStringLiteral("HH:mm")))))
        << lines.join(';').toStdString();

    // The question names the three choices; each does what it says.
    const auto answer = [&](const QString& choice) {
        QStringList buttons;
        when_shown<QMessageBox>([&](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) {
                buttons << b->text();
                if (b->text() == choice) b->click();
            }
        });
        const bool closes = w->confirm_user_close();
        EXPECT_EQ(buttons.size(), 3);
        EXPECT_TRUE(buttons.contains(QStringLiteral("最小化到托盘")) && buttons.contains(QStringLiteral("停止并退出")) &&
                    buttons.contains(QStringLiteral("取消")))
            << buttons.join(';').toStdString();
        return closes;
    };
    EXPECT_FALSE(answer(QStringLiteral("取消")));
    EXPECT_TRUE(w->isVisible() && !w->isMinimized());
    EXPECT_NE(w->timed_send_page()->schedule_timer(), nullptr);

    EXPECT_FALSE(answer(QStringLiteral("最小化到托盘")));
    // No notification area on this platform: the console is minimised; the send still waits.
    EXPECT_TRUE(!w->isVisible() || w->isMinimized());
    EXPECT_NE(w->timed_send_page()->schedule_timer(), nullptr);
    tray.show_console();
    EXPECT_TRUE(w->isVisible());

    // The tray's stop ends the waiting send.
    tray.stop_all_robots();
    EXPECT_EQ(w->timed_send_page()->schedule_timer(), nullptr);
    EXPECT_FALSE(tray.work_running());

    {
        MessageBoxes boxes;
        w->timed_send_page()->start_timed_send();
    }
    ASSERT_NE(w->timed_send_page()->schedule_timer(), nullptr);
    EXPECT_TRUE(answer(QStringLiteral("停止并退出")));
    w->close();  // the close itself cancels the waiting send
    EXPECT_EQ(w->timed_send_page()->schedule_timer(), nullptr);
}

TEST(ChineseTranslation, QtsOwnTextsAreInChinese) {
    install_chinese_translation(*qApp);
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    EXPECT_NE(undo, "&Undo");
    EXPECT_EQ(cancel, QStringLiteral("取消"));
}
