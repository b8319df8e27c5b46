// Keywords answered with a mini-program card, on the in-process simulator with its latencies: a
// card forwarded from a material chat's history, a short link posted and turned into a card,
// the short link's cooldown, and the failures that fall back to text while the robot goes on.
#include "auto_reply_fixture.h"

#include "loomwright/WeChatTools.h"

namespace {

using auto_reply_test::AutoReplyOnSim;
using auto_reply_test::DEFAULT_REPLY;
namespace ar = skiffhand::auto_reply;

const char* const VIP_LINK = "#小程序://门店小程序/vip";
const char* const STUCK_LINK = "#小程序://慢慢加载/stuck";
const char* const UNKNOWN_LINK = "#小程序://无此小程序/none";

class MiniProgramOnSim : public AutoReplyOnSim {
protected:
    // A quiet open chat, the material chat 素材库 holding one card, 文件传输助手 (the short links'
    // material chat), the chats given and further top-level keys (starting with a comma).
    void start_world(const std::string& chats, const std::string& more = "") {
        started_at = clock.now();
        start_json(std::string(R"({"open_chat": "王五",
          "other_windows": [{"process": "chrome.exe", "class": "Chrome_WidgetWin_0", "title": "新标签页 - Google Chrome",
                             "rect": [0, 0, 1920, 1040]}],
          "mini_programs": [
            {"app": "门店小程序", "title": "本店会员卡", "link": "#小程序://门店小程序/vip", "load": 1.5},
            {"app": "慢慢加载", "title": "加载不出", "link": "#小程序://慢慢加载/stuck", "load": -1}],
          "chats": [
            {"name": "王五", "history": [{"from": "peer", "text": "好的", "ago": 900}]},
            {"name": "素材库", "history": [{"from": "self", "kind": "miniprogram", "app": "门店小程序", "ago": 4000}]},
            {"name": "文件传输助手", "history": [{"from": "self", "text": "备忘", "ago": 5000}]},)") +
                   chats + "]" + more + "}");
    }

    int run_with_rules(double seconds, const ar::RuleList& forward, const ar::RuleList& shortlinks) {
        return run_robot(seconds, {}, [&](ar::AutoReplyContext& ctx) {
            ctx.mini_forward_rules = forward;
            ctx.shortlink_rules = shortlinks;
        });
    }

    // The cards the account sent in a chat: (mini-program, title).
    std::vector<std::pair<std::string, std::string>> cards(const std::string& chat) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["kind"] == "miniprogram")
                out.emplace_back(m["app"].get<std::string>(), m["text"].get<std::string>());
        return out;
    }
    // The account's messages in a chat since the start that are neither cards nor quoting answers.
    std::vector<std::string> plain_own_texts(const std::string& chat) {
        std::vector<std::string> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["kind"] == "text" && m["quote"].is_null() && m["time"] >= started_at)
                out.push_back(m["text"]);
        return out;
    }
    // The simulator's windows of the kinds the flows open, still open now.
    std::vector<std::string> leftover_windows() {
        std::vector<std::string> out;
        for (const auto& w : desktop->window_list())
            if (w["kind"] == "history" || w["kind"] == "picker" || w["kind"] == "miniprogram") out.push_back(w["kind"]);
        return out;
    }
    // Nothing of the flows leaked into the customer's chat (no draft, no own text but answers)
    // or reached another program (the browser behind WeChat, whose windows share the
    // mini-programs' class, is still open).
    void expect_chat_untouched(const std::string& chat) {
        const wechat_sim::World w = desktop->snapshot();
        EXPECT_FALSE(w.other_windows.at(0).closed) << log_text();
        EXPECT_EQ(w.find_chat(chat)->draft, "") << log_text();
        EXPECT_TRUE(plain_own_texts(chat).empty()) << log_text();
    }

    double started_at = 0;
    const ar::RuleList forward_rule{{QStringLiteral("会员卡"), QStringLiteral("素材库")}};
};

using Cards = std::vector<std::pair<std::string, std::string>>;

// The world of these tests has a maximised browser behind WeChat whose window class is the
// mini-programs'; the flows must neither take it for a mini-program page nor close it.

