// The add-friend robot with its real WeChat driver against the simulator: every answer the phone
// directory can give ends in the result row it should, and only the numbers found as strangers
// get a request, each once.
#include "tools_fixture.h"

#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/add_friend_by_phone/result_book.h"
#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"
#include "skiffhand/workbook/cell.h"
#include "skiffhand/workbook/workbook.h"

#include <QDir>
#include <QTemporaryDir>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tools_test {
namespace {

namespace af = skiffhand::add_friend;
namespace wb = skiffhand::workbook;

// Five searches are answered; the sixth is refused as too frequent.
const char* const DIRECTORY = R"json({
  "account": {"nickname": "花店小王"},
  "phone_directory": [
    {"phone": "13800138000", "nickname": "陈小姐", "wxid": "wxid_chen", "region": "广东 广州"},
    {"phone": "13800138001", "nickname": "刘先生", "wxid": "wxid_liu"},
    {"phone": "13800138002", "nickname": "赵女士", "wxid": "wxid_zhao"},
    {"phone": "13912345678", "friend": "老顾客王姐"},
    {"phone": "13700000000", "nickname": "不想被找到", "searchable": false},
    {"phone": "13500000000", "nickname": "只加微信号", "add_by_phone": false}
  ],
  "phone_search_limit": 6
})json";

class AddFriendOnSim : public ToolsOnSim {
protected:
    // A workbook whose Sheet1 holds "手机号" and then the numbers, as cells of the given kinds.
    QString workbook(const std::vector<wb::Cell>& numbers) {
        wb::Workbook book = wb::Workbook::create_empty();
        book.add_sheet(QStringLiteral("Sheet1"), {wb::Cell::of_text(QStringLiteral("手机号"))});
        std::vector<std::vector<wb::Cell>> rows;
        for (const wb::Cell& c : numbers) rows.push_back({c});
        book.append_rows(QStringLiteral("Sheet1"), rows);
        const QString path = dir.filePath(QStringLiteral("客户名单.xlsx"));
        book.save(path);
        return path;
    }
    int run(const af::AddFriendOptions& options) {
        out.clear();
        tallowmere::RobotEnv env;
        env.out = [this](const QString& l) { out << l; };
        env.err = env.out;
        env.clock = &clock;
        env.random = &random;
        skiffhand::task_scheduler::TaskScheduler scheduler(
            [this](std::uint32_t pid) { return platform->system().pid_alive(pid); }, clock, random,
            dir.filePath(QStringLiteral("scheduler")));
        af::WeChatFriendRequestDriver driver(*automation);
        return af::run_add_friend(options, env, scheduler, driver);
    }
    std::vector<QStringList> result_rows(const QString& path) {
        const wb::Workbook book = wb::Workbook::load(path);
        const wb::SheetInfo* sheet = book.find_sheet(QStringLiteral("添加结果"));
        EXPECT_NE(sheet, nullptr);
        std::vector<QStringList> rows;
        if (!sheet) return rows;
        const wb::SheetData data = book.read_sheet(*sheet);
        for (int r = 2; r <= data.max_row(); ++r) {
            QStringList row;
            for (int c = 2; c <= 5; ++c) row << wb::cell_text(data.at(r, c));
            rows.push_back(row);
        }
        return rows;
    }

    QTemporaryDir dir;
    tallowmere::RandomSource random{5};
    QStringList out;
};

