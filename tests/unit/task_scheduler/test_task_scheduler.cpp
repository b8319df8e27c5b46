// The coordination files inside one process: waiting table, priority test, UI lock rules, lease
// logging and waits on a virtual clock, claims.
#include "scheduler_test_support.h"
#include "loomwright/platform/backend_kind.h"
#include "pid_probe.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

using namespace skiffhand::task_scheduler;
using namespace scheduler_test;
using tallowmere::ordered_json;

namespace {

// Taken once while the program's globals are set up. applicationPid() is static, so no application
// object is needed for it. The tests use the value as a pid that is certainly alive.
const qint64 OWN_PID = QCoreApplication::applicationPid();

// Two schedulers work on one directory and differ only in their clock. real_ serves the tests that
// need no waiting, while virt_ lets a test pass 31 s or 301 s without spending them. googletest
// builds a new fixture for each test, so no coordination file carries over from one test to the
// next.
class SchedulerFiles : public ::testing::Test {
protected:
    QString dir() const { return tmp_.path() + "/scheduler"; }
    ordered_json state() const { return tallowmere::read_json_object(dir() + "/ui_state.json"); }
    // The assertion is fatal only for this helper: on a failed write it returns here and the
    // calling test goes on with the failure recorded.
    void put_state(const ordered_json& table) const {
        ASSERT_TRUE(tallowmere::write_json_atomic(dir() + "/ui_state.json", table));
    }
    // Passing std::nullopt leaves the "pid" key out altogether, which is a different case from a
    // pid that is dead.
    ordered_json entry(double heartbeat, std::optional<qint64> pid = OWN_PID) const {
        ordered_json e{{"label", "x"}, {"heartbeat", heartbeat}};
        if (pid) e["pid"] = *pid;
        return e;
    }
    // Writes the lock file directly instead of acquiring it, so that a test can choose any holder,
    // pid and time of acquisition. With the default pid the holder counts as alive, and then only
    // its age can make the lock stale.
    void hold_ui_lock(const QString& owner, double acquired_at, qint64 pid = OWN_PID) const {
        const ordered_json meta{{"task_type", "auto_reply"}, {"owner_id", owner.toStdString()},
                                {"label", "poll"}, {"pid", pid}, {"acquired_at", acquired_at}};
        write_text(dir() + "/wechat_ui.lock", QByteArray::fromStdString(meta.dump()));
    }

