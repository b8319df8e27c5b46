// From start to console and back: the login dialog against the service, the remembered password,
// the controller's start with and without a saved token, and switching account.
#include "console_fixture.h"
#include "client_api/client.h"
#include "dummy_robots.h"
#include "ui/app_controller.h"
#include "ui/in_process_robots.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/remembered_password.h"
#include "ui/api_heartbeat.h"
#include "ui/run_log.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tallowmere::ui;
using quaystone::QuaystoneClient;

namespace {

// Looks the button up by object name, so renaming it in the window breaks the account-switch
// tests. findChild returns null when no child matches, and callers use the result unchecked.
QPushButton* switch_button(MainWindow* w) {
    return w->findChild<QPushButton*>(QStringLiteral("switchAccountButton"));
}

}  // namespace

// The dialog callback is registered before run(), because run() does not return until the dialog
// has been answered. The seen flag matters: without it, a dialog that never appeared would leave
// the checks inside the callback unrun and unnoticed.
TEST_F(ConsoleTest, FirstStartShowsEmptyFieldsAndCancellingEndsWithZeroAndNoConsole) {
    start_server();
    AppController controller(*qApp, services);
    bool seen = false;
    when_shown<LoginWindow>([&](LoginWindow* w) {
        seen = true;
        EXPECT_EQ(w->windowTitle(), "接口登录");
        EXPECT_EQ(w->objectName(), "loginDialog");
        EXPECT_EQ(w->phone_field()->text(), "");
        EXPECT_EQ(w->password_field()->text(), "");
        EXPECT_EQ(w->password_field()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(w->remember_box()->isChecked());
        QTest::mouseClick(w->cancel_button(), Qt::LeftButton);
    });
    EXPECT_EQ(controller.run(), 0);
    EXPECT_TRUE(seen);
    EXPECT_EQ(controller.main_window(), nullptr);
}

// A start on a saved session with the login window cancelled: the console opens on that session
// and asks the service whose it is (off the UI thread), so the card names the staff member.
TEST_F(ConsoleTest, WithASavedTokenCancellingOpensTheConsoleOnThatSessionAndNamesItsAccount) {
    start_server();
    QuaystoneClient::from_saved_state().login(PHONE_A, PASSWORD);
    AppController controller(*qApp, services);
    MessageBoxes boxes;
    bool checked = false;
    when_shown<LoginWindow>([&](LoginWindow* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        when_shown<MainWindow>([&](MainWindow* mw) {
            checked = true;
            EXPECT_EQ(mw->windowTitle(), "Tallowmere Bot 控制台");
            EXPECT_TRUE(mw->account_line()->text() == "账号：读取中…" ||
                        mw->account_line()->text() == "账号：小王")
                << mw->account_line()->text().toStdString();
            ASSERT_TRUE(wait_until([&] { return mw->account_line()->text() == "账号：小王"; }))
                << mw->account_line()->text().toStdString();
            EXPECT_EQ(mw->account_hint()->text(), "当前账号已在线");
            EXPECT_FALSE(mw->heartbeat().account_wanted());
            EXPECT_TRUE(mw->heartbeat().active());
            EXPECT_EQ(mw->heartbeat().interval_ms(), 60000);
            EXPECT_TRUE(wait_until([&] { return !mw->client_in_use(); }));
            mw->heartbeat().tick();
            EXPECT_TRUE(mw->client_in_use());
            EXPECT_TRUE(wait_until([&] { return !mw->client_in_use(); }));
            EXPECT_TRUE(mw->heartbeat().active());  // the service took it
            EXPECT_EQ(mw->heartbeat().skipped_ticks(), 0);
            mw->run_log().flush_all();
            EXPECT_TRUE(mw->log_view()->toPlainText().contains(QStringLiteral("已沿用上次的登录：小王")));
            EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
            mw->close();  // the last window: the application ends
        });
    });
    EXPECT_EQ(controller.run(), 0);
    EXPECT_TRUE(checked);
}

// The saved session has expired on the service meanwhile: the console says so and how to go on,
// instead of showing an account that is online.
TEST_F(ConsoleTest, WithAnExpiredSavedTokenTheConsoleSaysToLogInAgain) {
    start_server({QStringLiteral("--token-idle-seconds"), QStringLiteral("1")});
    QuaystoneClient::from_saved_state().login(PHONE_A, PASSWORD);
    QTest::qWait(1500);  // the session idles out on the service
    AppController controller(*qApp, services);
    MessageBoxes boxes;
    bool checked = false;
    when_shown<LoginWindow>([&](LoginWindow* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        when_shown<MainWindow>([&](MainWindow* mw) {
            checked = true;
            ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("登录失效")); }));
            EXPECT_TRUE(boxes.seen.last().contains(QStringLiteral("上次的登录已失效")));
            EXPECT_TRUE(boxes.seen.last().contains(QStringLiteral("请点击“切换账号”重新登录")));
            EXPECT_EQ(mw->account_line()->text(), "账号：未登录");
            EXPECT_EQ(mw->account_hint()->text(), "当前账号未在线");
            EXPECT_FALSE(mw->heartbeat().active());
            EXPECT_FALSE(controller.api_client().is_authenticated());
            mw->run_log().flush_all();
            EXPECT_TRUE(mw->log_view()->toPlainText().contains(QStringLiteral("上次的登录已失效")));
            mw->close();
        });
    });
    EXPECT_EQ(controller.run(), 0);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(QuaystoneClient::from_saved_state().is_authenticated());
}

