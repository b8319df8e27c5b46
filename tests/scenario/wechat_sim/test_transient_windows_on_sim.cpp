// The robots against what WeChat shows by itself: a login on another device that logs this one
// out, a call's window that comes in front with the keyboard, picture rows that grow after they
// are drawn, and search results that list a friend first under 最常使用.
#include "auto_reply_fixture.h"

#include "loomwright/Errors.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/login_watch.h"
#include "skiffhand/auto_reply_unread/reply_send.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/timed_send.h"

#include <functional>
#include <memory>

namespace {

namespace fm = skiffhand::friend_messaging;
using auto_reply_test::AutoReplyOnSim;

const QString LOGGED_OUT_LINE = QString::fromUtf8(loomwright::WECHAT_LOGGED_OUT_LINE);
const QString LOGGED_IN_LINE = QString::fromUtf8(loomwright::WECHAT_LOGGED_IN_LINE);

int count_lines(const QStringList& lines, const QString& needle) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
}

class TransientOnSim : public AutoReplyOnSim {
protected:
    // Runs `action` once, at the first tick of the clock for which `when` holds.
    void once(std::function<bool()> when, std::function<void()> action) {
        auto done = std::make_shared<bool>(false);  // the clock may call a copy of the listener
        listeners_.push_back(clock.add_listener([when, action, done](double) {
            if (*done || !when()) return;
            *done = true;
            action();
        }));
    }
    void TearDown() override {
        for (int l : listeners_) clock.remove_listener(l);
        AutoReplyOnSim::TearDown();
    }
    int own_count(const std::string& chat, const std::string& text) {
        int n = 0;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["text"] == text) ++n;
        return n;
    }
    void log_in_again() { desktop->set({std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}); }

    std::vector<int> listeners_;
};

// Logged out by a login on another device, the auto-reply robot neither drives the login window
// (an Enter there would log this device in again and the other one out) nor fails cycle after
// cycle: it says once, in Chinese, that it waits for the login, and answers what came meanwhile
// once WeChat is logged in again.
TEST_F(TransientOnSim, TheAutoReplyRobotWaitsForTheLoginAfterALogoutElsewhere) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000}]})",
                            R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "在吗"},
                                              {"after": 100, "chat": "顾客A", "text": "还在吗"}])");
    const double start = clock.now();
    once([&] { return clock.now() >= start + 40; }, [&] { desktop->logout_elsewhere(); });
    bool logged_in_meanwhile = true;
    once([&] { return clock.now() >= start + 290; }, [&] { logged_in_meanwhile = desktop->state()["logged_in"].get<bool>(); });
    once([&] { return clock.now() >= start + 300; }, [&] { log_in_again(); });
    run_robot(500);
    EXPECT_FALSE(logged_in_meanwhile) << "the robot logged WeChat in again by itself";
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗", "还在吗"})) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_OUT_LINE), 1) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_IN_LINE), 1) << log_text();
    EXPECT_LE(count_lines(lines, QStringLiteral("调度异常")), 1) << log_text();
}

// The timed send logged out in the middle of its round: the friends after it are neither failed
// nor skipped; the round waits, says so, and sends to each of them once after the login.
TEST_F(TransientOnSim, TheTimedSendWaitsForTheLoginAndSendsToTheRest) {
    start_json(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 600}]},
                             {"name": "李四", "history": [{"text": "你好", "ago": 600}]},
                             {"name": "王五", "history": [{"text": "好的", "ago": 600}]}]})");
    const std::string message = "新品到店，欢迎选购";
    double logged_out_at = 0;
    once([&] { return own_count("张三", message) == 1; }, [&] {
        desktop->logout_elsewhere();
        logged_out_at = clock.now();
    });
    once([&] { return logged_out_at > 0 && clock.now() >= logged_out_at + 120; }, [&] { log_in_again(); });
    fm::TimedSendRun run;
    run.automation = automation.get();
    run.clock = &clock;
    run.random = &random;
    run.pid_alive = [](std::uint32_t) { return true; };
    run.scheduler_dir = home.filePath(QStringLiteral("scheduler"));
    run.recent_reply_file = home.filePath(QStringLiteral("cache/auto_reply_recent.json"));
    EXPECT_EQ(fm::run_timed_send_loop(run, {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")},
                                      QString::fromStdString(message), 5.0, 10.0, {},
                                      [this](const QString& line) { lines << line; }),
              0);
    for (const char* f : {"张三", "李四", "王五"}) EXPECT_EQ(own_count(f, message), 1) << f << "\n" << log_text();
    EXPECT_EQ(count_lines(lines, QStringLiteral("发送失败 ->")), 0) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_OUT_LINE), 1) << log_text();
}

