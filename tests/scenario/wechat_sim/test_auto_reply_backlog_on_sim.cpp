// The auto-reply robot with more waiting than the window shows: unread messages above the chat's
// visible part on entry, and a burst in the open chat whose answers push the first messages out of
// view before they are quoted. Every message is answered once, in order, with its quote.
#include "auto_reply_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using auto_reply_test::AutoReplyOnSim;

// The other party's texts of a chat, in the order WeChat shows them.
class BacklogOnSim : public AutoReplyOnSim {
protected:
    std::vector<std::string> peer_texts(const std::string& chat) {
        std::vector<std::string> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "peer") out.push_back(m["text"].get<std::string>());
        return out;
    }
};

std::string numbered(int i) { return "第" + std::to_string(i) + "个问题：这件还有货吗"; }

// 25 unread messages in 张三's chat (the window shows about eight), below the account's own
// answer of long ago: all are read, the list scrolled up and back down, and all are answered.
TEST_F(BacklogOnSim, UnreadRowsAboveTheViewAreReadAndAnswered) {
    std::string history = R"({"from": "self", "text": "您好，请问有什么需要？", "ago": 4000})";
    std::vector<std::string> texts;
    for (int i = 1; i <= 25; ++i) {
        texts.push_back(numbered(i));
        history += R"(, {"from": "peer", "text": ")" + texts.back() + R"(", "ago": )" + std::to_string(600 - 10 * i) + "}";
    }
    start_beside_quiet_chat(R"({"name": "张三", "unread": 25, "history": [)" + history + "]}");
    run_robot(240);
    EXPECT_EQ(quoted("张三"), peer_texts("张三")) << log_text();
    EXPECT_EQ(peer_texts("张三").size(), texts.size());
    EXPECT_FALSE(logged(QStringLiteral("不在可视区域，未能抓取"))) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("无引用回复"))) << log_text();
}

// Six messages within two seconds in the open chat: by the time the robot answers the later
// ones, its own replies have pushed the first ones above the view; each is brought back into view
// and quoted.
TEST_F(BacklogOnSim, ABurstPushedOutOfViewIsQuotedInOrder) {
    std::string schedule;
    std::vector<std::string> texts;
    for (int i = 1; i <= 6; ++i) {
        texts.push_back(numbered(i) + "，另外能不能包邮，麻烦帮我看一下尺码表，我平时穿L码");
        if (i > 1) schedule += ",";
        schedule += R"({"after": )" + std::to_string(5 + 0.3 * i) + R"(, "chat": "王五", "text": ")" + texts.back() + "\"}";
    }
    start_beside_quiet_chat(R"({"name": "张三", "history": [{"text": "你好", "ago": 3000}]})",
                            R"(, "schedule": [)" + schedule + "]");
    run_robot(120);
    std::vector<std::string> burst = peer_texts("王五");
    burst.erase(burst.begin());  // 好的, long ago
    EXPECT_EQ(burst.size(), texts.size());
    EXPECT_EQ(quoted("王五"), burst) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("引用失败"))) << log_text();
}

}  // namespace

namespace {

// WeChat left on a chat that still shows an unread mark (the message came while WeChat was
// hidden): the robot reads what the mark counts into the queue and answers it, and goes on to
// the other chats rather than looking at that chat again and again.
TEST_F(BacklogOnSim, AChatLeftOpenWithAnUnreadMarkIsAnswered) {
    start_json(R"({"open_chat": "李四", "window": {"visible": false}, "chats": [
        {"name": "李四", "history": [{"from": "self", "text": "您好", "ago": 900}]},
        {"name": "张三", "history": [{"text": "你好", "ago": 3000}]}],
      "schedule": [{"after": 2, "chat": "李四", "text": "几点能来拿？"},
                   {"after": 30, "chat": "张三", "text": "在吗"}]})");
    clock.advance(5);  // the robot starts after the message came (it shows WeChat's window)
    run_robot(60);
    EXPECT_EQ(quoted("李四"), (std::vector<std::string>{"几点能来拿？"})) << log_text();
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"在吗"})) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("继续优先处理"))) << log_text();
}

}  // namespace