// Follows one settings store through three stages: a login that remembers the password, a new
// dialog that fills its fields from the store, and a failed login with the box unticked that
// clears it.
TEST_F(ConsoleTest, TheRememberedPasswordIsStoredProtectedAndShownAgain) {
    start_server();
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto st = settings();
    MessageBoxes boxes;
    {
        LoginWindow w(nullptr, client, *st, *services.data_protection);
        w.show();
        // The phone number is typed with spaces around it, yet the store holds exactly PHONE_A
        // afterwards, so the dialog trims it before saving.
        fill_and_login(&w, QStringLiteral("  13800000000 "), PASSWORD, true);
        // The login runs in the background: the dialog is busy straight after the click, and its
        // result is set only once the event loop has delivered the answer.
        EXPECT_TRUE(w.busy());
        ASSERT_TRUE(wait_until([&] { return w.result() == QDialog::Accepted; }));
        EXPECT_EQ(w.staff_info().value().at("name"), "小王");
        EXPECT_EQ(w.password_field()->text(), PASSWORD);  // kept: remembered
    }
    const QString stored = st->value("api/password").toString();
    // Three separate checks: the value has the protected form, the password does not appear inside
    // it, and it can be turned back into the password.
    EXPECT_TRUE(is_protected_value(stored)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(PASSWORD));
    EXPECT_EQ(read_remembered_password(*st, *services.data_protection), PASSWORD);
    EXPECT_EQ(st->value("api/phone").toString(), PHONE_A);
    EXPECT_TRUE(st->value("api/remember_password").toBool());

    // The fields are checked before show(), so it is the constructor that fills them from the
    // store.
    LoginWindow again(nullptr, client, *st, *services.data_protection);
    EXPECT_EQ(again.phone_field()->text(), PHONE_A);
    EXPECT_EQ(again.password_field()->text(), PASSWORD);
    EXPECT_TRUE(again.remember_box()->isChecked());

    // Unticked: the remembered password goes at the attempt, even though it fails.
    again.show();
    fill_and_login(&again, PHONE_A, QStringLiteral("wrong-password"), false);
    // Waiting for the box rather than for the dialog's result is needed because a failed login
    // leaves the dialog open, with the typed password still in its field.
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("登录失败")); }));
    EXPECT_TRUE(boxes.saw(QStringLiteral("登录失败"), QStringLiteral("手机号或密码错误")));
    EXPECT_FALSE(st->contains("api/password"));
    EXPECT_FALSE(st->value("api/remember_password").toBool());
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.password_field()->text(), "wrong-password");
    EXPECT_FALSE(again.busy());
}

