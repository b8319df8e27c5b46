// Human takeover and the loop breaker of the auto-reply robot against the in-process simulator on
// a virtual clock: the owner writing in a chat pauses it and nothing the owner answered is answered
// again; the robot's own quoting replies never count as the owner's; a chat with another robot
// that answers every reply stops at the hourly cap or at the detector; with the options at their
// defaults nothing of this happens.
#include "auto_reply_fixture.h"

namespace {

using auto_reply_test::AutoReplyOnSim;

class ChatGuardOnSim : public AutoReplyOnSim {
protected:
    // Index of the first log line containing `needle`, or -1.
    int line_of(const QString& needle) const {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(needle)) return i;
        return -1;
    }
    int count_lines(const QString& needle) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
    }
    static int count_of(const std::vector<std::string>& list, const std::string& text) {
        return static_cast<int>(std::count(list.begin(), list.end(), text));
    }

    // The other side is a robot too: every reply it gets is answered at once with its one
    // sentence, numbered the way such robots do. Runs the robot for `seconds`; returns the peer
    // messages written.
    std::vector<std::string> ping_pong(double seconds, const QStringList& args) {
        start_json(R"({
          "open_chat": "客服机器人",
          "chats": [{"name": "客服机器人", "history": [{"from": "peer", "text": "之前的消息", "ago": 600}]}],
          "schedule": [{"after": 3, "chat": "客服机器人", "text": "你好"}]})");
        std::vector<std::string> written;
        std::size_t answered = 0;
        const int listener = clock.add_listener([&](double) {
            const std::size_t now_answered = answers("客服机器人").size();
            while (answered < now_answered) {
                ++answered;
                written.push_back("【自动回复" + std::to_string(answered) + "】您好，客服暂时不在，稍后联系您");
                desktop->incoming("客服机器人", written.back(), wechat_sim::MessageKind::Text, "");
            }
        });
        run_robot(seconds, args);
        clock.remove_listener(listener);
        return written;
    }
};

// The owner answers from the phone right after the robot's first reply to a burst: the rest of the
// burst is left to the owner, the chat is paused for the takeover time, and what the customer
// writes meanwhile is answered once, after the takeover ends.
TEST_F(ChatGuardOnSim, OwnerWritingMidBurstPausesTheChat) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "在吗"}, {"after": 5.2, "chat": "张三", "text": "多少钱"},
                   {"after": 5.4, "chat": "张三", "text": "有现货吗"},
                   {"after": 30, "chat": "张三", "text": "好的，那我下单了"}]})");
    bool wrote = false;
    const int listener = clock.add_listener([&](double) {
        if (wrote || !logged(QStringLiteral("发送方式: 张三"))) return;
        wrote = true;
        desktop->self_send("张三", "我在，稍等我查一下");
    });
    run_robot(150, {"--takeover-minutes", "1"});
    clock.remove_listener(listener);
    ASSERT_TRUE(wrote) << log_text();

    const auto q = quoted("张三");
    EXPECT_EQ(q, (std::vector<std::string>{"在吗", "好的，那我下单了"})) << log_text();
    const int taken = line_of(QStringLiteral("人工接管: 张三 本账号亲自发了消息（我在，稍等我查一下），1分钟内不自动回复该会话"));
    const int ended = line_of(QStringLiteral("人工接管: 张三 接管时间已到，恢复自动回复"));
    const int answered = line_of(QStringLiteral("当前会话命中: 好的，那我下单了"));
    ASSERT_GE(taken, 0) << log_text();
    EXPECT_GT(ended, taken) << log_text();
    EXPECT_GT(answered, ended) << log_text();
    EXPECT_EQ(count_lines(QStringLiteral("接管时间已到")), 1) << log_text();
}

// The same in a chat the robot entered for its unread messages: the owner's message after the
// robot's first answer leaves the rest of what was waiting to the owner.
TEST_F(ChatGuardOnSim, OwnerWritingWhileAnUnreadChatIsAnswered) {
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "history": [{"from": "peer", "text": "在吗", "ago": 60},
                                      {"from": "peer", "text": "多少钱", "ago": 50},
                                      {"from": "peer", "text": "有现货吗", "ago": 40}], "unread": 3})");
    bool wrote = false;
    const int listener = clock.add_listener([&](double) {
        if (wrote || !logged(QStringLiteral("发送方式: 顾客A"))) return;
        wrote = true;
        desktop->self_send("顾客A", "我来回复您");
    });
    run_robot(60, {"--takeover-minutes", "5"});
    clock.remove_listener(listener);
    ASSERT_TRUE(wrote) << log_text();
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗"})) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("人工接管: 顾客A 本账号亲自发了消息（我来回复您），5分钟内不自动回复该会话"))) << log_text();
}

