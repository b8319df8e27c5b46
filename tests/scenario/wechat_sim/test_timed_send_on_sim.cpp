// The timed-send round and the friend-list fetch against the simulator on a virtual clock: who is
// sent to, the pauses and the stop, the UI lease shared with another robot, the sent-text markers;
// the friend list from the cache, live, and through its fall-backs.
#include "tools_fixture.h"
#include "test_env.h"

#include "common/app_paths.h"
#include "common/json_file.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/lease_clock.h"
#include "skiffhand/friend_messaging_service/timed_send.h"
#include "skiffhand/reply_store/reply_keys.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace {

namespace fm = skiffhand::friend_messaging;
namespace ts = skiffhand::task_scheduler;
using tallowmere::ordered_json;

// Base for the timed-send and friend-list tests. Files go under a temporary home, and all waiting
// is done on the simulator's virtual clock, so pauses and lease waits take no real time. Tests act
// in the middle of a run through clock listeners, which are called as that clock moves, and then
// compare the log in lines with the simulator's transcripts.
class TimedSendOnSim : public tools_test::ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // missing temporary directory.
        ASSERT_TRUE(home.isValid());
        test_support::set_env("LOCALAPPDATA", home.path());
    }
    void TearDown() override {
        // The home directory is deleted with the fixture, so the variable must not go on pointing
        // to it.
        qunsetenv("LOCALAPPDATA");
        ToolsOnSim::TearDown();
    }

    // The lock file wechat_ui.lock lies in this directory. A second TaskScheduler given the same
    // path competes for the same lease, which is how the tests play another robot.
    QString scheduler_dir() const { return home.filePath(QStringLiteral("scheduler")); }
    QString recent_file() const { return home.filePath(QStringLiteral("cache/auto_reply_recent.json")); }

    // An empty "recent" stands for the usual marker file under home. Without a progress_file the
    // round gets an empty path; the tests that continue a round pass a real one.
    fm::TimedSendRun round(const QString& recent = QString(), const QString& progress_file = QString()) {
        fm::TimedSendRun run;
        run.automation = automation.get();
        run.clock = &clock;
        run.random = &random;
        // Each process counts as alive, so a lease held by someone else can't be taken over
        // because its owner seems dead; it goes by release or by age.
        run.pid_alive = [](std::uint32_t) { return true; };
        run.scheduler_dir = scheduler_dir();
        run.recent_reply_file = recent.isEmpty() ? recent_file() : recent;
        run.progress_file = progress_file;
        return run;
    }
    // Runs one round with pauses of 5 to 10 s. The result is 0 also when the round was stopped or
    // a single friend failed, and 1 when there was nobody to send to, so tests need the log to
    // tell these outcomes apart.
    int send(const QStringList& friends, const QString& message, tallowmere::StopToken stop = {},
             QString recent = QString()) {
        return fm::run_timed_send_loop(round(recent), friends, message, 5.0, 10.0, stop,
                                       [this](const QString& line) { lines << line; });
    }

    // With force false a filled cache is enough; with force true the names are read from WeChat
    // first, and the cache is the last resort. The fixed account key lets a test prepare or
    // inspect the cache file of the same account.
    QStringList fetch(bool force, tallowmere::StopToken stop = {}) {
        fm::FriendListRun run;
        run.automation = automation.get();
        run.clock = &clock;
        run.random = &random;
        run.pid_alive = [](std::uint32_t) { return true; };
        run.scheduler_dir = scheduler_dir();
        run.stop = stop;
        run.wxid_key = [] { return QStringLiteral("wxid_demo0001"); };
        return fm::fetch_friend_names(run, [this](const QString& line) { lines << line; }, force);
    }

    // The account's own text messages in a chat.
    std::vector<std::string> sent_texts(const std::string& chat) {
        // Keeps the transcript's order, so back() is the latest text sent. Messages of other kinds
        // and those from the other party are left out.
        std::vector<std::string> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["kind"] == "text") out.push_back(m["text"].get<std::string>());
        return out;
    }
    int count_lines(const QString& needle) const {
        // Matches part of a line and counts a line once, so a needle may stop before a part that
        // varies, such as the reason for a failure.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
    }
    std::string log_text() const { return lines.join('\n').toStdString(); }
    ordered_json recent() { return tallowmere::read_json_object(recent_file()); }
    std::size_t markers() {
        std::size_t n = 0;
        // One copy is kept for the whole loop: begin() and end() must come from the same object,
        // and each call of recent() reads a new one.
        const ordered_json file = recent();
        // rfind with position 0 tests for the prefix alone, and the comparison adds 1 or 0.
        // Entries of other kinds in the file are not counted.
        for (auto it = file.begin(); it != file.end(); ++it) n += it.key().rfind("stxt:", 0) == 0;
        return n;
    }

    QTemporaryDir home;
    tallowmere::RandomSource random{11};
    QStringList lines;
};

