// The auto-reply robot's reply step against what happens around a send: another program's window
// over WeChat while the message is quoted, WeChat logged out during the send, an answer longer
// than WeChat's input box holds.
#include "auto_reply_fixture.h"

#include "projection.h"

#include "loomwright/Navigator.h"
#include "loomwright/WeChatTools.h"
#include "skiffhand/auto_reply_unread/reply_send.h"

#include <functional>
#include <memory>

namespace {

using auto_reply_test::AutoReplyOnSim;
using auto_reply_test::DEFAULT_REPLY;
using loomwright::Locator;
namespace lp = loomwright::platform;

class ReplyStepOnSim : public AutoReplyOnSim {
protected:
    // The account's messages in the chat but the history's greeting 您好: (text, quoted text or "").
    std::vector<std::pair<std::string, std::string>> own(const std::string& chat) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["text"] != "您好")
                out.emplace_back(m["text"].get<std::string>(),
                                 m["quote"].is_null() ? std::string() : m["quote"]["text"].get<std::string>());
        return out;
    }
    int count_logged(const QString& needle) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
    }
    // An updater's prompt that takes the foreground and stays `stay` seconds, moved over `area`.
    void prompt_over(const lp::Rect& area, double stay) {
        const lp::WindowHandle w = desktop->pop_up("prompt", "软件更新", stay);
        desktop->move_window(w, area, true);
    }
    bool menu_open() { return desktop->snapshot().menu.has_value(); }
};

lp::Rect grown(const lp::Rect& r, int by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// A prompt that comes in front of WeChat over the bubble or over its menu's "引用" takes the click
// meant for WeChat: the menu never opens (and the message must not be taken for the robot's own and
// given up), or the quote is lost (and the reply must not go out unquoted while the records say
// quoted). Nothing is clicked through the prompt; the robot waits until it is gone and the message
// is answered once, as a quote.
TEST_F(ReplyStepOnSim, AMessageIsQuotedOnceAPromptOverWeChatIsGone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"over the message list when the message comes",
         [&] {
             once([&] { return desktop->transcript("顾客A").dump().find("这个多少钱") != std::string::npos; },
                  [&] { prompt_over(wechat_sim::main_layout(desktop->snapshot()).message_list, 6); });
         }},
        {"over the message list for 70 s (the robot gives the chat up for a while, not the message)",
         [&] {
             once([&] { return desktop->transcript("顾客A").dump().find("这个多少钱") != std::string::npos; },
                  [&] { prompt_over(wechat_sim::main_layout(desktop->snapshot()).message_list, 70); });
         }},
        {"over 引用 when the menu opens",
         [&] {
             once([&] { return menu_open(); }, [&] {
                 const auto main = loomwright::Navigator::open_weixin(*automation, false);
                 const auto item = main.find(Locator().with_control_type(lp::ControlType::MenuItem).with_title("引用"));
                 prompt_over(grown(item.rectangle(), 4), 4);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        forget_earlier_runs();
        start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000},
                                      {"from": "self", "text": "您好", "ago": 2990}]})",
                                R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "这个多少钱"}])");
        c.arrange();
        run_robot(150);
        EXPECT_EQ(own("顾客A"), (std::vector<std::pair<std::string, std::string>>{{DEFAULT_REPLY, "这个多少钱"}}))
            << log_text();
        EXPECT_EQ(count_logged(QStringLiteral("未回复记录")), 0) << log_text();
        EXPECT_EQ(count_logged(QStringLiteral("\"quoted\":true")), 1) << log_text();
        EXPECT_GE(count_logged(QStringLiteral("微信被遮挡")), 1) << "the wait is said in the log\n" << log_text();
        // Said once and then once a minute while it lasts, not at every pass of the loop.
        EXPECT_LE(count_logged(QStringLiteral("调度异常")), 3) << log_text();
        for (int l : listeners_) clock.remove_listener(l);
        listeners_.clear();
    }
}

