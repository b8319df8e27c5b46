/*
 * Checks command-line parsing against one small set of options: typed values and defaults, the
 * errors for bad input, and the help request. A fresh parser is built for each parse, so the cases
 * share no state; values arrive in the ParsedArgs passed in, while the outcome carries status,
 * exit code and output.
 */
#include "common/arg_parser.h"

#include <gtest/gtest.h>

using namespace tallowmere;

namespace {
ArgParser sample() {
    ArgParser p("prog", "描述");
    p.add("reply", ArgType::Text, QString("默认"), "回复");
    p.add("count", ArgType::Int, 2, "条数");
    p.add("gap", ArgType::Float, 0.35, "间隔");
    // With an invalid QVariant as its default, this option has no value unless one is given, which
    // has() reports as false.
    p.add("gap-max", ArgType::Float, QVariant(), "上限");
    p.add("keep-open", ArgType::Flag, false, "保持");
    return p;
}
}  // namespace

TEST(ArgParser, ValuesDefaultsAndForms) {
    ParsedArgs a;
    // -1.5 is taken as the value of --gap despite its dash, and --keep is accepted because only
    // one option begins that way.
    ASSERT_EQ(sample().parse({"--reply", "你好", "--count=5", "--gap", "-1.5", "--keep"}, a).status,
              ParseOutcome::Ok);
    EXPECT_EQ(a.text("reply"), QString::fromUtf8("你好"));
    EXPECT_EQ(a.integer("count"), 5);
    EXPECT_DOUBLE_EQ(a.number("gap"), -1.5);
    EXPECT_FALSE(a.has("gap-max"));
    EXPECT_TRUE(a.flag("keep-open"));

    ParsedArgs d;
    // An empty argument is still a value: it replaces the default text, while the options left out
    // keep theirs.
    ASSERT_EQ(sample().parse({"--reply", ""}, d).status, ParseOutcome::Ok);
    EXPECT_EQ(d.text("reply"), QString());
    EXPECT_EQ(d.integer("count"), 2);
    EXPECT_FALSE(d.flag("keep-open"));
}

TEST(ArgParser, ErrorsGiveUsageAndExitTwo) {
    struct Case { QStringList args; const char* message; };
    // An option name is not taken as the missing value of --reply. --ga fits two options and is
    // refused, whereas the full --gap is an exact match although --gap-max begins with it too.
    const Case cases[] = {
        {{"--count", "x"}, "argument --count: invalid int value: 'x'"},
        {{"--count", "1.5"}, "argument --count: invalid int value: '1.5'"},
        {{"--gap", "abc"}, "argument --gap: invalid float value: 'abc'"},
        {{"--reply"}, "argument --reply: expected one argument"},
        {{"--reply", "--count"}, "argument --reply: expected one argument"},
        {{"--nope", "1"}, "unrecognized arguments: --nope 1"},
        {{"loose"}, "unrecognized arguments: loose"},
        {{"--ga", "1"}, "ambiguous option: --ga could match --gap, --gap-max"},
        {{"--keep-open=1"}, "argument --keep-open: ignored explicit argument '1'"},
    };
    for (const Case& c : cases) {
        ParsedArgs a;
        const ParseOutcome r = sample().parse(c.args, a);
        EXPECT_EQ(r.status, ParseOutcome::Error) << c.message;
        EXPECT_EQ(r.exit_code(), 2);
        EXPECT_TRUE(r.output.startsWith("usage: prog [-h]")) << r.output.toStdString();
        EXPECT_TRUE(r.output.endsWith(QStringLiteral("prog: error: %1\n").arg(c.message)))
            << r.output.toStdString();
    }
}

TEST(ArgParser, HelpListsDescriptionAndHelpTexts) {
    ParsedArgs a;
    const ParseOutcome r = sample().parse({"--count", "3", "-h"}, a);
    EXPECT_EQ(r.status, ParseOutcome::Help);
    EXPECT_EQ(r.exit_code(), 0);
    for (const char* part : {"描述", "回复", "条数", "--keep-open", "show this help message and exit"})
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(part))) << part;
}