TEST_F(TimedSendOnSim, OneFriendIsSentToOnceWithoutAPause) {
    start_default();
    EXPECT_EQ(send({QStringLiteral("张三")}, QStringLiteral("周末店庆，全场八折")), 0);
    EXPECT_EQ(sent_texts("张三").back(), "周末店庆，全场八折");
    EXPECT_EQ(lines.first(), "定时群发已启动：好友 1 人，间隔随机 5.0-10.0s（单轮发送）");
    EXPECT_EQ(count_lines(QStringLiteral("已发送 -> 张三")), 1);
    // Pauses come between friends, so the last one, here also the first, is followed by none.
    EXPECT_EQ(count_lines(QStringLiteral("下次发送等待")), 0) << log_text();
    EXPECT_EQ(lines.last(), "定时群发全部发送完成，已自动停止");
    const QString key = skiffhand::reply_store::build_sent_text_key(QStringLiteral("张三"), QStringLiteral("周末店庆，全场八折"));
    EXPECT_TRUE(recent().contains(key.toStdString())) << log_text();
    EXPECT_FALSE(QFile::exists(QDir(scheduler_dir()).filePath("wechat_ui.lock"))) << "the lease is released";
}

TEST_F(TimedSendOnSim, NoFriendsTouchesNeitherWeChatNorAnyFile) {
    start_default();
    const auto before = snap();
    EXPECT_EQ(send({}, QStringLiteral("你好")), 1);
    EXPECT_EQ(calls_since(before), 0u);
    EXPECT_EQ(lines, QStringList{QStringLiteral("定时群发结束：未选择好友")});
    // The round ends before it has any marker to write, so the file isn't even created.
    EXPECT_FALSE(QFile::exists(recent_file()));
}

TEST_F(TimedSendOnSim, AStopDuringThePauseAfterTheSecondOfFiveEndsTheRound) {
    start_default();
    tallowmere::StopToken stop;
    double stopped_at = 0;
    const int listener = clock.add_listener([&](double now) {
        // The stop time is fixed once, on the first tick that sees the second pause. Without the
        // test for 0 each later tick would move it on by another second, and with short ticks it
        // would never be reached.
        if (!stop.stop_requested() && count_lines(QStringLiteral("下次发送等待")) == 2 && stopped_at == 0) {
            stopped_at = now + 1.0;  // a second into the pause
        }
        if (stopped_at > 0 && now >= stopped_at) stop.request_stop();
    });
    const QStringList five = {"张三", "李四", "王五", "客户小美", "快递小哥"};
    EXPECT_EQ(send(five, QStringLiteral("新品到店"), stop), 0);
    // The listener refers to local variables of this test, so it has to go before they do.
    clock.remove_listener(listener);
    EXPECT_EQ(sent_texts("张三").back(), "新品到店");
    EXPECT_EQ(sent_texts("李四").back(), "新品到店");
    for (const char* rest : {"王五", "客户小美", "快递小哥"})
        for (const auto& t : sent_texts(rest)) EXPECT_NE(t, "新品到店") << rest;
    EXPECT_EQ(lines.last(), "定时群发已手动停止");
    // A stop is noticed at the next poll at the latest; the small extra allows for rounding in the
    // sum of the sleeps.
    EXPECT_LE(clock.now() - stopped_at, fm::STOP_POLL_S + 1e-6) << "seen within one poll";
}

