// The exclusive lock file's queue of waiters: turns in arrival order, newcomers behind the queue,
// tickets of dead waiters cleared, no ticket left behind.
#include "scheduler_test_support.h"
#include "skiffhand/task_scheduler/exclusive_file.h"

#include <QDir>

#include <mutex>
#include <thread>

using namespace skiffhand::task_scheduler;
using namespace scheduler_test;

namespace {

class ExclusiveLock : public ::testing::Test {
protected:
    QString lock() const { return tmp_.path() + "/ui_state.lock"; }
    QStringList tickets() const {
        return QDir(tmp_.path()).entryList({ExclusiveFile::ticket_prefix(lock()) + '*'}, QDir::Files, QDir::Name);
    }

    QTemporaryDir tmp_;
    tallowmere::RealClock clock_;
};

TEST_F(ExclusiveLock, WaitersTakeTurnsInArrivalOrderAndNewcomersQueueBehindThem) {
    write_text(lock(), "424242");  // another robot holds the lock
    std::mutex mu;
    QStringList order;
    auto take = [&](const QString& name) {
        ExclusiveFile held(lock(), clock_);
        {
            const std::lock_guard<std::mutex> guard(mu);
            order << name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    std::thread first(take, QStringLiteral("first"));
    ASSERT_TRUE(eventually([&] { return tickets().size() == 1; }));
    std::thread second(take, QStringLiteral("second"));
    ASSERT_TRUE(eventually([&] { return tickets().size() == 2; }));

    QFile::remove(lock());  // released; a robot that re-takes it at once must queue behind both
    take(QStringLiteral("newcomer"));
    first.join();
    second.join();
    EXPECT_EQ(order, (QStringList{"first", "second", "newcomer"}));
    EXPECT_EQ(tickets(), QStringList());
    EXPECT_FALSE(QFile::exists(lock()));
}

TEST_F(ExclusiveLock, TicketOfADeadWaiterIsClearedAndAnInterruptedWaiterLeavesNone) {
    const QString foreign = tmp_.path() + '/' + ExclusiveFile::ticket_prefix(lock()) + "00000000000000000001-99999-1";
    write_text(foreign, "99999");

    // A live ticket ahead: the newcomer waits (here until its stop token ends the wait) and
    // leaves only the other ticket behind.
    tallowmere::VirtualClock stopping;
    tallowmere::StopToken stop;
    stopping.set_stop_token(stop);
    stopping.add_listener([&](double) { stop.request_stop(); });
    const auto wait = [&] { ExclusiveFile held(lock(), stopping); };
    EXPECT_THROW(wait(), tallowmere::StopRequested);
    EXPECT_EQ(tickets(), QStringList{QFileInfo(foreign).fileName()});
    EXPECT_FALSE(QFile::exists(lock()));

    // Not refreshed for longer than the limit: its waiter died; the lock is taken at once.
    set_age(foreign, EXCLUSIVE_LOCK_TICKET_ABANDONED_SECONDS + 1);
    tallowmere::VirtualClock fresh;
    { ExclusiveFile taken(lock(), fresh); }
    EXPECT_EQ(fresh.total_slept(), 0.0);
    EXPECT_EQ(tickets(), QStringList());
}

}  // namespace
