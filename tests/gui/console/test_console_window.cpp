// The console window: pages and the stored page, the log card, and the heartbeat's failures
// (which run off the UI thread).
#include "console_fixture.h"
#include "client_api/client.h"
#include "ui/api_heartbeat.h"
#include "ui/compact_layout.h"
#include "ui/main_window.h"
#include "ui/run_log.h"
#include "ui/timed_send_page.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QAbstractSpinBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include "client_api/http_transport.h"

using namespace tallowmere::ui;
using quaystone::QuaystoneClient;

namespace {

// Opens windows on the settings and the signed-in user the tests share. Each test declares its
// client before the window, so the window is destroyed first.
class ConsoleWindowTest : public ConsoleTest {
protected:
    std::unique_ptr<QSettings> st;
    // The base class prepares the surroundings first; the settings are opened only after that.
    void SetUp() override {
        ConsoleTest::SetUp();
        st = settings();
    }
    std::unique_ptr<MainWindow> open(QuaystoneClient& client) {
        // The nickname is blank and the user name has spaces around it, so the account line has to
        // fall back to the user name and trim it.
        return std::make_unique<MainWindow>(client, *st, std::nullopt,
                                            nlohmann::ordered_json{{"nickname", "  "}, {"username", " 门店一号 "}},
                                            services);
    }
};

}  // namespace

// There are three pages, so 0 to 2 are valid. Both 7 and -1 fall back to page 0 and are not
// clamped to the nearest page, which would give 2 for the first.
TEST_F(ConsoleWindowTest, TheStoredPageIsRestoredAndAnIndexOutsideTheRangeGivesTheFirst) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    const struct {
        int stored;
        int shown;
    } cases[] = {{7, 0}, {-1, 0}, {2, 2}, {1, 1}};
    for (const auto& c : cases) {
        // Written before the window is made, since the window picks its page while it is being
        // built. Each round gets a new window.
        st->setValue("ui/nav_index", c.stored);
        auto w = open(client);
        EXPECT_EQ(w->pages()->currentIndex(), c.shown) << c.stored;
        EXPECT_EQ(w->nav_list()->currentRow(), c.shown) << c.stored;
        EXPECT_FALSE(w->nav_list()->isVisible());
    }
}

TEST_F(ConsoleWindowTest, TheMenuChangesThePageAndStoresIt) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    w->show();
    QStringList entries;
    // Set up before the click, so that it is in place when the menu appears.
    when_shown<QMenu>([&](QMenu* menu) {
        for (QAction* a : menu->actions()) entries.append(a->text());
        menu->actions().at(2)->trigger();
        // Triggering an entry from code does not close the menu, as a click on it would.
        menu->close();
    });
    QTest::mouseClick(w->menu_button(), Qt::LeftButton);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("微信控制"), QStringLiteral("好友群发"), QStringLiteral("批量加好友")}));
    EXPECT_EQ(w->pages()->currentIndex(), 2);
    // The choice is stored as soon as it is made, not only when the window closes.
    EXPECT_EQ(st->value("ui/nav_index").toInt(), 2);
    const QLabel* title = w->pages()->currentWidget()->findChild<QLabel*>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Excel 批量加好友");
}

// No server is started and nobody logs in, so the client has no token and the window leaves the
// heartbeat off.
TEST_F(ConsoleWindowTest, WithoutATokenNoHeartbeatRunsAndTheCardSaysSo) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    EXPECT_FALSE(w->heartbeat().active());
    EXPECT_EQ(w->account_line()->text(), "账号：门店一号");
    EXPECT_EQ(w->account_hint()->text(), "当前账号未在线");
    // Pushes out log lines that are still waiting before the view is read.
    w->run_log().flush_all();
    const QString first = w->log_view()->toPlainText();
    EXPECT_TRUE(first.contains(QStringLiteral("GUI日志文件: ") + QDir::toNativeSeparators(w->run_log().log_file_path())))
        << first.toStdString();
}