// A forward rule: the newest card of the material chat's history reaches the customer once, in
// place of a text answer. Back in the customer's chat (its rows re-created by WeChat), the old
// history stays unanswered, a message written during the flow and the next one are answered, and
// no window of the flow stays open.
TEST_F(MiniProgramOnSim, ForwardRuleSendsTheMaterialChatsNewestCard) {
    start_world(R"({"name": "顾客A", "unread": 1, "history": [{"from": "peer", "text": "上次的蛋糕很好吃", "ago": 86400},
                    {"from": "self", "text": "谢谢支持", "ago": 86300}, {"from": "peer", "text": "我要会员卡", "ago": 30}]})",
                R"(, "schedule": [{"after": 4, "chat": "顾客A", "text": "几点关门"},
                                  {"after": 45, "chat": "顾客A", "text": "谢谢老板"}])");
    run_with_rules(120, forward_rule, {});
    EXPECT_EQ(cards("顾客A"), (Cards{{"门店小程序", "本店会员卡"}})) << log_text();
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"几点关门", "谢谢老板"})) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("[AUTO] 小程序转发: 顾客A <- 素材库"))) << log_text();
    // The console's 回复记录 lists the card as the answer, from a rule.
    EXPECT_TRUE(logged(QStringLiteral(
        R"([AUTO] 回复记录: {"chat":"顾客A","text":"我要会员卡","reply":"[小程序卡片] 转发自 素材库","source":"规则","quoted":false})")))
        << log_text();
    EXPECT_TRUE(leftover_windows().empty());
    expect_chat_untouched("顾客A");
    EXPECT_TRUE(cards("素材库").size() == 1 && cards("王五").empty());
}

// A short-link rule: the link is posted into 文件传输助手, opened from its history once WeChat
// has made it a card, and forwarded from the mini-program's page; the page is closed afterwards.
// The same keyword again within the cooldown is not answered again; after it, it is.
TEST_F(MiniProgramOnSim, ShortLinkBecomesACardWithinItsCooldown) {
    start_world(R"({"name": "顾客B", "history": [{"from": "peer", "text": "怎么办会员", "ago": 20}], "unread": 1})",
                R"(, "schedule": [{"after": 40, "chat": "顾客B", "text": "再办一张会员"},
                                  {"after": 130, "chat": "顾客B", "text": "还要办会员"}])");
    run_with_rules(200, {}, {{QStringLiteral("会员"), QString::fromUtf8(VIP_LINK)}});
    EXPECT_EQ(cards("顾客B"), (Cards{{"门店小程序", "本店会员卡"}, {"门店小程序", "本店会员卡"}})) << log_text();
    EXPECT_EQ(plain_own_texts("文件传输助手"), (std::vector<std::string>{VIP_LINK, VIP_LINK})) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("[AUTO] 短链转卡片: 顾客B <- 页面内转发成功"))) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("[AUTO] 短链抑制: 顾客B -> 会员 冷却中，跳过重复触发"))) << log_text();
    for (const char* asked : {"怎么办会员", "还要办会员"}) {
        const QString record = QStringLiteral(R"([AUTO] 回复记录: {"chat":"顾客B","text":"%1","reply":"[小程序卡片] %2","source":"规则","quoted":false})")
                                   .arg(QString::fromUtf8(asked), QString::fromUtf8(VIP_LINK));
        EXPECT_TRUE(logged(record)) << record.toStdString() << "\n" << log_text();
    }
    EXPECT_TRUE(quoted("顾客B").empty()) << log_text();
    EXPECT_TRUE(leftover_windows().empty());
    expect_chat_untouched("顾客B");
}

