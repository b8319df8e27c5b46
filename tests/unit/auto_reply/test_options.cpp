/*
 * Checks how the command line becomes an AutoReplyOptions value. Each test hands a list of
 * arguments to parse_auto_reply_options and reads the outcome: on Ok the options count, on
 * UsageError or Help the output text does. Some settings are fixed and replace what was passed,
 * while others keep the given value once it has passed the range checks. The last test covers the
 * cooldown range rule by itself.
 */
#include "skiffhand/auto_reply_unread/options.h"

#include <gtest/gtest.h>

using namespace skiffhand::auto_reply;

TEST(AutoReplyOptions, DefaultsMatchTheRobotsContract) {
    // An empty argument list is valid, so every field read below holds its default.
    const OptionsOutcome r = parse_auto_reply_options({});
    ASSERT_EQ(r.status, OptionsOutcome::Ok);
    const AutoReplyOptions& o = r.options;
    EXPECT_EQ(o.reply, QString::fromUtf8("我已收到你的消息，稍后给你详细回复。"));
    EXPECT_EQ(o.search_pages, 0);
    EXPECT_EQ(o.max_burst_active, 3);
    EXPECT_DOUBLE_EQ(o.burst_gap, 0.35);
    EXPECT_EQ(o.history_probe_count, 2);
    EXPECT_EQ(o.mini_shortlink_source_chat, QString::fromUtf8("文件传输助手"));
    EXPECT_DOUBLE_EQ(o.mini_shortlink_prepare_delay, 3.0);
    EXPECT_DOUBLE_EQ(o.dedup_ttl_hours, 24.0);
    EXPECT_FALSE(o.dedup);
    EXPECT_FALSE(o.keep_open);
    EXPECT_TRUE(o.rules.isEmpty());
    // These two are optionals: no value means the option was not given, which a plain number or an
    // empty string could not tell apart.
    EXPECT_FALSE(o.cooldown_active.has_value());
    EXPECT_FALSE(o.bailian_api_key.has_value());
    // Human takeover and the loop breaker are off unless asked for.
    EXPECT_DOUBLE_EQ(o.takeover_minutes, 0.0);
    EXPECT_EQ(o.max_replies_per_hour, 0);
    EXPECT_EQ(o.loop_echo_count, 0);
    EXPECT_DOUBLE_EQ(o.loop_pause_minutes, 30.0);
}

TEST(AutoReplyOptions, TakeoverAndLoopBreakerSettings) {
    // The two durations in minutes are doubles and take fractions such as 5.5, while the two
    // counts are whole numbers.
    const OptionsOutcome r = parse_auto_reply_options({"--takeover-minutes", "10", "--max-replies-per-hour", "20",
                                                       "--loop-echo-count", "3", "--loop-pause-minutes", "5.5"});
    ASSERT_EQ(r.status, OptionsOutcome::Ok) << r.output.toStdString();
    EXPECT_DOUBLE_EQ(r.options.takeover_minutes, 10.0);
    EXPECT_EQ(r.options.max_replies_per_hour, 20);
    EXPECT_EQ(r.options.loop_echo_count, 3);
    EXPECT_DOUBLE_EQ(r.options.loop_pause_minutes, 5.5);
}

TEST(AutoReplyOptions, FixedValuesOverrideWhateverWasPassed) {
    // The cooldown limits here would break the range rule (400 is above 300, -3 is below 0), yet
    // parsing succeeds because fixed values replace them. The -3 also shows that a value starting
    // with a minus is not mistaken for an option.
    const OptionsOutcome r = parse_auto_reply_options(
        {"--interval", "10", "--cooldown-active-min", "50", "--cooldown-active-max", "400",
         "--cooldown-unread-min", "-3", "--skip-friends", "张三", "--cooldown-active", "7",
         "--max-burst-active", "5", "--dedup", "--rules", "r.json", "--mini-shortlink-source-chat", ""});
    ASSERT_EQ(r.status, OptionsOutcome::Ok) << r.output.toStdString();
    const AutoReplyOptions& o = r.options;
    // The interval is fixed at 2.0 whatever number is passed, but the argument is still checked:
    // the refused list further down has -1, nan and inf for it.
    EXPECT_DOUBLE_EQ(o.interval, 2.0);
    EXPECT_DOUBLE_EQ(o.cooldown_active_min, 2.0);
    EXPECT_DOUBLE_EQ(o.cooldown_active_max, 3.0);
    EXPECT_DOUBLE_EQ(o.cooldown_unread_min, 2.0);
    EXPECT_DOUBLE_EQ(o.cooldown_unread_max, 3.0);
    EXPECT_EQ(o.skip_friends, QString::fromUtf8("微信游戏,微信团队,腾讯新闻,订阅号消息,服务通知"));
    EXPECT_EQ(o.cooldown_active, 7.0);  // accepted, kept, unused
    // From here on the passed values are kept, unlike the fixed ones above.
    EXPECT_EQ(o.max_burst_active, 5);
    EXPECT_TRUE(o.dedup);
    EXPECT_EQ(o.rules, "r.json");
    // An explicit empty string is accepted and replaces the default chat name; it does not fall
    // back to it.
    EXPECT_EQ(o.mini_shortlink_source_chat, QString());
}