TEST_F(TimedSendOnSim, TheSameFriendAndMessageTwiceLeaveOneMarkerWithTheLaterTime) {
    start_default();
    EXPECT_EQ(send({QStringLiteral("张三"), QStringLiteral("张三")}, QStringLiteral("到货通知\n请查收")), 0);
    EXPECT_EQ(markers(), 1u);
    // The key is built from the text with a space where the message has a line break. That it
    // finds the marker shows that both forms of white space lead to the same key.
    const QString key = skiffhand::reply_store::build_sent_text_key(QStringLiteral("张三"), QStringLiteral("到货通知 请查收"));
    const double marked = recent()[key.toStdString()].get<double>();
    // The two sends are at least one 5 s pause apart, so a marker still carrying the first time
    // would miss this 1 s tolerance.
    EXPECT_NEAR(marked, clock.now(), 1.0) << "refreshed by the second send";
    // One pause means two sends: the marker left by the first doesn't hold back the second within
    // a fresh round.
    EXPECT_EQ(count_lines(QStringLiteral("下次发送等待")), 1);
}

TEST_F(TimedSendOnSim, ABlankMessageIsSentWithoutAMarkerAndAnUnknownFriendFailsAlone) {
    start_default();
    // The unknown name stands in the middle, so the line for 李四 proves that the round went on
    // after the failure. The result stays 0.
    EXPECT_EQ(send({QStringLiteral("张三"), QStringLiteral("查无此人"), QStringLiteral("李四")}, QStringLiteral(" \n ")), 0);
    EXPECT_EQ(count_lines(QStringLiteral("已发送 -> 张三")), 1) << log_text();
    EXPECT_EQ(count_lines(QStringLiteral("发送失败 -> 查无此人: ")), 1) << log_text();
    EXPECT_EQ(count_lines(QStringLiteral("已发送 -> 李四")), 1) << log_text();
    EXPECT_EQ(markers(), 0u);
}

TEST_F(TimedSendOnSim, AMarkerThatCannotBeWrittenIsNotASendFailure) {
    start_default();
    // The cache path runs through a regular file: no marker can be written there.
    QFile blocker(home.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The message must count as sent although its marker is lost, since treating it as failed
    // would report a message that the customer has in fact received.
    EXPECT_EQ(send({QStringLiteral("张三")}, QStringLiteral("你好"), {}, home.filePath("blocker/recent.json")), 0);
    EXPECT_EQ(sent_texts("张三").back(), "你好");
    EXPECT_EQ(count_lines(QStringLiteral("已发送 -> 张三")), 1) << log_text();
    EXPECT_EQ(count_lines(QStringLiteral("发送标记写入失败 -> 张三: ")), 1) << log_text();
    // The line about the marker reads 发送标记写入失败, which doesn't contain this needle, so the two
    // kinds of failure are counted apart.
    EXPECT_EQ(count_lines(QStringLiteral("发送失败 ->")), 0) << log_text();
}

// The auto-reply robot (another process) holds the lease for a 30 s unit of work in which it
// types into WeChat; the send waits its turn and its keystrokes come only after.
TEST_F(TimedSendOnSim, TheSendWaitsWhileAnotherRobotHoldsTheLease) {
    start_default();
    // Shares the clock and the lock directory with the round, and so stands for the second
    // process.
    const ts::TaskScheduler other([](std::uint32_t) { return true; }, clock, random, scheduler_dir());
    // Kept in an optional so that the listener can release the lease in the middle of the send by
    // calling reset().
    std::optional<ts::WeChatUILease> held =
        other.acquire_wechat_ui_lease(QStringLiteral("auto_reply"), QStringLiteral("auto_reply:4242:abcd1234"));
    const double release_at = clock.now() + 30.0;
    bool typed = false;
    const int listener = clock.add_listener([&](double now) {
        // This falls 10 s into the 30 s hold, while the timed send is waiting. The flag makes the
        // other robot type once, however many ticks follow.
        if (!typed && now >= release_at - 20.0) {
            typed = true;  // the other robot's work inside its lease
            desktop->self_send("李四", "自动回复：稍等");
        }
        if (held && now >= release_at) held.reset();
    });
    EXPECT_EQ(send({QStringLiteral("张三")}, QStringLiteral("群发内容")), 0);
    clock.remove_listener(listener);
    EXPECT_GE(clock.now(), release_at);
    const auto t = desktop->transcript("张三");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back()["text"], "群发内容");
    EXPECT_GE(t.back()["time"].get<double>(), release_at) << "sent only after the other robot let go";
    EXPECT_EQ(sent_texts("李四").back(), "自动回复：稍等");
    // The wait lasts 30 s and is polled many times, yet it is announced once.
    EXPECT_EQ(count_lines(QStringLiteral("调度: timed_send 等待微信UI执行权中")), 1) << log_text();
}