namespace {

// The customer in the open chat asks 在吗, is answered, asks something else, and minutes later
// writes 在吗 again: that is a new message and is answered.
TEST_F(BacklogOnSim, TheSameWordsWrittenAgainLaterAreANewMessage) {
    start_beside_quiet_chat(R"({"name": "张三", "history": [{"text": "你好", "ago": 3000}]})",
                            R"(, "schedule": [{"after": 5, "chat": "王五", "text": "在吗"},
                                              {"after": 30, "chat": "王五", "text": "这件有L码吗"},
                                              {"after": 150, "chat": "王五", "text": "在吗"}])");
    run_robot(240);
    EXPECT_EQ(quoted("王五"), (std::vector<std::string>{"在吗", "这件有L码吗", "在吗"})) << log_text();
}

}  // namespace

namespace {

// WeChat is logged out (another device took the account) while the reply to a customer is being
// made; the send cannot go out. The message is not lost: once the owner logs in again it is
// answered, once.
TEST_F(BacklogOnSim, AMessageWhoseSendFoundWeChatLoggedOutIsAnsweredOnceItIsBack) {
    start_beside_quiet_chat(R"({"name": "张三", "unread": 1, "history": [{"text": "几点能来拿？", "ago": 20}]})");
    double logged_out_at = -1;
    const int listener = clock.add_listener([&](double now) {
        if (logged_out_at < 0 && logged(QStringLiteral("发送内容"))) {
            logged_out_at = now;
            wechat_sim::SimDesktop::Settings out;
            out.logged_in = false;
            desktop->set(out);
        } else if (logged_out_at >= 0 && now >= logged_out_at + 30) {
            logged_out_at = 1e18;
            wechat_sim::SimDesktop::Settings back;
            back.logged_in = true;
            desktop->set(back);
        }
    });
    run_robot(150);
    clock.remove_listener(listener);
    ASSERT_GE(logged_out_at, 0) << log_text();
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"几点能来拿？"})) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("本条放回队首"))) << log_text();
}

}  // namespace

namespace {

// Twenty chats unread at start that write again every 15 s for 1200 s, and 老客户, quiet until
// it asks once at 10 s: the scenario's chats and its further keys, for start_beside_quiet_chat.
std::pair<std::string, std::string> twenty_busy_chats_and_one_customer() {
    std::string chats, schedule = R"({"after": 10, "chat": "老客户", "text": "请问还有货吗"})";
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "客户" + std::to_string(i);
        chats += R"({"name": ")" + name + R"(", "unread": 1, "history": [{"text": "在吗", "ago": )" +
                 std::to_string(60 - i) + "}]},";
        for (int t = 15 + i % 15; t < 1200; t += 15)
            schedule += R"(, {"after": )" + std::to_string(t) + R"(, "chat": ")" + name + R"(", "text": "第)" +
                        std::to_string(t) + R"(秒的问题"})";
    }
    chats += R"({"name": "老客户", "history": [{"from": "self", "text": "您好", "ago": 5000}]})";
    return {chats, R"(, "schedule": [)" + schedule + "]"};
}

// Twenty chats waiting at start keep writing every 15 s, more than the robot answers; a
// customer who writes once a little later sits below them in the session list whenever they write
// again, and the open chat keeps writing too. Served newest first with the open chat always first,
// that customer waits for good; served oldest waiting first with the open chat's turns bounded,
// the customer is answered while the others still write.
TEST_F(BacklogOnSim, AChatSeenAfterTwentyBusyOnesIsNotStarvedByThem) {
    const auto [chats, more] = twenty_busy_chats_and_one_customer();
    start_beside_quiet_chat(chats, more);
    run_robot(1200);
    EXPECT_EQ(quoted("老客户"), (std::vector<std::string>{"请问还有货吗"})) << log_text();
}

}  // namespace

namespace {

// 15 messages wait in 张三's chat; after the robot has answered three of them, 张三 writes three
// more. The replies that follow push those three above the view before the queue is done: they
// are read back before the robot leaves the chat, and answered.
TEST_F(BacklogOnSim, MessagesWrittenWhileTheQueueIsAnsweredAreAnsweredToo) {
    std::string history = R"({"from": "self", "text": "您好，请问有什么需要？", "ago": 4000})";
    for (int i = 1; i <= 15; ++i)
        history += R"(, {"from": "peer", "text": ")" + numbered(i) + R"(", "ago": )" + std::to_string(300 - 10 * i) + "}";
    start_beside_quiet_chat(R"({"name": "张三", "unread": 15, "history": [)" + history + "]}");
    const std::vector<std::string> more = {"另外能包邮吗", "我在上海", "麻烦快点发货"};
    bool written = false;
    const int listener = clock.add_listener([&](double) {
        if (written || lines.filter(QStringLiteral("回复记录")).size() < 3) return;
        written = true;
        for (const std::string& text : more) desktop->incoming("张三", text, wechat_sim::MessageKind::Text, "");
    });
    run_robot(180);
    clock.remove_listener(listener);
    ASSERT_TRUE(written) << log_text();
    const std::vector<std::string> all = peer_texts("张三");
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(quoted("张三"), all) << log_text();
}

}  // namespace