TEST_F(ConsoleTest, APlainPasswordFromAnEarlierVersionIsShownAndProtectedAsSoonAsItIsRead) {
    start_server();
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto st = settings();
    // Writes the keys directly, bypassing store_remembered_password, to leave the password
    // unprotected in the store.
    st->setValue("api/phone", PHONE_A);
    st->setValue("api/remember_password", true);
    st->setValue("api/password", PASSWORD);
    // Building the dialog is enough to convert the value: it reads the plain password, shows it
    // and writes the protected form back before show() or any click.
    LoginWindow w(nullptr, client, *st, *services.data_protection);
    EXPECT_EQ(w.password_field()->text(), PASSWORD);
    // Protected before any login: a user who never logs in again does not keep it in the clear.
    EXPECT_TRUE(is_protected_value(settings()->value("api/password").toString()));
    w.show();
    // Nothing is typed before this click, so the login succeeds with the prefilled phone and
    // password alone.
    QTest::mouseClick(w.login_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return w.result() == QDialog::Accepted; }));
    EXPECT_TRUE(is_protected_value(st->value("api/password").toString()));
    EXPECT_EQ(read_remembered_password(*st, *services.data_protection), PASSWORD);
}

namespace {

// Data protection that fails (a broken key store, a profile without DPAPI keys).
class RefusingProtection : public DataProtection {
public:
    RefusingProtection() : DataProtection(counters_) {}

protected:
    // Both directions throw, so one object can drive the failure path of storing as well as that
    // of reading.
    std::string do_protect(const std::string&) override {
        throw loomwright::platform::DataProtectionError("no key");
    }
    std::string do_unprotect(const std::string&) override {
        throw loomwright::platform::DataProtectionError("no key");
    }

private:
    loomwright::platform::CallCounters counters_;  // only its address is taken before it is built
};

}  // namespace

// The two kinds of stored value are treated differently when protection fails. A plain one is
// returned once and removed, since keeping it would leave it readable; a protected one is left in
// place, since it reveals nothing and working keys can still open it.
TEST_F(ConsoleTest, APasswordThatCannotBeProtectedIsNeverKeptInTheClear) {
    auto st = settings();
    RefusingProtection refusing;

    // A plain value from an earlier version: shown once, then gone from the store.
    st->setValue("api/password", PASSWORD);
    EXPECT_EQ(read_remembered_password(*st, refusing), PASSWORD);
    // Checked through a second settings object, so the removal is visible outside st too.
    EXPECT_FALSE(settings()->contains("api/password"));

    // False tells the caller that nothing was remembered; the plain password is not written as a
    // fallback.
    EXPECT_FALSE(store_remembered_password(*st, refusing, PASSWORD));
    EXPECT_FALSE(st->contains("api/password"));

    // A protected value this user's keys cannot open reads as no password, and stays as it was.
    ASSERT_TRUE(store_remembered_password(*st, *services.data_protection, PASSWORD));
    const QString sealed = st->value("api/password").toString();
    EXPECT_EQ(read_remembered_password(*st, refusing), QString());
    EXPECT_EQ(st->value("api/password").toString(), sealed);
}

TEST_F(ConsoleTest, WithoutAPlatformTheConsoleSaysWhyAndEnds) {
    // Must exist before run_console is called, because it records and answers the box that the
    // call would otherwise wait on.
    MessageBoxes boxes;
    // The null platform makes the console give up with code 1, and the third argument becomes the
    // end of the message shown.
    EXPECT_EQ(run_console(*qApp, nullptr, QStringLiteral("TALLOWMERE_DESKTOP 的值无效")), 1);
    EXPECT_TRUE(boxes.saw(QStringLiteral("无法启动"), QStringLiteral("控制台无法启动: TALLOWMERE_DESKTOP 的值无效")))
        << boxes.seen.join('\n').toStdString();
}