TEST_F(ConsoleWindowTest, TheBinButtonLeavesOneLineAndTheFileKeepsEverything) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    w->append_log(QStringLiteral("机器人一行"));
    QPushButton* bin = nullptr;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("🗑")) bin = b;
    ASSERT_NE(bin, nullptr);
    QTest::mouseClick(bin, Qt::LeftButton);
    w->run_log().flush_all();
    const QStringList view = w->log_view()->toPlainText().split('\n');
    ASSERT_EQ(view.size(), 1);
    EXPECT_TRUE(view.at(0).endsWith(QStringLiteral("] 日志已清空")));
    const QStringList file = file_lines(w->run_log().log_file_path());
    ASSERT_EQ(file.size(), 4);
    EXPECT_TRUE(file.at(0).contains(QStringLiteral("GUI日志文件: ")));
    // The timed-send page's start-up line: no friend list cached for this account yet.
    EXPECT_TRUE(file.at(1).endsWith(QStringLiteral("] 本地好友缓存为空，点击“加载好友”进行获取")));
    EXPECT_TRUE(file.at(2).endsWith(QStringLiteral("] 机器人一行")));
    EXPECT_TRUE(file.at(3).endsWith(QStringLiteral("] 日志已清空")));
}

namespace {

// A loopback gate in front of the service: open, it passes bytes both ways; shut, it refuses
// connections (the port stays the same, as a Wi-Fi blip leaves the address the same).
class Gate : public QObject {
public:
    explicit Gate(const QString& target_url) {
        const QUrl u(target_url);
        target_port_ = static_cast<quint16>(u.port());
        listener_.listen(QHostAddress::LocalHost, 0);
        port_ = listener_.serverPort();
        connect(&listener_, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* in = listener_.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, target_port_);
                connect(in, &QTcpSocket::readyRead, out, [in, out]() { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out]() { in->write(out->readAll()); });
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
            }
        });
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    void shut() {
        listener_.close();
        for (QTcpSocket* s : listener_.findChildren<QTcpSocket*>()) s->abort();
        quaystone::clear_client_connections();
    }
    bool open() { return listener_.listen(QHostAddress::LocalHost, port_); }

private:
    QTcpServer listener_;
    quint16 port_ = 0;
    quint16 target_port_ = 0;
};

}  // namespace

TEST_F(ConsoleWindowTest, AHeartbeatThatCannotReachTheServiceRetriesThenStopsWorkAndKeepsTrying) {
    start_server();
    QuaystoneClient direct = QuaystoneClient::from_saved_state();
    direct.login(PHONE_A, PASSWORD);
    // The gate needs this thread's events: the console's client talks through it, off the thread.
    Gate gate(server->base_url());
    BaseUrlOverride through_gate(gate.base_url());
    QuaystoneClient client(QString(), direct.device_id(), *direct.token());
    auto w = open(client);
    ASSERT_TRUE(w->heartbeat().active());
    w->heartbeat().set_retry_delays(1500, 200);
    MessageBoxes boxes;

    // One failed beat and the service back before the retries run out: nothing is stopped.
    gate.shut();
    w->heartbeat().tick();
    ASSERT_TRUE(wait_until([&] { return w->heartbeat().failures_in_row() == 1 && !w->client_in_use(); }));
    EXPECT_TRUE(w->heartbeat().active());
    ASSERT_TRUE(gate.open());
    ASSERT_TRUE(wait_until([&] { return w->heartbeat().failures_in_row() == 0; }));
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join(';').toStdString();
    EXPECT_FALSE(w->heartbeat().disconnected());
    EXPECT_EQ(w->account_hint()->text(), "当前账号已在线");

    // The service stays away: after the first try and two retries the work is stopped.
    w->heartbeat().set_retry_delays(100, 200);
    gate.shut();
    w->heartbeat().tick();
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("接口心跳异常")); }));
    EXPECT_TRUE(boxes.seen.last().startsWith(QStringLiteral("接口心跳异常|API 心跳失败: 网络异常")));
    EXPECT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(w->heartbeat().disconnected());
    EXPECT_TRUE(w->heartbeat().active());  // it keeps trying
    EXPECT_TRUE(client.is_authenticated());
    EXPECT_EQ(w->account_hint()->text(), QStringLiteral("与服务器的连接已断开，正在重试…"));
    EXPECT_EQ(w->account_line()->text(), "账号：门店一号");
    QTest::qWait(700);  // more failed attempts: no second box
    EXPECT_EQ(boxes.seen.size(), 1);

    ASSERT_TRUE(gate.open());
    ASSERT_TRUE(wait_until([&] { return !w->heartbeat().disconnected(); }));
    EXPECT_TRUE(w->account_hint()->text().startsWith(QStringLiteral("当前账号已在线")));
    EXPECT_FALSE(w->auto_reply_running());  // robots are not started again by themselves
    w->run_log().flush_all();
    const QString log = w->log_view()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("与服务器的连接已断开")));
    EXPECT_TRUE(log.contains(QStringLiteral("与服务器的连接已恢复"))) << log.toStdString();
}

