#include "skiffhand/auto_reply_unread/reply_rules.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace skiffhand::auto_reply;

namespace {
QString u(const char* s) { return QString::fromUtf8(s); }

QString write_file(const QTemporaryDir& dir, const char* name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // The file is closed when f goes out of scope on return, so the content is on disk before a
    // loader opens the path.
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}
}  // namespace

TEST(ReplyRules, ChooseReplyUsesPlainSubstringInFileOrder) {
    // "价格" stands before "价", which it contains; in the reverse order the shorter keyword would
    // always win.
    const RuleList rules = {{u("价格"), u("价格请看置顶")}, {u("价"), u("第二条")}, {u("空"), ""}};
    EXPECT_EQ(choose_reply(u("请问价格多少"), u("默认"), rules), u("价格请看置顶"));
    // No normalising here: the space breaks up "价格", so the first rule misses and the single
    // character of the second one hits.
    EXPECT_EQ(choose_reply(u("价 格"), u("默认"), rules), u("第二条"));
    EXPECT_EQ(choose_reply(u("你好"), u("默认"), rules), u("默认"));
    // A rule that hits with an empty reply returns that empty reply, not the default, so a keyword
    // can be silenced.
    EXPECT_EQ(choose_reply(u("空的"), u("默认"), rules), QString());
    EXPECT_EQ(choose_reply(u("价 格"), u("默认"), {{u("价格"), u("x")}}), u("默认"));
}

