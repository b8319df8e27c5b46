// The auto-reply robot's polling loop against the in-process simulator on a virtual clock: who gets
// answered, in which order, exactly once, and never the robot's own bubbles.
#include "auto_reply_fixture.h"

namespace {

using auto_reply_test::AutoReplyOnSim;
using auto_reply_test::DEFAULT_REPLY;
namespace ts = skiffhand::task_scheduler;
using nlohmann::ordered_json;

// Two new messages in the open chat while another session has unread: the open chat is answered
// first, then the other session; every peer message exactly once, each as a quote.
TEST_F(AutoReplyOnSim, OpenChatFirstThenTheOtherUnreadSession) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [
        {"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]},
        {"name": "李四", "history": [{"from": "peer", "text": "老板在吗", "ago": 300}], "unread": 1}
      ],
      "schedule": [
        {"after": 5, "chat": "张三", "text": "价格多少"},
        {"after": 5.5, "chat": "张三", "text": "有现货吗"}
      ]})");
    EXPECT_EQ(run_robot(60), -1) << log_text();
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"价格多少", "有现货吗"})) << log_text();
    EXPECT_EQ(quoted("李四"), (std::vector<std::string>{"老板在吗"})) << log_text();
    for (const auto& [q, reply] : answers("张三")) EXPECT_EQ(reply, DEFAULT_REPLY);
    // History visible at the first look is not answered.
    EXPECT_FALSE(logged(QStringLiteral("昨天的事谢谢 ")));
}

// Two unread sessions and a quiet open chat: both are entered in turn and answered once each; the
// robot's own replies, read back as bubbles of the chat, are never answered.
TEST_F(AutoReplyOnSim, TwoUnreadSessionsAnsweredOnceEach) {
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "history": [{"from": "peer", "text": "在吗", "ago": 120}], "unread": 1},
        {"name": "顾客B", "history": [{"from": "peer", "text": "发货了吗", "ago": 60},
                                      {"from": "peer", "text": "单号多少", "ago": 50}], "unread": 2})");
    run_robot(90);
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗"})) << log_text();
    EXPECT_EQ(quoted("顾客B"), (std::vector<std::string>{"发货了吗", "单号多少"})) << log_text();
    EXPECT_TRUE(answers("王五").empty()) << log_text();
}

// A group chat with unread messages is consumed and never answered for the rest of the run.
TEST_F(AutoReplyOnSim, GroupChatConsumedNeverAnswered) {
    start_beside_quiet_chat(R"(
        {"name": "家长群", "group": true, "members": ["李老师", "张妈妈"],
         "history": [{"from": "peer", "sender": "李老师", "text": "明天开会", "ago": 30}], "unread": 1})",
                            R"(, "schedule": [{"after": 20, "chat": "家长群", "sender": "张妈妈", "text": "收到"}])");
    run_robot(60);
    EXPECT_TRUE(answers("家长群").empty()) << log_text();
    const QString skipped = QStringLiteral("会话跳过: 家长群（群聊，暂不自动回复");
    EXPECT_TRUE(logged(skipped)) << log_text();
}

// A message that lands in the pause before the robot clears an unread session's badge, after its
// last look for more, is answered in the next cycle rather than taken as seen.
TEST_F(AutoReplyOnSim, MessageDuringTheBadgePauseAnswered) {
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "history": [{"from": "peer", "text": "在吗", "ago": 60}], "unread": 1})");
    bool sent = false;
    const int listener = clock.add_listener([&](double) {
        if (sent || !logged(QStringLiteral("未读会话冷却: 顾客A"))) return;
        sent = true;
        desktop->incoming("顾客A", "还有一个问题", wechat_sim::MessageKind::Text, "");
    });
    run_robot(60);
    clock.remove_listener(listener);
    ASSERT_TRUE(sent) << log_text();
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗", "还有一个问题"})) << log_text();
}