// Logged out (a login on another device) while the reply goes out: the message waits at the head of
// its queue and is answered once after the login; the reply records never list it as unanswered.
TEST_F(ReplyStepOnSim, AMessageWaitingThroughALogoutIsNotRecordedAsUnanswered) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000},
                                  {"from": "self", "text": "您好", "ago": 2990}]})",
                            R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "这个多少钱"}])");
    double logged_out_at = 0;
    once([&] { return menu_open(); }, [&] {
        desktop->logout_elsewhere();
        logged_out_at = clock.now();
    });
    once([&] { return logged_out_at > 0 && clock.now() >= logged_out_at + 20; },
         [&] { desktop->set({std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}); });
    run_robot(120);
    ASSERT_GT(logged_out_at, 0) << "the fixture must log out during the send";
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"这个多少钱"})) << log_text();
    EXPECT_EQ(count_logged(QStringLiteral("未回复记录")), 0) << log_text();
    EXPECT_EQ(count_logged(QStringLiteral("回复记录: {\"chat\":\"顾客A\",\"text\":\"这个多少钱\"")), 1) << log_text();
}

// An answer longer than the input box holds (2000 characters) goes whole, in parts the box holds:
// the first quotes the message, the others follow; each is cut at the end of a line or sentence.
// The customer's next message is answered as usual (the parts are the robot's own, not the
// customer's), and the record names the parts.
TEST_F(ReplyStepOnSim, AnAnswerLongerThanTheInputBoxGoesWholeInParts) {
    QString price_list;
    for (int i = 1; i <= 85; ++i)
        price_list += QStringLiteral("第%1款：本店招牌蛋糕，六寸一百二十八元，八寸一百六十八元，可加急当日取货，支持门店自提与同城配送。\n").arg(i);
    price_list += QStringLiteral("以上价格均含包装，欢迎选购！");
    ASSERT_GT(price_list.toUcs4().size(), 2 * wechat_sim::INPUT_CHAR_LIMIT);
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000},
                                  {"from": "self", "text": "您好", "ago": 2990}]})",
                            R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "价格表发我一下"},
                                              {"after": 40, "chat": "顾客A", "text": "好的谢谢"}])");
    run_robot(120, {}, [&](skiffhand::auto_reply::AutoReplyContext& ctx) {
        ctx.rules = {{QStringLiteral("价格表"), price_list}};
    });
    const auto sent = own("顾客A");
    ASSERT_EQ(sent.size(), 4u) << log_text();  // three parts, then the answer to 好的谢谢
    QString joined;
    for (std::size_t i = 0; i < 3; ++i) {
        const QString part = QString::fromStdString(sent[i].first);
        EXPECT_LE(part.toUcs4().size(), wechat_sim::INPUT_CHAR_LIMIT);
        EXPECT_EQ(sent[i].second, i == 0 ? "价格表发我一下" : "") << i;
        if (i < 2) EXPECT_TRUE(part.endsWith(QStringLiteral("配送。"))) << "cut at a line's end: " << part.right(20).toStdString();
        joined += part + '\n';
    }
    EXPECT_EQ(joined.trimmed(), price_list.trimmed());
    EXPECT_EQ(sent[3], (std::pair<std::string, std::string>{DEFAULT_REPLY, "好的谢谢"})) << log_text();
    EXPECT_EQ(count_logged(QStringLiteral("\"parts\":3,\"parts_sent\":3")), 1) << log_text();
}

// A customer who never got an answer here (no own bubble in the chat) has 2 unread; a third comes
// as WeChat opens the chat, after the robot read the count 2 off the item it clicked and before it
// read the rows. All three are new: none is taken for history, the old one above them is.
TEST_F(ReplyStepOnSim, AMessageThatCameWhileTheChatOpenedIsNotTakenForHistory) {
    start_beside_quiet_chat(R"({"name": "顾客B", "unread": 2, "history": [
                                  {"from": "peer", "text": "上周买的蛋糕很好吃", "ago": 90000},
                                  {"from": "peer", "text": "请问今天营业吗", "ago": 120},
                                  {"from": "peer", "text": "几点关门", "ago": 100}]})");
    bool came = false;
    once([&] { return desktop->snapshot().open_chat == std::optional<std::string>("顾客B"); }, [&] {
        came = true;
        desktop->incoming("顾客B", "可以送货上门吗", wechat_sim::MessageKind::Text, "顾客B");
    });
    run_robot(60);
    ASSERT_TRUE(came) << "the fixture must write while the chat opens\n" << log_text();
    auto got = quoted("顾客B");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"几点关门", "可以送货上门吗", "请问今天营业吗"}))
        << log_text() << "\n" << desktop->transcript("顾客B").dump(1);
}

}  // namespace