namespace {

// WeChat refuses the robot's first send (the 发送失败 mark): nothing reached the customer, so the
// message is answered again, and delivered once.
TEST_F(BacklogOnSim, AReplyWeChatRefusedIsSentAgainAndDeliveredOnce) {
    start_beside_quiet_chat(R"({"name": "张三", "unread": 1, "history": [{"text": "几点能来拿？", "ago": 20}]})");
    desktop->refuse_sends(1);
    run_robot(60);
    std::vector<std::string> delivered, refused;
    for (const auto& m : desktop->transcript("张三")) {
        if (m["from"] != "self" || m["quote"].is_null()) continue;
        (m.contains("failed") ? refused : delivered).push_back(m["quote"]["text"].get<std::string>());
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"几点能来拿？"})) << log_text();
    EXPECT_EQ(delivered, (std::vector<std::string>{"几点能来拿？"})) << log_text();
}

}  // namespace

namespace {

// The same twenty busy chats, and the customer writing once at 10 s: served strictly oldest
// waiting first, each busy chat is taken up at most once before the customer (all of them waited
// before the customer wrote; once served, their next messages come after it).
TEST_F(BacklogOnSim, AChatWaitingLongestIsServedBeforeAnyBusyChatComesAgain) {
    const auto [chats, more] = twenty_busy_chats_and_one_customer();
    start_beside_quiet_chat(chats, more);
    run_robot(1200);
    ASSERT_EQ(quoted("老客户"), (std::vector<std::string>{"请问还有货吗"})) << log_text();
    // The chats whose unread messages the robot answered, visit by visit, before the customer's.
    QStringList entered;
    for (const QString& l : lines) {
        if (l.contains(QStringLiteral("\"chat\":\"老客户\"")) && l.contains(QStringLiteral("回复记录"))) break;
        if (l.contains(QStringLiteral("发送成功: 客户")))
            entered << l.section(QStringLiteral("发送成功: "), 1).section(QChar(0xFF08), 0, 0);
    }
    QStringList twice;
    for (const QString& name : entered)
        if (entered.count(name) > 1 && !twice.contains(name)) twice << name;
    EXPECT_TRUE(twice.isEmpty()) << "entered again before 老客户: " << twice.join(' ').toStdString() << "\n"
                                 << entered.join(' ').toStdString();
}

}  // namespace

namespace {

// 30 unread messages in a chat whose rows WeChat lays out 20 at a time (older ones come a moment
// after the list reaches its top) and whose item views, with their runtime ids, are reused as the
// list scrolls: all are read, each is queued although it shares an id with a message a page away,
// and each is found again and quoted.
TEST_F(BacklogOnSim, UnreadRowsLoadedLaterAndSharingRecycledIdsAreAllQuoted) {
    std::string history = R"({"from": "self", "text": "您好，请问有什么需要？", "ago": 4000})";
    for (int i = 1; i <= 30; ++i)
        history += R"(, {"from": "peer", "text": ")" + numbered(i) + R"(", "ago": )" + std::to_string(900 - 10 * i) + "}";
    start_json(R"({"open_chat": "王五", "recycle_row_ids": true, "lazy_history": {"page": 20, "latency": 0.8},
                   "chats": [{"name": "王五", "history": [{"from": "peer", "text": "好的", "ago": 5000}]},
                             {"name": "张三", "unread": 30, "history": [)" + history + "]}]}");
    run_robot(300);
    EXPECT_EQ(quoted("张三"), peer_texts("张三")) << log_text();
    EXPECT_EQ(peer_texts("张三").size(), 30u);
    EXPECT_FALSE(logged(QStringLiteral("无引用回复"))) << log_text();
}

}  // namespace