// A message that lands in the open chat while the robot re-checks another session's unread count
// (a scan of some seconds) is read by WeChat at once and never gets an unread mark: the robot looks
// at the open chat once more before leaving it, answers it, and enters the other session later.
TEST_F(AutoReplyOnSim, MessageDuringTheSwitchRecheckAnswered) {
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "history": [{"from": "peer", "text": "在吗", "ago": 60}], "unread": 1})");
    bool switching = false, sent = false;
    const int listener = clock.add_listener([&](double) {
        if (sent) return;
        if (!switching) {
            switching = logged(QStringLiteral("收到未读: 顾客A 会话列表标记=1"));
            if (switching) lines << QStringLiteral("-- mark --");
            return;
        }
        // The first scan after the last look at the open chat before the switch.
        if (!lines.last().contains(QStringLiteral("会话扫描"))) return;
        const int mark = lines.indexOf(QStringLiteral("-- mark --"));
        int scans = 0;
        for (int i = mark; i < lines.size(); ++i) scans += lines[i].contains(QStringLiteral("直读检测未读总数")) ? 1 : 0;
        if (scans < 2) return;  // the resume check's scan, then the count re-check's
        sent = true;
        desktop->incoming("王五", "顺便问下运费", wechat_sim::MessageKind::Text, "");
    });
    run_robot(90);
    clock.remove_listener(listener);
    ASSERT_TRUE(sent) << log_text();
    EXPECT_EQ(quoted("王五"), (std::vector<std::string>{"顺便问下运费"})) << log_text();
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗"})) << log_text();
}

// Messages answered in an earlier run are history after a restart: entering the chat again for a
// new message answers only the new one.
TEST_F(AutoReplyOnSim, AnsweredHistoryNotAnsweredAgainAfterRestart) {
    start_beside_quiet_chat(R"(
        {"name": "顾客B", "history": [{"from": "peer", "text": "发货了吗", "ago": 60},
                                      {"from": "peer", "text": "单号多少", "ago": 50}], "unread": 2})");
    run_robot(40);
    ASSERT_EQ(quoted("顾客B"), (std::vector<std::string>{"发货了吗", "单号多少"})) << log_text();
    // The user looks at another chat while the robot is stopped; then the customer writes again.
    loomwright::Navigator::open_dialog_window(*automation, QStringLiteral("王五"));
    wechat_sim::ScheduledMessage later;
    later.at = clock.now() + 10;
    later.chat = "顾客B";
    later.text = "什么时候到";
    desktop->schedule(later);
    lines.clear();
    run_robot(60);
    EXPECT_EQ(quoted("顾客B"), (std::vector<std::string>{"发货了吗", "单号多少", "什么时候到"})) << log_text();
}

// Messages the owner already answered by hand sit above the owner's bubble: entering the chat for a
// new message answers only what came after it.
TEST_F(AutoReplyOnSim, MessagesAboveTheOwnersReplyAreHistory) {
    start_beside_quiet_chat(R"(
        {"name": "陈女士", "unread": 1, "history": [
          {"from": "peer", "text": "上午订的蛋糕几点好", "ago": 3000},
          {"from": "peer", "text": "要加蜡烛", "ago": 2990},
          {"from": "self", "text": "下午三点，蜡烛已备好", "ago": 2900},
          {"from": "peer", "text": "请问今天还有芒果慕斯吗", "ago": 40}]})");
    run_robot(40);
    EXPECT_EQ(quoted("陈女士"), (std::vector<std::string>{"请问今天还有芒果慕斯吗"})) << log_text();
}

// WeChat re-creates the open chat's rows (the same bubbles under new runtime ids) after an answer
// and again while a message waits: nothing is answered twice, and the new message once.
TEST_F(AutoReplyOnSim, RecreatedRuntimeIdsAnswerNothingTwice) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "价格多少"}, {"after": 40, "chat": "张三", "text": "有现货吗"}]})");
    const double t0 = clock.now();
    int recreated = 0;
    const int listener = clock.add_listener([&](double now) {
        // After the first answer, and right after the second message came.
        for (const double at : {25.0, 40.2}) {
            if (now >= t0 + at && recreated < (at < 30 ? 1 : 2)) {
                ++recreated;
                desktop->recreate_rows("张三");
            }
        }
    });
    run_robot(90);
    clock.remove_listener(listener);
    ASSERT_EQ(recreated, 2);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"价格多少", "有现货吗"})) << log_text();
}

