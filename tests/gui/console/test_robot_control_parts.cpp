// Pieces of the console's robot control on their own: the child's output lines, its stop
// sequence, the readiness verdicts, the dock's narrowing and placement (in-process simulator on a
// virtual clock), and the short-link rule editor.
#include "console_fixture.h"

#include "client_api/client.h"
#include "common/app_paths.h"
#include "common/clock.h"
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"
#include "ui/main_window.h"
#include "ui/robot_process.h"
#include "ui/run_log.h"
#include "ui/wechat_dock.h"
#include "ui/wechat_readiness.h"

#include <QDir>
#include <QLabel>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace tallowmere::ui;

namespace {

// One simulated WeChat per test case: the scenario JSON builds the desktop, and the desk under
// test reaches it through an in-process platform. The member order matters, because members are
// destroyed in reverse: the desk goes before the desktop its platform was made from, and the
// desktop before the clock it was built on.
struct SimDesk {
    tallowmere::VirtualClock clock;
    QTemporaryDir keys;
    std::unique_ptr<wechat_sim::SimDesktop> desktop;
    std::shared_ptr<WeChatDesk> desk;
    explicit SimDesk(const std::string& world) {
        desktop = std::make_unique<wechat_sim::SimDesktop>(wechat_sim::load_scenario(world, clock.now()), clock);
        desk = std::make_shared<WeChatDesk>(wechat_sim::make_in_process_platform(*desktop, keys.path().toStdString()));
    }
};

}  // namespace

TEST(RobotProcess, LinesArriveWholeAcrossReadsInUtf8OrGbkAndTheRestAtTheEnd) {
    QStringList log;
    RobotProcess process(QStringLiteral("fake_robot"), [&](const QString& line) { log.append(line); });
    int code = -1, status = -1;
    QObject::connect(&process, &RobotProcess::finished, [&](int c, int s) { code = c, status = s; });
    QString error;
    ASSERT_TRUE(process.start(QStringLiteral(FAKE_ROBOT_EXE), {QStringLiteral("split")}, QDir::tempPath(), &error))
        << error.toStdString();
    ASSERT_TRUE(wait_until([&] { return code != -1; }, 10000));
    EXPECT_EQ(log, (QStringList{"你好", "GBK: 你好", "abcd", "尾", "fake_robot已结束（退出码 3）"}));
    EXPECT_EQ(status, 0);
}

