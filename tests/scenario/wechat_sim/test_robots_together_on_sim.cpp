// The timed mass send and the auto-reply robot on one WeChat, one after the other: what the mass
// send does to a chat (its message in the chat, the unread mark it takes away by opening the
// chat) must not keep a customer from being answered.
#include "auto_reply_fixture.h"

#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/sent_text_marker.h"
#include "skiffhand/friend_messaging_service/timed_send.h"
#include "skiffhand/reply_store/recent_reply_file.h"

#include <string>
#include <vector>

namespace {

namespace fm = skiffhand::friend_messaging;
using auto_reply_test::AutoReplyOnSim;

const char* const MASS_TEXT = "本周六店庆全场八折";

class RobotsTogetherOnSim : public AutoReplyOnSim {
protected:
    // One timed-send round of MASS_TEXT to `friends`, sharing the auto-reply robot's files.
    int mass_send(const QStringList& friends) {
        fm::TimedSendRun run;
        run.automation = automation.get();
        run.clock = &clock;
        run.random = &random;
        run.pid_alive = [](std::uint32_t) { return true; };
        run.scheduler_dir = home.filePath(QStringLiteral("scheduler"));
        run.recent_reply_file = skiffhand::reply_store::resolve_recent_reply_file();
        return fm::run_timed_send_loop(run, friends, QString::fromUtf8(MASS_TEXT), 5.0, 10.0, {},
                                       [this](const QString& line) { lines << QStringLiteral("[群发] ") + line; });
    }
    // The timed-send page's friend list, fetched live from WeChat (it leaves the contacts page showing).
    QStringList fetch_friends() {
        fm::FriendListRun run;
        run.automation = automation.get();
        run.clock = &clock;
        run.random = &random;
        run.pid_alive = [](std::uint32_t) { return true; };
        run.scheduler_dir = home.filePath(QStringLiteral("scheduler"));
        run.wxid_key = [] { return QStringLiteral("wxid_shop0001"); };
        return fm::fetch_friend_names(run, [this](const QString& line) { lines << QStringLiteral("[好友] ") + line; }, true);
    }
    std::vector<std::string> own_texts(const std::string& chat) {
        std::vector<std::string> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self") out.push_back(m["text"].get<std::string>());
        return out;
    }
};

// The mass message goes to 王阿姨 and 李四; 王阿姨 answers it; the auto-reply robot, started
// afterwards with the owner's takeover on, takes the mass message for the robot's own (not the
// owner writing by hand) and answers her.
TEST_F(RobotsTogetherOnSim, ACustomerAnsweringTheMassMessageIsAnswered) {
    start_beside_quiet_chat(R"({"name": "王阿姨", "history": [{"text": "谢谢", "ago": 86400}]},
                               {"name": "李四", "history": [{"text": "好的", "ago": 86400}]})");
    ASSERT_EQ(mass_send({QStringLiteral("王阿姨"), QStringLiteral("李四")}), 0) << log_text();
    clock.advance(30);
    desktop->incoming("王阿姨", "周六几点开门？", wechat_sim::MessageKind::Text, "");
    clock.advance(5);
    run_robot(60, {QStringLiteral("--takeover-minutes"), QStringLiteral("30")});
    EXPECT_EQ(quoted("王阿姨"), (std::vector<std::string>{"周六几点开门？"})) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("人工接管: 王阿姨"))) << log_text();
}

// 王阿姨 has been waiting with a question when the mass send opens her chat to send to her:
// WeChat counts her message read, and no unread mark shows it any more. The mass send hands it
// to the auto-reply robot, which answers it once.
TEST_F(RobotsTogetherOnSim, AMessageWaitingInAChatTheMassSendOpenedIsAnswered) {
    start_beside_quiet_chat(R"({"name": "王阿姨", "unread": 1, "history": [
        {"from": "self", "text": "您好", "ago": 86400}, {"text": "几点能来拿？", "ago": 120}]})");
    ASSERT_EQ(mass_send({QStringLiteral("王阿姨")}), 0) << log_text();
    ASSERT_EQ(own_texts("王阿姨").back(), MASS_TEXT);
    clock.advance(10);
    run_robot(60);
    EXPECT_EQ(quoted("王阿姨"), (std::vector<std::string>{"几点能来拿？"})) << log_text();
}