// The robot enters an unread chat and queues its messages, and the chat it came from gets a
// message meanwhile: it goes back there first. Opened again later, the unread chat shows its
// rows under new runtime ids, with whatever happened there while the robot was away: the waiting
// messages are answered on their new rows once each, a message that came meanwhile is answered
// too, and the history above them (the owner's answer and what it answered) never.
TEST_F(AutoReplyOnSim, WaitingMessagesFollowTheirRowsWhenTheChatIsOpenedAgain) {
    struct Case {
        const char* what;
        std::vector<std::string> recalled;  // by the customer while the robot is away
        std::vector<std::string> written;   // likewise
        bool rows_in_place;                 // the rows noted on leaving are found together again
    };
    const Case cases[] = {
        {"nothing happens meanwhile", {}, {}, true},
        {"a message comes meanwhile", {}, {"运费怎么算"}, true},
        {"an older row is recalled, then a message comes", {"质量不错"}, {"运费怎么算"}, false},
        {"an older row is recalled, then two messages come", {"质量不错"}, {"运费怎么算", "今天能发吗"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        forget_earlier_runs();
        start_beside_quiet_chat(R"(
            {"name": "顾客A", "unread": 2, "history": [{"from": "peer", "text": "上个月的货收到了", "ago": 100},
                                                       {"from": "peer", "text": "质量不错", "ago": 90},
                                                       {"from": "self", "text": "收到就好", "ago": 80},
                                                       {"from": "peer", "text": "在吗", "ago": 30},
                                                       {"from": "peer", "text": "发货了吗", "ago": 20}]})");
        bool called_back = false, away_done = false;
        const int listener = clock.add_listener([&](double) {
            const wechat_sim::World world = desktop->snapshot();
            if (!called_back && world.open_chat == std::optional<std::string>("顾客A")) {
                called_back = true;
                desktop->incoming("王五", "运费多少", wechat_sim::MessageKind::Text, "");
            }
            if (called_back && !away_done && world.open_chat == std::optional<std::string>("王五")) {
                away_done = true;
                for (const std::string& text : c.recalled) desktop->recall("顾客A", text);
                for (const std::string& text : c.written)
                    desktop->incoming("顾客A", text, wechat_sim::MessageKind::Text, "");
            }
        });
        run_robot(150);
        clock.remove_listener(listener);
        ASSERT_TRUE(away_done) << log_text();
        ASSERT_TRUE(logged(QStringLiteral("王五 在进入 顾客A 会话后出现未读(1)，先回原会话"))) << log_text();
        EXPECT_EQ(logged(QStringLiteral("顾客A 重新进入后未能整体对齐此前的消息")), !c.rows_in_place) << log_text();
        std::vector<std::string> expected{"在吗", "发货了吗"};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(quoted("顾客A"), expected) << log_text();
        EXPECT_EQ(quoted("王五"), (std::vector<std::string>{"运费多少"})) << log_text();
    }
}

// A chat the robot already looked at (the open chat at start, where the account never wrote)
// gets new messages while the robot is in another chat: with no own bubble to cut at, entering it
// takes only as many as the session list counts as unread, never the other party's older rows.
TEST_F(AutoReplyOnSim, EntryCaptureTakesNoMoreThanTheListCounts) {
    struct Case {
        const char* what;
        std::string quiet_history;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"one old row, one new", R"([{"from": "peer", "text": "好的", "ago": 900}])", {"运费多少"}},
        {"three old rows, two new",
         R"([{"from": "peer", "text": "好的", "ago": 900}, {"from": "peer", "text": "明天见", "ago": 880},
             {"from": "peer", "text": "谢谢老板", "ago": 870}])",
         {"运费多少", "今天能发吗"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        forget_earlier_runs();
        start_json(R"({"open_chat": "王五", "chats": [{"name": "王五", "history": )" + c.quiet_history + R"(},
            {"name": "顾客A", "history": [{"from": "peer", "text": "在吗", "ago": 60}], "unread": 1}]})");
        bool written = false;
        const int listener = clock.add_listener([&](double) {
            if (written || desktop->snapshot().open_chat != std::optional<std::string>("顾客A")) return;
            written = true;
            for (const std::string& text : c.written) desktop->incoming("王五", text, wechat_sim::MessageKind::Text, "");
        });
        run_robot(120);
        clock.remove_listener(listener);
        ASSERT_TRUE(written) << log_text();
        EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗"})) << log_text();
        EXPECT_EQ(quoted("王五"), c.written) << log_text();
    }
}