// The owner answers the customer twice, the second time after the customer wrote again during the
// takeover: that message is the owner's, and only what came after the owner's last message is
// answered, once the takeover (started again by the second message) ends.
TEST_F(ChatGuardOnSim, OnlyWhatCameAfterTheOwnersLastMessageIsAnswered) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "在吗"}]})");
    const double t0 = clock.now();
    int step = 0;
    const int listener = clock.add_listener([&](double now) {
        if (step == 0 && logged(QStringLiteral("发送方式: 张三"))) {
            step = 1;
            desktop->self_send("张三", "您好，我来处理");
        } else if (step == 1 && now >= t0 + 20) {
            step = 2;
            desktop->incoming("张三", "运费多少", wechat_sim::MessageKind::Text, "");
        } else if (step == 2 && now >= t0 + 25) {
            step = 3;
            desktop->self_send("张三", "运费十元");
        } else if (step == 3 && now >= t0 + 40) {
            step = 4;
            desktop->incoming("张三", "那我付款了", wechat_sim::MessageKind::Text, "");
        }
    });
    run_robot(150, {"--takeover-minutes", "1"});
    clock.remove_listener(listener);
    ASSERT_EQ(step, 4) << log_text();
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"在吗", "那我付款了"})) << log_text();
    // The second message of the owner started the takeover again from then.
    EXPECT_EQ(count_lines(QStringLiteral("人工接管: 张三 本账号亲自发了消息")), 2) << log_text();
    EXPECT_EQ(count_lines(QStringLiteral("人工接管: 张三 接管时间已到")), 1) << log_text();
}

// With the takeover on, the robot's own quoting replies (in the open chat and in a chat it enters
// for its unread messages) never count as the owner's: everything is answered once, as without it.
TEST_F(ChatGuardOnSim, RobotsOwnRepliesNeverTakenForTheOwner) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [
        {"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]},
        {"name": "李四", "history": [{"from": "peer", "text": "老板在吗", "ago": 300},
                                    {"from": "peer", "text": "想订两份", "ago": 200}], "unread": 2}
      ],
      "schedule": [
        {"after": 5, "chat": "张三", "text": "价格多少"},
        {"after": 5.5, "chat": "张三", "text": "有现货吗"},
        {"after": 6, "chat": "张三", "text": "包邮吗"},
        {"after": 40, "chat": "张三", "text": "那就这样"}
      ]})");
    run_robot(90, {"--takeover-minutes", "10"});
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"价格多少", "有现货吗", "包邮吗", "那就这样"})) << log_text();
    EXPECT_EQ(quoted("李四"), (std::vector<std::string>{"老板在吗", "想订两份"})) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("人工接管: 张三 本账号"))) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("人工接管: 李四 本账号"))) << log_text();
}