TEST_F(ConsoleTest, FieldChecksAndAWhileTheRequestRunsTheDialogCannotBeClosed) {
    // This server gives no answer, so the request stays open long enough to try closing the
    // dialog, then fails as a network error without any help from the test.
    SilentServer silent;
    BaseUrlOverride silent_url(silent.base_url());
    QuaystoneClient client(QString(), QStringLiteral("device-gui-0000001"), std::nullopt, 1.5);
    auto st = settings();
    MessageBoxes boxes;
    LoginWindow w(nullptr, client, *st, *services.data_protection);
    w.show();

    // Spaces alone count as no phone number. Each of these two attempts is refused with its own
    // box before a request starts, which is why the dialog is free for the next one.
    fill_and_login(&w, QStringLiteral("   "), PASSWORD, false);
    fill_and_login(&w, PHONE_A, QString(), false);
    ASSERT_TRUE(wait_until([&] { return boxes.seen.size() == 2; }));
    // Each entry is the box's title and text joined by a bar, and comparing the whole list also
    // fixes their order and rules out extra boxes.
    EXPECT_EQ(boxes.seen, (QStringList{QStringLiteral("参数错误|请输入员工手机号。"),
                                       QStringLiteral("参数错误|请输入登录密码。")}));
    EXPECT_FALSE(st->contains("api/phone"));  // nothing saved for a refused attempt

    fill_and_login(&w, PHONE_A, PASSWORD, true);
    // The checks that follow mean something only while a request is running, so the test stops
    // here if none is.
    ASSERT_TRUE(w.busy());
    EXPECT_FALSE(w.cancel_button()->isEnabled());
    EXPECT_FALSE(w.remember_box()->isEnabled());
    EXPECT_TRUE(w.phone_field()->isEnabled());
    // Tries the three ways out in turn: the Escape key, closing the window and a direct reject().
    // The dialog has to refuse all of them until the request has ended.
    QTest::keyClick(&w, Qt::Key_Escape);
    w.close();
    w.reject();
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("登录失败")); }));
    EXPECT_TRUE(boxes.seen.last().startsWith(QStringLiteral("登录失败|网络异常")));
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.busy());
    // The same call that was ignored during the request now closes the dialog, so the refusal
    // depends on being busy and does not outlast it.
    w.reject();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
}

// Each callback registers the next one, following the order of windows: login, first console,
// login again, second console. The done flag is set in the innermost, so it proves the whole chain
// ran before run() returned.
TEST_F(ConsoleTest, SwitchingToAnotherAccountStopsTheOldWindowsWorkAndOpensANewConsole) {
    start_server();
    AppController controller(*qApp, services);
    MessageBoxes boxes;
    QPointer<MainWindow> first;
    // Read only before the switch, since stopping the old window's work may delete the robot.
    UnitRobot* robot = new UnitRobot;
    bool done = false;
    when_shown<LoginWindow>([&](LoginWindow* w) {
        fill_and_login(w, PHONE_A, PASSWORD, false);
        when_shown<MainWindow>([&](MainWindow* mw) {
            first = mw;
            EXPECT_EQ(mw->account_line()->text(), "账号：小王");
            mw->in_process_robots().start(robot, nullptr);
            ASSERT_TRUE(wait_until([&] { return robot->units.load() >= 1; }));
            QTest::mouseClick(switch_button(mw), Qt::LeftButton);
            when_shown<LoginWindow>([&](LoginWindow* again) {
                // The old console is hidden but not yet gone at this point; it is deleted later,
                // which is why the second console has to wait for the pointer to become null.
                EXPECT_FALSE(first->isVisible());
                EXPECT_EQ(again->phone_field()->text(), PHONE_A);
                fill_and_login(again, PHONE_B, PASSWORD, false);
                when_shown<MainWindow>([&](MainWindow* second) {
                    done = true;
                    EXPECT_NE(second, first.data());
                    EXPECT_EQ(second->account_line()->text(), "账号：小李");
                    EXPECT_TRUE(wait_until([&] { return first.isNull(); }));  // dropped
                    // Closing the last window ends the application, letting run() return 0.
                    second->close();
                });
            });
        });
    });
    EXPECT_EQ(controller.run(), 0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

// "切换账号" given up (the login window cancelled) while the session is still valid: the new
// console goes on with that session and still names its staff member, not "账号：未登录".
TEST_F(ConsoleTest, ASwitchGivenUpKeepsTheSessionAndTheAccountsName) {
    start_server();
    AppController controller(*qApp, services);
    MessageBoxes boxes;
    QPointer<MainWindow> first;
    bool done = false;
    when_shown<LoginWindow>([&](LoginWindow* w) {
        fill_and_login(w, PHONE_A, PASSWORD, false);
        when_shown<MainWindow>([&](MainWindow* mw) {
            first = mw;
            EXPECT_EQ(mw->account_line()->text(), "账号：小王");
            QTest::mouseClick(switch_button(mw), Qt::LeftButton);
            when_shown<LoginWindow>([&](LoginWindow* again) {
                again->reject();
                when_shown<MainWindow>([&](MainWindow* second) {
                    done = true;
                    EXPECT_NE(second, first.data());
                    EXPECT_EQ(second->account_line()->text(), "账号：小王");
                    EXPECT_EQ(second->account_hint()->text(), "当前账号已在线");
                    EXPECT_TRUE(second->heartbeat().active());
                    second->close();
                });
            });
        });
    });
    EXPECT_EQ(controller.run(), 0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

TEST_F(ConsoleTest, HeartbeatRejectedStopsEverythingAndASwitchThenCancelledEndsTheApplication) {
    start_server({QStringLiteral("--token-idle-seconds"), QStringLiteral("1")});
    AppController controller(*qApp, services);
    MessageBoxes boxes;
    UnitRobot* robot = new UnitRobot;
    // The console deletes a finished robot (later, maybe while its box is open): gone means ended.
    const QPointer<UnitRobot> robot_alive(robot);
    bool rejected_seen = false;
    when_shown<LoginWindow>([&](LoginWindow* w) {
        fill_and_login(w, PHONE_A, PASSWORD, false);
        when_shown<MainWindow>([&](MainWindow* mw) {
            mw->in_process_robots().start(robot, nullptr);
            QTest::qWait(1500);  // the session idles out on the service
            mw->heartbeat().tick();
            ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("登录失效")); }));
            rejected_seen = true;
            EXPECT_TRUE(boxes.saw(QStringLiteral("登录失效"), QStringLiteral("API 心跳失效: 登录已超时，请重新登录")));
            EXPECT_FALSE(mw->heartbeat().active());
            EXPECT_TRUE(robot_alive.isNull() || robot_alive->ended.load());
            EXPECT_EQ(mw->account_line()->text(), "账号：未登录");
            EXPECT_EQ(mw->account_hint()->text(), "当前账号未在线");
            EXPECT_FALSE(controller.api_client().is_authenticated());
            mw->run_log().flush_all();
            EXPECT_TRUE(mw->log_view()->toPlainText().contains(QStringLiteral("API 心跳失效: 登录已超时，请重新登录")));
            EXPECT_TRUE(mw->log_view()->toPlainText().contains(QStringLiteral("dummy_robot已结束（退出码 0）")));
            QTest::mouseClick(switch_button(mw), Qt::LeftButton);
            when_shown<LoginWindow>([&](LoginWindow* again) { again->reject(); });
        });
    });
    EXPECT_EQ(controller.run(), 0);
    EXPECT_TRUE(rejected_seen);
    EXPECT_EQ(controller.main_window(), nullptr);
    // The state file lost its token: another process building its client finds none.
    EXPECT_FALSE(QuaystoneClient::from_saved_state().is_authenticated());
}