TEST_F(AddFriendOnSim, EachAnswerOfTheDirectoryEndsInItsResultRowAndStrangersGetOneRequestEach) {
    start_json(DIRECTORY);
    const struct {
        wb::Cell cell;
        const char* phone;   // 手机号 as recorded
        const char* result;
        const char* reason;
    } cases[] = {
        {wb::Cell::of_number(13800138000.0), "13800138000", "成功", "已提交好友申请"},
        {wb::Cell::of_text("13912345678"), "13912345678", "已是好友", "已是好友"},
        // Hidden from searches by number, and nobody: WeChat answers both alike.
        {wb::Cell::of_text("13700000000"), "13700000000", "失败", "未找到该用户"},
        {wb::Cell::of_text("13600000000"), "13600000000", "失败", "未找到该用户"},
        // Found, but refusing to be added by number.
        {wb::Cell::of_text("13500000000"), "13500000000", "失败", "对方隐私设置无法添加"},
        {wb::Cell::of_text("12345"), "12345", "失败", "手机号格式错误: 手机号格式不正确，请检查输入"},
        {wb::Cell::of_text("+86 138-0013-8001"), "13800138001", "成功", "已提交好友申请"},
        // Searched too often: WeChat's refusal ends the run at once and leaves the row pending.
        {wb::Cell::of_text("13800138002"), "13800138002", nullptr, nullptr},
    };
    std::vector<wb::Cell> cells;
    for (const auto& c : cases) cells.push_back(c.cell);
    af::AddFriendOptions options;
    options.excel = workbook(cells);
    options.greetings = QStringLiteral("你好，我是花店小王");
    options.remark = QStringLiteral("花店客户");
    options.chat_only = true;
    options.interval_min = 60;
    options.interval_max = 90;
    ASSERT_EQ(run(options), 0) << out.join('\n').toStdString();

    const auto rows = result_rows(options.excel);
    const std::size_t recorded = std::size(cases) - 1;
    ASSERT_EQ(rows.size(), recorded) << out.join('\n').toStdString();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& c = cases[i];
        ASSERT_NE(c.result, nullptr);
        EXPECT_EQ(rows[i], (QStringList{QString::number(i + 2), QString::fromUtf8(c.phone), QString::fromUtf8(c.result),
                                        QString::fromUtf8(c.reason)}))
            << c.phone;
    }
    EXPECT_TRUE(out.contains(QStringLiteral("[ADD] 完成: 本次处理 7 条，成功 2，已是好友 1，失败 4，剩余 1 条，结果已写入 %1::添加结果")
                                 .arg(QDir::toNativeSeparators(options.excel))))
        << out.join('\n').toStdString();
    EXPECT_EQ(out.filter(QStringLiteral("[ADD] 频率限制: 行9 手机号=13800138002 微信提示“操作过于频繁”")).size(), 1)
        << out.join('\n').toStdString();

    const auto sent = desktop->friend_requests();
    ASSERT_EQ(sent.size(), 2u) << sent.dump();
    EXPECT_EQ(sent[0]["phone"], "13800138000");
    EXPECT_EQ(sent[1]["phone"], "13800138001");
    for (const auto& r : sent) {
        EXPECT_EQ(r["greeting"], "你好，我是花店小王");
        EXPECT_EQ(r["remark"], "花店客户");
        EXPECT_EQ(r["chat_only"], true);
    }
    // Every window the requests opened is closed and the main window is back.
    const auto windows = desktop->window_list();
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    EXPECT_EQ(windows[0]["kind"], "main");
    EXPECT_EQ(windows[0]["visible"], true);

    // A second run finds only the refused row pending; WeChat still refuses, nothing is sent.
    ASSERT_EQ(run(options), 0);
    EXPECT_EQ(desktop->friend_requests().size(), 2u);
    EXPECT_EQ(result_rows(options.excel).size(), recorded);
    EXPECT_EQ(out.filter(QStringLiteral("[ADD] 频率限制: 行9 ")).size(), 1) << out.join('\n').toStdString();
}

// Strangers only, found by number as often as asked.
const char* const STRANGERS = R"json({
  "account": {"wxid": "wxid_shop0001", "nickname": "花店小王"},
  "phone_directory": [
    {"phone": "13800138000", "nickname": "陈小姐"},
    {"phone": "13800138001", "nickname": "刘先生"},
    {"phone": "13800138002", "nickname": "赵女士"},
    {"phone": "13800138003", "nickname": "钱先生"},
    {"phone": "13800138004", "nickname": "孙女士"}
  ]
})json";

