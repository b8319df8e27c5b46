// The add-friend robot over a workbook with a fake WeChat side, on a virtual clock, with the real
// UI lease files in a private folder.
#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/add_friend_by_phone/result_book.h"
#include "skiffhand/workbook/friends_template.h"
#include "skiffhand/workbook/workbook.h"
#include "workbook_test_support.h"

#include "common/json_file.h"
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace skiffhand::add_friend {
namespace {

using workbook::Workbook;
using workbook::cell_text;

// Records every request; answers with `answer` (or runs `during`, which may throw).
class FakeDriver : public FriendRequestDriver {
public:
    OpResult add_friend_once(const FriendRequest& request) override {
        // The request is stored before during runs, so it is still counted when during throws.
        requests.push_back(request);
        if (during) during(request);
        return answer;
    }
    // The argument is ignored; only the number of calls and the prepared answer matter to these
    // tests.
    OpResult reopen_wechat_window(bool) override {
        ++reopened;
        return reopen_answer;
    }
    std::vector<FriendRequest> requests;
    std::function<void(const FriendRequest&)> during;
    // Both answers report success by default, so a test sets only what should go wrong.
    OpResult answer{true, QString::fromUtf8(REASON_SUBMITTED)};
    OpResult reopen_answer{true, QString::fromUtf8(REASON_REOPENED)};
    int reopened = 0;
};

// Runs run_add_friend against a workbook in a private folder. A test picks a workbook with
// copy_fixture or write_template, adjusts options_ and driver_, calls run(), and then checks the
// printed lines, the requests and the saved result sheet.
class AddFriendRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.out = [this](const QString& l) { out_.push_back(l); };
        // Error lines go into the same list in order, but their "ERR " prefix keeps values() from
        // matching them.
        env_.err = [this](const QString& l) { out_.push_back(QStringLiteral("ERR ") + l); };
        env_.clock = &clock_;
        env_.random = &random_;
        // A narrow range of 60 to 90 s lets the tests check the pauses drawn from it.
        options_.interval_min = 60;
        options_.interval_max = 90;
    }

    QString copy_fixture(const char* name) {
        const QString path = dir_.filePath(QStringLiteral("名单.xlsx"));
        // QFile::copy does not overwrite, and a test may call this more than once.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(workbook_test::fixture(QString::fromUtf8(name)), path));
        // The run has to save into the copy, so it is made writable whatever permissions the
        // fixture has.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        options_.excel = path;
        return path;
    }
    QString write_template() {
        const QString path = dir_.filePath(QString::fromUtf8(workbook::FRIENDS_TEMPLATE_FILE_NAME));
        workbook::write_friends_template(path);
        options_.excel = path;
        return path;
    }
    int run() {
        // Only the lines are cleared, so values() speaks of the latest run. The requests in
        // driver_ add up over runs until a test assigns a new FakeDriver.
        out_.clear();
        return run_add_friend(options_, env_, scheduler_, driver_);
    }
    // Values of the "[ADD] key: value" lines under `key`.
    QStringList values(const QString& key) const {
        QStringList v;
        // For the key "完成" the line "[ADD] 完成: x" gives "x". Lines come back in printed order, and
        // a key without lines gives an empty list.
        const QString prefix = QStringLiteral("[ADD] %1: ").arg(key);
        for (const QString& l : out_)
            if (l.startsWith(prefix)) v << l.mid(prefix.size());
        return v;
    }
    workbook::SheetData result_sheet(const QString& name = QStringLiteral("添加结果")) const {
        // Loads the workbook from disk each time, so the checks see what the run really saved.
        const Workbook wb = Workbook::load(options_.excel);
        const workbook::SheetInfo* s = wb.find_sheet(name);
        EXPECT_NE(s, nullptr);
        // EXPECT_NE does not stop the function, so a missing sheet gives empty data instead of a
        // null access.
        return s ? wb.read_sheet(*s) : workbook::SheetData();
    }
    QStringList row_texts(const workbook::SheetData& d, int row) const {
        QStringList t;
        // The five columns are time, source row, phone, result and reason. Callers that cannot
        // name the exact time skip it with mid(1).
        for (int c = 1; c <= 5; ++c) t << cell_text(d.at(row, c));
        return t;
    }
    QStringList phones() const {
        QStringList p;
        for (const FriendRequest& r : driver_.requests) p << r.phone;
        return p;
    }

    // Declared first so that it is destroyed last: the platform's configuration and the
    // scheduler's files lie below it.
    QTemporaryDir dir_;
    std::unique_ptr<loomwright::platform::Platform> platform_ =
        loomwright::platform::create_local_platform((dir_.path() + "/config").toStdString());
    tallowmere::VirtualClock clock_;
    tallowmere::RandomSource random_{17};
    // The scheduler asks the real platform whether a process is alive but waits on the virtual
    // clock. Its own folder keeps these leases apart from those of other runs. The lambda uses
    // platform_, which is therefore declared earlier.
    task_scheduler::TaskScheduler scheduler_{
        [this](std::uint32_t pid) { return platform_->system().pid_alive(pid); }, clock_, random_, dir_.path() + "/scheduler"};
    tallowmere::RobotEnv env_;
    std::vector<QString> out_;
    FakeDriver driver_;
    AddFriendOptions options_;
};