TEST(AutoReplyOptions, MalformedOrUnknownIsAUsageError) {
    // One case for each kind of mistake: text where a number belongs, a fraction for a
    // whole-number option, an unknown option, and an option without its value.
    for (const QStringList& args : {QStringList{"--interval", "x"}, QStringList{"--max-burst-active", "2.5"},
                                    QStringList{"--unknown"}, QStringList{"--reply"}}) {
        const OptionsOutcome r = parse_auto_reply_options(args);
        EXPECT_EQ(r.status, OptionsOutcome::UsageError) << args.join(' ').toStdString();
        EXPECT_TRUE(r.output.startsWith("usage: auto_reply_unread"));
    }
    // Help has a status of its own, so a caller can tell it from an error although both carry
    // their text in the output.
    const OptionsOutcome help = parse_auto_reply_options({"-h"});
    EXPECT_EQ(help.status, OptionsOutcome::Help);
    EXPECT_TRUE(help.output.contains(QString::fromUtf8("防重缓存保留时长（小时，默认 24）")));
}

TEST(AutoReplyOptions, NonFiniteNegativeAndBlankValuesAreUsageErrors) {
    struct Case {
        QStringList args;
        const char* names;  // the option the error names
    };
    // nan and inf can be read as doubles, so a check for a parsed number alone would let them
    // through; a comparison such as "less than 0" is false for nan as well. 1e308 hours is finite,
    // but as seconds it would be 3.6e311, beyond the range of a double. A reply of spaces counts
    // as blank, just like an empty one.
    const Case refused[] = {
        {{"--dedup-ttl-hours", "nan"}, "--dedup-ttl-hours"}, {{"--dedup-ttl-hours", "inf"}, "--dedup-ttl-hours"},
        {{"--dedup-ttl-hours", "1e308"}, "--dedup-ttl-hours"}, {{"--dedup-ttl-hours", "-2"}, "--dedup-ttl-hours"},
        {{"--interval", "-1"}, "--interval"},       {{"--interval", "nan"}, "--interval"},
        {{"--interval", "inf"}, "--interval"},      {{"--burst-gap", "-0.5"}, "--burst-gap"},
        {{"--cooldown-active", "nan"}, "--cooldown-active"},
        {{"--mini-shortlink-prepare-delay", "-inf"}, "--mini-shortlink-prepare-delay"},
        {{"--search-pages", "-1"}, "--search-pages"}, {{"--max-burst-active", "-3"}, "--max-burst-active"},
        {{"--max-burst-unread", "-1"}, "--max-burst-unread"},
        {{"--history-probe-count", "-2"}, "--history-probe-count"},
        {{"--takeover-minutes", "-1"}, "--takeover-minutes"}, {{"--takeover-minutes", "nan"}, "--takeover-minutes"},
        {{"--max-replies-per-hour", "-1"}, "--max-replies-per-hour"},
        {{"--loop-echo-count", "-2"}, "--loop-echo-count"},
        {{"--loop-pause-minutes", "-5"}, "--loop-pause-minutes"},
        {{"--reply", ""}, "--reply"},                {{"--reply", "   "}, "--reply"},
    };
    for (const Case& c : refused) {
        const OptionsOutcome r = parse_auto_reply_options(c.args);
        EXPECT_EQ(r.status, OptionsOutcome::UsageError) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.output.startsWith("usage: auto_reply_unread")) << r.output.toStdString();
        // The message has to name the offending option, so a case cannot pass because of an error
        // about something else.
        EXPECT_TRUE(r.output.contains(QStringLiteral("auto_reply_unread: error: argument ") + c.names))
            << r.output.toStdString();
    }
    // Every value the robot can use still passes, the edges included.
    for (const QStringList& args :
         {QStringList{"--dedup-ttl-hours", "0.1"}, QStringList{"--dedup-ttl-hours", "0"}, QStringList{"--interval", "0"},
          QStringList{"--search-pages", "0"}, QStringList{"--max-burst-active", "0"}, QStringList{"--burst-gap", "0"},
          QStringList{"--history-probe-count", "0"}, QStringList{"--mini-shortlink-source-chat", ""},
          QStringList{"--reply", "x"}, QStringList{"--cooldown-active-min", "50"}}) {
        EXPECT_EQ(parse_auto_reply_options(args).status, OptionsOutcome::Ok) << args.join(' ').toStdString();
    }
}

TEST(AutoReplyOptions, CooldownRangeRule) {
    struct Case { double min, max; bool ok; };
    // A range is valid when 0 <= min <= max <= 300. Both ends are inclusive, so 0 to 300 passes
    // and 1 to 300.5 does not, and an equal pair such as 0 and 0 is allowed.
    const Case cases[] = {{2, 3, true}, {0, 0, true}, {0, 300, true}, {-0.1, 1, false},
                          {5, 4, false}, {1, 300.5, false}};
    for (const Case& c : cases) EXPECT_EQ(cooldown_range_valid(c.min, c.max), c.ok) << c.min << " " << c.max;
}