// The daily limit is counted from the result sheet across runs, per account: the day's requests
// of this account (rows of another account do not count), then the next day's.
TEST_F(AddFriendOnSim, TheDailyLimitStopsForTheDayAndTheNextDayGoesOn) {
    start_json(STRANGERS);
    std::vector<wb::Cell> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(wb::Cell::of_text(QStringLiteral("1380013800%1").arg(i)));
    af::AddFriendOptions options;
    options.excel = workbook(cells);
    // Earlier today another WeChat account sent two requests from this workbook.
    {
        wb::Workbook book = wb::Workbook::load(options.excel);
        const QString today = QString::fromStdString(tallowmere::iso_local_seconds(clock.now()));
        af::append_results(book, QStringLiteral("添加结果"),
                           {{today, 90, "13900000001", "成功", "已提交好友申请", "wxid_other01"},
                            {today, 91, "13900000002", "成功", "已提交好友申请", "wxid_other01"}});
        book.save(options.excel);
    }
    options.daily_limit = 2;
    options.interval_min = 60;
    options.interval_max = 90;
    const auto requested = [&] {
        QStringList phones;
        for (const auto& r : desktop->friend_requests()) phones << QString::fromStdString(r["phone"]);
        return phones;
    };
    const QString limit_line = QStringLiteral("[ADD] 每日上限: 微信号 wxid_shop0001 今日（%1）已发送好友申请 2 条，达到每日上限 2 条，"
                                              "今天停止添加；剩余号码明天再点“执行批量添加”即可继续");
    const auto day = [&] { return QString::fromStdString(tallowmere::iso_local_seconds(clock.now())).left(10); };

    ASSERT_EQ(run(options), 0);
    EXPECT_EQ(requested(), (QStringList{"13800138000", "13800138001"}));
    EXPECT_TRUE(out.contains(limit_line.arg(day()))) << out.join('\n').toStdString();
    EXPECT_TRUE(out.last().startsWith(QStringLiteral("[ADD] 完成: 本次处理 2 条，成功 2，失败 0，"))) << out.last().toStdString();

    // The same day, in loop mode: the limit is seen before the first wait, nothing is searched.
    clock.sleep(3600);
    options.loop = true;
    const double before = clock.now();
    ASSERT_EQ(run(options), 0);
    EXPECT_EQ(requested().size(), 2);
    EXPECT_LT(clock.now() - before, options.interval_min) << "no first wait";
    EXPECT_EQ(out.mid(out.size() - 2),
              (QStringList{limit_line.arg(day()),
                           QStringLiteral("[ADD] 轮询模式: 今日已达每日上限，自动结束。结果文件 %1")
                               .arg(QDir::toNativeSeparators(options.excel))}));

    // The next days: two more, then the last one.
    for (const int expected : {4, 5}) {
        clock.sleep(24 * 3600);
        ASSERT_EQ(run(options), 0);
        EXPECT_EQ(requested().size(), expected) << out.join('\n').toStdString();
    }
    EXPECT_EQ(requested(), (QStringList{"13800138000", "13800138001", "13800138002", "13800138003", "13800138004"}));
    EXPECT_TRUE(out.contains(QStringLiteral("[ADD] 轮询模式: Excel 当前号码已处理完毕，自动结束。结果文件 %1")
                                 .arg(QDir::toNativeSeparators(options.excel))))
        << out.join('\n').toStdString();
    // Each request's row names the account it went out from.
    const wb::Workbook book = wb::Workbook::load(options.excel);
    const wb::SheetData data = book.read_sheet(*book.find_sheet(QStringLiteral("添加结果")));
    EXPECT_EQ(wb::cell_text(data.at(1, 6)), QStringLiteral("微信账号"));
    EXPECT_EQ(data.max_row(), 1 + 2 + 5);
    for (int r = 4; r <= data.max_row(); ++r) EXPECT_EQ(wb::cell_text(data.at(r, 6)), QStringLiteral("wxid_shop0001")) << r;
}