TEST_F(TimedSendOnSim, AStopIsSeenInsideTheWaitForTheLease) {
    start_default();
    const ts::TaskScheduler other([](std::uint32_t) { return true; }, clock, random, scheduler_dir());
    // Held to the end of the test, so the stop is the one thing that can end the wait.
    ts::WeChatUILease held = other.acquire_wechat_ui_lease(QStringLiteral("auto_reply"), QStringLiteral("auto_reply:1:ffff0000"));
    tallowmere::StopToken stop;
    const double start = clock.now();
    const int listener = clock.add_listener([&](double now) {
        if (now >= start + 5.0) stop.request_stop();
    });
    EXPECT_EQ(send({QStringLiteral("张三"), QStringLiteral("李四")}, QStringLiteral("不会发出"), stop), 0);
    clock.remove_listener(listener);
    // The stop comes 5 s after the start, which leaves less than 1 s for the waiting round to
    // notice it.
    EXPECT_LT(clock.now() - start, 6.0) << "not the 120 s of the lease's time-out";
    EXPECT_EQ(lines.last(), "定时群发已手动停止");
    // A stop during the wait isn't logged as a failed send to the friend whose turn it was.
    EXPECT_EQ(count_lines(QStringLiteral("发送失败")), 0);
    for (const auto& text : sent_texts("张三")) EXPECT_NE(text, "不会发出");
}

// ---- continuing a round cut short ---------------------------------------------------------------