// Opened on a saved session while the service is out of reach: the card says the account is read
// once the service answers, and the name comes with the first beat that gets through.
TEST_F(ConsoleWindowTest, AnAccountThatCannotBeReadAtTheStartIsReadOnceTheServiceAnswers) {
    start_server();
    QuaystoneClient direct = QuaystoneClient::from_saved_state();
    direct.login(PHONE_A, PASSWORD);
    Gate gate(server->base_url());
    BaseUrlOverride through_gate(gate.base_url());
    QuaystoneClient client(QString(), direct.device_id(), *direct.token());
    auto w = std::make_unique<MainWindow>(client, *st, std::nullopt, std::nullopt, services);
    MessageBoxes boxes;
    gate.shut();
    w->fetch_account();
    EXPECT_EQ(w->account_line()->text(), "账号：读取中…");
    EXPECT_EQ(w->account_hint()->text(), "正在向服务器核对登录…");
    ASSERT_TRUE(wait_until([&] { return !w->client_in_use(); }));
    EXPECT_EQ(w->account_line()->text(), "账号：连接服务器后读取");
    EXPECT_EQ(w->account_hint()->text(), "暂时无法连接服务器，稍后自动重试");
    EXPECT_TRUE(w->heartbeat().account_wanted());
    EXPECT_TRUE(client.is_authenticated());
    ASSERT_TRUE(gate.open());
    w->heartbeat().tick();
    ASSERT_TRUE(wait_until([&] { return w->account_line()->text() == "账号：小王"; }))
        << w->account_line()->text().toStdString();
    EXPECT_EQ(w->account_hint()->text(), "当前账号已在线");
    EXPECT_FALSE(w->heartbeat().account_wanted());
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join(';').toStdString();
    w->run_log().flush_all();
    const QString log = w->log_view()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("暂时无法从服务器读取账号信息"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("已沿用上次的登录：小王"))) << log.toStdString();
}

TEST_F(ConsoleWindowTest, AHangingHeartbeatNeitherFreezesTheWindowNorOverlapsTheNextTick) {
    SilentServer silent;
    BaseUrlOverride silent_url(silent.base_url());
    QuaystoneClient client(QString(), QStringLiteral("device-gui-0000002"), QStringLiteral("t0123456789abcdef"), 2.0);
    auto w = open(client);
    w->heartbeat().set_retry_delays(100, 100);
    MessageBoxes boxes;
    QElapsedTimer since;
    since.start();
    w->heartbeat().tick();
    EXPECT_LT(since.elapsed(), 500);  // the tick returned at once
    ASSERT_TRUE(w->client_in_use());

    qint64 timer_fired_at = -1;
    QTimer::singleShot(50, [&] { timer_fired_at = since.elapsed(); });
    ASSERT_TRUE(wait_until([&] { return timer_fired_at >= 0; }, 1000));
    EXPECT_TRUE(w->client_in_use());  // still waiting for the silent service meanwhile

    w->heartbeat().tick();
    EXPECT_EQ(w->heartbeat().skipped_ticks(), 1);
    // Three silent answers (the try and two retries) before the work is stopped.
    ASSERT_TRUE(wait_until([&] { return boxes.saw_title(QStringLiteral("接口心跳异常")); }, 15000));
    EXPECT_GE(since.elapsed(), 3 * 1900);
    EXPECT_TRUE(boxes.seen.last().contains(QStringLiteral("API 心跳失败: 网络异常")));
}

