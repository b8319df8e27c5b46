// The timed mass send and the auto-reply robot on one WeChat, one after the other: what the mass
// send does to a chat (its message in the chat, the unread mark it takes away by opening the
// chat) must not keep a customer from being answered.
#include "auto_reply_fixture.h"

#include "skiffhand/friend_messaging_service/friend_list.h"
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

}  // namespace