// The staff member answers a customer from the phone in a chat not open on this computer; the
// customer writes again a minute later and the robot enters the chat for that unread message: it
// sees the owner's recent message (its time bounded by the divider above it) and leaves the chat to
// the owner until the takeover ends. Then it answers what came after the owner's message, unless
// the owner has written again meanwhile: while the robot stays in the chat, or after it left for
// another chat's message.
TEST_F(ChatGuardOnSim, OwnerAnsweringFromThePhoneIsSeenOnEntry) {
    enum class Again { No, InTheOpenChat, AfterTheRobotLeft };
    const struct {
        Again again;
        const char* what;
        std::vector<std::string> answered;
    } cases[] = {
        {Again::No, "the owner writes once", {"好的，那帮我留一件"}},
        {Again::InTheOpenChat, "the owner writes again, the chat open", {}},
        {Again::AfterTheRobotLeft, "the owner writes again, the robot elsewhere", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_beside_quiet_chat(R"(
            {"name": "顾客A", "history": [{"from": "peer", "text": "上次的货收到了", "ago": 5000},
                                          {"from": "peer", "text": "在吗", "ago": 100},
                                          {"from": "self", "text": "我手机上回您了，稍等", "ago": 60}]},
            {"name": "顾客B", "history": [{"from": "peer", "text": "你好", "ago": 4000}]})",
                                R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "好的，那帮我留一件"}])");
        lines.clear();
        forget_earlier_runs();
        int step = 0;
        const int listener = clock.add_listener([&](double) {
            if (c.again == Again::No || !logged(QStringLiteral("人工接管: 顾客A 本账号于"))) return;
            if (step == 0 && c.again == Again::AfterTheRobotLeft) {
                step = 1;
                desktop->incoming("顾客B", "请问几点关门", wechat_sim::MessageKind::Text, "");
            } else if (step == 0 || (step == 1 && logged(QStringLiteral("发送方式: 顾客B")))) {
                step = 2;
                desktop->self_send("顾客A", "给您留好了");
            }
        });
        run_robot(400, {"--takeover-minutes", "5"});
        clock.remove_listener(listener);
        EXPECT_EQ(step, c.again == Again::No ? 0 : 2) << log_text();
        const int taken = line_of(QStringLiteral("人工接管: 顾客A 本账号于"));
        const int ended = line_of(QStringLiteral("人工接管: 顾客A 接管时间已到"));
        ASSERT_GE(taken, 0) << log_text();
        EXPECT_TRUE(lines[taken].contains(QStringLiteral("（我手机上回您了，稍等），5分钟内不自动回复该会话（至 "))) << log_text();
        EXPECT_GT(ended, taken) << log_text();
        EXPECT_EQ(quoted("顾客A"), c.answered) << log_text();
        if (!c.answered.empty()) {
            EXPECT_GT(line_of(QStringLiteral("发送方式: 顾客A")), ended) << log_text();
        }
    }
}

// A conversation the owner holds from the phone without a five-minute pause draws no divider after
// its first message, so the divider above the owner's latest message is older than the takeover
// time: the time the session list gives the customer's new message, less five minutes for the one
// row below the owner's, still tells that the owner wrote within it. With a divider below the
// owner's message (the customer answered more than five minutes later) nothing tells, and no
// takeover starts.
TEST_F(ChatGuardOnSim, OwnerInAConversationWithoutPausesIsSeenOnEntry) {
    const struct {
        const char* what;
        int owner_ago;  // seconds before the start; the customer writes 10 s after it
        bool taken;
        double run_seconds;  // past the takeover's end (at most 15 minutes after the owner wrote)
    } cases[] = {
        {"the owner answered a minute ago", 60, true, 900},
        {"the owner answered seven minutes ago", 400, false, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int t = c.owner_ago;
        start_beside_quiet_chat(
            QStringLiteral(R"(
            {"name": "顾客A", "history": [{"from": "peer", "text": "上次的货收到了", "ago": 90000},
                                          {"from": "peer", "text": "请问有货吗", "ago": %1},
                                          {"from": "self", "text": "有的，您要几件", "ago": %2},
                                          {"from": "peer", "text": "两件", "ago": %3},
                                          {"from": "self", "text": "好的，什么颜色", "ago": %4},
                                          {"from": "peer", "text": "黑色，发什么快递", "ago": %5},
                                          {"from": "self", "text": "我手机上回您了，稍等", "ago": %6}]},
            {"name": "顾客B", "history": [{"from": "peer", "text": "你好", "ago": 4000}]})")
                .arg(t + 1200).arg(t + 960).arg(t + 720).arg(t + 480).arg(t + 240).arg(t).toStdString(),
            R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "好的，那帮我留一件"}])");
        lines.clear();
        forget_earlier_runs();
        run_robot(c.run_seconds, {"--takeover-minutes", "15"});
        EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"好的，那帮我留一件"})) << log_text();
        const int taken = line_of(QStringLiteral("人工接管: 顾客A 本账号于"));
        EXPECT_EQ(taken >= 0, c.taken) << log_text();
        if (c.taken) {
            const int ended = line_of(QStringLiteral("人工接管: 顾客A 接管时间已到"));
            EXPECT_GT(ended, taken) << log_text();
            EXPECT_GT(line_of(QStringLiteral("发送方式: 顾客A")), ended) << log_text();
        }
    }
}