// The day's requests of an account, as the daily limit counts them from a result sheet.
TEST(RequestsSentOn, TheDaysSuccessesOfTheAccountAndOfNone) {
    Workbook wb = Workbook::create_empty();
    append_results(wb, QStringLiteral("添加结果"),
                   {{"2026-03-05T09:00:00", 2, "13800138000", "成功", "已提交好友申请", "wxid_a"},
                    {"2026-03-05T09:30:00", 3, "13800138001", " 成功 ", "已提交好友申请", "wxid_b"},
                    {"2026-03-05T10:00:00", 4, "13800138002", "失败", "未识别到联系人资料面板", "wxid_a"},
                    {"2026-03-05T11:00:00", 5, "13800138003", "成功", "已提交好友申请", ""},  // account not known
                    {"2026-03-04T23:59:59", 6, "13800138004", "成功", "已提交好友申请", "wxid_a"}});
    const workbook::SheetData data = wb.read_sheet(*wb.find_sheet(QStringLiteral("添加结果")));
    // On 2026-03-05 wxid_a counts rows 2 and 5: row 4 failed, and row 5 has no account, so it
    // counts for every account. wxid_b counts row 3, whose result is trimmed first, and row 5.
    // wxid_c gets row 5 alone. An empty account counts the successes of the whole day, rows 2, 3
    // and 5.
    const struct {
        const char* day;
        const char* account;
        int sent;
    } cases[] = {
        {"2026-03-05", "wxid_a", 2}, {"2026-03-05", "wxid_b", 2}, {"2026-03-05", "wxid_c", 1},
        {"2026-03-05", "", 3},       {"2026-03-04", "wxid_a", 1}, {"2026-03-06", "wxid_a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requests_sent_on(data, QString::fromUtf8(c.day), QString::fromUtf8(c.account)), c.sent)
            << c.day << " " << c.account;
}

TEST_F(AddFriendRunTest, TemplateWorkbookGetsOneRequestAndItsResultRow) {
    const QString path = write_template();
    options_.greetings = QStringLiteral("你好，我是小王");
    // The request goes out while this run holds the WeChat UI lease.
    driver_.during = [&](const FriendRequest&) {
        // Read from inside the request, because the lock file exists only while the lease is held.
        // The label names the row and number being worked on.
        const tallowmere::ordered_json lock = tallowmere::read_json_object(scheduler_.ui_lock_path());
        EXPECT_EQ(lock.value("task_type", ""), "add_friend");
        EXPECT_EQ(lock.value("label", ""), "row=2,phone=13800138000");
        // The owner is the task type, this process's id and eight hex digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^add_friend:%1:[0-9a-f]{8}$")
                                           .arg(QCoreApplication::applicationPid()))
                        .match(QString::fromStdString(lock.value("owner_id", "")))
                        .hasMatch())
            << lock.dump();
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(phones(), QStringList{"13800138000"});
    EXPECT_EQ(driver_.requests[0].greetings, QStringLiteral("你好，我是小王"));
    EXPECT_FALSE(QFile::exists(scheduler_.ui_lock_path()));  // released

    EXPECT_EQ(values("添加结果"),
              QStringList{"行2 手机号=13800138000 结果=成功 原因=已提交好友申请 下一个手机号=无（本轮结束）"});
    EXPECT_EQ(values("微信窗口"), QStringList{"行2 已重新打开微信主窗口"});
    EXPECT_TRUE(values("号码间隔").isEmpty());  // nothing follows the last number
    EXPECT_EQ(values("完成"),
              QStringList{QStringLiteral("本次处理 1 条，成功 1，失败 0，剩余 0 条，结果已写入 %1::添加结果")
                              .arg(QDir::toNativeSeparators(path))});

    const workbook::SheetData rows = result_sheet();
    EXPECT_EQ(row_texts(rows, 1), (QStringList{"时间", "源行号", "手机号", "结果", "原因"}));
    EXPECT_EQ(row_texts(rows, 2).mid(1), (QStringList{"2", "13800138000", "成功", "已提交好友申请"}));
    // No pause follows the last number, so the clock still shows the second in which the row was
    // recorded.
    EXPECT_EQ(cell_text(rows.at(2, 1)), QString::fromStdString(tallowmere::iso_local_seconds(clock_.now())));

    // A second reader, openpyxl, checks that the saved file is readable outside this code. The
    // source row is stored as a number and the phone as text.
    const auto book = workbook_test::openpyxl_read(path);
    EXPECT_EQ(workbook_test::openpyxl_cell(book, "添加结果", "B2")[1], 2);
    EXPECT_EQ(workbook_test::openpyxl_cell(book, "Sheet1", "A2")[1], "13800138000");

    // The next run finds nothing left and sends nothing again.
    EXPECT_EQ(run(), 0);
    // driver_ was not replaced, so a count that stays at 1 means the second run sent nothing.
    EXPECT_EQ(driver_.requests.size(), 1u);
    EXPECT_TRUE(values("完成")[0].startsWith(QStringLiteral("本次处理 0 条，成功 0，失败 0，剩余 0 条，"))) << values("完成")[0].toStdString();
}

TEST_F(AddFriendRunTest, RecordedRowsAreSkippedAndBadNumbersFailWithoutAPause) {
    copy_fixture("openpyxl_phones.xlsx");
    // Recorded: rows 2 (失败) and 3 ("成功 "). Not recorded: "5" as text, 7.5, 待定.
    EXPECT_EQ(run(), 0);
    // Five rows are processed but only three reach the driver. The date 2024-01-31 09:05:00 passes
    // as its fourteen digits, while True has no digits and 12345 has one too few.
    EXPECT_EQ(phones(), (QStringList{"13700137000", "20240131090500", "13600136000"}));
    // The next number is shown as the cell's text, and the current one in its normalised form once
    // it is valid: 008613600136000 at the end of row 10's line is 13600136000 in row 11's.
    EXPECT_EQ(values("添加结果"),
              (QStringList{
                  "行5 手机号=13700137000 结果=成功 原因=已提交好友申请 下一个手机号=2024-01-31 09:05:00",
                  "行7 手机号=20240131090500 结果=成功 原因=已提交好友申请 下一个手机号=True",
                  "行9 手机号=True 结果=失败 原因=手机号格式错误: 手机号格式不正确，请检查输入 下一个手机号=12345",
                  "行10 手机号=12345 结果=失败 原因=手机号格式错误: 手机号格式不正确，请检查输入 下一个手机号=008613600136000",
                  "行11 手机号=13600136000 结果=成功 原因=已提交好友申请 下一个手机号=无（本轮结束）"}));
    // Pauses follow the two requests that have a next number; failed numbers go on at once.
    const QStringList pauses = values("号码间隔");
    // One pause lies between rows 5 and 7 and one between rows 7 and 9. Rows 9 and 10 failed
    // without a request, and row 11 is the last.
    ASSERT_EQ(pauses.size(), 2);
    double slept = 0;
    for (const QString& p : pauses) {
        const double s = p.section(' ', 0, 0).toDouble();
        EXPECT_GE(s, 60.0);
        EXPECT_LE(s, 90.0);
        slept += s;
    }
    // The announced pauses must account for all the time slept. The tolerance leaves room for
    // rounding in the printed numbers.
    EXPECT_NEAR(clock_.total_slept(), slept, 0.1);
    EXPECT_TRUE(values("完成")[0].startsWith(QStringLiteral("本次处理 5 条，成功 3，失败 2，剩余 0 条，"))) << values("完成")[0].toStdString();

    const workbook::SheetData rows = result_sheet();
    EXPECT_EQ(rows.max_row(), 11);  // 6 rows before, 5 appended
    // The five new rows are 7 to 11, so sheet row 9 holds the third of them, which came from
    // source row 9.
    EXPECT_EQ(row_texts(rows, 9).mid(1),
              (QStringList{"9", "True", "失败", "手机号格式错误: 手机号格式不正确，请检查输入"}));
    EXPECT_EQ(row_texts(rows, 11).mid(1), (QStringList{"11", "13600136000", "成功", "已提交好友申请"}));
}

TEST_F(AddFriendRunTest, SheetColumnAndStartRowOptions) {
    copy_fixture("libreoffice_phones.xlsx");
    options_.sheet = QStringLiteral("Sheet 2");
    // The column may be lower case and have spaces around it.
    options_.phone_col = QStringLiteral(" c ");
    options_.start_row = 3;
    options_.result_sheet = QStringLiteral("第二批 结果");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(phones(), (QStringList{"15000150000", "15100151000"}));
    const workbook::SheetData rows = result_sheet(QStringLiteral("第二批 结果"));
    // Row 1 is the header, so row 3 is the second request, and its source row 4 fits a start at
    // row 3.
    EXPECT_EQ(row_texts(rows, 3).mid(1), (QStringList{"4", "15100151000", "成功", "已提交好友申请"}));
}

TEST_F(AddFriendRunTest, MissingWorkbookOrSheet) {
    options_.excel = dir_.filePath(QStringLiteral("没有.xlsx"));
    // A missing workbook is reported but still ends with 0 and a summary of zero rows. A missing
    // sheet in an existing workbook, tried below, ends with 1.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(values("文件错误"),
              QStringList{QStringLiteral("Excel 不存在: %1").arg(QDir::toNativeSeparators(options_.excel))});
    EXPECT_TRUE(values("完成")[0].startsWith(QStringLiteral("本次处理 0 条，成功 0，失败 0，剩余 0 条，"))) << values("完成")[0].toStdString();

    copy_fixture("openpyxl_phones.xlsx");
    options_.sheet = QStringLiteral("不存在的表");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(values("文件错误"), QStringList{"工作表不存在: 不存在的表"});
    // driver_ is the same for both runs, so this covers the two of them.
    EXPECT_TRUE(driver_.requests.empty());
}

