// The robot's reply choice against the real service: rule reply, service reply, local fall-back
// while the service is down, and the client loaded again (with its self-check) afterwards.
#include "client_api/client.h"
#include "client_test_support.h"
#include "server_process.h"
#include "skiffhand/auto_reply_unread/reply_chat.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace skiffhand::auto_reply;

namespace {

const QString PHONE = QStringLiteral("13900000000");
const QString PASSWORD = QStringLiteral("门店-pass-2026");
QString u(const char* s) { return QString::fromUtf8(s); }

class MakeReplyAgainstService : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString db() const { return QDir(dir.path()).filePath(QStringLiteral("service.db")); }
    QStringList lines;
    tallowmere::VirtualClock clock;
    tallowmere::RandomSource random{1};

    void SetUp() override {
        ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", PHONE, "--name", u("小王")},
                                     PASSWORD.toUtf8() + "\n").exit_code, 0);
        ASSERT_EQ(run_server_command({"add-rule", "--db", db(), "--phone", PHONE, "--keyword", u("价格"),
                                      "--reply", u("99 元一份")}).exit_code, 0);
    }

    std::unique_ptr<AutoReplyContext> context() {
        AutoReplyOptions options;
        options.reply = u("默认回复");
        auto ctx = std::make_unique<AutoReplyContext>(options, AutoReplyLog([this](const QString& l) { lines << l; }),
                                                      clock, random);
        ctx->rules = {{u("营业"), u("本地：九点营业")}};
        return ctx;
    }
    bool logged_starting(const char* prefix) const {
        for (const QString& l : lines)
            if (l.startsWith(u(prefix))) return true;
        return false;
    }
};

}  // namespace

TEST_F(MakeReplyAgainstService, ServiceRepliesThenLocalRulesWhileItIsDownThenReloads) {
    auto server = std::make_unique<ServerProcess>(db());
    auto url = std::make_unique<BaseUrlOverride>(server->base_url());
    {
        quaystone::QuaystoneClient console = quaystone::QuaystoneClient::from_saved_state();
        console.login(PHONE, PASSWORD);  // the console's login writes the shared state file
    }
    auto ctx = context();
    ctx->chat_api_client = load_chat_api_client(*ctx);
    ASSERT_TRUE(ctx->chat_api_client);
    EXPECT_EQ(lines.last(), u("[AUTO] 聊天接口: 已启用 /client/chat，staff=小王"));

    EXPECT_EQ(make_reply(*ctx, u("张三"), u("请问价格多少")), u("99 元一份"));
    EXPECT_TRUE(lines.contains(u("[AUTO] 聊天接口请求: 张三 -> /client/chat")));
    EXPECT_TRUE(lines.last().startsWith(u("[AUTO] 聊天接口回复: 张三 source=rule record_id=")));
    EXPECT_FALSE(lines.last().endsWith("None"));
    const QString service_default = make_reply(*ctx, u("张三"), u("营业时间？"));
    EXPECT_FALSE(service_default.isEmpty());
    EXPECT_NE(service_default, u("本地：九点营业"));
    EXPECT_TRUE(lines.last().startsWith(u("[AUTO] 聊天接口回复: 张三 source=default")));

    server->stop();
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("张三"), u("营业时间？")), u("本地：九点营业"));
    EXPECT_TRUE(logged_starting("[AUTO] 聊天接口调用失败: 张三 -> "));
    EXPECT_FALSE(ctx->chat_api_client);
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("张三"), u("在吗")), u("默认回复"));  // self-check fails: still local
    EXPECT_TRUE(logged_starting("[AUTO] 聊天接口: 自检失败，使用本地规则回复: "));

    server = std::make_unique<ServerProcess>(db());  // back, on a new port
    url.reset();  // restores the previous value first, then the new one is set
    url = std::make_unique<BaseUrlOverride>(server->base_url());
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("张三"), u("价格")), u("99 元一份"));
    EXPECT_EQ(lines.first(), u("[AUTO] 聊天接口: 已启用 /client/chat，staff=小王"));
    EXPECT_TRUE(ctx->chat_api_client);
}

TEST_F(MakeReplyAgainstService, NotLoggedInAnswersFromLocalRulesAndSaysSoEachTime) {
    ServerProcess server(db());
    BaseUrlOverride url(server.base_url());
    quaystone::QuaystoneClient::from_saved_state().clear_state();
    auto ctx = context();
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("几点营业")), u("本地：九点营业"));
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("你好")), u("默认回复"));
    EXPECT_EQ(lines.filter(u("[AUTO] 聊天接口: 当前未登录 API，使用本地规则回复")).size(), 2);
}
