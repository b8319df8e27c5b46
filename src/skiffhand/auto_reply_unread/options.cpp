/*
 * Turns the command line of the auto-reply robot into an AutoReplyOptions value, or into help text
 * or an error message to print. The parser declares names, types and defaults; its result then
 * goes through a range check, is copied field by field, and has some fields replaced by constants
 * before the cooldown bounds are checked. The order matters: the range check sees what was passed,
 * while the cooldown check sees the constants that replaced it. The first problem found decides
 * the status and the output.
 */
#include "skiffhand/auto_reply_unread/options.h"

#include "skiffhand/auto_reply_unread/constants.h"

#include <cmath>

namespace skiffhand::auto_reply {

using tallowmere::ArgType;

// Option names are plain strings repeated in out_of_range_value and parse_auto_reply_options, so
// renaming or adding one means changing those places too. The defaults here pass through the same
// checks as values typed by the user.
tallowmere::ArgParser make_auto_reply_parser() {
    tallowmere::ArgParser p(QStringLiteral("auto_reply_unread"),
                            QStringLiteral("打开微信并实时监听未读消息后自动回复"));
    // An invalid QVariant as the default means no value. Code that must tell "not passed" from a
    // real value asks has() first.
    const QVariant absent;
    p.add("reply", ArgType::Text, QStringLiteral("我已收到你的消息，稍后给你详细回复。"),
          QStringLiteral("自动回复内容（默认：我已收到你的消息，稍后给你详细回复。）"));
    p.add("search-pages", ArgType::Int, 0,
          QStringLiteral("查找会话时滚动页数，0 表示直接用顶部搜索（默认 0）"));
    // A passed value is still checked, so -1 is refused, but a valid one is then replaced by
    // AUTO_REPLY_POLL_INTERVAL_S.
    p.add("interval", ArgType::Float, 2.0, QStringLiteral("轮询间隔秒数（内部固定为 2.0）"));
    // Unlike the min and max options below, this one is not replaced by a constant: it reaches the
    // options as an optional, empty when not passed.
    p.add("cooldown-active", ArgType::Float, absent,
          QStringLiteral("兼容参数：当前会话固定冷却秒数（若传入，则等价于 min=max）"));
    p.add("cooldown-active-min", ArgType::Float, 2.0,
          QStringLiteral("当前打开会话冷却最小秒数（内部固定为 2.0）"));
    p.add("cooldown-active-max", ArgType::Float, 3.0,
          QStringLiteral("当前打开会话冷却最大秒数（内部固定为 3.0）"));
    p.add("cooldown-unread", ArgType::Float, absent,
          QStringLiteral("兼容参数：未读会话固定冷却秒数（若传入，则等价于 min=max）"));
    p.add("cooldown-unread-min", ArgType::Float, 2.0,
          QStringLiteral("未读会话冷却最小秒数（内部固定为 2.0）"));
    p.add("cooldown-unread-max", ArgType::Float, 3.0,
          QStringLiteral("未读会话冷却最大秒数（内部固定为 3.0）"));
    p.add("max-burst-active", ArgType::Int, 3,
          QStringLiteral("当前会话单轮最多连续回复多少条（默认 3）"));
    p.add("max-burst-unread", ArgType::Int, 3,
          QStringLiteral("未读会话单轮最多连续回复多少条（默认 3）"));
    p.add("burst-gap", ArgType::Float, 0.35,
          QStringLiteral("同一会话连续回复多条时，每条之间的间隔秒数（默认 0.35）"));
    p.add("history-probe-count", ArgType::Int, 2,
          QStringLiteral("进入会话后补扫最近几条对方消息（默认 2）"));
    p.add("keep-open", ArgType::Flag, false, QStringLiteral("脚本退出后不主动关闭微信窗口"));
    p.add("rules", ArgType::Text, absent,
          QStringLiteral("关键词规则 JSON 文件路径（命中关键词时使用对应回复）"));
    p.add("mini-forward-rules", ArgType::Text, absent,
          QStringLiteral("小程序转发规则 JSON 文件路径（命中关键词时转发小程序）"));
    p.add("mini-shortlink-rules", ArgType::Text, absent,
          QStringLiteral("小程序短链规则 JSON 文件路径（命中关键词时先投递到素材会话，再转发小程序卡片）"));
    p.add("mini-shortlink-source-chat", ArgType::Text, QStringLiteral("文件传输助手"),
          QStringLiteral("小程序短链素材会话名（默认：文件传输助手）"));
    p.add("mini-shortlink-prepare-delay", ArgType::Float, 3.0,
          QStringLiteral("小程序短链投递后，等待微信生成可转发小程序记录的秒数（默认 3.0）"));
    p.add("bailian-app-id", ArgType::Text, absent,
          QStringLiteral("阿里百炼应用 APP_ID（不传则使用代码内 BAILIAN_APP_ID）"));
    p.add("bailian-api-key", ArgType::Text, absent,
          QStringLiteral("阿里百炼 API Key（不传则使用代码内 BAILIAN_API_KEY）"));
    p.add("bailian-timeout", ArgType::Float, 20.0,
          QStringLiteral("阿里百炼请求超时时间（秒，默认 20）"));
    p.add("bailian-system", ArgType::Text,
          QStringLiteral("你是微信自动回复助手。请用简短、礼貌、自然的中文直接回复用户消息，不要解释你是模型。"),
          QStringLiteral("阿里百炼的回复风格提示词"));
    p.add("dedup-ttl-hours", ArgType::Float, 24.0, QStringLiteral("防重缓存保留时长（小时，默认 24）"));
    p.add("dedup", ArgType::Flag, false, QStringLiteral("启用防重复缓存（默认关闭）"));
    // Whatever is passed here is overwritten with AUTO_REPLY_SKIP_FRIENDS at the end of parsing.
    p.add("skip-friends", ArgType::Text, QString::fromUtf8(AUTO_REPLY_SKIP_FRIENDS),
          QStringLiteral("逗号分隔：需要跳过自动回复的会话名（默认包含系统会话）"));
    p.add("log-geometry", ArgType::Flag, false,
          QStringLiteral("输出消息项坐标/方向判定诊断日志（默认关闭）"));
    p.add("takeover-minutes", ArgType::Float, 0.0,
          QStringLiteral("人工接管：本账号在会话里亲自发消息后，该会话暂停自动回复的分钟数（默认 0，不暂停）"));
    p.add("max-replies-per-hour", ArgType::Int, 0,
          QStringLiteral("防循环：每个会话每小时最多自动回复多少条，达到后暂停该会话（默认 0，不限）"));
    p.add("loop-echo-count", ArgType::Int, 0,
          QStringLiteral("防循环：对方连续多少条几乎相同的消息都紧跟在自动回复之后，即视为机器人互聊并暂停该会话（默认 0，不检测）"));
    p.add("loop-pause-minutes", ArgType::Float, 30.0,
          QStringLiteral("防循环：识别为机器人互聊后暂停该会话的分钟数（默认 30）"));
    return p;
}

// Accepts 0 <= min <= max <= 300, ends included: (2, 3) and (5, 5) pass, (3, 2) and (0, 301) do
// not. Comparisons with NaN are false, so a NaN bound would pass; callers must rule it out
// beforehand.
bool cooldown_range_valid(double min_s, double max_s) {
    return !(min_s < 0 || max_s < min_s || max_s > 300);
}

namespace {
// Keeps "not passed" distinct from a passed 0, which a plain number could not show.
std::optional<double> optional_number(const tallowmere::ParsedArgs& a, const QString& name) {
    if (!a.has(name)) return std::nullopt;
    return a.number(name);
}
std::optional<QString> optional_text(const tallowmere::ParsedArgs& a, const QString& name) {
    if (!a.has(name)) return std::nullopt;
    return a.text(name);
}

// Values the parser accepts as numbers but the robot cannot use: non-finite numbers, negative
// counts and durations, a blank reply. The message in the parser's own style, or "" when fine.
QString out_of_range_value(const tallowmere::ParsedArgs& a) {
    // The cooldown bounds are replaced by fixed values whatever was passed: only a number that is
    // no number is refused there. The others are durations, so they are not negative either.
    struct Float {
        const char* name;
        // True lets a negative number through; non-finite values are refused either way.
        bool may_be_negative;
    };
    // A new Float option gets these checks only when it is listed here. For example, -1 is refused
    // for interval but accepted for cooldown-active-min.
    const Float floats[] = {{"interval", false},           {"cooldown-active", true},
                            {"cooldown-active-min", true}, {"cooldown-active-max", true},
                            {"cooldown-unread", true},     {"cooldown-unread-min", true},
                            {"cooldown-unread-max", true}, {"burst-gap", false},
                            {"mini-shortlink-prepare-delay", false}, {"bailian-timeout", false},
                            {"dedup-ttl-hours", false}, {"takeover-minutes", false},
                            {"loop-pause-minutes", false}};
    for (const Float& f : floats) {
        // Options without a default may hold nothing, and there is then no number to check.
        if (!a.has(f.name)) continue;
        const double v = a.number(f.name);
        // The product with 3600 leaves room for turning hours into seconds: 1e305 is finite, but
        // 1e305 * 3600 exceeds the largest double and becomes infinite, so it is refused. This
        // test comes before the sign test, so minus infinity is reported as an invalid number
        // rather than a negative one.
        if (!std::isfinite(v) || !std::isfinite(v * 3600))
            return QStringLiteral("argument --%1: invalid float value: '%2'").arg(QLatin1String(f.name)).arg(v);
        if (v < 0 && !f.may_be_negative)
            return QStringLiteral("argument --%1: must not be negative: '%2'").arg(QLatin1String(f.name)).arg(v);
    }
    // These are read without has() because each is declared with a default. Zero is accepted, and
    // is itself the default of three of them.
    for (const char* name : {"search-pages", "max-burst-active", "max-burst-unread", "history-probe-count",
                             "max-replies-per-hour", "loop-echo-count"}) {
        if (a.integer(name) < 0)
            return QStringLiteral("argument --%1: must not be negative: '%2'").arg(QLatin1String(name)).arg(a.integer(name));
    }
    // Trimmed only for the test: a reply of spaces is refused, while an accepted reply keeps its
    // surrounding spaces.
    if (a.text("reply").trimmed().isEmpty()) return QStringLiteral("argument --reply: must not be empty");
    return QString();
}

}  // namespace

// Returns early on help, a parser error or a value out of range, leaving the options in the result
// unfilled. Otherwise the options are filled in completely, even when the status ends as
// InvalidRange, so callers must look at the status before using them.
OptionsOutcome parse_auto_reply_options(const QStringList& args) {
    OptionsOutcome result;
    tallowmere::ParsedArgs a;
    // Kept in a variable because error_output is needed again below, to give range errors the same
    // form as the parser's own.
    const tallowmere::ArgParser parser = make_auto_reply_parser();
    const tallowmere::ParseOutcome parsed = parser.parse(args, a);
    if (parsed.status == tallowmere::ParseOutcome::Help) {
        result.status = OptionsOutcome::Help;
        result.output = parsed.output;
        return result;
    }
    if (parsed.status == tallowmere::ParseOutcome::Error) {
        result.status = OptionsOutcome::UsageError;
        result.output = parsed.output;
        return result;
    }
    const QString range_error = out_of_range_value(a);
    if (!range_error.isEmpty()) {
        result.status = OptionsOutcome::UsageError;
        result.output = parser.error_output(range_error);
        return result;
    }
    // A reference into the result, so every assignment below fills the value that is returned.
    AutoReplyOptions& o = result.options;
    o.reply = a.text("reply");
    o.search_pages = a.integer("search-pages");
    o.interval = a.number("interval");
    o.cooldown_active = optional_number(a, "cooldown-active");
    o.cooldown_active_min = a.number("cooldown-active-min");
    o.cooldown_active_max = a.number("cooldown-active-max");
    o.cooldown_unread = optional_number(a, "cooldown-unread");
    o.cooldown_unread_min = a.number("cooldown-unread-min");
    o.cooldown_unread_max = a.number("cooldown-unread-max");
    o.max_burst_active = a.integer("max-burst-active");
    o.max_burst_unread = a.integer("max-burst-unread");
    o.burst_gap = a.number("burst-gap");
    o.history_probe_count = a.integer("history-probe-count");
    o.keep_open = a.flag("keep-open");
    o.rules = a.text("rules");
    o.mini_forward_rules = a.text("mini-forward-rules");
    o.mini_shortlink_rules = a.text("mini-shortlink-rules");
    o.mini_shortlink_source_chat = a.text("mini-shortlink-source-chat");
    o.mini_shortlink_prepare_delay = a.number("mini-shortlink-prepare-delay");
    // The id and the key stay empty when not passed, so that the code using them can tell this
    // from a given text and fall back as the help text describes.
    o.bailian_app_id = optional_text(a, "bailian-app-id");
    o.bailian_api_key = optional_text(a, "bailian-api-key");
    o.bailian_timeout = a.number("bailian-timeout");
    o.bailian_system = a.text("bailian-system");
    o.dedup_ttl_hours = a.number("dedup-ttl-hours");
    o.dedup = a.flag("dedup");
    o.skip_friends = a.text("skip-friends");
    o.log_geometry = a.flag("log-geometry");
    o.takeover_minutes = a.number("takeover-minutes");
    o.max_replies_per_hour = a.integer("max-replies-per-hour");
    o.loop_echo_count = a.integer("loop-echo-count");
    o.loop_pause_minutes = a.number("loop-pause-minutes");

    // Fixed by design, whatever was passed.
    o.interval = AUTO_REPLY_POLL_INTERVAL_S;
    // These assignments must stay after the copies above, which would otherwise bring the passed
    // values back. With --cooldown-active-min 10, the 10 is copied first and then replaced by the
    // constant.
    o.cooldown_active_min = AUTO_REPLY_ACTIVE_COOLDOWN_MIN_S;
    o.cooldown_active_max = AUTO_REPLY_ACTIVE_COOLDOWN_MAX_S;
    o.cooldown_unread_min = AUTO_REPLY_UNREAD_COOLDOWN_MIN_S;
    o.cooldown_unread_max = AUTO_REPLY_UNREAD_COOLDOWN_MAX_S;
    o.skip_friends = QString::fromUtf8(AUTO_REPLY_SKIP_FRIENDS);

    // By now the bounds are the constants, so this guards against an inconsistent edit of those
    // rather than against user input. Only the first bad range is reported, and its text is
    // returned as it is, without going through error_output.
    if (!cooldown_range_valid(o.cooldown_active_min, o.cooldown_active_max)) {
        result.status = OptionsOutcome::InvalidRange;
        result.output = QStringLiteral(
            "当前会话冷却区间不合法，请检查 --cooldown-active-min/--cooldown-active-max");
    } else if (!cooldown_range_valid(o.cooldown_unread_min, o.cooldown_unread_max)) {
        result.status = OptionsOutcome::InvalidRange;
        result.output = QStringLiteral(
            "未读会话冷却区间不合法，请检查 --cooldown-unread-min/--cooldown-unread-max");
    }
    return result;
}

}  // namespace skiffhand::auto_reply