TEST_F(AddFriendRunTest, FailedStepsAndTheirWindowNotes) {
    write_template();
    // What to change on the fake driver, the reason expected in the result row, and the expected
    // note about the WeChat window.
    struct Case {
        std::function<void(FakeDriver&)> setup;
        QString reason;
        QString window;
    };
    // A failed request still has the window reopened. A failed reopening changes only the window
    // note, and the row keeps the request's own reason. An exception becomes the row's reason, and
    // the window is then not reopened.
    const Case cases[] = {
        {[](FakeDriver& d) { d.answer = {false, QString::fromUtf8(REASON_NO_PROFILE)}; },
         "未识别到联系人资料面板", "行2 已重新打开微信主窗口"},
        {[](FakeDriver& d) { d.reopen_answer = {false, "重新打开失败: 微信未登录"}; },
         "已提交好友申请", "行2 重新打开失败: 微信未登录"},
        {[](FakeDriver& d) { d.during = [](const FriendRequest&) { throw std::runtime_error("窗口消失"); }; },
         "调度/执行异常: 窗口消失", "行2 未执行微信主窗口恢复"},
    };
    for (const Case& c : cases) {
        // Needed in each round: a row already recorded would be skipped and the driver never
        // called.
        write_template();  // a fresh workbook
        // Drops the answers and the during callback of the case before.
        driver_ = FakeDriver();
        c.setup(driver_);
        // A failed number is a recorded result, not a failure of the run, so the exit code stays
        // 0.
        EXPECT_EQ(run(), 0);
        const workbook::SheetData rows = result_sheet();
        EXPECT_EQ(cell_text(rows.at(2, 5)), c.reason);
        EXPECT_EQ(values("微信窗口"), QStringList{c.window});
    }
}