    // Must stay the first member: dir() reads it in the initialisers of both schedulers, and
    // members are destroyed in reverse order, so the directory outlives everything that has paths
    // in it.
    QTemporaryDir tmp_;
    // The probes given to the schedulers keep a reference to this platform's system services, so
    // the platform has to be declared before them and destroyed after them.
    std::unique_ptr<loomwright::platform::Platform> platform_ =
        loomwright::platform::create_platform((tmp_.path() + "/config").toStdString());
    tallowmere::RealClock real_clock_;
    tallowmere::VirtualClock virtual_clock_;
    // The fixed seed makes the schedulers' random draws repeat from run to run. Both schedulers
    // draw from this one source.
    tallowmere::RandomSource random_{7};
    TaskScheduler real_{pid_probe(*platform_), real_clock_, random_, dir()};
    TaskScheduler virt_{pid_probe(*platform_), virtual_clock_, random_, dir()};
};

// The pid comes out of a JSON file that anyone may have written, so null, text, zero, negative and
// fractional values must be answered as dead instead of being converted. A whole number stored as
// a double still counts.
TEST_F(SchedulerFiles, PidLivenessOfJsonValues) {
    const struct { ordered_json pid; bool alive; } cases[] = {
        {ordered_json(), false},
        {"123", false},
        {0, false},
        {-1, false},
        {1.5, false},
        {OWN_PID, true},
        {double(OWN_PID), true},
        {dead_pid(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(real_._is_pid_alive(c.pid), c.alive) << c.pid.dump();
    // Three of the eight cases get as far as the platform: the own pid as an integer, the same pid
    // as a double, and the dead child's pid. The other five are turned down before the probe is
    // called.
    const auto pid_calls = platform_->counters().get(loomwright::platform::CallKind::PidAlive);
    EXPECT_EQ(pid_calls, 3u);  // only whole numbers above 0 reach the platform
}

// A task type becomes part of a file name, so the space, the slash and the dot each turn into an
// underscore while the hyphen stays: "a b/c.d-e" gives "a_b_c_d-e".
TEST_F(SchedulerFiles, FileNamesAndOwnerIds) {
    EXPECT_EQ(real_.claim_path("auto_reply"), dir() + "/runtime_auto_reply.json");
    EXPECT_EQ(real_.claim_path("a b/c.d-e"), dir() + "/runtime_a_b_c_d-e.json");
    const QString pid = QString::number(OWN_PID);
    EXPECT_TRUE(make_owner_id("auto_reply", random_)
                    .contains(QRegularExpression("^auto_reply:" + pid + ":[0-9a-f]{8}$")));
    // With the third argument true, the id gets one more part between the pid and the random hex
    // digits. That part holds no colon, so the id still splits cleanly at colons.
    EXPECT_TRUE(make_owner_id("timed_send", random_, true)
                    .contains(QRegularExpression("^timed_send:" + pid + ":[^:]+:[0-9a-f]{8}$")));
}

// The ages of 29 s and 31 s enclose the limit for a heartbeat. An entry without a pid is judged by
// its heartbeat alone and stays, whereas one without a heartbeat goes even though its pid is
// alive.
TEST_F(SchedulerFiles, CleanupDropsDeadStaleAndMalformedEntries) {
    const double now = virtual_clock_.now();
    // The JSON library reads a list of pairs that each start with a string as an object, so these
    // nested braces build objects, not arrays.
    ordered_json table{{"pending",
                        {{"auto_reply",
                          {{"dead", entry(now, dead_pid())},
                           {"stale_31s", entry(now - 31)},
                           {"fresh_29s", entry(now - 29)},
                           {"no_pid", entry(now - 1, std::nullopt)},
                           {"no_heartbeat", {{"pid", OWN_PID}}},
                           {"not_object", 5}}},
                         {"add_friend", {{"gone", entry(now, dead_pid())}}},
                         {"timed_send", "garbage"}}},
                       {"foreign", 1}};
    virt_._cleanup_pending_locked(table);
    // add_friend loses its one entry and timed_send was no object, so both keys must be gone, not
    // left behind empty. Comparing the dumps also checks the order of the keys.
    EXPECT_EQ(table["pending"].dump(),
              ordered_json({{"auto_reply", {{"fresh_29s", entry(now - 29)},
                                            {"no_pid", entry(now - 1, std::nullopt)}}}})
                  .dump());
    // Clean-up works inside "pending" and leaves other top-level keys as they were.
    EXPECT_EQ(table["foreign"], 1);
}

// Only a waiter of a strictly higher priority blocks. Here timed_send stands above auto_reply, two
// waiters of the same type never block each other, and an unknown task type gives way to the known
// ones that are waiting.
TEST_F(SchedulerFiles, StrictPriorityTest) {
    virt_._upsert_pending("timed_send", "ts:1", "张三");
    virt_._upsert_pending("auto_reply", "ar:1", "poll");
    virt_._upsert_pending("auto_reply", "ar:2", "poll");
    EXPECT_TRUE(virt_._has_higher_priority_pending("auto_reply", "ar:1"));
    EXPECT_TRUE(virt_._has_higher_priority_pending("add_friend", "af:1"));
    // ts:1 has the same priority as ts:2 and the two auto_reply entries have a lower one, so
    // nothing stands in the way.
    EXPECT_FALSE(virt_._has_higher_priority_pending("timed_send", "ts:2"));
    EXPECT_TRUE(virt_._has_higher_priority_pending("something_else", "x"));

    virt_._clear_pending("timed_send", "ts:1");
    EXPECT_FALSE(virt_._has_higher_priority_pending("auto_reply", "ar:1"));  // ar:2 never blocks
    // Clearing the last waiter of a type removes the type's key as well.
    EXPECT_FALSE(state()["pending"].contains("timed_send"));
    EXPECT_EQ(state()["pending"]["auto_reply"]["ar:2"]["label"], "poll");

    // The priority test saves its clean-up: an entry gone stale leaves the file.
    virtual_clock_.advance(31);
    EXPECT_FALSE(virt_._has_higher_priority_pending("auto_reply", "ar:1"));
    // Both auto_reply entries were 31 s old by then. The question itself wrote the cleaned table
    // back, and "pending" stays as an empty object.
    EXPECT_EQ(state()["pending"], ordered_json::object());
}

// A damaged table must not keep a robot from registering. Whatever the file holds, the new entry
// is written, and top-level keys other than "pending" survive if the text could be parsed as an
// object.
TEST_F(SchedulerFiles, CorruptOrForeignStateReadsAsEmptyTableAndKeepsForeignKeys) {
    const struct { QByteArray text; ordered_json kept; } cases[] = {
        {"[]", ordered_json::object()},
        {"{\"pending\": {\"auto_re", ordered_json::object()},
        {"", ordered_json::object()},
        {"{\"pending\": [1, 2]}", ordered_json::object()},
        {"{\"version\": 3, \"pending\": {}, \"note\": \"备注\"}",
         ordered_json{{"version", 3}, {"note", "备注"}}},
    };
    for (const auto& c : cases) {
        write_text(dir() + "/ui_state.json", c.text);
        real_._upsert_pending("auto_reply", "ar:1", "poll");
        ordered_json after = state();
        EXPECT_EQ(after["pending"]["auto_reply"]["ar:1"]["pid"], OWN_PID) << c.text.toStdString();
        // With "pending" taken out, what remains is exactly what was carried over from the old
        // file.
        after.erase("pending");
        EXPECT_EQ(after, c.kept) << c.text.toStdString();
    }
}

// A stale lock is taken in two steps: the attempt that finds it stale deletes the file and still
// returns false, and the next attempt acquires it. 299 s and 301 s enclose the age limit, a dead
// pid breaks the lock at any age, and a lock without readable contents is judged by the age of its
// file.
TEST_F(SchedulerFiles, UiLockStaleRules) {
    const QString lock = dir() + "/wechat_ui.lock";
    const double now = virtual_clock_.now();
    const struct {
        const char* name;
        std::function<void()> setup;
        bool broken;
    } cases[] = {
        {"live holder", [&] { hold_ui_lock("other", now - 10); }, false},
        {"dead holder", [&] { hold_ui_lock("other", now, dead_pid()); }, true},
        {"held 301 s", [&] { hold_ui_lock("other", now - 301); }, true},
        {"held 299 s", [&] { hold_ui_lock("other", now - 299); }, false},
        {"unreadable, 301 s old", [&] { write_text(lock, "{\"task"); set_age(lock, 301); }, true},
        {"empty, 10 s old", [&] { write_text(lock, ""); set_age(lock, 10); }, false},
    };
    for (const auto& c : cases) {
        // In the broken cases the second attempt leaves a lock owned by "me", which would
        // otherwise be the starting point of the next case.
        QFile::remove(lock);
        // The setup runs here and not when the table is built, so file ages are set just before
        // they are judged.
        c.setup();
        // False in all six cases, either because the lock is respected or because this attempt was
        // spent on breaking it.
        EXPECT_FALSE(virt_._try_acquire_ui_lock("auto_reply", "me", "poll")) << c.name;
        EXPECT_EQ(!QFile::exists(lock), c.broken) << c.name;
        // A broken lock goes to the next attempt.
        EXPECT_EQ(virt_._try_acquire_ui_lock("auto_reply", "me", "poll"), c.broken) << c.name;
    }
    QFile::remove(lock);
    ASSERT_TRUE(virt_._try_acquire_ui_lock("auto_reply", "me", "poll"));
    // The virtual clock has not moved since `now` was read, so acquired_at can be compared
    // exactly. The dump also fixes the order of the fields.
    const ordered_json meta = ordered_json::parse(read_text(lock).toStdString());
    EXPECT_EQ(meta.dump(), ordered_json({{"task_type", "auto_reply"}, {"owner_id", "me"},
                                         {"label", "poll"}, {"pid", OWN_PID},
                                         {"acquired_at", now}})
                               .dump());
}

TEST_F(SchedulerFiles, TimesInTheFutureDoNotKeepEntriesAlive) {
    // A UI lock acquired "in the future" is judged by the age of its file.
    const QString lock = dir() + "/wechat_ui.lock";
    const double now = virtual_clock_.now();
    // Taken at face value, this lock would have an age of minus a million seconds and would stay
    // below the 300 s limit for days.
    hold_ui_lock("other", now + 1e6);
    set_age(lock, 301);
    EXPECT_FALSE(virt_._try_acquire_ui_lock("auto_reply", "me", "poll"));
    EXPECT_FALSE(QFile::exists(lock));
    hold_ui_lock("other", now + 1e6);
    set_age(lock, 10);
    EXPECT_FALSE(virt_._try_acquire_ui_lock("auto_reply", "me", "poll"));
    EXPECT_TRUE(QFile::exists(lock));
    QFile::remove(lock);

    // A waiting entry with a future heartbeat is taken as fresh now, then goes stale.
    ordered_json table{{"pending", {{"timed_send", {{"future", entry(now + 1e6)}}}}}};
    virt_._cleanup_pending_locked(table);
    // The clean-up replaces the future heartbeat with the present time in the table itself. That
    // makes the entry 31 s old after the advance below; with the written value it would have lived
    // on for a million seconds.
    EXPECT_EQ(table["pending"]["timed_send"]["future"]["heartbeat"], now);
    virtual_clock_.advance(31);
    virt_._cleanup_pending_locked(table);
    EXPECT_TRUE(table["pending"].empty());
}

TEST_F(SchedulerFiles, AClaimWithoutRecentSignOfLifeIsDeadWhateverItsPid) {
    const QString path = virt_.claim_path("auto_reply");
    // Left by a crashed robot whose pid now belongs to another process (this test's own pid lives
    // on every system; pid 1 is no process on Windows).
    const qint64 live_pid = QCoreApplication::applicationPid();
    // The ghost's claim has a live pid but neither "heartbeat" nor "claimed_at", so nothing shows
    // when its owner was last active and it can be replaced without waiting for it to go stale.
    ASSERT_TRUE(tallowmere::write_json_atomic(path, ordered_json{{"owner_id", "ghost"}, {"pid", live_pid}}));
    const double start = virtual_clock_.now();
    EXPECT_EQ(virt_.claim_task_runtime("auto_reply", "me", "poll", 1.0)["owner_id"], "me");
    EXPECT_LT(virtual_clock_.now() - start, 1.0);
    virt_.release_task_runtime("auto_reply", "me");

    // A heartbeat in the future counts from now: the claim is waited for until it goes stale.
    ASSERT_TRUE(tallowmere::write_json_atomic(
        path, ordered_json{{"owner_id", "other"}, {"pid", live_pid}, {"claimed_at", start}, {"heartbeat", start + 1e6}}));
    const ordered_json mine = virt_.claim_task_runtime("auto_reply", "me", "poll", std::nullopt, 5.0);
    EXPECT_EQ(mine["owner_id"], "me");
    const double waited = virtual_clock_.now() - start;
    // The wait is longer than the stale limit because the limit runs from the moment the claim was
    // first seen. The 30 s above it leave room for the pauses between looks at the file; trusting
    // the written heartbeat would have meant about a million seconds.
    EXPECT_GT(waited, RUNTIME_CLAIM_STALE_SECONDS);
    EXPECT_LT(waited, RUNTIME_CLAIM_STALE_SECONDS + 30);
}

// A lock is left alone only if it names another owner. One that names nobody or cannot be parsed
// is removed, since it protects no known holder.
TEST_F(SchedulerFiles, ReleaseUiLockOnlyForOwnOrUnnamedHolder) {
    const QString lock = dir() + "/wechat_ui.lock";
    const struct { QByteArray content; bool removed; } cases[] = {
        {R"({"owner_id":"other","pid":1})", false},
        {R"({"owner_id":"me","pid":1})", true},
        {R"({"pid":1})", true},
        {"not json", true},
    };
    for (const auto& c : cases) {
        write_text(lock, c.content);
        real_._release_ui_lock("me");
        EXPECT_EQ(!QFile::exists(lock), c.removed) << c.content.toStdString();
    }
    QFile::remove(lock);
    real_._release_ui_lock("me");  // missing: nothing to do
}

// A wait of 0.3 s stays silent, while one of 2.0 s logs a line when waiting and another on success
// with the time waited.
TEST_F(SchedulerFiles, LeaseLogsOnlyLongWaits) {
    const QString lock = dir() + "/wechat_ui.lock";
    const struct { double held_for; QStringList lines; } cases[] = {
        {0.3, {}},
        {2.0, {"auto_reply 等待微信UI执行权中", "auto_reply 获得微信UI执行权，等待 2.0s"}},
    };
    for (const auto& c : cases) {
        // The clock moves in steps of 0.05 s, and forty of them may add up to slightly less than
        // 2.0. The small margin lets the fortieth step count, where otherwise the release would
        // come one step later.
        const double free_at = virtual_clock_.now() + c.held_for - 1e-6;
        hold_ui_lock("other", virtual_clock_.now());
        // The listener plays the other robot: it runs as the virtual clock advances inside the
        // wait, so the lock can be released without a second thread.
        const int id = virtual_clock_.add_listener([&](double now) {
            if (now >= free_at) QFile::remove(lock);
        });
        QStringList logged;
        {
            // poll 0: every pause is exactly 0.05 s, so the wait ends on the release.
            auto ui = virt_.hold_wechat_ui("auto_reply", "me", "poll", 5.0, 0.0,
                                           [&](const QString& line) { logged << line; });
            EXPECT_EQ(read_text(lock).contains("\"owner_id\":\"me\""), true);
            // The waiting entry stays in the table while the lease is held and goes together with
            // the lock when `ui` leaves its scope.
            EXPECT_TRUE(state()["pending"]["auto_reply"].contains("me"));
        }
        // The listener refers to this pass's free_at, and its time has already come, so left in
        // place it would delete the next case's lock at the first step of the clock.
        virtual_clock_.remove_listener(id);
        EXPECT_EQ(logged, c.lines);
        EXPECT_FALSE(QFile::exists(lock));
        EXPECT_FALSE(state()["pending"].contains("auto_reply"));
    }
}

TEST_F(SchedulerFiles, LeaseWaitsEndByTimeoutOrStopAndLeaveNoWaitingEntry) {
    hold_ui_lock("other", virtual_clock_.now());
    // Caught by hand because the text of the message is checked as well as the type.
    try {
        virt_.acquire_wechat_ui_lease("timed_send", "me", "张三", 1.0);
        FAIL() << "no time-out";
    } catch (const SchedulerTimeout& error) {
        EXPECT_STREQ(error.what(), "timed_send 等待微信UI执行权超时");
    }
    // The last pause may not end exactly on the time limit, so the time slept is only compared
    // roughly.
    EXPECT_NEAR(virtual_clock_.total_slept(), 1.0, 0.26);
    EXPECT_EQ(state()["pending"], ordered_json::object());

    tallowmere::StopToken stop;
    virtual_clock_.set_stop_token(stop);
    const double stop_at = virtual_clock_.now() + 0.5;
    virtual_clock_.add_listener([&](double now) {
        if (now >= stop_at) stop.request_stop();
    });
    // No time limit is given, so the stop token has to end this wait. About 1.5 s pass in the
    // whole test, so the other holder never grows old enough for its lock to be broken.
    EXPECT_THROW(virt_.acquire_wechat_ui_lease("timed_send", "me", "张三"),
                 tallowmere::StopRequested);
    EXPECT_EQ(state()["pending"], ordered_json::object());
}

TEST_F(SchedulerFiles, ReleaseIsIdempotentAndLeavesAForeignLockAlone) {
    const QString lock = dir() + "/wechat_ui.lock";
    WeChatUILease lease = real_.acquire_wechat_ui_lease("add_friend", "me", "row=2,phone=1", 5.0);
    lease.release();
    EXPECT_TRUE(lease.released());
    hold_ui_lock("other", real_clock_.now());
    // The same owner waits again after its lease has ended. A second release of the old lease must
    // not remove this entry, which belongs to the next wait.
    real_._upsert_pending("add_friend", "me", "row=3,phone=2");
    lease.release();  // already released: the newer waiting entry stays
    EXPECT_TRUE(state()["pending"]["add_friend"].contains("me"));

    // Built directly, without acquiring, to get a lease whose owner is not the one named in the
    // lock file.
    WeChatUILease second(real_, "add_friend", "me", "row=3,phone=2");
    second.release();  // another owner holds the lock: untouched, own entry removed
    EXPECT_TRUE(read_text(lock).contains("\"owner_id\":\"other\""));
    EXPECT_EQ(state()["pending"], ordered_json::object());
}

// Follows one claim through its life. Claiming, refreshing and releasing depend on the owner id in
// the file, and a call from another owner leaves the file as it is.
TEST_F(SchedulerFiles, ClaimRefreshStopAndRelease) {
    const QString path = real_.claim_path("auto_reply");
    const ordered_json first = real_.claim_task_runtime("auto_reply", "me", "poll");
    EXPECT_EQ(first["owner_id"], "me");
    EXPECT_EQ(first["pid"], OWN_PID);
    EXPECT_FALSE(real_.should_stop_task_runtime("auto_reply", "me"));

    const ordered_json again = real_.claim_task_runtime("auto_reply", "me", "poll2");
    // Claiming again with the same owner renews the claim: the original claimed_at stays and the
    // label is replaced.
    EXPECT_EQ(again["claimed_at"], first["claimed_at"]);
    EXPECT_EQ(again["label"], "poll2");

    real_.refresh_task_runtime("auto_reply", "me");
    ordered_json saved = tallowmere::read_json_object(path);
    EXPECT_EQ(saved["label"], "poll2");  // an empty label keeps the old one
    EXPECT_TRUE(saved["heartbeat"].is_number());
    real_.refresh_task_runtime("auto_reply", "someone else", "x");
    EXPECT_EQ(tallowmere::read_json_object(path), saved);

    // A robot that finds another owner in the claim has been replaced and must stop, even if
    // nobody asked it to.
    EXPECT_TRUE(real_.should_stop_task_runtime("auto_reply", "someone else"));
    saved["stop_requested_at"] = 1.0;
    ASSERT_TRUE(tallowmere::write_json_atomic(path, saved));
    EXPECT_TRUE(real_.should_stop_task_runtime("auto_reply", "me"));

    real_.release_task_runtime("auto_reply", "someone else");
    EXPECT_TRUE(QFile::exists(path));
    real_.release_task_runtime("auto_reply", "me");
    EXPECT_FALSE(QFile::exists(path));
    // A missing claim is no reason to stop; only a claim with another owner or with a stop request
    // is.
    EXPECT_FALSE(real_.should_stop_task_runtime("auto_reply", "me"));

    write_text(path, "[]");  // not an object: no claim
    EXPECT_FALSE(real_.should_stop_task_runtime("auto_reply", "me"));
    EXPECT_EQ(real_.claim_task_runtime("auto_reply", "me")["owner_id"], "me");
}

// The newer robot writes a stop request into the older one's claim and then waits for it to go.
// The claim has no heartbeat, so its recent claimed_at and live pid keep it valid for the 1.5 s
// until the token stops the wait.
TEST_F(SchedulerFiles, TakeoverWaitLogsOnceAndObservesTheStopToken) {
    // A live older robot that claimed a moment ago.
    const ordered_json running{{"task_type", "auto_reply"}, {"owner_id", "older"},
                               {"label", "poll"}, {"pid", OWN_PID}, {"claimed_at", virtual_clock_.now() - 1.0}};
    ASSERT_TRUE(tallowmere::write_json_atomic(virt_.claim_path("auto_reply"), running));
    tallowmere::StopToken stop;
    virtual_clock_.set_stop_token(stop);
    const double stop_at = virtual_clock_.now() + 1.5;
    virtual_clock_.add_listener([&](double now) {
        if (now >= stop_at) stop.request_stop();
    });
    QStringList logged;
    EXPECT_THROW(virt_.claim_task_runtime("auto_reply", "newer", "poll", std::nullopt, 0.2,
                                          [&](const QString& line) { logged << line; }),
                 tallowmere::StopRequested);
    // The wait looks at the claim repeatedly, yet each of the two lines is logged once.
    EXPECT_EQ(logged, QStringList({QString("接管旧实例 pid=%1").arg(OWN_PID), "等待旧实例"}));
    const ordered_json saved = tallowmere::read_json_object(virt_.claim_path("auto_reply"));
    // The interrupted newcomer has not taken the claim over. Its request stays in the file, so the
    // older robot will still see it.
    EXPECT_EQ(saved["owner_id"], "older");
    EXPECT_EQ(saved["stop_requested_by_owner"], "newer");
    EXPECT_EQ(saved["stop_requested_by_pid"], OWN_PID);
    EXPECT_EQ(saved["stop_reason"], "takeover");
}

TEST_F(SchedulerFiles, ExclusiveFileIsRemovedOnEveryWayOutAndBreaksOnlyStaleLocks) {
    const QString lock = dir() + "/ui_state.lock";
    try {
        // The lock file holds the pid of its owner as plain text. The exception leaves the block
        // through the destructor, which deletes the file.
        ExclusiveFile held(lock, real_clock_);
        EXPECT_EQ(read_text(lock), QByteArray::number(OWN_PID));
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(QFile::exists(lock));

    // A fresh lock of someone else is waited for; the wait observes the stop token.
    write_text(lock, "424242");
    set_age(lock, 5);
    tallowmere::StopToken stop;
    virtual_clock_.set_stop_token(stop);
    // Asks for the stop as soon as the clock first reports to its listeners, so the wait ends
    // almost at once.
    virtual_clock_.add_listener([&](double) { stop.request_stop(); });
    const auto take = [&] { ExclusiveFile held(lock, virtual_clock_); };
    EXPECT_THROW(take(), tallowmere::StopRequested);
    EXPECT_EQ(read_text(lock), "424242");

    // An 11 s old one is broken without a single pause.
    set_age(lock, 11);
    // The fixture's clock already carries a stopped token and counted sleep, so the check for no
    // pause needs a clock of its own.
    tallowmere::VirtualClock fresh_clock;
    { ExclusiveFile taken(lock, fresh_clock); }
    EXPECT_EQ(fresh_clock.total_slept(), 0.0);
    EXPECT_FALSE(QFile::exists(lock));
}

}  // namespace

// The pid has to match the claim, so that a request meant for one process cannot stop another that
// has claimed the task since. A wrong pid returns false and leaves the file unchanged.
TEST_F(SchedulerFiles, AStopRequestMarksOnlyTheClaimOfTheNamedProcess) {
    const QString path = virt_.claim_path("auto_reply");
    EXPECT_FALSE(virt_.request_task_runtime_stop("auto_reply", OWN_PID, "console:1", "console_stop"));  // no claim
    virt_.claim_task_runtime("auto_reply", "robot", "poll");
    const ordered_json before = tallowmere::read_json_object(path);

    EXPECT_FALSE(virt_.request_task_runtime_stop("auto_reply", OWN_PID + 1, "console:1", "console_stop"));
    EXPECT_EQ(tallowmere::read_json_object(path), before);
    EXPECT_FALSE(virt_.should_stop_task_runtime("auto_reply", "robot"));

    ASSERT_TRUE(virt_.request_task_runtime_stop("auto_reply", OWN_PID, "console:1", "console_stop"));
    EXPECT_TRUE(virt_.should_stop_task_runtime("auto_reply", "robot"));
    const ordered_json marked = tallowmere::read_json_object(path);
    EXPECT_EQ(marked["owner_id"], "robot");
    EXPECT_EQ(marked["stop_requested_at"], virtual_clock_.now());
    EXPECT_EQ(marked["stop_requested_by_owner"], "console:1");
    EXPECT_EQ(marked["stop_reason"], "console_stop");

    virtual_clock_.advance(5);  // asked again: the first request stands
    EXPECT_TRUE(virt_.request_task_runtime_stop("auto_reply", OWN_PID, "console:2", "console_stop"));
    // The repeated request returns true, but neither the later time nor console:2 is written, so
    // the file still shows when and by whom the stop was first asked for.
    EXPECT_EQ(tallowmere::read_json_object(path), marked);
}

// Applies the same limits as acquiring does: a holder counts up to 300 s and a waiter up to 30 s,
// each only while its process lives.
TEST_F(SchedulerFiles, TheUiIsInUseWhileALiveRobotHoldsOrRecentlyWaitsForTheLease) {
    const QString lock = dir() + "/wechat_ui.lock";
    const double now = virtual_clock_.now();
    const struct {
        const char* name;
        std::function<void()> setup;
        bool in_use;
    } cases[] = {
        {"nothing", [] {}, false},
        {"live holder", [&] { hold_ui_lock("other", now - 10); }, true},
        {"dead holder", [&] { hold_ui_lock("other", now, dead_pid()); }, false},
        {"holder past the stale limit", [&] { hold_ui_lock("other", now - 301); }, false},
        {"live waiter", [&] { put_state({{"pending", {{"timed_send", {{"w", entry(now - 5)}}}}}}); }, true},
        {"stale waiter", [&] { put_state({{"pending", {{"timed_send", {{"w", entry(now - 31)}}}}}}); }, false},
        {"dead waiter", [&] { put_state({{"pending", {{"add_friend", {{"w", entry(now, dead_pid())}}}}}}); }, false},
    };
    for (const auto& c : cases) {
        QFile::remove(lock);
        // Both files are reset because either one alone can make the answer true.
        QFile::remove(dir() + "/ui_state.json");
        c.setup();
        // Stale and dead entries are the telling cases here: an attempt to acquire would delete
        // such a lock and the priority test would clean such a waiter out, but this question must
        // leave both files byte for byte as they were.
        const QByteArray lock_before = read_text(lock), state_before = read_text(dir() + "/ui_state.json");
        EXPECT_EQ(virt_.wechat_ui_in_use(), c.in_use) << c.name;
        // Only read: nothing broken or cleaned on the way.
        EXPECT_EQ(read_text(lock), lock_before) << c.name;
        EXPECT_EQ(read_text(dir() + "/ui_state.json"), state_before) << c.name;
    }
}
