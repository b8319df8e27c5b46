// The robot's reply choice against the real service: rule reply, service reply, local fall-back
// while the service is down, and the client loaded again (with its self-check) afterwards.
#include "client_api/client.h"
#include "client_test_support.h"
#include "scripted_server.h"
#include "server_process.h"
#include "skiffhand/auto_reply_unread/reply_chat.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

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
    // The console logs in (the shared state file gets the token); the robot loads its client.
    std::unique_ptr<AutoReplyContext> logged_in_robot() {
        quaystone::QuaystoneClient::from_saved_state().login(PHONE, PASSWORD);
        auto ctx = context();
        ctx->chat_api_client = load_chat_api_client(*ctx);
        EXPECT_TRUE(ctx->chat_api_client);
        lines.clear();
        return ctx;
    }
    // One reply while the service fails: local rules answer, and the failure is logged.
    void expect_local_fallback(AutoReplyContext& ctx, const QString& failure) {
        lines.clear();
        EXPECT_EQ(make_reply(ctx, u("张三"), u("营业时间？")), u("本地：九点营业"));
        EXPECT_TRUE(lines.contains(u("[AUTO] 聊天接口调用失败: 张三 -> ") + failure)) << lines.join('\n').toStdString();
        EXPECT_FALSE(ctx.chat_api_client);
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
    EXPECT_EQ(ctx->last_reply_source, u("服务"));  // the service's own rule is the service's answer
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
    EXPECT_EQ(ctx->last_reply_source, u("规则"));
    EXPECT_TRUE(logged_starting("[AUTO] 聊天接口调用失败: 张三 -> "));
    EXPECT_FALSE(ctx->chat_api_client);
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("张三"), u("在吗")), u("默认回复"));  // self-check fails: still local
    EXPECT_EQ(ctx->last_reply_source, u("默认"));
    EXPECT_TRUE(logged_starting("[AUTO] 聊天接口: 自检失败，使用本地规则回复: "));
    // Loaded again before each reply, and said once while it keeps failing the same way.
    EXPECT_EQ(make_reply(*ctx, u("张三"), u("在吗")), u("默认回复"));
    EXPECT_EQ(lines.filter(u("[AUTO] 聊天接口: ")).size(), 1) << lines.join('\n').toStdString();

    server = std::make_unique<ServerProcess>(db());  // back, on a new port
    url.reset();  // restores the previous value first, then the new one is set
    url = std::make_unique<BaseUrlOverride>(server->base_url());
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("张三"), u("价格")), u("99 元一份"));
    EXPECT_EQ(lines.first(), u("[AUTO] 聊天接口: 已启用 /client/chat，staff=小王"));
    EXPECT_TRUE(ctx->chat_api_client);
}

// Not logged in: local rules answer, and the client load retried before every reply says so
// once; a login is picked up at the next reply, and a logout that makes a call fail is said again.
TEST_F(MakeReplyAgainstService, NotLoggedInSaidOnceThenLoginAndLogoutPickedUp) {
    ServerProcess server(db());
    BaseUrlOverride url(server.base_url());
    quaystone::QuaystoneClient::from_saved_state().clear_state();
    auto ctx = context();
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("几点营业")), u("本地：九点营业"));
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("你好")), u("默认回复"));
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("在吗")), u("默认回复"));
    const QString not_logged_in = u("[AUTO] 聊天接口: 当前未登录 API，使用本地规则回复");
    EXPECT_EQ(lines.filter(u("[AUTO] 聊天接口: ")), QStringList{not_logged_in});

    quaystone::QuaystoneClient::from_saved_state().login(PHONE, PASSWORD);
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("价格")), u("99 元一份"));
    EXPECT_EQ(lines.first(), u("[AUTO] 聊天接口: 已启用 /client/chat，staff=小王"));

    quaystone::QuaystoneClient::from_saved_state().logout();
    lines.clear();
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("几点营业")), u("本地：九点营业"));  // the held token is refused
    EXPECT_EQ(make_reply(*ctx, u("李四"), u("你好")), u("默认回复"));
    EXPECT_EQ(lines.filter(u("[AUTO] 聊天接口: ")), QStringList{not_logged_in}) << lines.join('\n').toStdString();
}

TEST_F(MakeReplyAgainstService, EveryKindOfServiceFailureFallsBackToLocalRules) {
    {
        // 401: the console logs the shared session out while the robot runs.
        ServerProcess server(db());
        BaseUrlOverride url(server.base_url());
        auto ctx = logged_in_robot();
        quaystone::QuaystoneClient::from_saved_state().logout();
        expect_local_fallback(*ctx, u("登录已失效，请重新登录"));
    }
    {
        // 500: the service's chat table is gone.
        ServerProcess server(db());
        BaseUrlOverride url(server.base_url());
        auto ctx = logged_in_robot();
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db().toUtf8().constData(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, "DROP TABLE chats", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
        expect_local_fallback(*ctx, u("服务内部错误"));
    }
    {
        // 429: two requests a minute; the self-check and one chat use them up.
        ServerProcess server(db(), {"--rate-limit", "2"});
        BaseUrlOverride url(server.base_url());
        auto ctx = logged_in_robot();
        EXPECT_EQ(make_reply(*ctx, u("张三"), u("价格")), u("99 元一份"));
        expect_local_fallback(*ctx, u("请求过于频繁，请稍后再试"));
    }
}

TEST_F(MakeReplyAgainstService, MalformedAnswersFallBackToLocalRules) {
    ScriptedServer scripted;
    BaseUrlOverride url(scripted.base_url());
    scripted.answer("GET", "/client/me", {200, R"({"code": 200, "message": "ok", "data": {"nickname": "小王"}})"});
    struct Case {
        const char* body;
        const char* failure;
    };
    const Case cases[] = {
        {"<html>gateway</html>", "服务端返回了非 JSON 数据"},
        {R"([1, 2])", "服务端响应格式不合法"},
        {R"({"code": 200, "message": "ok", "data": {"reply": "  "}})", "聊天接口未返回 reply"},
        {R"({"code": 200, "message": "ok", "data": "text"})", "聊天接口响应格式不合法"},
    };
    for (const Case& c : cases) {
        scripted.answer("POST", "/client/chat", {200, c.body});
        quaystone::QuaystoneClient(QString(), QString(), QStringLiteral("scripted-token-000001"));
        auto ctx = context();
        ctx->chat_api_client = load_chat_api_client(*ctx);
        ASSERT_TRUE(ctx->chat_api_client) << c.body;
        expect_local_fallback(*ctx, u(c.failure));
    }
}