// A long burst answered in order: each quoted reply lands at the bottom and pushes the messages
// still queued upwards, until the next target has left the window. It is scrolled back into view
// and quoted: every message is answered once, in order, none without its quote.
TEST_F(AutoReplyOnSim, QuoteTargetPushedOutOfTheWindowIsScrolledBackAndQuoted) {
    std::string history;
    for (int i = 1; i <= 14; ++i)
        history += std::string(i > 1 ? "," : "") + R"({"from": "peer", "text": "第)" + std::to_string(i) +
                   R"(个问题", "ago": )" + std::to_string(60 - i) + "}";
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "unread": 14, "history": [)" + history + R"(]})");
    run_robot(90);
    std::vector<std::string> expected;
    for (const auto& m : desktop->transcript("顾客A"))
        if (m["from"] == "peer") expected.push_back(m["text"].get<std::string>());
    ASSERT_EQ(expected.size(), 14u);
    EXPECT_EQ(quoted("顾客A"), expected) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("引用失败"))) << log_text();
    EXPECT_FALSE(logged(QStringLiteral("无引用回复"))) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("发送成功: 顾客A（本轮发送14，跳过0，"))) << log_text();
}

// A new friend: what came before WeChat's friend-accept notice (the verification request's text)
// is history on entry; the notice itself and what follows are answered.
TEST_F(AutoReplyOnSim, FriendAcceptNoticeOnEntryDropsWhatCameBefore) {
    start_beside_quiet_chat(R"(
        {"name": "小李", "unread": 3, "history": [
          {"from": "peer", "text": "我是小李，朋友介绍的", "ago": 120},
          {"from": "peer", "text": "我通过了你的朋友验证请求，现在我们可以开始聊天了", "ago": 60},
          {"from": "peer", "text": "你好，请问有货吗", "ago": 30}]})");
    run_robot(40);
    EXPECT_EQ(quoted("小李"), (std::vector<std::string>{"我通过了你的朋友验证请求，现在我们可以开始聊天了", "你好，请问有货吗"}))
        << log_text();
    EXPECT_TRUE(logged(QStringLiteral("小李 补扫命中好友通过验证提示，丢弃前1条验证前历史"))) << log_text();
}

// The owner writes from the phone in the middle of a customer's burst in the open chat: the
// owner's bubble is never answered, nothing is answered twice, and what the customer writes after
// it is answered.
TEST_F(AutoReplyOnSim, OwnerWritingMidBurst) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "在吗"}, {"after": 5.4, "chat": "张三", "text": "多少钱"},
                   {"after": 9, "chat": "张三", "text": "好的，那我下单了"}]})");
    const double t0 = clock.now();
    bool wrote = false;
    const int listener = clock.add_listener([&](double now) {
        if (wrote || now < t0 + 5.6) return;
        wrote = true;
        desktop->self_send("张三", "我在，稍等我查一下");
    });
    run_robot(60);
    clock.remove_listener(listener);
    ASSERT_TRUE(wrote);
    const auto q = quoted("张三");
    for (const std::string& text : q) EXPECT_EQ(std::count(q.begin(), q.end(), text), 1) << text << "\n" << log_text();
    EXPECT_EQ(std::count(q.begin(), q.end(), "我在，稍等我查一下"), 0) << log_text();
    EXPECT_EQ(std::count(q.begin(), q.end(), "好的，那我下单了"), 1) << log_text();
}