// As the console does it: the friend list is loaded first (WeChat is left on its contacts page),
// then the round goes through 王阿姨, whose question came in meanwhile and waits unread, and ends
// in 李四's chat. The robot started afterwards answers her question, not the round's text after it.
TEST_F(RobotsTogetherOnSim, AQuestionWaitingWhileTheContactsPageShowedIsAnsweredAfterTheRound) {
    start_json(R"({"contacts": [{"name": "王阿姨", "wxid": "wxid_wangayi01"}, {"name": "李四", "wxid": "wxid_lisi00002"}],
        "chats": [{"name": "王阿姨", "history": [{"from": "self", "text": "上次的货收到了吗", "ago": 7200}]},
                  {"name": "李四", "history": [{"text": "好的", "ago": 5000}]}]})");
    ASSERT_EQ(fetch_friends().size(), 2) << log_text();
    desktop->incoming("王阿姨", "货到了吗，怎么还没物流", wechat_sim::MessageKind::Text, "");
    clock.advance(5);
    ASSERT_EQ(mass_send({QStringLiteral("王阿姨"), QStringLiteral("李四")}), 0) << log_text();
    ASSERT_EQ(own_texts("王阿姨").back(), MASS_TEXT);
    clock.advance(10);
    run_robot(60);
    EXPECT_EQ(quoted("王阿姨"), (std::vector<std::string>{"货到了吗，怎么还没物流"})) << log_text();
    EXPECT_EQ(own_texts("李四"), (std::vector<std::string>{MASS_TEXT})) << log_text();
}

// Two rounds go through 王阿姨 before the robot runs, each while a question of hers waits unread:
// each round hands over the one question WeChat counted since the chat was last opened, and the
// robot answers both, once each.
TEST_F(RobotsTogetherOnSim, QuestionsWaitingThroughTwoRoundsAreBothAnswered) {
    start_beside_quiet_chat(R"({"name": "王阿姨", "history": [{"from": "self", "text": "您好", "ago": 86400}]},
                               {"name": "李四", "history": [{"text": "好的", "ago": 86400}]})");
    desktop->incoming("王阿姨", "几点能来拿？", wechat_sim::MessageKind::Text, "");
    clock.advance(5);
    ASSERT_EQ(mass_send({QStringLiteral("王阿姨"), QStringLiteral("李四")}), 0) << log_text();
    clock.advance(60);
    desktop->incoming("王阿姨", "周日也开门吗？", wechat_sim::MessageKind::Text, "");
    clock.advance(5);
    ASSERT_EQ(mass_send({QStringLiteral("王阿姨"), QStringLiteral("李四")}), 0) << log_text();
    clock.advance(10);
    run_robot(60);
    EXPECT_EQ(quoted("王阿姨"), (std::vector<std::string>{"几点能来拿？", "周日也开门吗？"})) << log_text();
    EXPECT_TRUE(quoted("李四").empty()) << log_text();
}

// The round ends in 李四's chat and leaves it open; 李四 answers the round's text there (read at
// once, so never badged). The robot started afterwards answers that answer once, and nothing of
// the history above the round's text (李四's old "好的", nor anything in the other chats).
TEST_F(RobotsTogetherOnSim, AnAnswerToTheRoundInTheChatItLeftOpenIsAnswered) {
    start_beside_quiet_chat(R"({"name": "王阿姨", "history": [{"text": "谢谢", "ago": 86400}]},
                               {"name": "李四", "history": [{"text": "好的", "ago": 86400}]})");
    ASSERT_EQ(mass_send({QStringLiteral("王阿姨"), QStringLiteral("李四")}), 0) << log_text();
    clock.advance(3);
    desktop->incoming("李四", "八折包括蛋糕吗", wechat_sim::MessageKind::Text, "");
    clock.advance(5);
    run_robot(60);
    EXPECT_EQ(quoted("李四"), (std::vector<std::string>{"八折包括蛋糕吗"})) << log_text();
    EXPECT_TRUE(quoted("王阿姨").empty()) << log_text();
    EXPECT_TRUE(quoted("王五").empty()) << log_text();
}