// WeChat's "操作过于频繁" ends the run at once, tells when to try again, and records nothing for
// the number it was refused at.
TEST_F(AddFriendOnSim, TooFrequentStopsAtOnceAndSaysWhenToTryAgain) {
    std::string json = STRANGERS;
    json.replace(json.rfind('}'), 1, R"(, "phone_search_limit": 1})");
    start_json(json);
    std::vector<wb::Cell> cells;
    for (int i = 0; i < 3; ++i) cells.push_back(wb::Cell::of_text(QStringLiteral("1380013800%1").arg(i)));
    af::AddFriendOptions options;
    options.excel = workbook(cells);
    options.loop = true;
    options.interval_min = 60;
    options.interval_max = 90;
    ASSERT_EQ(run(options), 0);
    ASSERT_EQ(desktop->friend_requests().size(), 1u);
    EXPECT_EQ(result_rows(options.excel), (std::vector<QStringList>{{"2", "13800138000", "成功", "已提交好友申请"}}));
    const QStringList refused = out.filter(QStringLiteral("[ADD] 频率限制: "));
    ASSERT_EQ(refused.size(), 1) << out.join('\n').toStdString();
    const QString retry = QString::fromStdString(tallowmere::iso_local_seconds(clock.now() + af::TOO_FREQUENT_RETRY_S))
                              .left(16)
                              .replace('T', ' ');
    EXPECT_EQ(refused[0], QStringLiteral("[ADD] 频率限制: 行3 手机号=13800138001 微信提示“操作过于频繁”，已立即停止批量添加"
                                         "（本行未记录结果，下次继续）；请于 %1 之后再试")
                              .arg(retry));
    // Nothing after the refusal: no pause, no further number.
    const int at = out.indexOf(refused[0]);
    EXPECT_EQ(out.mid(at + 1),
              (QStringList{"[ADD] 微信窗口: 行3 已重新打开微信主窗口",
                           "[ADD] 轮询完成: 本轮处理 1 条，成功 1，失败 0，剩余 2 条",
                           QStringLiteral("[ADD] 轮询模式: 微信提示操作过于频繁，自动结束。结果文件 %1")
                               .arg(QDir::toNativeSeparators(options.excel))}));
}

// Windows left open by someone else, or by an attempt that failed half-way, are not the robot's:
// a card or a verification window of another number must never receive the request.
TEST_F(AddFriendOnSim, WindowsLeftOpenWithAnotherNumberNeverReceiveTheRequest) {
    using loomwright::Element;
    const struct {
        const char* what;
        bool verify_left_open;       // else only the 添加朋友 window with 陈小姐's card
        const char* phone;           // the number the robot handles
        const char* result;
        const char* reason;
        std::vector<std::string> sent;  // numbers that got a request, in order
    } cases[] = {
        {"a card left open while the search is slow", false, "13600000000", "失败", "未找到该用户", {}},
        {"a verification window left open", true, "13800138001", "成功", "已提交好友申请", {"13800138001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string json = DIRECTORY;
        // The answer takes longer than the robot's wait: 1.2 s against 1.0 s and a look of 0.3 s.
        json.replace(json.rfind('}'), 1, R"(, "latency": {"phone_search": 1.2}})");
        start_json(json);
        // A person searched 陈小姐's number (and clicked 添加到通讯录) and left the windows open.
        auto [window, main] = loomwright::Navigator::open_add_friend_panel(*automation);
        const Element search = window.find(loomwright::Locator().with_control_type(lp::ControlType::Edit));
        search.set_text("13800138000");
        search.type_keys("{ENTER}");
        clock.sleep(1.5);
        if (c.verify_left_open) {
            window.find(loomwright::Buttons().AddToContactsButton).click();
            clock.sleep(0.5);
        }
        af::AddFriendOptions options;
        options.excel = workbook({wb::Cell::of_text(QString::fromUtf8(c.phone))});
        options.greetings = QStringLiteral("你好");
        ASSERT_EQ(run(options), 0);
        const auto rows = result_rows(options.excel);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (QStringList{"2", QString::fromUtf8(c.phone), QString::fromUtf8(c.result),
                                        QString::fromUtf8(c.reason)}));
        std::vector<std::string> sent;
        for (const auto& r : desktop->friend_requests()) sent.push_back(r["phone"]);
        EXPECT_EQ(sent, c.sent);
        const auto windows = desktop->window_list();
        EXPECT_EQ(windows.size(), 1u) << windows.dump();
    }
}

}  // namespace
}  // namespace tools_test