// A round cut short is continued from its progress file: the friends it had reached are not sent
// to again, the others get the message once, and a friend sent to just before the process died
// (its progress not written, its sent-text marker written) is not sent to again either.
TEST_F(TimedSendOnSim, ARoundCutShortIsContinuedWithTheRestOnly) {
    // Not derived from std::exception, so a handler that turns a friend's error into a log line
    // doesn't match it.
    struct Crash {};  // the process dying: nothing in the round catches it
    const QStringList five = {"张三", "李四", "王五", "客户小美", "快递小哥"};
    const QString message = QStringLiteral("年货节满减，今晚截止");
    const struct {
        const char* what;
        bool crash;              // else the user's stop
        bool lose_last_record;   // killed between the last send and its progress write
        QStringList first;       // reached before the cut
        fm::RoundState state_after_cut;
    } cases[] = {
        {"stopped after the second", false, false, {"张三", "李四"}, fm::RoundState::Stopped},
        {"crashed after the third", true, false, {"张三", "李四", "王五"}, fm::RoundState::Running},
        {"killed before the third was recorded", true, true, {"张三", "李四", "王五"}, fm::RoundState::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_default();
        lines.clear();
        // The home directory is shared by the cases. A marker left by the one before would make
        // its friends look already sent to, and an old progress file would describe the wrong
        // round.
        QFile::remove(recent_file());
        const QString progress_file = home.filePath(QStringLiteral("data/wxid_demo0001/timed_send_progress.json"));
        QFile::remove(progress_file);
        // A continued round is given neither friends nor message: both come from the progress
        // file, so it can't be pointed at a different list by mistake.
        const auto go = [&](bool resume, tallowmere::StopToken stop) {
            const fm::TimedSendRun run = round(QString(), progress_file);
            const auto log = [this](const QString& line) { lines << line; };
            return resume ? fm::resume_timed_send(run, 5.0, 10.0, stop, log)
                          : fm::run_timed_send_loop(run, five, message, 5.0, 10.0, stop, log);
        };

        tallowmere::StopToken stop;
        const int reached = c.first.size();
        const int listener = clock.add_listener([&](double) {
            // The pause line is logged after a send, so once as many pauses are seen as friends
            // should be reached, the last of them has been sent to and recorded.
            if (count_lines(QStringLiteral("下次发送等待")) < reached) return;
            if (!c.crash) return stop.request_stop();
            // Thrown from inside the clock's sleep, it passes through the round, which gets no
            // chance to write a closing state.
            throw Crash{};
        });
        if (c.crash) {
            EXPECT_THROW(go(false, stop), Crash);
        } else {
            EXPECT_EQ(go(false, stop), 0);
        }
        clock.remove_listener(listener);

        std::optional<fm::SendProgress> progress = fm::read_send_progress(progress_file);
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->done, c.first);
        // A stop is written down as Stopped. After a crash the file still says Running, the state
        // from before the cut, and both can be continued.
        EXPECT_EQ(progress->state, c.state_after_cut);
        EXPECT_TRUE(progress->resumable());
        if (c.lose_last_record) {
            // Takes the third friend off the record but leaves the sent-text marker in place,
            // which is what a death between the two writes would leave behind.
            progress->done.removeLast();
            ASSERT_TRUE(fm::write_send_progress(progress_file, *progress));
        }

        lines.clear();
        EXPECT_EQ(go(true, {}), 0) << log_text();
        for (const QString& name : five) {
            const auto texts = sent_texts(name.toStdString());
            // The transcript covers both runs, so a count of 1 excludes a friend left out as well
            // as one sent to twice.
            EXPECT_EQ(std::count(texts.begin(), texts.end(), message.toStdString()), 1) << name.toStdString();
        }
        for (const QString& name : c.first)
            EXPECT_FALSE(lines.contains(QStringLiteral("已发送 -> ") + name)) << name.toStdString() << log_text();
        // The marker is consulted for 王五 just in the case where the record was lost; in the others
        // the progress file settles it or the friend is still to be sent to.
        EXPECT_EQ(lines.contains(QStringLiteral("已有发送标记，视为已发送 -> 王五")), c.lose_last_record) << log_text();
        // The totals already include what the markers show. In the third case the file lists two
        // friends as done, yet the line says 3 sent and 2 to go, because 王五 was recognised before
        // the line was written.
        EXPECT_TRUE(lines.contains(QStringLiteral("继续上次未完成的群发：共 5 人，已发送 %1 人，本次发送 %2 人，间隔随机 5.0-10.0s")
                                     .arg(reached)
                                     .arg(5 - reached)))
            << log_text();
        EXPECT_EQ(lines.last(), "定时群发全部发送完成，已自动停止");
        progress = fm::read_send_progress(progress_file);
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->state, fm::RoundState::Finished);
        EXPECT_FALSE(progress->resumable());

        // Nothing is left to continue: a second continue sends nothing.
        lines.clear();
        // A finished round gives 1, like a round without friends, and not 0.
        EXPECT_EQ(go(true, {}), 1);
        EXPECT_EQ(lines, QStringList{QStringLiteral("没有可继续的群发：上次群发已全部完成或没有记录")});
    }
}

// The progress file as the console reads it: malformed files give nothing to continue.
TEST(SendProgress, MalformedFilesGiveNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    // One good file, then in turn an unknown state, friends that are not an array, a friend that
    // is not a string, a missing message, an array at the top, and JSON that breaks off.
    const struct {
        const char* text;
        bool readable;
    } cases[] = {
        {R"({"message": "m", "state": "stopped", "friends": ["a", "b"], "done": ["a"]})", true},
        {R"({"message": "m", "state": "paused", "friends": ["a"], "done": []})", false},
        {R"({"message": "m", "state": "running", "friends": "a", "done": []})", false},
        {R"({"message": "m", "state": "running", "friends": ["a", 1], "done": []})", false},
        {R"({"state": "running", "friends": ["a"], "done": []})", false},
        {R"(["a"])", false},
        {"{", false},
    };
    for (const auto& c : cases) {
        QFile f(path);
        // Truncating matters because the texts differ in length: the tail of a longer one would
        // otherwise stay behind a shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        const auto p = fm::read_send_progress(path);
        EXPECT_EQ(p.has_value(), c.readable) << c.text;
        if (p) {
            // Remaining is friends without done: a and b less a leaves b.
            EXPECT_EQ(p->remaining(), QStringList{"b"});
        }
    }
}

// ---- the friend list -------------------------------------------------------------------------