// The chat open when the robot starts, at its first look: the other party's messages below the
// newest own bubble are new only when a robot sent that bubble (the timed send's marked text),
// and only as long as no earlier day's divider lies between. Below the owner's own message, or
// an own text nobody marked, they are history, as is everything above the marked text.
TEST_F(RobotsTogetherOnSim, TheOpenChatsFirstLookTakesAsNewOnlyWhatCameAfterARobotsMarkedMessage) {
    struct Case {
        const char* name;
        const char* history;  // 李四's, oldest first, after an old "好的"
        bool marked;          // the timed send's marker for MASS_TEXT in 李四's chat
        std::vector<std::string> answered;
    };
    const std::string mass = MASS_TEXT;
    const std::vector<Case> cases = {
        {"after the marked mass text", R"({"from": "self", "text": "本周六店庆全场八折", "ago": 120},
                                          {"text": "八折包括蛋糕吗", "ago": 60}, {"text": "要预订吗", "ago": 50})",
         true, {"八折包括蛋糕吗", "要预订吗"}},
        {"the owner wrote after it", R"({"from": "self", "text": "本周六店庆全场八折", "ago": 120},
                                        {"from": "self", "text": "蛋糕也参加", "ago": 90},
                                        {"text": "好的那我周六来", "ago": 60})",
         true, {}},
        {"the same text, never marked", R"({"from": "self", "text": "本周六店庆全场八折", "ago": 120},
                                           {"text": "八折包括蛋糕吗", "ago": 60})",
         false, {}},
        {"an earlier day's divider between", R"({"from": "self", "text": "本周六店庆全场八折", "ago": 172800},
                                                {"text": "八折包括蛋糕吗", "ago": 86400})",
         true, {}},
        {"nothing after the marked text", R"({"text": "八折包括蛋糕吗", "ago": 300},
                                             {"from": "self", "text": "本周六店庆全场八折", "ago": 120})",
         true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_earlier_runs();
        lines.clear();
        start_json(std::string(R"({"open_chat": "李四", "chats": [{"name": "李四", "history": [
            {"text": "好的", "ago": 259000}, )") + c.history + "]}]}");
        if (c.marked) fm::remember_recent_sent_text(QStringLiteral("李四"), QString::fromStdString(mass), clock);
        run_robot(30);
        EXPECT_EQ(quoted("李四"), c.answered) << log_text();
    }
}

// The robot answers in the open chat and is stopped; the customer writes there meanwhile (WeChat
// shows the chat, so the message is read at once and never badged). Started again, the robot
// answers that message once: it came after the robot's own reply. The one answered before is not
// answered again.
TEST_F(RobotsTogetherOnSim, AMessageWrittenIntoTheOpenChatWhileTheRobotWasStoppedIsAnswered) {
    start_json(R"({"open_chat": "李四", "chats": [{"name": "李四", "history": [{"text": "好的", "ago": 86400}]}],
        "schedule": [{"after": 5, "chat": "李四", "text": "今天营业吗"}]})");
    run_robot(30);
    ASSERT_EQ(quoted("李四"), (std::vector<std::string>{"今天营业吗"})) << log_text();
    clock.advance(60);
    desktop->incoming("李四", "几点关门", wechat_sim::MessageKind::Text, "");
    ASSERT_EQ(desktop->transcript("李四").back()["text"], "几点关门");
    lines.clear();
    run_robot(30);
    EXPECT_EQ(quoted("李四"), (std::vector<std::string>{"今天营业吗", "几点关门"})) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("首次查看"))) << log_text();
}

}  // namespace