// Failures fall back to text with their reason, and the robot answers the next message.
TEST_F(MiniProgramOnSim, FailuresFallBackToTextAndTheRobotGoesOn) {
    struct Case {
        const char* customer;  // one per case: the reply memory stays between the runs
        ar::RuleList forward, shortlinks;
        const char* failure;      // the log line of the failure, after the customer's name
        const char* text_answer;  // what the message is answered with instead
    };
    const QString open_failed = QStringLiteral("打开短链失败: 点击聊天记录第一条后未打开小程序页面，降级发送短链文本");
    const Case cases[] = {
        {"材料丢了", {{QStringLiteral("会员卡"), QStringLiteral("旧素材群")}}, {}, "小程序转发失败: %1 <- 旧素材群: ",
         DEFAULT_REPLY},
        {"卡片不来", {}, {{QStringLiteral("会员卡"), QString::fromUtf8(UNKNOWN_LINK)}}, "短链转卡片失败: %1 <- ", UNKNOWN_LINK},
        {"页面不开", {}, {{QStringLiteral("会员卡"), QString::fromUtf8(STUCK_LINK)}}, "短链转卡片失败: %1 <- ", STUCK_LINK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.customer);
        const std::string who = c.customer;
        lines.clear();
        start_world(R"({"name": ")" + who + R"(", "history": [{"from": "peer", "text": "我要会员卡", "ago": 30}], "unread": 1})",
                    R"(, "schedule": [{"after": 20, "chat": ")" + who + R"(", "text": "人呢"},
                                      {"after": 100, "chat": ")" + who + R"(", "text": "在吗"}])");
        run_with_rules(170, c.forward, c.shortlinks);
        EXPECT_TRUE(cards(who).empty()) << log_text();
        QString failure = QStringLiteral("[AUTO] ") + QString::fromUtf8(c.failure).arg(QString::fromStdString(who));
        if (!c.shortlinks.empty()) failure += open_failed;
        EXPECT_TRUE(logged(failure)) << failure.toStdString() << "\n" << log_text();
        if (!c.shortlinks.empty()) {
            // The link sent as text is the answer the 回复记录 shows.
            const QString record = QStringLiteral(R"([AUTO] 回复记录: {"chat":"%1","text":"我要会员卡","reply":"%2","source":"规则",)")
                                       .arg(QString::fromStdString(who), QString::fromUtf8(c.text_answer));
            EXPECT_TRUE(log_text().find(record.toStdString()) != std::string::npos)
                << record.toStdString() << "\n" << log_text();
        }
        const auto got = answers(who);
        // 人呢 comes while the slow flows are still at work in the material chat.
        ASSERT_EQ(got.size(), 3u) << log_text();
        EXPECT_EQ(got[0], std::make_pair(std::string("我要会员卡"), std::string(c.text_answer)));
        EXPECT_EQ(got[1], std::make_pair(std::string("人呢"), std::string(DEFAULT_REPLY)));
        EXPECT_EQ(got[2], std::make_pair(std::string("在吗"), std::string(DEFAULT_REPLY)));
        EXPECT_TRUE(leftover_windows().empty()) << log_text();
        expect_chat_untouched(who);
    }
}

// The picker helper on its own: a target it cannot find fails with its reason and the picker is
// closed; with no picker at all nothing is typed anywhere.
TEST_F(MiniProgramOnSim, PickerFailuresLeaveNoPickerAndTypeNothing) {
    start_world(R"({"name": "顾客D", "history": [{"from": "peer", "text": "你好", "ago": 30}]})");
    loomwright::Navigator::open_weixin(*automation, false);
    const auto none = loomwright::Tools::pick_and_send_in_session_picker(*automation, QStringLiteral("顾客D"), 1.0);
    EXPECT_EQ(none, std::make_pair(false, QStringLiteral("未找到会话选择窗口(SessionPickerWindow)，且未匹配到可用搜索框")));
    EXPECT_EQ(desktop->snapshot().search_text, "");
    EXPECT_EQ(desktop->snapshot().find_chat("王五")->draft, "");

    // The card of 素材库 offered to someone who is nobody's chat.
    const loomwright::Element history =
        loomwright::Navigator::open_chat_history(*automation, QStringLiteral("素材库"), QStringLiteral("小程序"), 0, false, false);
    const loomwright::Element list = history.find(loomwright::Lists().MiniProgramList);
    const loomwright::Rect first = list.children().front().rectangle();
    automation->right_click_at(first.right - 10, first.mid_point().y);
    history.find(loomwright::MenuItems().ForwardMenuItem).click();
    const auto missing = loomwright::Tools::pick_and_send_in_session_picker(*automation, QStringLiteral("没这个人"), 3.0);
    EXPECT_EQ(missing, std::make_pair(false, QStringLiteral("未找到好友[没这个人]可选项")));
    clock.sleep(0.5);
    EXPECT_EQ(leftover_windows(), (std::vector<std::string>{"history"}));
}

}  // namespace