TEST_F(AddFriendRunTest, LeaseNotGrantedWithin180Seconds) {
    write_template();
    // Another live robot holds the WeChat UI.
    QDir().mkpath(scheduler_.dir());
    // The holder's pid is this test's own process, so the scheduler's check finds it alive and
    // must wait for the lease instead of taking it over.
    const tallowmere::ordered_json meta{{"task_type", "auto_reply"}, {"owner_id", "auto_reply:1:abcd0123"},
                                        {"label", "poll"}, {"pid", QCoreApplication::applicationPid()},
                                        {"acquired_at", clock_.now()}};
    ASSERT_TRUE(tallowmere::write_json_atomic(scheduler_.ui_lock_path(), meta));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(driver_.requests.empty());
    // These 180 s pass on the virtual clock alone.
    EXPECT_GE(clock_.total_slept(), 180.0);
    // The number is recorded as failed although no request went out, and the window is left alone
    // because this run never held the UI.
    EXPECT_EQ(cell_text(result_sheet().at(2, 5)), QStringLiteral("调度/执行异常: add_friend 等待微信UI执行权超时"));
    EXPECT_EQ(values("微信窗口"), QStringList{"行2 未执行微信主窗口恢复"});
    EXPECT_FALSE(values("调度").isEmpty());
}