// Entering a chat for its unread message, an own bubble that is old (yesterday's) or is the robot's
// own quoting reply (to the chat's earlier message, before it left for another chat) starts no
// takeover: the new message is answered at once, as without the option.
TEST_F(ChatGuardOnSim, OldOrRobotsOwnBubbleStartsNoTakeoverOnEntry) {
    const struct {
        const char* what;
        const char* chats;
        const char* schedule;
        std::vector<std::string> answered;
    } cases[] = {
        {"yesterday's message of the owner",
         R"({"name": "顾客A", "history": [{"from": "peer", "text": "上次的货收到了", "ago": 90000},
                                         {"from": "peer", "text": "在吗", "ago": 86600},
                                         {"from": "self", "text": "我手机上回您了，稍等", "ago": 86500}]})",
         R"([{"after": 10, "chat": "顾客A", "text": "好的，那帮我留一件"}])",
         {"好的，那帮我留一件"}},
        {"the robot's reply",
         R"({"name": "顾客A", "history": [{"from": "peer", "text": "上次的货收到了", "ago": 5000},
                                         {"from": "peer", "text": "在吗", "ago": 30}], "unread": 1},
            {"name": "顾客B", "history": [{"from": "peer", "text": "你好", "ago": 4000}]})",
         R"([{"after": 40, "chat": "顾客B", "text": "请问几点关门"},
             {"after": 90, "chat": "顾客A", "text": "好的，那帮我留一件"}])",
         {"在吗", "好的，那帮我留一件"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_beside_quiet_chat(c.chats, std::string(R"(, "schedule": )") + c.schedule);
        lines.clear();
        forget_earlier_runs();
        run_robot(150, {"--takeover-minutes", "10"});
        EXPECT_EQ(quoted("顾客A"), c.answered) << log_text();
        EXPECT_FALSE(logged(QStringLiteral("人工接管: 顾客A 本账号"))) << log_text();
        // The new message was taken on entering the chat for it.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.contains(QStringLiteral("unread[进入会话后缓存] 新进入 顾客A")) &&
                   l.contains(QStringLiteral("文本=好的，那帮我留一件"));
        })) << log_text();
    }
}

// Two robots answering each other: the hourly cap stops ours at the cap, with the line the console
// shows a notice for, and nothing after it is answered.
TEST_F(ChatGuardOnSim, PingPongStopsAtTheHourlyCap) {
    const std::vector<std::string> written = ping_pong(240, {"--max-replies-per-hour", "5"});
    const auto q = quoted("客服机器人");
    EXPECT_EQ(q.size(), 5u) << log_text();
    for (const std::string& text : q) EXPECT_EQ(count_of(q, text), 1) << text;
    EXPECT_TRUE(logged(QStringLiteral("防循环: 客服机器人 1小时内已自动回复5条，达到每小时上限5条，已暂停自动回复至")))
        << log_text();
    EXPECT_EQ(written.size(), 5u);
}

// The detector: the third near-same message (numbered differently) that answers a reply at once
// pauses the chat unanswered; when the pause ends it says so and drops what came meanwhile.
TEST_F(ChatGuardOnSim, PingPongStopsAtTheDetector) {
    const std::vector<std::string> written =
        ping_pong(200, {"--loop-echo-count", "3", "--loop-pause-minutes", "1"});
    const auto q = quoted("客服机器人");
    ASSERT_EQ(written.size(), 3u) << log_text();
    EXPECT_EQ(q, (std::vector<std::string>{"你好", written[0], written[1]})) << log_text();
    const int paused = line_of(QStringLiteral("防循环: 客服机器人 对方连续3条几乎相同的消息都紧跟在自动回复之后"));
    const int resumed = line_of(QStringLiteral("防循环: 客服机器人 暂停结束，恢复自动回复"));
    ASSERT_GE(paused, 0) << log_text();
    EXPECT_TRUE(lines[paused].contains(QStringLiteral("已暂停自动回复至"))) << log_text();
    EXPECT_GT(resumed, paused) << log_text();
}

// With the options at their defaults another robot's answers do not stop the robot: the ping-pong
// goes on as before (the owner's messages with the defaults: OwnerWritingMidBurst).
TEST_F(ChatGuardOnSim, DefaultsKeepTheRobotAsItWas) {
    const std::vector<std::string> written = ping_pong(120, {});
    EXPECT_GT(quoted("客服机器人").size(), 8u) << log_text();
    EXPECT_GT(written.size(), 8u);
    EXPECT_FALSE(logged(QStringLiteral("防循环"))) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("人工接管"))) << log_text();
}

}  // namespace