// A call that rings just as the chat opened has the keyboard: the long text (sent as a file) must
// not be pasted into it, and an Alt+S into the chat's empty box must not count as the send.
TEST_F(TransientOnSim, ALongTextIsNotPastedIntoACallsWindow) {
    start_json(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 600}]},
                             {"name": "李四", "history": [{"text": "你好", "ago": 600}]}]})");
    once([&] { return desktop->snapshot().open_chat == std::optional<std::string>("张三"); },
         [&] { desktop->incoming_call("李四", false, 30); });
    const QString long_text = QString(QStringLiteral("本周特价清单：")).repeated(1) + QString(2100, QChar(u'货'));
    bool failed = false;
    try {
        loomwright::Messages::send_messages_to_friend(*automation, QStringLiteral("张三"), {long_text}, 0, {}, {}, false, false);
    } catch (const loomwright::SendFailedError&) {
        failed = true;
    }
    int files = 0;
    for (const auto& m : desktop->transcript("张三"))
        if (m["from"] == "self" && m["kind"] == "file") ++files;
    EXPECT_TRUE(desktop->snapshot().call.has_value()) << "the call came";
    EXPECT_TRUE(files == 1 || failed) << "reported sent, but nothing went out";
    EXPECT_EQ(files, failed ? 0 : 1);
}

// A picture that arrived a moment ago grows once it is in, and pushes the rows above it up: the
// robot's own earlier reply, moved, is not its new send. Nothing is pasted here, so nothing goes
// out and the send must not count.
TEST_F(TransientOnSim, ARowMovedByAPictureSettlingIsNotTheSend) {
    std::string history;
    for (int i = 1; i <= 12; ++i) history += R"({"text": "第)" + std::to_string(i) + R"(句", "ago": )" + std::to_string(2000 - 100 * i) + "},";
    start_json(R"({"open_chat": "张三", "late_relayout": 0.5, "chats": [{"name": "张三", "history": [)" + history +
               R"({"from": "self", "text": "您好，稍等", "ago": 30}]}]})");
    skiffhand::auto_reply::AutoReplyContext ctx(skiffhand::auto_reply::AutoReplyOptions{},
                                                skiffhand::auto_reply::AutoReplyLog([this](const QString& l) { lines << l; }),
                                                clock, random);
    ctx.memory.open();
    ctx.main_window = loomwright::Navigator::open_weixin(*automation);
    desktop->incoming("张三", "p.jpg", wechat_sim::MessageKind::Image, "");
    desktop->incoming("张三", "看下这个", wechat_sim::MessageKind::Text, "");
    const auto outcome = skiffhand::auto_reply::commit_send_in_current_chat(ctx, QStringLiteral("测试"), QStringLiteral("您好，稍等"));
    EXPECT_EQ(own_count("张三", "您好，稍等"), 1);
    EXPECT_FALSE(outcome.first) << outcome.second.toStdString();
}

// With WeChat's used sections a friend written to often is listed under 最常使用 (and not again
// under 联系人), beside a group written to often: the friend is kept, the group is not.
TEST_F(TransientOnSim, AFriendListedUnderMostUsedIsStillAFriend) {
    start_json(R"({"search_used_sections": true, "contacts": [{"name": "张三"}, {"name": "李四"}], "chats": [
        {"name": "张三", "history": [{"from": "self", "text": "好", "ago": 60}, {"from": "self", "text": "嗯", "ago": 50}]},
        {"name": "李四", "history": [{"text": "你好", "ago": 90}]},
        {"name": "张家群", "group": true, "members": ["老刘"], "history": [{"from": "self", "text": "收到", "ago": 99}]}]})");
    const QStringList kept = fm::keep_friends_only(*automation, {QStringLiteral("张三"), QStringLiteral("李四"),
                                                                 QStringLiteral("张家群")});
    EXPECT_EQ(kept, (QStringList{QStringLiteral("张三"), QStringLiteral("李四")}));
}

}  // namespace
