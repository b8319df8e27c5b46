// The add-friend page: its checks before anything starts, the template on the Desktop, and runs of
// the real robot on the console's in-process runner (with a recording request driver, and once
// with the robot's own WeChat driver on the in-process simulator).
#include "console_fixture.h"

#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "loomwright/desktop_platform.h"
#include "loomwright/platform/backend_kind.h"
#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/workbook/cell.h"
#include "skiffhand/workbook/workbook.h"
#include "ui/add_friend_page.h"
#include "ui/app_controller.h"
#include "ui/in_process_robots.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QTranslator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <mutex>

namespace {

using skiffhand::add_friend::FriendRequest;
using skiffhand::add_friend::FriendRequestDriver;
using skiffhand::add_friend::OpResult;
using tallowmere::ui::AddFriendPage;
using tallowmere::ui::InProcessRobots;

// Shared by the test and by each driver the factory makes. The driver takes the mutex for its
// writes; the tests read the lists without it, so they do so only after wait_for_end() has seen
// the run finish.
struct Requests {
    std::mutex mu;
    QStringList phones, greetings;
};

// Answers every request with success and notes it in the shared Requests. The notes are kept
// outside the driver, so they add up over several runs even if each run gets a driver of its own.
class RecordingDriver : public FriendRequestDriver {
public:
    explicit RecordingDriver(std::shared_ptr<Requests> seen) : seen_(std::move(seen)) {}
    OpResult add_friend_once(const FriendRequest& r) override {
        std::lock_guard<std::mutex> lock(seen_->mu);
        seen_->phones << r.phone;
        // A missing greeting is noted as a marker, which keeps the two lists the same length and
        // tells "no greeting" from an empty one.
        seen_->greetings << r.greetings.value_or(QStringLiteral("<none>"));
        // This text comes back as the reason in the robot's [ADD] log line, which the tests
        // compare.
        return {true, QStringLiteral("已提交好友申请")};
    }
    OpResult reopen_wechat_window(bool) override { return {true, QStringLiteral("已重新打开微信主窗口")}; }

private:
    std::shared_ptr<Requests> seen_;
};

// Sets an environment variable for the life of the object and then puts back what was there. The
// name is kept as a bare pointer, so it has to outlive the object; the fixture passes string
// literals.
class EnvVar {
public:
    // The old value and whether there was one are read in the initialiser list, before the body
    // overwrites them.
    EnvVar(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    // qgetenv gives an empty array both for an unset and for an empty variable, so had_ decides
    // between restoring and unsetting.
    ~EnvVar() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

class AddFriendPageTest : public ::testing::Test {
protected:
    AddFriendPageTest() {
        // The robot sees a WeChat desktop; its requests go to the recording driver, its process
        // probe to this machine's platform.
        loomwright::install_desktop_platform(
            loomwright::platform::create_local_platform(QDir(dir.path()).filePath("keys").toStdString()));
        // The factory is stored process-wide, so it captures a shared_ptr of its own and not the
        // fixture.
        std::shared_ptr<Requests> seen = requests;
        skiffhand::add_friend::set_driver_factory(
            [seen](tallowmere::Clock&) { return std::make_unique<RecordingDriver>(seen); });
    }
    // The runs are stopped first, since a robot still going would use the driver factory and the
    // platform that the next two calls take away. This body runs before the members are destroyed,
    // so the folder and the environment variables are still in place while the robots end.
    ~AddFriendPageTest() override {
        robots.stop_all();
        skiffhand::add_friend::set_driver_factory({});
        loomwright::install_desktop_platform(nullptr);
    }
    QString desktop_dir() const { return QDir(dir.path()).filePath(QStringLiteral("Desktop")); }
    QString template_path() const { return QDir(desktop_dir()).filePath(QStringLiteral("friends_template.xlsx")); }
    // Matches a whole line exactly; for lines with a variable or longer ending there is
    // logged_prefix().
    bool logged(const QString& line) const { return log.contains(line); }
    bool logged_prefix(const QString& prefix) const {
        for (const QString& l : log)
            if (l.startsWith(prefix)) return true;
        return false;
    }
    QString dump() const { return log.join(QLatin1Char('\n')); }
    // Waits for both signs of the end, since the robot being done and the page having reset its
    // buttons are separate states. Gives false if they have not both come within 20 seconds.
    bool wait_for_end() {
        return wait_until([&] { return !page.running() && page.run_button()->isEnabled(); }, 20000);
    }

    QTemporaryDir dir;
    // The home folder (for "~"), the app-data root, and a WeChat desktop the robot takes as there.
    EnvVar home{"HOME", dir.path().toUtf8()};
    EnvVar local{"LOCALAPPDATA", dir.path().toUtf8()};
    EnvVar roaming{"APPDATA", dir.path().toUtf8()};
    EnvVar desktop{"TALLOWMERE_DESKTOP", "sim:/nonexistent/wechat-sim.sock"};
    std::shared_ptr<Requests> requests = std::make_shared<Requests>();
    QStringList log;
    int refreshes = 0;
    // The runner hands over one or more lines at a time.
    InProcessRobots robots{[this](const QString& lines) { log << lines.split(QLatin1Char('\n')); }};
    AddFriendPage page{robots, [this](const QString& line) { log << line; }, [this]() { ++refreshes; }, desktop_dir()};
    // Command lines go to the debug file; here to `debug`.
    QStringList debug;
    const bool debug_routed = (robots.set_debug_log([this](const QString& line) { debug << line; }), true);
};

TEST(AddFriendPageArguments, IntervalsInWholeSecondsAndTheGreetingOnlyWhenGiven) {
    const QStringList head{"--excel", "C:\\名单.xlsx", "--phone-col", "A", "--start-row", "2",
                           "--result-sheet", "添加结果", "--loop"};
    // Nine arguments that do not depend on the intervals or the greeting. No daily limit follows
    // them in these cases, because the optional last parameter is not passed.
    const struct {
        const char* min;
        const char* max;
        const char* greeting;
        QStringList tail;
    } cases[] = {
        {"", "  ", "", {"--interval-min", "1200", "--interval-max", "2100"}},
        {"0.5", "1.25", "  ", {"--interval-min", "30", "--interval-max", "75"}},
        {" 3 ", "1e1", " 你好，我是小王 ", {"--interval-min", "180", "--interval-max", "600", "--greetings", "你好，我是小王"}},
        {"-0.001", "0.019", "", {"--interval-min", "0", "--interval-max", "1"}},  // the robot judges these
    };
    for (const auto& c : cases) {
        const auto args = AddFriendPage::robot_arguments(QStringLiteral("C:\\名单.xlsx"), QString::fromUtf8(c.min),
                                                         QString::fromUtf8(c.max), QString::fromUtf8(c.greeting));
        ASSERT_TRUE(args) << c.min;
        EXPECT_EQ(*args, head + c.tail) << c.min << " " << c.max;
    }
    // Qt's own number parsing accepts "inf" and "nan", so these need refusing separately; a
    // decimal comma or a unit after the number is refused too.
    for (const char* bad : {"abc", "inf", "nan", "1,5", "20分钟"})
        EXPECT_FALSE(AddFriendPage::robot_arguments("x", QString::fromUtf8(bad), "35", "")) << bad;
    // Skips the nine fixed arguments and the four for the intervals (9 + 4 = 13). A limit of 0 is
    // passed on to the robot and not dropped as if it were unset.
    EXPECT_EQ(AddFriendPage::robot_arguments("x", "20", "35", "", 0)->mid(13), (QStringList{"--daily-limit", "0"}));

    // The daily-limit field: empty is the default, a whole number from 0, nothing else.
    const struct {
        const char* text;
        std::optional<int> limit;
    } limits[] = {{"", 20}, {" 5 ", 5}, {"0", 0}, {"-1", std::nullopt}, {"2.5", std::nullopt}, {"二十", std::nullopt}};
    // An empty optional marks text the page has to report, while an empty field is valid and gives
    // 20.
    for (const auto& c : limits) EXPECT_EQ(AddFriendPage::daily_limit_of(QString::fromUtf8(c.text)), c.limit) << c.text;
}

// Each click meets one problem more than the step before has mended, which fixes the order of the
// checks: a path is given, the intervals are numbers, the limit is valid, and only then whether
// the file exists. The missing file is there from the third click on but is reported last.
TEST_F(AddFriendPageTest, InputProblemsAreReportedAndNothingStarts) {
    // Records each box as "title|text", the form compared below.
    MessageBoxes boxes;
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    page.path_edit()->setText(QStringLiteral("   "));
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    // The "~" stands for HOME, which the fixture points at its temporary folder; the last message
    // therefore shows the expanded path.
    page.path_edit()->setText(QStringLiteral("~/名单.xlsx"));
    page.min_edit()->setText(QStringLiteral("二十"));
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    page.min_edit()->setText(QStringLiteral("20"));
    page.daily_limit_edit()->setText(QStringLiteral("-3"));
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    page.daily_limit_edit()->setText(QStringLiteral("20"));
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    const QString expanded = QDir(dir.path()).filePath(QStringLiteral("名单.xlsx"));
    EXPECT_EQ(boxes.seen, (QStringList{
                              "参数错误|请先选择 Excel 文件。",
                              "参数错误|请先选择 Excel 文件。",
                              "参数错误|间隔时间请输入数字（单位：分钟）。",
                              "参数错误|每日上限请输入 0 或正整数（0 表示不限）。",
                              "文件不存在|Excel 不存在: " + expanded + "\n请先选择正确文件或点“保存模板到桌面”。",
                          }));
    EXPECT_EQ(refreshes, 5);  // the log file is checked before every start
    EXPECT_EQ(robots.running(), 0);
    EXPECT_FALSE(page.stop_button()->isEnabled());
}

TEST_F(AddFriendPageTest, TemplateRunFromThePageRecordsTheNumberOnceAndResetsTheButtons) {
    MessageBoxes boxes;
    EXPECT_FALSE(QFileInfo::exists(desktop_dir()));
    QTest::mouseClick(page.template_button(), Qt::LeftButton);
    QTest::mouseClick(page.template_button(), Qt::LeftButton);  // replaced without asking
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    EXPECT_EQ(page.path_edit()->text(), template_path());
    EXPECT_EQ(log.count(QStringLiteral("模板已保存到桌面: ") + template_path()), 2);

    page.greeting_edit()->setText(QStringLiteral(" 你好，我是小王 "));
    page.min_edit()->setText(QStringLiteral("0.02"));  // 1 s
    page.max_edit()->setText(QStringLiteral("0.02"));
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    EXPECT_FALSE(page.run_button()->isEnabled());
    EXPECT_TRUE(page.stop_button()->isEnabled());
    EXPECT_TRUE(debug.contains(QStringLiteral("已启动(内嵌): add_friend_by_phone --excel %1 --phone-col A --start-row 2 "
                                              "--result-sheet 添加结果 --loop --interval-min 1 --interval-max 1 "
                                              "--greetings 你好，我是小王 --daily-limit 20")
                                   .arg(template_path())))
        << debug.join('\n').toStdString();
    EXPECT_TRUE(logged(QStringLiteral("批量加好友已启动"))) << dump().toStdString();
    EXPECT_FALSE(dump().contains(QStringLiteral("--excel"))) << dump().toStdString();
    ASSERT_TRUE(wait_for_end()) << dump().toStdString();
    EXPECT_FALSE(page.stop_button()->isEnabled());
    EXPECT_TRUE(logged(QStringLiteral("批量加好友已结束（退出码 0）"))) << dump().toStdString();
    EXPECT_EQ(page.progress_strip()->status_label()->text(), QStringLiteral("已完成 1"));
    EXPECT_EQ(page.progress_strip()->bar()->value(), 1);
    EXPECT_TRUE(logged_prefix(QStringLiteral("[ADD] 添加结果: 行2 手机号=13800138000 结果=成功 原因=已提交好友申请")))
        << dump().toStdString();

    // A second run finds the number recorded and sends nothing.
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end()) << dump().toStdString();
    EXPECT_EQ(page.progress_strip()->status_label()->text(), QStringLiteral("已完成：没有待添加的号码"));
    EXPECT_EQ(requests->phones, QStringList{"13800138000"});
    EXPECT_EQ(requests->greetings, QStringList{"你好，我是小王"});
    const auto book = skiffhand::workbook::Workbook::load(template_path());
    const auto* sheet = book.find_sheet(QStringLiteral("添加结果"));
    ASSERT_NE(sheet, nullptr);
    const auto rows = book.read_sheet(*sheet);
    EXPECT_EQ(rows.max_row(), 2);
    EXPECT_EQ(skiffhand::workbook::cell_text(rows.at(2, 3)), QStringLiteral("13800138000"));
    EXPECT_EQ(skiffhand::workbook::cell_text(rows.at(2, 4)), QStringLiteral("成功"));
}

// The whole way a person goes: the template from the page, a run in the console's process on the
// WeChat simulator (its default world knows the sample number), the request on the simulator's
// side and the row in the workbook.
TEST_F(AddFriendPageTest, TemplateRunOnTheSimulatorSendsTheSampleNumbersRequestOnce) {
    MessageBoxes boxes;
    tallowmere::RealClock clock;
    wechat_sim::SimDesktop wechat(wechat_sim::default_world(clock.now()), clock);
    loomwright::install_desktop_platform(
        wechat_sim::make_in_process_platform(wechat, QDir(dir.path()).filePath("sim-keys").toStdString()));
    skiffhand::add_friend::set_driver_factory({});  // the robot's own WeChat driver

    QTest::mouseClick(page.template_button(), Qt::LeftButton);
    page.greeting_edit()->setText(QStringLiteral("你好，我是小王"));
    page.min_edit()->setText(QStringLiteral("0.02"));  // 1 s before the number
    page.max_edit()->setText(QStringLiteral("0.02"));
    QTest::mouseClick(page.run_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end()) << dump().toStdString();
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    EXPECT_TRUE(logged(QStringLiteral("批量加好友已结束（退出码 0）"))) << dump().toStdString();
    EXPECT_TRUE(logged_prefix(QStringLiteral("[ADD] 添加结果: 行2 手机号=13800138000 结果=成功 原因=已提交好友申请")))
        << dump().toStdString();

    QTest::mouseClick(page.run_button(), Qt::LeftButton);  // a second run sends nothing
    ASSERT_TRUE(wait_for_end()) << dump().toStdString();
    const auto sent = wechat.friend_requests();
    ASSERT_EQ(sent.size(), 1u) << sent.dump();
    EXPECT_EQ(sent[0]["phone"], "13800138000");
    EXPECT_EQ(sent[0]["nickname"], "陈小姐");
    EXPECT_EQ(sent[0]["greeting"], "你好，我是小王");
    EXPECT_TRUE(requests->phones.isEmpty());

    const auto book = skiffhand::workbook::Workbook::load(template_path());
    const auto* sheet = book.find_sheet(QStringLiteral("添加结果"));
    ASSERT_NE(sheet, nullptr);
    const auto rows = book.read_sheet(*sheet);
    EXPECT_EQ(rows.max_row(), 2);
    EXPECT_EQ(skiffhand::workbook::cell_text(rows.at(2, 4)), QStringLiteral("成功"));
    EXPECT_EQ(skiffhand::workbook::cell_text(rows.at(2, 5)), QStringLiteral("已提交好友申请"));
    loomwright::install_desktop_platform(nullptr);  // before the simulator goes
}

TEST_F(AddFriendPageTest, ARunIsTheHandleSecondStartRefusedTemplateKeptAndStopEndsItWithinTheWait) {
    MessageBoxes boxes;
    QTest::mouseClick(page.template_button(), Qt::LeftButton);
    QTest::mouseClick(page.run_button(), Qt::LeftButton);  // 20 to 35 minutes before the first number
    // Waiting for this line makes sure that the robot is inside its first wait, so the steps below
    // meet a run in progress and not one still starting up.
    ASSERT_TRUE(wait_until([&] { return logged_prefix(QStringLiteral("[ADD] 首次执行等待: ")); }))
        << dump().toStdString();
    // The bytes of the workbook before the refused save, compared below to show that it was left
    // untouched.
    const QByteArray before = [&] {
        QFile f(template_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    EXPECT_FALSE(page.run_button()->isEnabled());
    // Called directly because a disabled button ignores clicks; the page has to refuse a second
    // start by itself as well.
    page.run_add_friends();  // as a second start would reach it
    QTest::mouseClick(page.template_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return boxes.seen.size() == 2; })) << boxes.seen.join('\n').toStdString();
    EXPECT_EQ(boxes.seen[0], QStringLiteral("提示|批量添加好友已在运行。"));
    EXPECT_TRUE(boxes.seen[1].startsWith(QStringLiteral("提示|批量添加好友正在使用该文件"))) << boxes.seen[1].toStdString();
    QFile f(template_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The refused start added no second run and did not end the first.
    EXPECT_EQ(robots.running(), 1);

    QElapsedTimer elapsed;
    elapsed.start();
    QTest::mouseClick(page.stop_button(), Qt::LeftButton);
    // Times the click alone: the handler has to return within the page's own limit and not sit out
    // the 20 minutes or more that the robot still had to wait.
    EXPECT_LT(elapsed.elapsed(), AddFriendPage::STOP_WAIT_MS);
    EXPECT_TRUE(logged(QStringLiteral("正在停止批量添加好友...")));
    ASSERT_TRUE(wait_for_end());
    EXPECT_FALSE(page.stop_button()->isEnabled());
    EXPECT_TRUE(logged(QStringLiteral("[ADD] 轮询模式: 已停止"))) << dump().toStdString();
    // The stop came during the first wait, so no number was tried.
    EXPECT_TRUE(requests->phones.isEmpty());
    QTest::mouseClick(page.stop_button(), Qt::LeftButton);  // nothing runs: nothing happens
    EXPECT_EQ(log.count(QStringLiteral("正在停止批量添加好友...")), 1);
}

}  // namespace

// "选择 Excel": Qt's own file dialog (the offscreen platform has no native one) speaks Chinese, its
// filter as well; choosing a workbook fills the path and logs it.
TEST_F(AddFriendPageTest, TheFileDialogFiltersExcelWorkbooksInChinese) {
    tallowmere::ui::install_chinese_translation(*qApp);
    const QString workbook = QDir(desktop_dir()).filePath(QStringLiteral("客户名单.xlsx"));
    QDir().mkpath(desktop_dir());
    { QFile f(workbook); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
    QStringList filters;
    QString accept_label;
    QTimer::singleShot(0, [&]() {
        std::function<void()> look = [&]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                filters = dialog->nameFilters();
                accept_label = dialog->labelText(QFileDialog::Accept);
                dialog->selectFile(workbook);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                return;
            }
            QTimer::singleShot(20, look);
        };
        look();
    });
    page.pick_button()->click();
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    EXPECT_EQ(filters, QStringList{QStringLiteral("Excel 工作簿 (*.xlsx *.xlsm)")});
    EXPECT_EQ(accept_label, QStringLiteral("打开"));
    EXPECT_EQ(page.path_edit()->text(), QDir::toNativeSeparators(workbook));
    EXPECT_TRUE(log.contains(QStringLiteral("已选择Excel: ") + QDir::toNativeSeparators(workbook)))
        << log.join('\n').toStdString();
}