TEST_F(AddFriendRunTest, LoopModeWaitsFirstAndStopsCleanlyOnInterrupt) {
    write_template();
    options_.loop = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(values("轮询模式")[0], QStringLiteral("已开启（按手机号间隔 60~90 秒），按 Ctrl+C 停止"));
    const QString first = values("首次执行等待")[0];
    // The seconds are the first word of the line, printed with one decimal. The real wait may
    // therefore differ by half of the last digit, which is the 0.05 allowed below.
    const double wait = first.section(' ', 0, 0).toDouble();
    EXPECT_GE(wait, 60.0);
    EXPECT_LE(wait, 90.0);
    EXPECT_EQ(first, QStringLiteral("%1 秒后开始第一个手机号").arg(QString::number(wait, 'f', 1)));
    EXPECT_NEAR(clock_.total_slept(), wait, 0.05);
    // With its only number done, loop mode ends by itself instead of polling on, so the first wait
    // is the only sleep.
    EXPECT_EQ(values("轮询完成"), QStringList{"本轮处理 1 条，成功 1，失败 0，剩余 0 条"});
    EXPECT_EQ(values("轮询模式")[1],
              QStringLiteral("Excel 当前号码已处理完毕，自动结束。结果文件 %1").arg(QDir::toNativeSeparators(options_.excel)));

    // Ctrl+C during the first wait: no request, orderly end.
    write_template();
    driver_ = FakeDriver();
    // The flag is already up when run() starts and takes effect in the first wait. It must not
    // stay up, since the run after this one has to send a request.
    tallowmere::raise_interrupt_flag();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(values("轮询模式").last(), QStringLiteral("已停止"));
    EXPECT_TRUE(driver_.requests.empty());

    // The console's stop during the pause between two numbers.
    copy_fixture("hand_forms.xlsx");
    driver_ = FakeDriver();
    // The stop is requested while the first request is out. That request is finished and recorded,
    // and the stop then ends the pause before the next number.
    tallowmere::StopToken stop;
    driver_.during = [&](const FriendRequest&) { stop.request_stop(); };
    clock_.set_stop_token(stop);
    EXPECT_EQ(run(), 0);
    // A new token detaches the clock from the stopped one, so later sleeps would not be cut short.
    clock_.set_stop_token(tallowmere::StopToken());
    EXPECT_EQ(driver_.requests.size(), 1u);  // the one in progress is recorded, no next one
    EXPECT_EQ(values("轮询模式").last(), QStringLiteral("已停止"));
    EXPECT_EQ(values("添加结果").size(), 1);
}

