#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/session_policy.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <stdexcept>

#include <gtest/gtest.h>

using namespace skiffhand::auto_reply;

TEST(AutoReplyLogLine, FormatAndRendering) {
    QStringList lines;
    AutoReplyLog log([&lines](const QString& l) { lines << l; });
    log.log("监听状态", 2.0);
    // This entry is missing from the expected list: the log drops it instead of writing it.
    log.log("UI操作", "点击发送");
    log.log("条数", 3);
    log.log("开关", true);
    log.log("错误", std::runtime_error("超时"));
    log.log("间隔", 0.35);
    // A whole double keeps its ".0", a bool becomes True with a capital, and an exception is shown
    // by its what() text.
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8("[AUTO] 监听状态: 2.0"), QString::fromUtf8("[AUTO] 条数: 3"),
                                  QString::fromUtf8("[AUTO] 开关: True"), QString::fromUtf8("[AUTO] 错误: 超时"),
                                  QString::fromUtf8("[AUTO] 间隔: 0.35")}));
}

class SessionPolicies : public ::testing::Test {
protected:
    SessionPolicies()
        : ctx(AutoReplyOptions{}, AutoReplyLog([this](const QString& l) { lines << l; }), clock, random) {
        ctx.skip_friends = build_skip_set(QString::fromUtf8("微信游戏,微信团队,腾讯新闻,订阅号消息,服务通知"),
                                          QString::fromUtf8(" 文件传输助手 "));
        ctx.read_only_sessions = build_read_only_set();
    }
    QStringList lines;
    tallowmere::VirtualClock clock{1000.0};
    tallowmere::RandomSource random{1};
    AutoReplyContext ctx;
};

TEST_F(SessionPolicies, SkipSetIsTheSystemSessionsPlusTheMaterialChat) {
    EXPECT_EQ(ctx.skip_friends.size(), 6);
    EXPECT_EQ(build_skip_set(QString::fromUtf8("微信游戏，微信团队, ,服务通知"), "").size(), 3);
    EXPECT_EQ(build_skip_set(QString::fromUtf8("微信游戏,微信团队,腾讯新闻,订阅号消息,服务通知"), "  ").size(), 5);
}

TEST_F(SessionPolicies, PolicyTable) {
    remember_group_chat(ctx, QString::fromUtf8(" 家人群 "), "title");
    remember_group_chat(ctx, QString::fromUtf8("家人群"));  // logged once
    struct Case { const char* name; const char* policy; };
    const Case cases[] = {{"", "ignore"},           {"  ", "ignore"},        {"微信团队", "ignore"},
                          {"文件传输助手", "ignore"}, {"家人群", "read_only"}, {" 张三 ", "reply"}};
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(session_policy_text(get_session_policy(ctx, name)), c.policy) << c.name;
        EXPECT_EQ(should_skip_auto_reply(ctx, name), QString(c.policy) != "reply") << c.name;
    }
    EXPECT_EQ(lines, QStringList{QString::fromUtf8("[AUTO] 会话跳过: 家人群（群聊，暂不自动回复，来源=title）")});
}

TEST_F(SessionPolicies, ReadOnlySuppressionLastsAtLeastOneSecond) {
    suppress_read_only_session(ctx, QString::fromUtf8("家人群"), 90.0, QString::fromUtf8("已读"));
    suppress_read_only_session(ctx, QString::fromUtf8("同事群"), 0.2);
    EXPECT_TRUE(is_read_only_suppressed(ctx, QString::fromUtf8("家人群"), 1089.9));
    EXPECT_FALSE(is_read_only_suppressed(ctx, QString::fromUtf8("家人群"), 1090.0));
    EXPECT_TRUE(is_read_only_suppressed(ctx, QString::fromUtf8("同事群"), 1000.9));
    EXPECT_FALSE(is_read_only_suppressed(ctx, QString::fromUtf8("别的群"), 1000.0));
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8("[AUTO] 已读抑制: 家人群 90s，原因=已读"),
                                  QString::fromUtf8("[AUTO] 已读抑制: 同事群 0s")}));
}

TEST(AutoReplyContextRecord, OwnerIdNamesTheProcessAndARandomPart) {
    tallowmere::VirtualClock clock{1000.0};
    tallowmere::RandomSource random{1};
    const AutoReplyContext a(AutoReplyOptions{}, AutoReplyLog([](const QString&) {}), clock, random);
    const AutoReplyContext b(AutoReplyOptions{}, AutoReplyLog([](const QString&) {}), clock, random);
    const QRegularExpression form(
        QStringLiteral("^auto_reply:%1:[0-9a-f]{8}$").arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(form.match(a.auto_reply_owner_id).hasMatch()) << a.auto_reply_owner_id.toStdString();
    EXPECT_TRUE(form.match(b.auto_reply_owner_id).hasMatch()) << b.auto_reply_owner_id.toStdString();
    // Both contexts draw from the same random source and share the process id, so only the hex
    // part can differ.
    EXPECT_NE(a.auto_reply_owner_id, b.auto_reply_owner_id);
}

TEST(RepeatedLineFilter, HoldsBackRepeatedChatterAndReportsTheCount) {
    double now = 1000.0;
    QStringList out;
    skiffhand::auto_reply::RepeatedLineFilter filter([&](const QString& l) { out << l; }, [&] { return now; }, 60.0);
    const QString scan = QStringLiteral("[AUTO] 会话扫描: 直读检测未读总数=0");
    const QString sent = QStringLiteral("[AUTO] 发送内容: 我已收到你的消息，稍后给你详细回复。");
    // The passes run at 1000, 1002, 1004, 1006 and 1008: the first scan line is written and four
    // are held back.
    for (int i = 0; i < 5; ++i) {
        filter(scan);
        filter(sent);  // answers are never held back, however alike
        now += 2.0;
    }
    EXPECT_EQ(out.count(scan), 1);
    EXPECT_EQ(out.count(sent), 5);
    // The clock now stands at 1070, past the 60 s window that began at 1000, so the line is due
    // again with its count of 4.
    now += 60.0;
    filter(scan);
    EXPECT_EQ(out.last(), scan + QStringLiteral("（此前重复4次未显示）"));
    now += 61.0;
    filter(scan);
    EXPECT_EQ(out.last(), scan) << "nothing held back since the last writing";
}
