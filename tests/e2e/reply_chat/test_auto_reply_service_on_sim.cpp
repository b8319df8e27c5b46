// The robot answers a customer through the service's chat endpoint; when the service stops it
// answers from its keyword rules or with the default reply and says why, and it picks the service
// up again once it is back.
#include "auto_reply_fixture.h"
#include "client_api/client.h"
#include "client_test_support.h"
#include "server_process.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"

#include <QDir>
#include <QFile>

namespace {

using namespace auto_reply_test;

const QString PHONE = QStringLiteral("13900000000");
const QString PASSWORD = QStringLiteral("门店-pass-2026");

class AutoReplyServiceOnSim : public AutoReplyOnSim {
protected:
    QString db() const { return home.filePath(QStringLiteral("service.db")); }
    int count(const QString& needle) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
    }
};

TEST_F(AutoReplyServiceOnSim, ServiceDownAnswersFromLocalRulesAndComesBack) {
    ASSERT_EQ(run_server_command({"add-staff", "--db", db(), "--phone", PHONE, "--name", QStringLiteral("小王")},
                                 PASSWORD.toUtf8() + "\n").exit_code, 0);
    ASSERT_EQ(run_server_command({"add-rule", "--db", db(), "--phone", PHONE, "--keyword", QStringLiteral("价格"),
                                  "--reply", QStringLiteral("99 元一份")}).exit_code, 0);
    auto server = std::make_unique<ServerProcess>(db());
    auto url = std::make_unique<BaseUrlOverride>(server->base_url());
    quaystone::QuaystoneClient::from_saved_state().login(PHONE, PASSWORD);  // the console's login
    const QString rules = home.filePath(QStringLiteral("rules.json"));
    {
        QFile f(rules);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"营业": "本地：九点营业"})");
    }

    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "请问价格多少"},
                   {"after": 25, "chat": "张三", "text": "营业时间？"},
                   {"after": 40, "chat": "张三", "text": "在吗"},
                   {"after": 55, "chat": "张三", "text": "运费怎么算"},
                   {"after": 80, "chat": "张三", "text": "价格能便宜点吗"}]})");
    const double t0 = clock.now();
    bool stopped = false, back = false;
    const int listener = clock.add_listener([&](double now) {
        if (!stopped && now >= t0 + 20) {
            stopped = true;
            server->stop();
        } else if (!back && now >= t0 + 70) {
            back = true;
            server = std::make_unique<ServerProcess>(db());  // back, on a new port
            url.reset();
            url = std::make_unique<BaseUrlOverride>(server->base_url());
        }
    });
    run_robot(100, {QStringLiteral("--rules"), rules},
              [&](ar::AutoReplyContext& ctx) { ctx.rules = ar::load_rules(rules); });
    clock.remove_listener(listener);
    ASSERT_TRUE(back);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"请问价格多少", "99 元一份"},         // the service's own rule
        {"营业时间？", "本地：九点营业"},      // the call fails: the local keyword rule
        {"在吗", DEFAULT_REPLY},               // no rule: the default reply
        {"运费怎么算", DEFAULT_REPLY},
        {"价格能便宜点吗", "99 元一份"}};      // the service again
    EXPECT_EQ(answers("张三"), expected) << log_text();
    // Why, said once per change rather than before every reply.
    EXPECT_EQ(count(QStringLiteral("聊天接口调用失败: 张三 -> ")), 1) << log_text();
    EXPECT_EQ(count(QStringLiteral("聊天接口: 自检失败，使用本地规则回复: ")), 1) << log_text();
    EXPECT_EQ(count(QStringLiteral("聊天接口: 已启用 /client/chat，staff=小王")), 2) << log_text();
    EXPECT_EQ(count(QStringLiteral("聊天接口请求: 张三 -> /client/chat")), 3) << log_text();
}

}  // namespace
