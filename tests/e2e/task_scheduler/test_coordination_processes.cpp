// Robots in separate processes (task_scheduler_probe) sharing one scheduler folder.
#include "probe_process.h"
#include "loomwright/platform/backend_kind.h"
#include "pid_probe.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QSysInfo>
#include <QFile>

using namespace skiffhand::task_scheduler;
using namespace scheduler_test;
using tallowmere::ordered_json;

namespace {

// Probe lines carry milliseconds.
constexpr double LINE_TIME_PRECISION = 0.002;

// Runs real probe processes against one scheduler folder in a temporary directory, while the test
// process joins in through here_. The probes find the folder through LOCALAPPDATA and here_ is
// given the same path directly, so all of them meet in the same state, lock and claim files. A
// test starts probes, waits for an event line or a pending entry before its next step, and then
// compares the probes' printed times with what is left on disk.
class RobotProcesses : public ::testing::Test {
protected:
    QString app_data() const { return tmp_.path(); }
    // Must equal the folder a probe derives from LOCALAPPDATA; otherwise here_ and the probes
    // would coordinate in different places and never see each other.
    QString dir() const { return tmp_.path() + "/TallowmereBot/scheduler"; }
    ordered_json state() const { return tallowmere::read_json_object(dir() + "/ui_state.json"); }
    ordered_json claim() const { return tallowmere::read_json_object(dir() + "/runtime_auto_reply.json"); }
    // With no "pending" key the lookup yields null in the temporary copy, and contains() on null
    // is false, so the file stays untouched and the answer is simply no.
    bool waiting(const char* task_type) const { return state()["pending"].contains(task_type); }

    std::unique_ptr<Probe> lease(const QString& task, QStringList extra = {}) {
        return std::make_unique<Probe>(app_data(), QStringList{"lease", "task=" + task} + extra);
    }
    std::unique_ptr<Probe> claimant(QStringList extra = {}) {
        return std::make_unique<Probe>(app_data(), QStringList{"claim", "task=auto_reply"} + extra);
    }
    // Takes the part after '=': "waited=0.125" gives 0.125. The probe measures it around the
    // acquire call, so process start-up is not included.
    static double waited(const ProbeLine& acquired) {
        return acquired.details.section('=', 1).toDouble();
    }