TEST(FriendNames, Normalised) {
    // Names are trimmed before duplicates are dropped, so both spellings of 张三 become one, and
    // empty strings and the section labels go. The order is by character code, not by pinyin: B is
    // 0x42, 张 is 0x5F20, 阿 is 0x963F, and the emoji comes last.
    EXPECT_EQ(fm::normalize_friend_names({" 张三 ", "张三", "无", "公众号", "", "服务号", "Bob", "阿花", "😀x"}),
              (QStringList{"Bob", "张三", "阿花", "😀x"}));
}

TEST(LeaseClock, RunsItsDutyEveryPeriodAndStopsItsOwnWaitsOnly) {
    tallowmere::VirtualClock inner;
    tallowmere::StopToken stop;
    int duties = 0;
    fm::LeaseClock clock(inner, stop, [&] { ++duties; }, 60.0);
    // Ten sleeps of 15 s make 150 s. The duty falls due after the fourth and the eighth; the last
    // 30 s don't fill another period.
    for (int i = 0; i < 10; ++i) clock.sleep(15.0);
    EXPECT_EQ(duties, 2);  // at 60 and 120 s of 150
    stop.request_stop();
    // The stop turns the wait itself into an exception, so code that merely sleeps on this clock
    // can be interrupted without knowing about the token.
    EXPECT_THROW(clock.sleep(1.0), tallowmere::StopRequested);
    EXPECT_NO_THROW(inner.sleep(1.0)) << "the inner clock knows nothing of this stop";
}

TEST_F(TimedSendOnSim, TheCacheServesWithoutTouchingWeChat) {
    start_default();
    ASSERT_TRUE(fm::write_friend_cache(fm::friend_cache_path("wxid_demo0001"), {"李四", "张三", "无"}, clock.now()));
    const auto before = snap();
    // The cache was written in another order and with a label among the names, so the result shows
    // that cached names are normalised too: 张 (0x5F20) comes before 李 (0x674E), and 无 is dropped.
    EXPECT_EQ(fetch(false), (QStringList{"张三", "李四"}));
    EXPECT_EQ(calls_since(before), 0u);
    EXPECT_EQ(lines, QStringList{QStringLiteral("已从本地缓存加载好友 2 人 (wxid=wxid_demo0001)")});
    // A corrupt cache reads as empty.
    QFile f(fm::friend_cache_path("wxid_demo0001"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This is valid JSON with the wrong type under "names", so parsing alone doesn't catch it.
    f.write("{\"names\": 5}");
    f.close();
    EXPECT_TRUE(fm::get_cached_friend_names("wxid_demo0001").isEmpty());
}

TEST_F(TimedSendOnSim, ALiveFetchReadsTheContactsWithAvatarsUnderTheLease) {
    start_default();
    EXPECT_EQ(fetch(true), (QStringList{"客户小美", "张三", "快递小哥", "李四", "王五"})) << log_text();
    EXPECT_EQ(count_lines(QStringLiteral("好友与头像已同步到: ")), 1) << log_text();
    EXPECT_EQ(fm::get_cached_friend_names("wxid_demo0001").size(), 5);
    const QString index = QDir(tallowmere::get_bot_data_dir("wxid_demo0001")).filePath("friend_avatars/index.json");
    // One avatar entry for each of the five friends returned.
    EXPECT_EQ(tallowmere::read_json_object(index)["avatars"].size(), 5u);
    EXPECT_FALSE(QFile::exists(QDir(scheduler_dir()).filePath("wechat_ui.lock")));
}

TEST_F(TimedSendOnSim, WhileContactsSyncTheSessionsServeWithoutGroupsAndSystemChats) {
    auto world = wechat_sim::default_world(clock.now());
    // The contact list yields no names in this state, so the fetch has to go through its
    // fall-backs one after another.
    world.contacts_synced = false;
    start(std::move(world));
    const QStringList names = fetch(true);
    EXPECT_EQ(names, (QStringList{"客户小美", "张三", "快递小哥", "李四", "王五"})) << log_text();
    // Each step reports itself once, which shows the way taken: contacts, the branch skipped on
    // 64-bit, the session items, and then the session dump, from which the two chats that aren't
    // friends are removed.
    for (const char* line : {"loomwright通讯录解析为空，尝试tallowmere接口", "检测到64位环境（微信4.x），跳过tallowmere兼容分支",
                             "会话ListItem解析为空，尝试dump_sessions",
                             "已剔除群聊与非好友会话 2 个: 文件传输助手、门店老客户群", "已从dump_sessions加载好友 5 人"})
        EXPECT_EQ(count_lines(QString::fromUtf8(line)), 1) << line << "\n" << log_text();
}

TEST_F(TimedSendOnSim, NothingLiveFallsBackToTheCacheOrFails) {
    auto world = wechat_sim::default_world(clock.now());
    world.contacts_synced = false;
    world.contacts.clear();  // nothing a search lists as a friend either
    // The world is copied in, not moved, because the second half starts again from the same state.
    start(world);
    try {
        fetch(true);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "通讯录与会话回退均未获取到好友名称");
    }
    // Written after the first attempt, which therefore had no cache to fall back on and had to
    // throw.
    ASSERT_TRUE(fm::write_friend_cache(fm::friend_cache_path("wxid_demo0001"), {"老顾客"}, clock.now()));
    start(world);
    lines.clear();
    // Force asks for a live read, but an old list is still preferred to an error when the live
    // read gives nothing.
    EXPECT_EQ(fetch(true), QStringList{"老顾客"});
    EXPECT_EQ(lines.last(), "实时加载失败，回退到本地缓存好友 1 人");
}

TEST_F(TimedSendOnSim, AStopEndsAFetchWaitingForTheLease) {
    start_default();
    const ts::TaskScheduler other([](std::uint32_t) { return true; }, clock, random, scheduler_dir());
    ts::WeChatUILease held = other.acquire_wechat_ui_lease(QStringLiteral("auto_reply"), QStringLiteral("auto_reply:1:aaaa0000"));
    tallowmere::StopToken stop;
    const double start = clock.now();
    const int listener = clock.add_listener([&](double now) {
        if (now >= start + 3.0) stop.request_stop();
    });
    // Unlike the send round, which logs a stop and returns 0, the fetch passes StopRequested on to
    // its caller.
    EXPECT_THROW(fetch(true, stop), tallowmere::StopRequested);
    clock.remove_listener(listener);
    EXPECT_LT(clock.now() - start, 4.0);
}

}  // namespace

