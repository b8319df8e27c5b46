/*
 * Tests the add-friend command from its pure parts up to its entry point. Option parsing, the
 * interval check and phone normalisation are called directly with literal inputs. The last test
 * goes through run_main, which supplies a virtual clock, a seeded random source and line
 * collectors, and then looks at exit codes and printed lines. It sets and clears
 * TALLOWMERE_DESKTOP itself, because that variable decides how far the program gets.
 */
#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/add_friend_by_phone/options.h"
#include "skiffhand/add_friend_by_phone/phone.h"

#include <QDir>
#include <QSysInfo>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace skiffhand::add_friend {
namespace {

TEST(AddFriendOptions, DefaultsAndHelpTexts) {
    // The parser takes the arguments without a program name; run_main below has to put one in
    // front for the full entry point.
    const OptionsOutcome o = parse_add_friend_options({});
    ASSERT_EQ(o.status, OptionsOutcome::Ok);
    // The default path is shown with native separators, so the expected ending is converted the
    // same way.
    EXPECT_TRUE(o.options.excel.endsWith(QStringLiteral("skiffhand/friends.xlsx").replace('/', QDir::separator())));
    EXPECT_TRUE(o.options.sheet.isEmpty());
    EXPECT_EQ(o.options.phone_col, QStringLiteral("A"));
    EXPECT_EQ(o.options.start_row, 2);
    EXPECT_EQ(o.options.result_sheet, QStringLiteral("添加结果"));
    // Greetings and remark are optionals: "not given" differs from "given but empty", which
    // GivenValues checks with an empty --greetings.
    EXPECT_FALSE(o.options.greetings.has_value());
    EXPECT_FALSE(o.options.remark.has_value());
    EXPECT_FALSE(o.options.chat_only || o.options.maximize || o.options.keep_open || o.options.loop);
    EXPECT_EQ(o.options.interval_min, 1200.0);
    EXPECT_EQ(o.options.interval_max, 2100.0);
    EXPECT_EQ(o.options.daily_limit, 20);
    // 0 is accepted and kept, as it means no limit.
    EXPECT_EQ(parse_add_friend_options({"--daily-limit", "0"}).options.daily_limit, 0);

    const OptionsOutcome help = parse_add_friend_options({QStringLiteral("--help")});
    ASSERT_EQ(help.status, OptionsOutcome::Help);
    for (const char* text :
         {"通过 Excel 批量读取手机号添加微信好友", "Excel 文件路径（默认 ", "手机号所在工作表名（默认第一个）",
          "手机号列（默认 A）", "开始读取行号（默认 2）", "结果工作表名（默认 添加结果）",
          "招呼语，例如 你好，我是XXX", "备注名", "朋友权限设为“仅聊天”", "微信主窗口最大化",
          "执行后不关闭微信", "开启定时轮询模式", "轮询最小间隔秒数（默认 20分钟）",
          "轮询最大间隔秒数（默认 35分钟）", "每个微信号每天最多发送的好友申请数，按结果表统计（默认 20，0 表示不限）"})
        EXPECT_TRUE(help.output.contains(QString::fromUtf8(text))) << text;
}

TEST(AddFriendOptions, GivenValues) {
    // Covers both spellings of a value, "--interval-min 30" and "--interval-max=75.5", and an
    // empty argument as a value.
    const OptionsOutcome o = parse_add_friend_options(
        {"--excel", "~/名单.xlsx", "--sheet", "Sheet 2", "--phone-col", "c", "--start-row", "3",
         "--result-sheet", "结果", "--greetings", "", "--remark", "客户", "--chat-only", "--maximize",
         "--keep-open", "--loop", "--interval-min", "30", "--interval-max=75.5"});
    ASSERT_EQ(o.status, OptionsOutcome::Ok) << o.output.toStdString();
    // The parser leaves "~" unexpanded in the path.
    EXPECT_EQ(o.options.excel, QStringLiteral("~/名单.xlsx"));
    EXPECT_EQ(o.options.sheet, QStringLiteral("Sheet 2"));
    EXPECT_EQ(o.options.start_row, 3);
    EXPECT_EQ(o.options.greetings, QString(""));  // given, though empty
    EXPECT_EQ(o.options.remark, QStringLiteral("客户"));
    EXPECT_TRUE(o.options.chat_only && o.options.maximize && o.options.keep_open && o.options.loop);
    EXPECT_EQ(o.options.interval_max, 75.5);

    // Three kinds of wrong usage: a value that is not a number, an option with its value missing,
    // and an unknown option.
    for (const QStringList& bad : {QStringList{"--start-row", "x"}, QStringList{"--interval-min"},
                                   QStringList{"--nope"}}) {
        const OptionsOutcome e = parse_add_friend_options(bad);
        EXPECT_EQ(e.status, OptionsOutcome::UsageError) << bad.join(' ').toStdString();
        EXPECT_TRUE(e.output.contains(QStringLiteral("add_friend_by_phone: error:")));
    }
}

// Both bounds must be finite and above zero, and the minimum must not exceed the maximum. Equal
// bounds such as 30 and 30 are valid and give a fixed pause. NAN and INFINITY are refused too.
TEST(AddFriendOptions, Intervals) {
    const struct { double min, max; bool ok; } cases[] = {
        {1200, 2100, true}, {30, 30, true}, {0, 10, false}, {10, 0, false}, {-1, 5, false},
        {20, 10, false},    {NAN, 10, false}, {1, INFINITY, false}};
    for (const auto& c : cases) EXPECT_EQ(intervals_valid(c.min, c.max), c.ok) << c.min << " " << c.max;
}

TEST(NormalizePhone, Table) {
    // Separators and a country prefix are dropped. " +86 138-0013-8000 " has the digits
    // 8613800138000, which are 13 and begin with 86, so 13800138000 remains. In "13800138000.0"
    // only the dot goes, which leaves twelve digits.
    const struct { const char* raw; const char* digits; } ok[] = {
        {"13800138000", "13800138000"},
        {" +86 138-0013-8000 ", "13800138000"},
        {"008613800138000", "13800138000"},
        {"8613800138000", "13800138000"},       // 13 digits beginning with 86
        {"861380013", "861380013"},             // 9 digits: the 86 stays
        {"86138001380", "86138001380"},         // 11 digits: the 86 stays
        {"００８６１３８００１３８０００", "13800138000"},  // full-width digits
        {"123456", "123456"},
        {"13800138000.0", "138001380000"},      // text keeps what it says
    };
    for (const auto& c : ok) EXPECT_EQ(normalize_phone(QString::fromUtf8(c.raw)), QString::fromUtf8(c.digits)) << c.raw;
    // Six digits are the least accepted: 123456 passes above and 12345 fails here. "0086123" has
    // seven digits but fails as well, because the length is judged after the prefix is taken off.
    for (const char* bad : {"12345", "", "  ", "电话", "0086123"}) {
        try {
            normalize_phone(QString::fromUtf8(bad));
            ADD_FAILURE() << bad;
        } catch (const PhoneFormatError& e) {
            EXPECT_STREQ(e.what(), "手机号格式不正确，请检查输入");
        }
    }
}

struct Lines {
    std::vector<QString> out, err;
};

// Runs the whole command in process and returns its exit code. The output goes into lines, and the
// fixed seed and virtual clock keep a run repeatable and free of real waiting.
int run_main(const QStringList& args, Lines& lines) {
    tallowmere::VirtualClock clock;
    tallowmere::RandomSource random(1);
    tallowmere::RobotEnv env;
    env.out = [&](const QString& l) { lines.out.push_back(l); };
    env.err = [&](const QString& l) { lines.err.push_back(l); };
    env.clock = &clock;
    env.random = &random;
    return add_friend_by_phone_main(QStringList{"add_friend_by_phone"} + args, env);
}

TEST(AddFriendMain, ExitCodesBeforeAnyWork) {
    // A value left from the surrounding environment would select a desktop and change the first
    // case.
    qunsetenv("TALLOWMERE_DESKTOP");
    // Without a WeChat desktop (elsewhere than on Windows, no simulator): the start-up lines and 0.
    if (QSysInfo::productType() != QLatin1String("windows")) {
        Lines none;
        EXPECT_EQ(run_main({}, none), 0);
        ASSERT_EQ(none.out.size(), 3u);
        EXPECT_TRUE(none.out[0].startsWith(QStringLiteral("[ADD] 时间: ")));
        EXPECT_TRUE(none.out[1].startsWith(QStringLiteral("[ADD] 系统平台: ")));
        EXPECT_EQ(none.out[2], QStringLiteral("[ADD] 状态: 非 Windows 环境，脚本退出"));
    }

    Lines usage;
    // Usage errors are found before the platform check: the same system that exits with 0 above
    // returns 2 here. The message goes to err, and not even the start-up lines are printed.
    EXPECT_EQ(run_main({"--interval-min", "abc"}, usage), 2);
    EXPECT_TRUE(usage.out.empty());
    EXPECT_FALSE(usage.err.empty());

    // With a WeChat desktop selected (the simulator's socket is not reached before these checks).
    qputenv("TALLOWMERE_DESKTOP", "sim:/nonexistent/wechat-sim.sock");
    // These values parse but make no sense together, so they are reported as an [ADD] line on out,
    // unlike the usage error above. Other lines may come first, hence back().
    Lines intervals;
    EXPECT_EQ(run_main({"--interval-min", "40", "--interval-max", "30"}, intervals), 2);
    EXPECT_EQ(intervals.out.back(),
              QStringLiteral("[ADD] 参数错误: 请保证 interval-min/interval-max > 0 且 interval-min <= interval-max"));
    Lines column;
    // The column must be given as letters; "1" parses as text and is refused afterwards.
    EXPECT_EQ(run_main({"--phone-col", "1"}, column), 2);
    EXPECT_EQ(column.out.back(), QStringLiteral("[ADD] 参数错误: 手机号列无效: 1"));
    Lines limit;
    // 0 switches the limit off, so -1 is not needed for that and is an error.
    EXPECT_EQ(run_main({"--daily-limit", "-1"}, limit), 2);
    EXPECT_EQ(limit.out.back(), QStringLiteral("[ADD] 参数错误: 每日上限不能为负数（0 表示不限）"));
    // Cleared again so that later tests in this process do not see a selected desktop.
    qunsetenv("TALLOWMERE_DESKTOP");
}

}  // namespace
}  // namespace skiffhand::add_friend