// The login dialog on a low screen (1366×768 at 150 % leaves about 500 logical pixels): the whole
// dialog, its frame included, stays on the screen with 登录 and 取消 inside it; where it fits as
// designed it keeps its size and margins.
TEST_F(ConsoleTest, TheLoginDialogFitsALowScreenWithItsButtonsOnIt) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto st = settings();
    const struct {
        QRect area;
        bool compact;
    } cases[] = {{QRect(0, 0, 1366, 728), false}, {QRect(0, 0, 910, 485), true}, {QRect(1366, 0, 910, 512), true},
                 {QRect(0, 0, 1920, 1040), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()) + "+" +
                     std::to_string(c.area.x()));
        LoginWindow w(nullptr, client, *st, *services.data_protection);
        w.show();
        QCoreApplication::processEvents();
        const QSize designed = w.size();
        w.fit_into(c.area);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.compact(), c.compact);
        EXPECT_TRUE(c.area.contains(w.frameGeometry()))
            << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << "x"
            << w.frameGeometry().height() << " least " << w.minimumSizeHint().height();
        if (!c.compact) EXPECT_EQ(w.size(), designed);
        for (QWidget* b : {static_cast<QWidget*>(w.login_button()), static_cast<QWidget*>(w.cancel_button()),
                           static_cast<QWidget*>(w.phone_field()), static_cast<QWidget*>(w.password_field())}) {
            const QRect in_dialog(b->mapTo(&w, QPoint(0, 0)), b->size());
            EXPECT_TRUE(w.rect().contains(in_dialog)) << in_dialog.y() << "+" << in_dialog.height() << " in " << w.height();
            EXPECT_GE(b->height(), b->minimumSizeHint().height());
        }
    }
}