namespace {

// A lease refreshed during a long unit of work is not broken as stale by a robot that waits; one
// that is not refreshed is, after its limit.
TEST(UiLease, ARefreshedLeaseIsNotBrokenAsStale) {
    QTemporaryDir dir;
    tallowmere::VirtualClock clock;
    tallowmere::RandomSource random(3);
    // The owner counts as alive throughout, so the age of the lock is what decides whether it may
    // be broken.
    const ts::TaskScheduler scheduler([](std::uint32_t) { return true; }, clock, random, dir.path());
    ts::WeChatUILease lease = scheduler.acquire_wechat_ui_lease(QStringLiteral("timed_send"), QStringLiteral("timed_send:1:2:aaaa"));
    clock.advance(ts::UI_LOCK_STALE_SECONDS - 50);
    EXPECT_TRUE(lease.refresh());
    // The lock was taken the stale limit plus 50 s ago but refreshed 100 s ago. The attempt below
    // fails because the age runs from the refresh.
    clock.advance(100);
    EXPECT_FALSE(scheduler._try_acquire_ui_lock(QStringLiteral("auto_reply"), QStringLiteral("auto_reply:9:bbbb"), {}));
    EXPECT_TRUE(QFile::exists(scheduler.ui_lock_path())) << "still held";
    clock.advance(ts::UI_LOCK_STALE_SECONDS + 1);
    // This attempt removes the stale lock but still returns false; having cleared it is not the
    // same as holding it, and the lock has to be taken by a further attempt.
    EXPECT_FALSE(scheduler._try_acquire_ui_lock(QStringLiteral("auto_reply"), QStringLiteral("auto_reply:9:bbbb"), {}));
    EXPECT_FALSE(QFile::exists(scheduler.ui_lock_path())) << "broken once stale";
    // With its lock file gone, the old holder learns from refresh() that it has lost the lease and
    // must not go on as if it held it.
    EXPECT_FALSE(lease.refresh()) << "no longer ours";
}

}  // namespace