// The auto-reply card's takeover and loop-breaker settings: their defaults become the robot's
// options, and a chat the robot pauses as a loop shows as a notice in the card.
TEST_F(ConsoleWindowTest, ChatGuardSettingsAndTheLoopNotice) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    // A child widget counts as visible only while its window is shown, so the visibility checks
    // below need this.
    w->show();
    // The settings are in a dialog the card's button opens.
    EXPECT_FALSE(w->chat_guard_dialog()->isVisible());
    auto* button = w->findChild<QPushButton*>(QStringLiteral("chatGuardButton"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(w->chat_guard_dialog()->isVisible());
    EXPECT_TRUE(w->takeover_minutes_box()->isVisible());
    w->chat_guard_dialog()->accept();
    EXPECT_EQ(w->takeover_minutes_box()->value(), 10);
    EXPECT_EQ(w->reply_cap_box()->value(), 20);
    EXPECT_TRUE(w->loop_detection_box()->isChecked());
    // The ticked box becomes an echo count of 3; the other two options carry the numbers from
    // their fields.
    EXPECT_EQ(chat_guard_arguments(w->chat_guard_settings()),
              (QStringList{"--takeover-minutes", "10", "--max-replies-per-hour", "20", "--loop-echo-count", "3"}));
    // Zero switches a guard off by leaving its option out, so with all three off no arguments
    // remain.
    w->takeover_minutes_box()->setValue(0);
    w->reply_cap_box()->setValue(0);
    w->loop_detection_box()->setChecked(false);
    EXPECT_TRUE(chat_guard_arguments(w->chat_guard_settings()).isEmpty());

    EXPECT_FALSE(w->loop_notice()->isVisible());
    // It has the loop guard's prefix but only announces that the guard is on; the prefix alone
    // must not raise the notice.
    w->on_auto_reply_output(QStringLiteral("[AUTO] 防循环: 已启用，每个会话每小时最多自动回复20条"));
    w->on_auto_reply_output(QStringLiteral("[AUTO] 发送成功: 张三（本轮发送1，跳过0，剩余0）"));
    EXPECT_FALSE(w->loop_notice()->isVisible());
    w->on_auto_reply_output(QStringLiteral(
        "[AUTO] 防循环: 客服机器人 1小时内已自动回复20条，达到每小时上限20条，已暂停自动回复至 15:04:05"));
    EXPECT_TRUE(w->loop_notice()->isVisible());
    EXPECT_TRUE(w->loop_notice()->text().contains(
        QStringLiteral("客服机器人 1小时内已自动回复20条，达到每小时上限20条，已暂停自动回复至 15:04:05")));
    w->run_log().flush_all();
    // Lines that raise the notice still go to the log as well.
    EXPECT_TRUE(w->log_view()->toPlainText().contains(QStringLiteral("[AUTO] 防循环: 客服机器人 1小时内已自动回复20条")));
}

// Covers the parsing alone, without a window. A notice needs both the loop guard's prefix at the
// start of the line and a pause in its text; the prefix is then cut off. A resumed chat, a
// takeover pause and a sent message that merely quotes the words give none. Of two pauses in one
// chunk the later wins, without its trailing line break.
TEST(ChatGuardConsole, LoopPauseNoticeFromRobotOutput) {
    const struct {
        const char* output;
        const char* notice;  // nullptr: none
    } cases[] = {
        {"[AUTO] 防循环: 甲 对方连续3条几乎相同的消息都紧跟在自动回复之后（好），疑似与机器人互相回复，已暂停自动回复至 10:00:00",
         "甲 对方连续3条几乎相同的消息都紧跟在自动回复之后（好），疑似与机器人互相回复，已暂停自动回复至 10:00:00"},
        {"[AUTO] 防循环: 甲 暂停结束，恢复自动回复", nullptr},
        {"[AUTO] 防循环: 已启用，每个会话每小时最多自动回复20条", nullptr},
        {"[AUTO] 人工接管: 甲 本账号亲自发了消息（好），10分钟内不自动回复该会话（至 10:00:00）", nullptr},
        {"[AUTO] 发送内容: 防循环: 已暂停", nullptr},
        // A chunk with several lines: the last pause in it.
        {"[AUTO] 防循环: 甲 1小时内已自动回复2条，达到每小时上限2条，已暂停自动回复至 10:00:00\n"
         "[AUTO] 防循环: 乙 1小时内已自动回复2条，达到每小时上限2条，已暂停自动回复至 11:00:00\r\n",
         "乙 1小时内已自动回复2条，达到每小时上限2条，已暂停自动回复至 11:00:00"},
    };
    for (const auto& c : cases) {
        const std::optional<QString> notice = loop_pause_notice(QString::fromUtf8(c.output));
        // Where none is expected, the value must not be read, so the loop moves on to the next
        // case.
        if (!c.notice) {
            EXPECT_FALSE(notice.has_value()) << c.output;
            continue;
        }
        ASSERT_TRUE(notice.has_value()) << c.output;
        EXPECT_EQ(*notice, QString::fromUtf8(c.notice));
    }
}

// A console lower or narrower than its pages (a 1366×768 screen, the dock keeping it within the
// work area beside WeChat, down to its least width): the bar of 体检 / 启动服务 / 停止自动化
// stays whole on the window without any scrolling (stacked when narrow); the pages scroll, so the
// buttons at their foot can still be reached.
TEST_F(ConsoleWindowTest, ALowOrNarrowConsoleKeepsItsBottomButtonsOnTheWindowAndScrollsItsPages) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    w->show();
    const QSize sizes[] = {{360, 400}, {175, 728}, {155, 600}, {360, 760}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        w->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(w->size(), size);
        for (QPushButton* b : {w->health_button(), w->start_button(), w->stop_button()}) {
            ASSERT_TRUE(b->isVisible()) << b->text().toStdString();
            const QRect on_window(b->mapTo(w.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(w->rect().contains(on_window))
                << b->text().toStdString() << " at " << on_window.x() << "," << on_window.y() << " "
                << on_window.width() << "x" << on_window.height();
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " is cut";
        }
        const bool stacked = w->start_button()->y() != w->stop_button()->y();
        EXPECT_EQ(stacked, size.width() < MainWindow::BOTTOM_BAR_ROW_WIDTH);
        // The auto-reply card's buttons stand within the window's width too (scrolled to, up and down).
        auto* pages = w->findChild<QScrollArea*>(QStringLiteral("consoleScroll"));
        ASSERT_NE(pages, nullptr);
        for (const char* name : {"chatGuardButton", "replyRecordsButton", "saveSettingsButton", "switchAccountButton"}) {
            auto* b = w->findChild<QPushButton*>(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr) << name;
            const int right = b->mapTo(pages->widget(), QPoint(0, 0)).x() + b->width();
            EXPECT_LE(right, pages->viewport()->width()) << name;
        }
    }
    w->resize(360, 400);
    QCoreApplication::processEvents();
    auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("consoleScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page is taller than 400 px";
    QPushButton* save = w->findChild<QPushButton*>(QStringLiteral("saveSettingsButton"));
    ASSERT_NE(save, nullptr);
    scroll->ensureWidgetVisible(save);
    QCoreApplication::processEvents();
    const QRect shown(save->mapTo(scroll->viewport(), QPoint(0, 0)), save->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
}

// The first size is the client area's; once the window is framed, the whole window (title bar
// included) is kept inside the screen's available area: lower when taller, moved in when out.
TEST_F(ConsoleWindowTest, TheWholeWindowWithItsFrameIsKeptInsideTheAvailableArea) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    w->show();
    QCoreApplication::processEvents();
    const struct {
        QRect area;
        QPoint at;
        QSize size;
        QRect frame;  // expected
    } cases[] = {
        {QRect(0, 0, 1366, 728), QPoint(0, 0), QSize(360, 760), QRect(0, 0, 364, 728)},
        {QRect(0, 0, 1366, 728), QPoint(1200, 500), QSize(360, 300), QRect(1366 - 364, 728 - 304, 364, 304)},
        {QRect(1920, 0, 1366, 728), QPoint(20, 20), QSize(360, 600), QRect(1920, 20, 364, 604)},
        {QRect(0, 0, 1920, 1040), QPoint(40, 40), QSize(360, 760), QRect(40, 40, 364, 764)},
    };
    for (const auto& c : cases) {
        w->resize(c.size);
        w->move(c.at);
        QCoreApplication::processEvents();
        ASSERT_EQ(w->frameGeometry().size() - w->geometry().size(), QSize(4, 4)) << "the platform's frame";
        w->fit_frame_into(c.area);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->frameGeometry(), c.frame) << c.at.x() << "," << c.at.y();
    }
}

// Docked beside WeChat on a small screen the console is as narrow as the dock's least width: every
// page is used there without scrolling sideways. Rows wrap or stack, long lines are elided (the
// whole text in their tooltip), and nothing a user reads or presses stands outside the view.
TEST_F(ConsoleWindowTest, AtTheDocksLeastWidthEveryPageFitsWithoutScrollingSideways) {
    QuaystoneClient client = QuaystoneClient::from_saved_state();
    auto w = open(client);
    w->show();
    auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("consoleScroll"));
    ASSERT_NE(scroll, nullptr);
    for (const int width : {155, 175, 240, 330, 360}) {
        for (int page = 0; page < MainWindow::NAV_PAGE_COUNT; ++page) {
            SCOPED_TRACE("width " + std::to_string(width) + ", page " + std::to_string(page));
            w->nav_list()->setCurrentRow(page);
            w->resize(width, 728);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
            if (width == 155) EXPECT_TRUE(w->pages_compact());
            EXPECT_EQ(w->reply_field()->cursorPosition(), 0);  // the reply's beginning is what shows
            EXPECT_EQ(w->timed_send_page()->message_edit()->cursorPosition(), 0);
            // Today's failure reasons wrap in the card (given the lines' height) instead of being cut.
            auto* reasons = w->findChild<QLabel*>(QStringLiteral("todayFailures"));
            ASSERT_NE(reasons, nullptr);
            reasons->setText(QStringLiteral("失败原因：引用失败 3 · 加好友: 未找到该用户 2 · 群发发送失败 1"));
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            if (width == 155) EXPECT_GT(reasons->heightForWidth(reasons->width()), 2 * reasons->fontMetrics().height());
            EXPECT_GE(reasons->height(), reasons->heightForWidth(reasons->width()));
            if (width == 360) EXPECT_FALSE(w->pages_compact());  // side by side again once there is room
            QWidget* shown = w->pages()->currentWidget();
            const int view_width = scroll->viewport()->width();
            for (QWidget* part : shown->findChildren<QWidget*>()) {
                if (!part->isVisibleTo(w.get()) || part->isWindow()) continue;
                if (!qobject_cast<QAbstractButton*>(part) && !qobject_cast<QLineEdit*>(part) &&
                    !qobject_cast<QLabel*>(part) && !qobject_cast<QAbstractScrollArea*>(part) &&
                    !qobject_cast<QProgressBar*>(part) && !qobject_cast<QAbstractSpinBox*>(part))
                    continue;
                const QRect in_view(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
                EXPECT_GE(in_view.x(), 0) << part->metaObject()->className() << " " << part->objectName().toStdString();
                EXPECT_LE(in_view.x() + in_view.width(), view_width)
                    << part->metaObject()->className() << " " << part->objectName().toStdString() << " "
                    << (qobject_cast<QLabel*>(part) ? qobject_cast<QLabel*>(part)->text().toStdString()
                        : qobject_cast<QAbstractButton*>(part) ? qobject_cast<QAbstractButton*>(part)->text().toStdString()
                        : std::string());
                // A button narrower than its text shows it cut with "…" and whole in its tooltip.
                if (auto* b = qobject_cast<ElidingButton*>(part)) {
                    if (b->shown_text() != b->text()) {
                        EXPECT_TRUE(b->shown_text().endsWith(QStringLiteral("…"))) << b->text().toStdString();
                        EXPECT_TRUE(b->toolTip().contains(b->text())) << b->text().toStdString();
                    }
                } else if (auto* b = qobject_cast<QAbstractButton*>(part)) {
                    EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " is cut";
                }
            }
        }
    }
}

// A button narrower than its text: the text cut with "…", the whole of it in the tooltip (before
// the button's own tip), and the button's own tip back once it is wide enough again.
TEST(ElidingButton, ACutTextIsWholeInTheTooltipAndTheOwnTipComesBack) {
    QWidget holder;
    ElidingButton button(QStringLiteral("继续上次未完成的群发"), &holder);
    button.setToolTip(QStringLiteral("只发给还没收到的好友"));
    holder.show();
    const int full = button.sizeHint().width();
    EXPECT_LT(button.minimumSizeHint().width(), full);
    const struct {
        int width;
        bool cut;
    } cases[] = {{full, false}, {full / 2, true}, {button.minimumSizeHint().width(), true}, {full + 40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        button.resize(c.width, button.sizeHint().height());
        QCoreApplication::processEvents();
        if (c.cut) {
            EXPECT_TRUE(button.shown_text().endsWith(QStringLiteral("…"))) << button.shown_text().toStdString();
            EXPECT_LT(button.shown_text().size(), button.text().size());
            EXPECT_EQ(button.toolTip(), QStringLiteral("继续上次未完成的群发\n只发给还没收到的好友"));
        } else {
            EXPECT_EQ(button.shown_text(), button.text());
            EXPECT_EQ(button.toolTip(), QStringLiteral("只发给还没收到的好友"));
        }
    }
}