// WeChat goes offline and comes back: what the customer wrote meanwhile arrives late and is
// answered once, after the connection is back (no reply goes out marked as failed).
TEST_F(AutoReplyOnSim, OfflineAndBack) {
    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "在吗"}, {"after": 20, "chat": "张三", "text": "能便宜点吗"}]})");
    const double t0 = clock.now();
    bool off = false, on = false;
    const int listener = clock.add_listener([&](double now) {
        wechat_sim::SimDesktop::Settings s;
        if (!off && now >= t0 + 12) {
            off = true;
            s.offline = true;
            desktop->set(s);
        } else if (!on && now >= t0 + 40) {
            on = true;
            s.offline = false;
            desktop->set(s);
        }
    });
    run_robot(90);
    clock.remove_listener(listener);
    ASSERT_TRUE(on);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"在吗", "能便宜点吗"})) << log_text();
    for (const auto& m : desktop->transcript("张三")) EXPECT_FALSE(m.contains("failed")) << m.dump();
}

// The session list counts every kind of message as unread, the texts the robot answers among
// them: a voice message, a sticker or a file among the unread rows must not make the capture on
// entry reach up past the account's own reply into answered history.
class NonTextUnreadOnSim : public AutoReplyOnSim, public ::testing::WithParamInterface<const char*> {};

TEST_P(NonTextUnreadOnSim, CountedRowsDoNotReachIntoAnsweredHistory) {
    const std::string kind = GetParam();
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "unread": 2, "history": [
          {"from": "peer", "text": "在吗", "ago": 300},
          {"from": "self", "text": "在的，请讲", "ago": 290, "quote": {"sender": "顾客A", "text": "在吗"}},
          {"from": "peer", "kind": ")" + kind + R"(", "text": "报价.xlsx", "ago": 20},
          {"from": "peer", "text": "多少钱", "ago": 10}]})");
    run_robot(40);
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗", "多少钱"})) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, NonTextUnreadOnSim, ::testing::Values("voice", "emoji", "file"));

// WeChat killed in the middle of a run: the robot logs its failures and keeps polling, and answers
// again once WeChat is back and logged in.
TEST_F(AutoReplyOnSim, WeChatKilledAndBackAnswersAgain) {
    start_json(R"({
      "open_chat": "老王",
      "chats": [{"name": "老王", "history": [{"from": "peer", "text": "好的", "ago": 900}]}],
      "schedule": [{"after": 5, "chat": "老王", "text": "在吗"}, {"after": 80, "chat": "老王", "text": "还在营业吗"}]})");
    const double t0 = clock.now();
    bool killed = false, back = false;
    const int listener = clock.add_listener([&](double now) {
        if (!killed && now >= t0 + 20) {
            killed = true;
            wechat_sim::SimDesktop::Settings off;
            off.running = false;
            desktop->set(off);
        }
        if (!back && now >= t0 + 45) {
            back = true;
            wechat_sim::SimDesktop::Settings on;
            on.running = true;
            on.logged_in = true;
            desktop->set(on);
        }
    });
    run_robot(150);
    clock.remove_listener(listener);
    EXPECT_EQ(quoted("老王"), (std::vector<std::string>{"在吗", "还在营业吗"})) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("已重新定位微信主窗口"))) << log_text();
}