    // Member order matters: platform_ and here_ are built from the members above them, and the
    // directory is destroyed after both.
    QTemporaryDir tmp_;
    std::unique_ptr<loomwright::platform::Platform> platform_ =
        loomwright::platform::create_platform((tmp_.path() + "/config").toStdString());
    tallowmere::RealClock clock_;
    tallowmere::RandomSource random_;
    TaskScheduler here_{pid_probe(*platform_), clock_, random_, dir()};
};

// The test holds the UI until all three robots are queued, so priority and not start-up speed
// decides who goes next.
TEST_F(RobotProcesses, WaitingRobotsGetTheUiByPriority) {
    auto held = std::make_unique<WeChatUILease>(
        here_.acquire_wechat_ui_lease("auto_reply", "test:holder", "poll", 5.0));
    auto p1 = lease("auto_reply", {"hold=0.3"});
    auto p2 = lease("add_friend", {"hold=0.3"});
    auto p3 = lease("timed_send", {"hold=0.3"});
    // auto_reply counts two entries because test:holder stays listed while it holds the UI, next
    // to the waiting p1.
    ASSERT_TRUE(eventually([&] {
        return waiting("timed_send") && waiting("add_friend") &&
               state()["pending"]["auto_reply"].size() == 2;
    }));
    held->release();

    for (auto* p : {p1.get(), p2.get(), p3.get()}) ASSERT_EQ(p->finish(), 0) << p->transcript().toStdString();
    // Each one prints "acquired" right after taking the UI and keeps it 0.3 s.
    const double a3 = p3->wait_for("acquired")->at;
    const double a2 = p2->wait_for("acquired")->at;
    const double a1 = p1->wait_for("acquired")->at;
    // If p3 acquired at 10.000, p2 may not show a time before 10.298: 0.3 s of holding less the
    // rounding allowance.
    EXPECT_GE(a2, a3 + 0.3 - LINE_TIME_PRECISION);
    EXPECT_GE(a1, a2 + 0.3 - LINE_TIME_PRECISION);
    EXPECT_EQ(state()["pending"], ordered_json::object());
    EXPECT_FALSE(QFile::exists(dir() + "/wechat_ui.lock"));
}

TEST_F(RobotProcesses, EqualPrioritiesNeverBlockEachOther) {
    // A live robot of the same priority is waiting: the newcomer still goes straight in.
    here_._upsert_pending("auto_reply", "test:waiting", "poll");
    auto first = lease("auto_reply", {"hold=0.5"});
    ASSERT_TRUE(first->wait_for("acquired"));
    // wait_for searches the stored lines from the start, so asking again returns the same event.
    EXPECT_LT(waited(*first->wait_for("acquired")), 0.5) << first->transcript().toStdString();

    // Two of a kind share the UI in turns.
    auto second = lease("auto_reply", {"hold=0.2", "timeout=10"});
    ASSERT_EQ(first->finish(), 0);
    ASSERT_EQ(second->finish(), 0) << second->transcript().toStdString();
    // With the first robot in at 5.000 and holding 0.5 s, the second may not be in before 5.498.
    EXPECT_GE(second->wait_for("acquired")->at,
              first->wait_for("acquired")->at + 0.5 - LINE_TIME_PRECISION);
    EXPECT_TRUE(second->details_of("error").isEmpty());
}

TEST_F(RobotProcesses, KilledHolderIsBrokenByTheNextRobot) {
    // The long hold ensures the robot still has the UI when it is killed. The probe cuts an
    // argument at its first '=', so the label keeps its own ones.
    auto holder = lease("add_friend", {"hold=60", "label=row=2,phone=13800000000"});
    ASSERT_TRUE(holder->wait_for("acquired"));
    const QString holder_owner = holder->wait_for("start")->details.section("owner=", 1);
    holder->kill_hard();
    // A killed process cannot clean up, so both the lock file and the pending entry must still be
    // there; without them the rest would prove nothing.
    ASSERT_TRUE(QFile::exists(dir() + "/wechat_ui.lock"));
    ASSERT_TRUE(state()["pending"]["add_friend"].contains(holder_owner.toStdString()));

    // The dead add_friend entry would outrank auto_reply if it were not cleaned up.
    auto next = lease("auto_reply", {"hold=0", "timeout=5"});
    ASSERT_EQ(next->finish(), 0) << next->transcript().toStdString();
    // Far below the 5 s timeout: a dead holder must not cost the next robot a real wait.
    EXPECT_LT(waited(*next->wait_for("acquired")), 1.0);
    EXPECT_FALSE(waiting("add_friend"));
    EXPECT_FALSE(QFile::exists(dir() + "/wechat_ui.lock"));
}

TEST_F(RobotProcesses, InterruptedWaiterLeavesNoWaitingEntry) {
    // QProcess::terminate asks a Windows program to close its windows; a console robot has none,
    // and Ctrl+C cannot be sent to another process's console from here.
    if (QSysInfo::productType() == QLatin1String("windows")) GTEST_SKIP() << "no SIGTERM on Windows";
    WeChatUILease held = here_.acquire_wechat_ui_lease("auto_reply", "test:holder", "poll", 5.0);
    auto waiter = lease("timed_send", {"hold=0"});
    ASSERT_TRUE(eventually([&] { return waiting("timed_send"); }));
    // Confirms that the waiter's entry really outranks the holder, so its removal below matters.
    EXPECT_TRUE(here_._has_higher_priority_pending("auto_reply", "test:holder"));
    waiter->terminate();
    // 130 is what the probe returns after catching KeyboardInterrupt, so the wait ended by
    // unwinding and not by a plain kill.
    EXPECT_EQ(waiter->finish(), 130) << waiter->transcript().toStdString();
    EXPECT_FALSE(waiting("timed_send"));
}

TEST_F(RobotProcesses, NewcomerTakesOverTheClaim) {
    // Looking for a stop request only every 1.5 s keeps the old robot in place long enough for the
    // newcomer to log that it is waiting.
    auto old = claimant({"check=1.5"});
    ASSERT_TRUE(old->wait_for("claimed"));
    auto fresh = claimant({"takeover_timeout=10", "run=0"});
    ASSERT_TRUE(fresh->wait_for("claimed", 10)) << fresh->transcript().toStdString();

    // The exact list also shows that each message is logged once and not on every poll.
    EXPECT_EQ(fresh->details_of("log"),
              QStringList({QString("接管旧实例 pid=%1").arg(old->pid()), "等待旧实例"}));
    EXPECT_EQ(old->finish(), 0);
    // The old robot prints "stop" before it releases the claim, and the newcomer can claim only
    // after that.
    EXPECT_LE(old->wait_for("stop")->at, fresh->wait_for("claimed")->at);
    EXPECT_EQ(fresh->finish(), 0);
}

TEST_F(RobotProcesses, ClaimOfAKilledRobotIsReplacedAtOnce) {
    auto old = claimant();
    ASSERT_TRUE(old->wait_for("claimed"));
    old->kill_hard();
    // run=60 keeps the new robot alive while its claim file is read; the Probe destructor ends it.
    auto fresh = claimant({"takeover_timeout=5", "run=60"});
    ASSERT_TRUE(fresh->wait_for("claimed")) << fresh->transcript().toStdString();
    // No log lines: a dead owner is replaced without the takeover request and the wait.
    EXPECT_TRUE(fresh->details_of("log").isEmpty());
    const ordered_json saved = claim();
    EXPECT_EQ(saved["pid"], fresh->pid());
    EXPECT_FALSE(saved.contains("stop_requested_at"));
}

TEST_F(RobotProcesses, TakeoverTimeoutLeavesTheStopRequestForTheOlderRobot) {
    // The next stop check is up to 1.2 s away, so the newcomer's 0.4 s timeout runs out first.
    auto old = claimant({"check=1.2"});
    ASSERT_TRUE(old->wait_for("claimed"));
    auto fresh = claimant({"takeover_timeout=0.4"});
    EXPECT_EQ(fresh->finish(), 1);
    EXPECT_EQ(fresh->details_of("error"), QStringList{"auto_reply 等待旧实例退出超时"});
    // Read before the old robot wakes, because it removes the claim file when it releases.
    EXPECT_EQ(claim()["stop_reason"], "takeover");
    EXPECT_EQ(old->finish(), 0) << old->transcript().toStdString();
    EXPECT_TRUE(old->wait_for("stop"));
    EXPECT_FALSE(QFile::exists(dir() + "/runtime_auto_reply.json"));  // no robot remains
}

TEST_F(RobotProcesses, LeftoverStateLockIsBrokenOnlyWhenStale) {
    const QString lock = dir() + "/ui_state.lock";

    write_text(lock, "99999");
    // One second past the 10 s limit, so the first robot breaks the lock without waiting.
    set_age(lock, 11);
    auto quick = lease("auto_reply", {"hold=0"});
    ASSERT_EQ(quick->finish(), 0);
    EXPECT_LT(waited(*quick->wait_for("acquired")), 0.5);

    write_text(lock, "99999");
    // At 5 s the lock has 5 s left before it counts as stale, so the 0.6 s pause below cannot
    // outlast it.
    set_age(lock, 5);
    auto patient = lease("auto_reply", {"hold=0"});
    ASSERT_TRUE(patient->wait_for("start"));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A timeout of 0 reads what has already arrived and returns at once.
    EXPECT_FALSE(patient->wait_for("acquired", 0));
    QFile::remove(lock);
    ASSERT_EQ(patient->finish(), 0);
    // The lock stayed at least 0.6 s after "start"; the bound leaves 0.2 s for what the probe does
    // before it asks.
    EXPECT_GE(waited(*patient->wait_for("acquired")), 0.4);

    // Nobody deletes it: it is broken once it turns 10 s old.
    write_text(lock, "99999");
    // 0.6 s short of stale. Process start-up uses up part of that, hence the low bound of 0.05 s
    // on the measured wait.
    set_age(lock, 9.4);
    auto aging = lease("auto_reply", {"hold=0"});
    ASSERT_EQ(aging->finish(), 0);
    EXPECT_GE(waited(*aging->wait_for("acquired")), 0.05);
    EXPECT_FALSE(QFile::exists(lock));
}

TEST_F(RobotProcesses, CorruptStateFileIsOverwrittenAndForeignKeysSurvive) {
    // An array, a truncated object and a valid object with a key the scheduler does not use: the
    // first two are replaced, the third is updated in place.
    const struct { QByteArray text; bool keeps_foreign; } cases[] = {
        {"[]", false},
        {"{\"pending\": {\"auto", false},
        {"{\"owner_note\": \"保留\", \"pending\": {}}", true},
    };
    for (const auto& c : cases) {
        write_text(dir() + "/ui_state.json", c.text);
        auto robot = lease("timed_send", {"hold=0"});
        ASSERT_EQ(robot->finish(), 0) << robot->transcript().toStdString();
        ordered_json saved;
        // Read as a plain value, so that a file left as an array would fail the is_object check.
        ASSERT_TRUE(tallowmere::read_json_value(dir() + "/ui_state.json", saved));
        ASSERT_TRUE(saved.is_object()) << c.text.toStdString();
        EXPECT_EQ(saved["pending"], ordered_json::object());
        EXPECT_EQ(saved.contains("owner_note"), c.keeps_foreign);
        if (c.keeps_foreign) {
            EXPECT_EQ(saved["owner_note"], "保留");
        }
    }
}

}  // namespace
