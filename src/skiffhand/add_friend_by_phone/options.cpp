/*
 * Turns the add-friend command line into AddFriendOptions. make_add_friend_parser declares the
 * switches with their defaults, and parse_add_friend_options runs that parser and copies the
 * values over only when parsing succeeded. intervals_valid is a separate check that parsing does
 * not call, so the two interval values come back unchecked.
 */
#include "skiffhand/add_friend_by_phone/options.h"

#include <QCoreApplication>
#include <QDir>

#include <cmath>

namespace skiffhand::add_friend {

using tallowmere::ArgType;

QString default_excel_path() {
    // applicationDirPath needs an application object; without one the working folder stands in for
    // the program's folder.
    const QString program_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::toNativeSeparators(program_dir + QStringLiteral("/skiffhand/friends.xlsx"));
}

tallowmere::ArgParser make_add_friend_parser() {
    tallowmere::ArgParser p(QStringLiteral("add_friend_by_phone"),
                            QStringLiteral("通过 Excel 批量读取手机号添加微信好友"));
    // An invalid QVariant as default means "no value". The three options that use it are the ones
    // parse_add_friend_options tests with has() before copying.
    const QVariant absent;
    const QString excel = default_excel_path();
    p.add("excel", ArgType::Text, excel, QStringLiteral("Excel 文件路径（默认 %1）").arg(excel));
    p.add("sheet", ArgType::Text, absent, QStringLiteral("手机号所在工作表名（默认第一个）"));
    p.add("phone-col", ArgType::Text, QStringLiteral("A"), QStringLiteral("手机号列（默认 A）"));
    p.add("start-row", ArgType::Int, 2, QStringLiteral("开始读取行号（默认 2）"));
    p.add("result-sheet", ArgType::Text, QStringLiteral("添加结果"),
          QStringLiteral("结果工作表名（默认 添加结果）"));
    p.add("greetings", ArgType::Text, absent, QStringLiteral("招呼语，例如 你好，我是XXX"));
    p.add("remark", ArgType::Text, absent, QStringLiteral("备注名"));
    p.add("chat-only", ArgType::Flag, false, QStringLiteral("朋友权限设为“仅聊天”"));
    p.add("maximize", ArgType::Flag, false, QStringLiteral("微信主窗口最大化"));
    p.add("keep-open", ArgType::Flag, false, QStringLiteral("执行后不关闭微信"));
    p.add("loop", ArgType::Flag, false, QStringLiteral("开启定时轮询模式"));
    p.add("interval-min", ArgType::Float, 1200.0, QStringLiteral("轮询最小间隔秒数（默认 20分钟）"));
    p.add("interval-max", ArgType::Float, 2100.0, QStringLiteral("轮询最大间隔秒数（默认 35分钟）"));
    p.add("daily-limit", ArgType::Int, DEFAULT_DAILY_LIMIT,
          QStringLiteral("每个微信号每天最多发送的好友申请数，按结果表统计（默认 %1，0 表示不限）")
              .arg(DEFAULT_DAILY_LIMIT));
    return p;
}

OptionsOutcome parse_add_friend_options(const QStringList& args) {
    OptionsOutcome out;
    const tallowmere::ArgParser parser = make_add_friend_parser();
    tallowmere::ParsedArgs a;
    const tallowmere::ParseOutcome parsed = parser.parse(args, a);
    // Help takes this branch too. out.options then holds only the struct's defaults, so a caller
    // must look at status before using them.
    if (parsed.status != tallowmere::ParseOutcome::Ok) {
        out.status = parsed.status == tallowmere::ParseOutcome::Help ? OptionsOutcome::Help
                                                                     : OptionsOutcome::UsageError;
        out.output = parsed.output;
        return out;
    }
    AddFriendOptions& o = out.options;
    o.excel = a.text("excel");
    if (a.has("sheet")) o.sheet = a.text("sheet");
    o.phone_col = a.text("phone-col");
    o.start_row = a.integer("start-row");
    o.result_sheet = a.text("result-sheet");
    // Copied only when given: an unset optional leaves the field in the verification window alone,
    // while an empty text that was given overwrites it.
    if (a.has("greetings")) o.greetings = a.text("greetings");
    if (a.has("remark")) o.remark = a.text("remark");
    o.chat_only = a.flag("chat-only");
    o.maximize = a.flag("maximize");
    o.keep_open = a.flag("keep-open");
    o.loop = a.flag("loop");
    o.interval_min = a.number("interval-min");
    o.interval_max = a.number("interval-max");
    o.daily_limit = a.integer("daily-limit");
    return out;
}

// Equal bounds pass, so 1200 with 1200 is valid. Zero, a negative value, NaN, or 2100 as minimum
// with 1200 as maximum is not.
bool intervals_valid(double interval_min, double interval_max) {
    // An infinite pause would never end: it counts as invalid too.
    return std::isfinite(interval_min) && std::isfinite(interval_max) && interval_min > 0 && interval_max > 0 && interval_min <= interval_max;
}

}  // namespace skiffhand::add_friend