// A stop request through the runtime claim ends the loop at its next cycle start with code 0.
TEST_F(AutoReplyOnSim, TakeoverEndsTheLoopWithZero) {
    start_default();
    const ts::TaskScheduler other([](std::uint32_t) { return true; }, clock, random,
                                  home.filePath(QStringLiteral("scheduler")));
    bool asked = false;
    const int listener = clock.add_listener([&](double) {
        if (asked || lines.size() < 3) return;
        asked = true;
        // A newer instance claims the task: the older one is asked to stop.
        QFile claim(other.claim_path(QStringLiteral("auto_reply")));
        ASSERT_TRUE(claim.open(QIODevice::ReadOnly));
        ordered_json saved = ordered_json::parse(claim.readAll().toStdString());
        claim.close();
        saved["stop_requested_at"] = clock.now();
        ASSERT_TRUE(claim.open(QIODevice::WriteOnly | QIODevice::Truncate));
        claim.write(QByteArray::fromStdString(saved.dump()));
    });
    EXPECT_EQ(run_robot(120), 0) << log_text();
    clock.remove_listener(listener);
    EXPECT_TRUE(logged(QStringLiteral("业务退出: 新实例接管，当前实例退出"))) << log_text();
}

// The console's stop, asked through the claim while the robot is answering a burst in the open
// chat (just before the send, or with the quote already chosen): the answer in progress goes out
// whole, the next message is not begun, no menu, quote or text is left behind, and the run ends
// with code 0 at once instead of at the next cycle start.
TEST_F(AutoReplyOnSim, StopAskedMidAnswerFinishesTheSendThenEndsAtOnce) {
    for (const bool quote_chosen : {false, true}) {
        SCOPED_TRACE(quote_chosen ? "quote chosen" : "before the send");
        forget_earlier_runs();  // the first round's stop left its queued message for a next start
        lines.clear();
        start_json(R"({
          "open_chat": "张三",
          "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
          "schedule": [{"after": 5, "chat": "张三", "text": "价格多少"}, {"after": 5.3, "chat": "张三", "text": "有现货吗"}]})");
        const ts::TaskScheduler console([](std::uint32_t) { return true; }, clock, random,
                                        home.filePath(QStringLiteral("scheduler")));
        double asked_at = 0;
        const int listener = clock.add_listener([&](double now) {
            if (asked_at > 0 || !logged(QStringLiteral("发送内容"))) return;
            if (quote_chosen) {
                const wechat_sim::World world = desktop->snapshot();
                const wechat_sim::Chat* chat = world.find_chat("张三");
                if (!chat || !chat->pending_quote) return;
            }
            asked_at = now;
            EXPECT_TRUE(console.request_task_runtime_stop(QStringLiteral("auto_reply"), console.own_pid(),
                                                          QStringLiteral("console:1"), QStringLiteral("console_stop")));
        });
        const int code = run_robot(60);
        const double ended_at = clock.now();
        clock.remove_listener(listener);
        ASSERT_GT(asked_at, 0) << log_text();
        EXPECT_EQ(code, 0) << log_text();
        EXPECT_LT(ended_at - asked_at, 2.0) << log_text();
        EXPECT_TRUE(logged(QStringLiteral("业务退出: 已按“停止自动化”停止"))) << log_text();
        // The record of the answer the console's 回复记录 reads: the default reply, as a quote.
        EXPECT_TRUE(logged(QStringLiteral("回复记录: {\"chat\":\"张三\",\"text\":\"价格多少\",\"reply\":\"%1\","
                                          "\"source\":\"默认\",\"quoted\":true}")
                               .arg(QString::fromUtf8(DEFAULT_REPLY))))
            << log_text();
        EXPECT_EQ(answers("张三"), (std::vector<std::pair<std::string, std::string>>{{"价格多少", DEFAULT_REPLY}}))
            << log_text();
        const wechat_sim::World world = desktop->snapshot();
        EXPECT_FALSE(world.menu.has_value());
        EXPECT_EQ(world.find_chat("张三")->draft, "");
        EXPECT_FALSE(world.find_chat("张三")->pending_quote.has_value());
    }
}

}  // namespace