TEST(ReplyRules, NormalizeForMatch) {
    struct Case { const char* in; const char* out; };
    // Spaces and punctuation go first, then one leading request phrase: "我想要报名" loses "我想" but
    // keeps "要报名". A phrase that is the whole text stays, as with "想", while "问问" loses just one
    // of its two characters.
    const Case cases[] = {
        {"我想要报名", "要报名"}, {"报名！", "报名"},       {"我要报名", "报名"},
        {"要报名啊", "报名啊"},   {"想", "想"},             {"  《价 格》？ ", "价格"},
        {"“问”", "问"},          {"问问", "问"},           {"A-b_c", "Abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_for_match(u(c.in)), u(c.out)) << c.in;
}

TEST(ReplyRules, KeywordHit) {
    struct Case { const char* text; const char* keyword; bool hit; };
    // Both sides are normalised before comparing. "我想要报名" becomes "要报名", which "报名啊要报名" contains,
    // but "报名！" becomes "报名", too short to count as part of the keyword. A blank keyword does not
    // hit. With nothing but punctuation the original characters decide, so "！！" hits "！" and "？"
    // does not.
    const Case cases[] = {
        {"报名！", "我想要报名", false},     {"我要报名", "我想要报名", false},
        {"要报名啊", "我想要报名", false},   {"报名啊要报名", "我想要报名", true},
        {"想", "想", true},                  {"价 格", "价格", true},
        {"随便", "  ", false},               {"！！", "！", true},
        {"？", "！", false},                 {"课程报名", "我想课程报名表", true},
        // A message inside a longer keyword counts from three characters on.
        {"报名表", "课程报名表", true},       {"名表", "课程报名表", false},
        {"a b c", "xabcx", true},            {"ab", "xabx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(keyword_hit(u(c.text), u(c.keyword)), c.hit) << c.text << " / " << c.keyword;
}

TEST(ReplyRules, ChoosersTakeTheFirstHit) {
    // The message contains both keywords, and the first rule wins although the second is the
    // closer match; specific keywords therefore belong higher in the file.
    const RuleList forward = {{u("课程"), u("素材一")}, {u("课程表"), u("素材二")}};
    EXPECT_EQ(choose_miniprogram_source(u("我想看课程表"), forward), u("素材一"));
    EXPECT_FALSE(choose_miniprogram_source(u("你好"), forward).has_value());
    const RuleList links = {{u("优惠"), u("#小程序://a")}};
    EXPECT_EQ(choose_shortlink(u("有优惠吗"), links), u("#小程序://a"));
    EXPECT_EQ(choose_shortlink_rule(u("有优惠吗"), links), std::make_pair(u("优惠"), u("#小程序://a")));
    EXPECT_FALSE(choose_shortlink_rule(u("没有"), links).has_value());
}

TEST(ReplyRules, LoadersKeepValidPairsInFileOrder) {
    QTemporaryDir dir;
    // In the object form, the blank key and the number value are dropped. The spaces around "午安"
    // stay, since a reply is passed on as written.
    const QString object_file =
        write_file(dir, "r.json", u("{\"早\": \"早上好\", \" \": \"空键\", \"晚\": 3, \"午\": \" 午安 \"}").toUtf8());
    EXPECT_EQ(load_rules(object_file), (RuleList{{u("早"), u("早上好")}, {u("午"), u(" 午安 ")}}));

    // In the list form the keyword is trimmed but the reply is not. An entry without a reply is
    // kept with an empty one; an entry without a keyword, or one that is not an object, is
    // skipped.
    const QString list_file = write_file(dir, "l.json", u("[{\"keyword\": \" 价格 \", \"reply\": \" 一百 \"},"
                                                          " 5, {\"keyword\": \"无回复\"}, {\"reply\": \"x\"}]")
                                                            .toUtf8());
    EXPECT_EQ(load_rules(list_file), (RuleList{{u("价格"), u(" 一百 ")}, {u("无回复"), ""}}));

    // Forward rules are treated differently: the source is trimmed, a blank source drops the rule,
    // and numbers are turned into text.
    const QString forward_file = write_file(dir, "f.json", u("[{\"keyword\": \"课程\", \"source_chat\": \" 素材 \"},"
                                                             " {\"keyword\": \"空\", \"source_chat\": \" \"},"
                                                             " {\"keyword\": 12, \"source_chat\": 34}]")
                                                               .toUtf8());
    EXPECT_EQ(load_miniprogram_forward_rules(forward_file),
              (RuleList{{u("课程"), u("素材")}, {"12", "34"}}));
    const QString link_file = write_file(dir, "s.json", u("{\"优惠\": \" #小程序://x \"}").toUtf8());
    EXPECT_EQ(load_shortlink_rules(link_file), (RuleList{{u("优惠"), u("#小程序://x")}}));
    // An empty path means that no rules are configured. A path that is given but does not exist is
    // an error, as the next test shows.
    EXPECT_TRUE(load_rules("").empty());
}

TEST(ReplyRules, LoaderErrorsCarryTheUserMessage) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.json");
    const QString scalar = write_file(dir, "n.json", "42");
    const QString broken = write_file(dir, "b.json", "{oops");
    auto message = [](auto loader, const QString& path) {
        try {
            loader(path);
        } catch (const RuleFileError& e) {
            return QString::fromUtf8(e.what());
        }
        return QString("no error");
    };
    EXPECT_EQ(message(load_rules, missing), u("规则文件不存在: ") + missing);
    EXPECT_EQ(message(load_miniprogram_forward_rules, missing), u("小程序转发规则文件不存在: ") + missing);
    EXPECT_EQ(message(load_shortlink_rules, missing), u("短链规则文件不存在: ") + missing);
    EXPECT_EQ(message(load_rules, scalar), u("规则文件格式不合法，支持 dict 或 list[{'keyword','reply'}]"));
    EXPECT_EQ(message(load_shortlink_rules, scalar),
              u("短链规则文件格式不合法，支持 dict 或 list[{'keyword','short_link'}]"));
    // A damaged file is named in Chinese, without the parser's own text.
    EXPECT_EQ(message(load_rules, broken),
              u("规则文件无法读取: 不是有效的 JSON（内容不完整、含有非法字符或嵌套过深）: ") + broken);
}

TEST(ReplyRules, ServiceIdentityIsStable) {
    EXPECT_EQ(chat_service_identity(u(" 张三 ")), chat_service_identity(u("张三")));
    // The fixed value guards the way the identity is derived. Comparing two results from the same
    // run would not notice a change that gives every known chat a new identity.
    EXPECT_EQ(chat_service_identity(u("张三")), "wxid_friend_" + QString("ced07fb42b05a2ed9efa3302"));
    EXPECT_EQ(chat_service_identity("  "), "wxid_unknown");
}

TEST(ReplyRules, RandomCooldown) {
    tallowmere::RandomSource random(7);
    // An upper bound below the lower one is not an error; the lower bound is returned.
    EXPECT_DOUBLE_EQ(random_cooldown(random, 3.0, 2.0), 3.0);
    for (int i = 0; i < 100; ++i) {
        const double v = random_cooldown(random, 2.0, 3.0);
        EXPECT_GE(v, 2.0);
        EXPECT_LE(v, 3.0);
    }
}