TEST_F(AddFriendRunTest, UnsavableResultGoesToJournalAndIsNotSentAgain) {
    const QString path = write_template();
    // The journal's path is derived from the workbook's path with native separators, the form the
    // run itself prints.
    const QString journal = ResultBook::journal_path(QDir::toNativeSeparators(path));
    // The workbook becomes read-only (on Windows: opened in Excel) while the request is out.
    driver_.during = [&](const FriendRequest&) {
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    };
    // The request has gone out but cannot be recorded in the workbook, so the run ends with 1. The
    // journal keeps the result, which stops the number from being sent a second time.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(driver_.requests.size(), 1u);
    ASSERT_EQ(values("文件错误").size(), 1);
    EXPECT_TRUE(values("文件错误")[0].contains(QStringLiteral("本条结果已暂存到"))) << values("文件错误")[0].toStdString();
    EXPECT_TRUE(QFile::exists(journal));

    // Still read-only: the next run applies nothing and sends nothing.
    driver_ = FakeDriver();
    // The pending journal still cannot be written into the workbook, so the run stops before
    // looking for numbers to send.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(driver_.requests.empty());

    // Writable again: the journal goes into the workbook first; the number is not tried again.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The order inside this run matters: the journal is applied before the recorded rows are
    // looked up, otherwise row 2 would seem open and get a second request.
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(driver_.requests.empty());
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(values("结果补写").size(), 1);
    const workbook::SheetData rows = result_sheet();
    // The header and one result row; applying the journal adds the row once.
    EXPECT_EQ(rows.max_row(), 2);
    EXPECT_EQ(row_texts(rows, 2).mid(1), (QStringList{"2", "13800138000", "成功", "已提交好友申请"}));
    const auto book = workbook_test::openpyxl_read(path);
    EXPECT_EQ(workbook_test::openpyxl_cell(book, "添加结果", "D2")[1], "成功");

    // A journal whose rows are already in the workbook (the run ended between the two) adds none.
    ASSERT_TRUE(tallowmere::write_json_atomic(
        journal, tallowmere::ordered_json{{"result_sheet", "添加结果"},
                                          {"rows", {{{"时间", cell_text(rows.at(2, 1)).toStdString()},
                                                     {"源行号", 2}, {"手机号", "13800138000"},
                                                     {"结果", "成功"}, {"原因", "已提交好友申请"}}}}}));
    // The journal's row matches row 2 of the result sheet down to the time. It is recognised as
    // present and not appended, and the journal is still removed so that it is not examined again.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(result_sheet().max_row(), 2);
    EXPECT_FALSE(QFile::exists(journal));
}

TEST_F(AddFriendRunTest, ReadOnlyWorkbookStopsTheRunBeforeAnyRequest) {
    const QString path = write_template();
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    // Writability is checked before the first request, because a request sent now could not be
    // recorded in the workbook.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(driver_.requests.empty());
    EXPECT_TRUE(values("文件错误")[0].contains(QStringLiteral("只读")));
    // Nothing was sent, so there is no result to keep and no journal is made.
    EXPECT_FALSE(QFile::exists(ResultBook::journal_path(QDir::toNativeSeparators(path))));
}

}  // namespace
}  // namespace skiffhand::add_friend