namespace {

// Three chats wait at start. The customer of the first one entered writes again while each of
// the robot's answers goes out, three times: the last of these comes while the robot answers the
// one before, after the look that follows each send has seen it, and as the other two still wait
// the robot ends its turn there. That message is answered too, once, like the others.
TEST_F(BacklogOnSim, ACustomerWritingOnWhileOthersWaitIsAnsweredInFull) {
    start_beside_quiet_chat(R"({"name": "张三", "unread": 1, "history": [{"text": "这件有L码吗", "ago": 30}]},
                               {"name": "李四", "unread": 1, "history": [{"text": "几点能来拿？", "ago": 40}]},
                               {"name": "赵六", "unread": 1, "history": [{"text": "能便宜点吗", "ago": 50}]})");
    std::string writer;
    int sends_seen = 0, written = 0;
    const int listener = clock.add_listener([&](double) {
        const int sends = static_cast<int>(lines.filter(QStringLiteral("发送内容")).size());
        if (sends == sends_seen) return;
        sends_seen = sends;
        const std::optional<std::string> open = desktop->snapshot().open_chat;
        if (writer.empty() && open) writer = *open;
        if (written < 3 && open == std::optional<std::string>(writer))
            desktop->incoming(writer, "追问" + std::to_string(++written) + "：什么时候能发货", wechat_sim::MessageKind::Text, "");
    });
    run_robot(120);
    clock.remove_listener(listener);
    ASSERT_EQ(written, 3) << log_text();
    for (const std::string chat : {"张三", "李四", "赵六"}) {
        SCOPED_TRACE(chat);
        EXPECT_EQ(quoted(chat), peer_texts(chat)) << log_text();
    }
}

// 王五's chat is open; two chats wait. Right after the robot enters the first of them, 王五
// writes: the robot goes back to 王五 first, and the chat it had entered, which waited longer,
// is answered next, before the other.
TEST_F(BacklogOnSim, AChatLeftForTheOpenChatIsAnsweredBeforeTheOthers) {
    start_beside_quiet_chat(R"({"name": "顾客A", "unread": 1, "history": [{"text": "在吗", "ago": 60}]},
                               {"name": "顾客B", "unread": 1, "history": [{"text": "发货了吗", "ago": 50}]})");
    std::string entered;
    const int listener = clock.add_listener([&](double) {
        const std::optional<std::string> open = desktop->snapshot().open_chat;
        if (!entered.empty() || !open || *open == "王五") return;
        entered = *open;
        desktop->incoming("王五", "运费多少", wechat_sim::MessageKind::Text, "");
    });
    run_robot(90);
    clock.remove_listener(listener);
    ASSERT_FALSE(entered.empty()) << log_text();
    const std::string other = entered == "顾客A" ? "顾客B" : "顾客A";
    EXPECT_EQ(quoted("王五"), (std::vector<std::string>{"运费多少"})) << log_text();
    ASSERT_EQ(quoted(entered).size(), 1u) << log_text();
    ASSERT_EQ(quoted(other).size(), 1u) << log_text();
    // The order of the answers: the reply records, as the robot wrote them.
    QStringList order;
    for (const QString& l : lines)
        if (l.contains(QStringLiteral("回复记录"))) order << l.section(QStringLiteral("\"chat\":\""), 1).section('"', 0, 0);
    EXPECT_LT(order.indexOf(QString::fromStdString(entered)), order.indexOf(QString::fromStdString(other)))
        << order.join(' ').toStdString() << "\n" << log_text();
}

}  // namespace

namespace {

// 王五's chat is open and quiet; 张三 waits. The robot clicks 张三's item, and 王五 writes while
// WeChat still shows 王五's chat (its page changes a moment after the click): WeChat reads that
// message and gives it no unread mark. The chat's item shows it all the same, and it is answered.
TEST_F(BacklogOnSim, AMessageIntoTheChatLeftDuringTheSwitchIsAnswered) {
    start_beside_quiet_chat(R"({"name": "张三", "unread": 1, "history": [{"text": "在吗", "ago": 60}]})");
    // The robot's first cycle starts 0.1 s after the robot and clicks 张三's item at once
    // (nothing in between takes simulated time): the message comes 0.05 s after the click,
    // before 张三's page shows (0.1 s after it).
    wechat_sim::ScheduledMessage during;
    during.at = clock.now() + 0.15;
    during.chat = "王五";
    during.text = "顺便问下运费";
    desktop->schedule(during);
    run_robot(90);
    ASSERT_TRUE(logged(QStringLiteral("处理会话: 张三"))) << log_text();
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"在吗"})) << log_text();
    EXPECT_EQ(quoted("王五"), (std::vector<std::string>{"顺便问下运费"})) << log_text();
}

}  // namespace