TEST(RobotProcess, AStartFailureSaysWhy) {
    RobotProcess process(QStringLiteral("fake_robot"), [](const QString&) {});
    QString error;
    // A failed start is reported by the return value and the error text together. Only the
    // presence of a reason is checked, not its wording.
    EXPECT_FALSE(process.start(QStringLiteral("/nonexistent/robot"), {}, QStringLiteral("/"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(RobotProcess, AChildThatIgnoresEveryRequestIsKilledAfterTheGracesWithoutBlockingTheUiThread) {
    QStringList log;
    RobotProcess process(QStringLiteral("fake_robot"), [&](const QString& line) { log.append(line); });
    int status = -1;
    QObject::connect(&process, &RobotProcess::finished, [&](int, int s) { status = s; });
    QString error;
    ASSERT_TRUE(process.start(QStringLiteral(FAKE_ROBOT_EXE), {QStringLiteral("stubborn")}, QDir::tempPath(), &error));
    ASSERT_TRUE(wait_until([&] { return log.contains("ready"); }, 5000));

    int asked = 0;
    QElapsedTimer since;
    since.start();
    process.stop([&asked](qint64) { return ++asked, false; });  // the robot has no claim (yet)
    EXPECT_LT(since.elapsed(), 200);  // returned at once
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(100);
    ASSERT_TRUE(wait_until([&] { return status != -1; }, 10000));
    const qint64 took = since.elapsed();
    EXPECT_GE(took, RobotProcess::STOP_REQUEST_GRACE_MS + RobotProcess::TERMINATE_GRACE_MS - 300);
    EXPECT_LT(took, RobotProcess::STOP_REQUEST_GRACE_MS + RobotProcess::TERMINATE_GRACE_MS + 4000);
    EXPECT_GT(ticks, 40);  // the event loop kept turning
    EXPECT_GT(asked, 2);   // asked again while the robot might still claim its runtime
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(log.contains("fake_robot未在 4.0 秒内响应停止请求，正在结束进程"));
    EXPECT_TRUE(log.contains("fake_robot未在 2.0 秒内结束，强制结束"));
}

TEST(WeChatReadiness, VerdictsForTheClientsStates) {
    const struct {
        const char* world;
        bool ready;
        QString title, text, log_line;
    } cases[] = {
        {R"({})", true, "", "", "微信状态检测通过，版本=4.1.8"},
        {R"({"install": {"version": "4.1.7.99"}})", false, "微信版本过低",
         "当前微信版本为 4.1.7.99，自动回复要求微信版本不低于 4.1.8。\n请升级微信后再启动。",
         "微信版本过低: 当前=4.1.7.99，要求>=4.1.8"},
        {R"({"install": {"version": "4.2.0.1"}})", true, "", "", "微信状态检测通过，版本=4.2.0.1"},
        {R"({"state": {"running": false}})", false, "未找到微信", "请先打开并登录微信，再启动自动回复。", ""},
        {R"({"state": {"logged_in": false}})", false, "微信未登录", "请先登录微信，再启动自动回复。", ""},
        {R"({"state": {"ui_exposed": false}})", false, "微信未登录", "请先登录微信，再启动自动回复。", ""},
        // WeChat run as administrator: the window lookup itself fails and says why.
        {R"({"state": {"elevated": true}})", false, "检测失败", "无法识别微信登录状态：", "识别微信登录状态失败: "},
    };
    for (const auto& c : cases) {
        SimDesk sim(c.world);
        const ReadinessVerdict v = readiness_verdict(check_wechat_readiness(*sim.desk));
        EXPECT_EQ(v.ready, c.ready) << c.world;
        EXPECT_EQ(v.title, c.title) << c.world;
        // The failed lookup adds its own reason after the fixed opening, so this row checks the
        // opening and that the reason mentions the administrator, and skips the exact comparison
        // below.
        if (QString(c.world).contains("elevated")) {
            EXPECT_TRUE(v.text.startsWith(c.text) && v.text.contains("管理员")) << v.text.toStdString();
            EXPECT_TRUE(v.log_line.startsWith(c.log_line) && v.log_line.contains("管理员")) << v.log_line.toStdString();
            continue;
        }
        EXPECT_EQ(v.text, c.text) << c.world;
        EXPECT_EQ(v.log_line, c.log_line) << c.world;
    }
    // A desk without a platform must still give a verdict. Title and text are joined with a bar so
    // that one comparison covers both.
    const ReadinessVerdict none = readiness_verdict(check_wechat_readiness(WeChatDesk(nullptr)));
    EXPECT_EQ(none.title + '|' + none.text, QStringLiteral("环境不支持|自动回复仅支持 Windows 环境。"));
}

// The console's whole window counts (the offscreen platform frames it 2 px on each side, so a
// 360 px client area is a 364 px window): its frame rectangle stands beside WeChat's outer one.
TEST(WeChatDock, NarrowsTheConsoleToTheRoomBesideWeChatAndPlacesItInsideTheWorkArea) {
    const struct {
        int wechat_left;
        int width_after;  // of the whole window
        int x_after;
        bool narrowed;
    } cases[] = {
        {100, 364, 1100 + 8, false},   // room 92, less than the least width: the right side, not over WeChat
        {308, 300, 0, true},           // room 300
        {408, 364, 408 - 364 - 8, false},  // room 400: wide enough
        {368, 360, 0, true},           // room 360: the client area would fit, the frame would not
        {0, 364, 1000 + 8, false},     // flush left: room only on the right, console wide enough
    };
    for (const auto& c : cases) {
        SimDesk sim(R"({"window": {"left": )" + std::to_string(c.wechat_left) +
                    R"(, "top": 100, "width": 1000, "height": 700}})");
        QWidget console;
        console.resize(360, 500);
        console.show();
        QStringList log;
        auto clock = std::shared_ptr<tallowmere::Clock>(&sim.clock, [](tallowmere::Clock*) {});
        WeChatDock dock(&console, sim.desk, clock, [&](const QString& line) { log.append(line); });
        dock.start_wechat_dock();
        ASSERT_TRUE(dock.running()) << c.wechat_left;
        ASSERT_EQ(console.frameGeometry().width() - console.geometry().width(), 4) << "the platform's frame";
        EXPECT_EQ(console.frameGeometry(), QRect(c.x_after, 100, c.width_after, 700)) << c.wechat_left;
        EXPECT_EQ(log.contains(QStringLiteral("停靠前已自动调整窗口宽度为 %1px").arg(c.width_after)), c.narrowed)
            << log.join('\n').toStdString();

        // The user drags the console away; the next tick (virtual 120 ms) brings it back.
        console.move(900, 900);
        sim.clock.advance(0.12);
        EXPECT_EQ(console.frameGeometry(), QRect(c.x_after, 100, c.width_after, 700)) << c.wechat_left;
        dock.stop_wechat_dock();
        EXPECT_FALSE(dock.running());
        EXPECT_EQ(log.last(), QStringLiteral("微信窗口停靠已停止"));
    }
}

// Screens where WeChat leaves little room: the console stands beside WeChat, never over it, and
// never taller than the work area (its buttons at the foot stay on the screen).
TEST(WeChatDock, FitsBesideWeChatWithinTheWorkAreaOfSmallScreens) {
    const struct {
        const char* name;
        const char* scenario;
        QRect expected;
    } cases[] = {
        {"1366x768, WeChat centred in the work area",
         R"({"screen": {"width": 1366, "height": 768}, "window": {"left": 183, "top": 0, "width": 1000, "height": 728}})",
         QRect(0, 0, 175, 728)},
        {"1366x768, WeChat taller than the screen",
         R"({"screen": {"width": 1366, "height": 768}, "window": {"left": 183, "top": -116, "width": 1000, "height": 1000}})",
         QRect(0, 0, 175, 728)},
        {"1366x768, WeChat at the left edge",
         R"({"screen": {"width": 1366, "height": 768}, "window": {"left": 0, "top": 0, "width": 1000, "height": 728}})",
         QRect(1008, 0, 358, 728)},
        {"WeChat on a 1366x768 second monitor",
         R"({"screen": {"width": 1920, "height": 1080, "second": {"left": 1920, "top": 0, "width": 1366, "height": 768,
             "taskbar": 40}}, "window": {"left": 2103, "top": 0, "width": 1000, "height": 728}})",
         QRect(1920, 0, 175, 728)},
        // At 150 % WeChat is at least 1050×750 and the task bar 60 px high (physical pixels).
        {"1920x1080 at 150 %",
         R"({"screen": {"width": 1920, "height": 1080}, "scale": 1.5, "window": {"left": 435, "top": 10, "width": 1050, "height": 1000}})",
         QRect(435 - 8 - 364, 10, 364, 1000)},
        {"1366x768 at 150 %, WeChat at its least size, lower than the work area",
         R"({"screen": {"width": 1366, "height": 768}, "scale": 1.5, "window": {"left": 158, "top": 0, "width": 1050, "height": 750}})",
         QRect(0, 0, 155, 708)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDesk sim(c.scenario);
        QWidget console;
        console.resize(360, 760);
        console.show();
        auto clock = std::shared_ptr<tallowmere::Clock>(&sim.clock, [](tallowmere::Clock*) {});
        WeChatDock dock(&console, sim.desk, clock, [](const QString&) {});
        dock.start_wechat_dock();
        ASSERT_TRUE(dock.running());
        EXPECT_EQ(console.frameGeometry(), c.expected);  // the whole window, its frame included
        const QRect wechat = *sim.desk->window_rect(dock.handle());
        EXPECT_FALSE(console.frameGeometry().intersects(wechat));
        dock.stop_wechat_dock();
    }
}

// The console's own display smaller than WeChat's work area (the simulator's 1920×1080 screen
// beside a 1366×768 X screen): the console stays inside both.
TEST(WeChatDock, TheConsolesOwnDisplayBoundsItToo) {
    SimDesk sim(R"({"window": {"left": 460, "top": 20, "width": 1000, "height": 1000}})");
    QWidget console;
    console.resize(360, 760);
    console.show();
    auto clock = std::shared_ptr<tallowmere::Clock>(&sim.clock, [](tallowmere::Clock*) {});
    WeChatDock dock(&console, sim.desk, clock, [](const QString&) {});
    QRect asked;
    dock.set_screen_bound([&](const QRect& frame) -> std::optional<QRect> {
        asked = frame;
        return QRect(0, 0, 1366, 768);
    });
    dock.start_wechat_dock();
    ASSERT_TRUE(dock.running());
    EXPECT_EQ(asked.topLeft(), QPoint(460 - 8 - 364, 20));
    EXPECT_EQ(console.frameGeometry(), QRect(460 - 8 - 364, 0, 364, 768));
    dock.stop_wechat_dock();
}

TEST(WeChatDock, WithoutWeChatTheDockDoesNotStart) {
    SimDesk sim(R"({"state": {"running": false}})");
    QWidget console;
    QStringList log;
    auto clock = std::shared_ptr<tallowmere::Clock>(&sim.clock, [](tallowmere::Clock*) {});
    WeChatDock dock(&console, sim.desk, clock, [&](const QString& line) { log.append(line); });
    MessageBoxes boxes;
    dock.start_wechat_dock();
    EXPECT_FALSE(dock.running());
    EXPECT_TRUE(boxes.saw("未找到微信", "请先打开并登录微信，再启动停靠。"));
}

namespace {

// Runs the real main window on rule files below the application root. The account set in SetUp and
// the folder name in rule_file() must stay the same id, or the window would read and write another
// file than the one the tests look at.
class ShortlinkEditorTest : public ConsoleTest {
protected:
    std::unique_ptr<QSettings> st;
    void SetUp() override {
        ConsoleTest::SetUp();
        st = settings();
        account->set(QStringLiteral("wxid_shop2024a1"));
    }
    QString rule_file() const {
        return QDir(app_root()).filePath(QStringLiteral("data/wxid_shop2024a1/mini_shortlink_rules.json"));
    }
    // The folder is made first because QFile does not create missing ones. The file is closed when
    // f leaves scope, so its bytes are on disk before a window opened afterwards reads them.
    void write_rules(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(rule_file()).absolutePath());
        QFile f(rule_file());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // A missing file and an empty one both come back as empty bytes, so a test that needs the
    // difference has to ask QFile::exists as well.
    QByteArray read_rules() const {
        QFile f(rule_file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<MainWindow> open(quaystone::QuaystoneClient& client) {
        return std::make_unique<MainWindow>(client, *st, std::nullopt, std::nullopt, services);
    }
};

}  // namespace

TEST_F(ShortlinkEditorTest, SavingWritesTheRulesInLineOrderOrNothingWhenALineIsWrong) {
    quaystone::QuaystoneClient client = quaystone::QuaystoneClient::from_saved_state();
    auto w = open(client);
    // The first row shows the merge: a line splits at its first bar, so b keeps "y|z"; both sides
    // are trimmed, and the blank line is skipped. The second a replaces the value but keeps the
    // first one's place, which puts a before b. One wrong line refuses the whole text, even when
    // the lines around it are good.
    const struct {
        const char* text;
        const char* file;  // nullptr: nothing written
        QString warning;
    } cases[] = {
        {"a|x\n b | y|z \n\na|w", "{\n  \"a\": \"w\",\n  \"b\": \"y|z\"\n}", ""},
        {"a|x\nnobar\nb|y", nullptr, "格式错误|规则格式错误：nobar\n请使用：关键词|短链"},
        {"a|x\n  |x", nullptr, "格式错误|规则不能为空：|x"},
        {"a|  ", nullptr, "格式错误|规则不能为空：a|"},
        {"  \n", "{}", ""},
    };
    for (const auto& c : cases) {
        // Each row starts without a file, so one found afterwards was written by this row and not
        // by an earlier one.
        QFile::remove(rule_file());
        MessageBoxes boxes;
        w->shortlink_editor()->setPlainText(QString::fromUtf8(c.text));
        w->save_shortlink_rules();
        QTest::qWait(30);
        if (c.file) {
            EXPECT_EQ(read_rules(), QByteArray(c.file)) << c.text;
            EXPECT_TRUE(boxes.seen.isEmpty());
        } else {
            EXPECT_FALSE(QFile::exists(rule_file())) << c.text;
            EXPECT_EQ(boxes.seen, QStringList{c.warning}) << c.text;
        }
    }
    w->run_log().flush_all();
    const QString log = w->log_view()->toPlainText();
    // The count is of rules after merging, not of lines: the first row has three filled lines but
    // two keywords.
    EXPECT_TRUE(log.contains(QStringLiteral("短链规则已保存: %1（2条）").arg(QDir::toNativeSeparators(rule_file()))));
    EXPECT_TRUE(log.contains(QStringLiteral("短链规则已保存: %1（0条）").arg(QDir::toNativeSeparators(rule_file()))));
}

TEST_F(ShortlinkEditorTest, ALoadedFileOfEitherShapeIsShownAndAnUnreadableOneIsKeptAsABackup) {
    quaystone::QuaystoneClient client = quaystone::QuaystoneClient::from_saved_state();
    // Rules come either as an object or as a list of entries, and both are trimmed. Entries with a
    // blank keyword or a blank link are left out, as are the list's entry without a link and its
    // bare number, so one line remains from each file.
    const struct {
        QByteArray file;
        QString editor;
    } shapes[] = {
        {R"({" 价格 ": " #小程序://店铺/abc ", "空": "  ", "": "x"})", "价格|#小程序://店铺/abc"},
        {R"([{"keyword": "营业时间", "short_link": "#小程序://店铺/t"}, {"keyword": "k"}, 5])",
         "营业时间|#小程序://店铺/t"},
    };
    for (const auto& s : shapes) {
        write_rules(s.file);
        auto w = open(client);
        EXPECT_EQ(w->shortlink_editor()->toPlainText(), s.editor) << s.file.constData();
    }

    // The text breaks off after the comma, so it does not parse. The editor stays empty, and the
    // save must put these exact bytes aside before it replaces the file.
    const QByteArray broken = R"({"价格": "#小程序://店铺/abc", )";
    write_rules(broken);
    auto w = open(client);
    EXPECT_EQ(w->shortlink_editor()->toPlainText(), QString());
    w->shortlink_editor()->setPlainText(QStringLiteral("新|#小程序://店铺/n"));
    w->save_shortlink_rules();
    EXPECT_EQ(read_rules(), QByteArray("{\n  \"新\": \"#小程序://店铺/n\"\n}"));
    const QStringList backups =
        QFileInfo(rule_file()).dir().entryList({QStringLiteral("mini_shortlink_rules.json.bak-*")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    QFile backup(QFileInfo(rule_file()).dir().filePath(backups.first()));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), broken);
    // Once saved, the file is readable: the next save makes no second backup.
    w->save_shortlink_rules();
    EXPECT_EQ(QFileInfo(rule_file()).dir().entryList({QStringLiteral("mini_shortlink_rules.json.bak-*")}, QDir::Files).size(), 1);
}

// WeChat closed does not make the console forget whose log and rules these are: the account seen
// last (in this run, or remembered from the last one) keeps them, and the card says so; only a
// first start without any account seen falls to "unknown_wxid".
TEST_F(ShortlinkEditorTest, WithWeChatClosedTheLogAndRulesStayWithTheAccountSeenLast) {
    write_rules(R"({"会员": "#小程序://门店小程序/vip"})");
    quaystone::QuaystoneClient client = quaystone::QuaystoneClient::from_saved_state();
    const QString rules_text = QStringLiteral("会员|#小程序://门店小程序/vip");
    {
        // First start, WeChat closed, nothing remembered: the unknown account's folder.
        account->set(QString());
        auto w = open(client);
        EXPECT_EQ(w->run_log().current_wxid(), "unknown_wxid");
        EXPECT_EQ(w->wechat_line()->text(), QStringLiteral("微信未运行或未登录，日志暂存于 unknown_wxid 文件夹"));
        EXPECT_EQ(w->shortlink_editor()->toPlainText(), QString());
    }
    {
        // WeChat logged in: its account, remembered; then WeChat closed: nothing moves.
        account->set(QStringLiteral("wxid_shop2024a1"));
        auto w = open(client);
        EXPECT_EQ(w->wechat_line()->text(), QStringLiteral("微信账号：wxid_shop2024a1"));
        EXPECT_EQ(w->shortlink_editor()->toPlainText(), rules_text);
        account->set(QString());
        w->run_log().refresh_log_file_by_wxid();
        ASSERT_TRUE(w->run_log().wait_for_lookup(5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(w->run_log().current_wxid(), "wxid_shop2024a1");
        EXPECT_EQ(w->shortlink_editor()->toPlainText(), rules_text);
        EXPECT_EQ(w->wechat_line()->text(),
                  QStringLiteral("微信未运行或未登录，日志和关键词规则沿用账号 wxid_shop2024a1"));
    }
    {
        // The next start with WeChat closed: the remembered account's folder and rules.
        auto w = open(client);
        EXPECT_EQ(w->run_log().current_wxid(), "wxid_shop2024a1");
        EXPECT_TRUE(w->run_log().log_file_path().contains(QStringLiteral("/logs/wxid_shop2024a1/")));
        EXPECT_EQ(w->shortlink_editor()->toPlainText(), rules_text);
        EXPECT_EQ(w->wechat_line()->text(),
                  QStringLiteral("微信未运行或未登录，日志和关键词规则沿用账号 wxid_shop2024a1"));
        // Another account logs in to WeChat: the console moves to it.
        account->set(QStringLiteral("wxid_other77"));
        w->run_log().refresh_log_file_by_wxid();
        ASSERT_TRUE(w->run_log().wait_for_lookup(5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(w->run_log().current_wxid(), "wxid_other77");
        EXPECT_EQ(w->wechat_line()->text(), QStringLiteral("微信账号：wxid_other77"));
        EXPECT_EQ(w->shortlink_editor()->toPlainText(), QString());
    }
}
