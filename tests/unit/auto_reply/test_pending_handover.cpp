// The record of what waits in the queues, as a killed run leaves it and the next run takes it up.
#include "chat_fixture.h"

#include "common/json_file.h"
#include "skiffhand/auto_reply_unread/pending_handover.h"

#include <QFile>

#include <optional>

namespace {

using namespace chat_test;
namespace ar = skiffhand::auto_reply;

class PendingHandoverTest : public ChatOnFakeDesktop {
protected:
    QString path() const { return ar::resolve_pending_handover_file(ctx.memory.recent_reply_file()); }
    QByteArray file() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The texts the record holds for 周客户, in order.
    QStringList recorded() const {
        tallowmere::ordered_json json;
        QStringList out;
        if (tallowmere::read_json_file(path(), json) != tallowmere::JsonRead::Ok) return out;
        for (const auto& e : json.value("周客户", tallowmere::ordered_json::array()))
            out << QString::fromStdString(e.value("text", std::string()));
        return out;
    }
    // What a run started now with `left` as the record would queue for 周客户, oldest first.
    QStringList next_run_takes_up(const QByteArray& left) {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(left);
        f.close();
        ar::AutoReplyContext next(AutoReplyOptions{}, AutoReplyLog([this](const QString& l) { lines << l; }), clock,
                                  random);
        next.memory.open();
        const ar::PendingHandover handover(next);
        QStringList out;
        while (const auto item = next.queues.pop_unread(u("周客户"))) out << item->second;
        return out;
    }
    const ar::PeerPair one{{42, 4, 1}, u("一问")}, two{{42, 4, 2}, u("二问")}, three{{42, 4, 3}, u("三问")};
};

// The message taken to be answered stays in the record until the queues change again: a kill while
// its reply is made leaves it for the next run, a kill after it was answered leaves it answered.
TEST_F(PendingHandoverTest, TheMessageBeingAnsweredStaysUntilTheQueuesChangeAgain) {
    QByteArray while_answering, after_answer;
    {
        const ar::PendingHandover handover(ctx);
        EXPECT_FALSE(QFile::exists(path())) << "nothing queued, nothing written";
        ctx.queues.enqueue_unread(u("周客户"), {one, two, three});
        EXPECT_EQ(recorded(), (QStringList{u("一问"), u("二问"), u("三问")}));
        ctx.queues.pop_unread(u("周客户"));
        EXPECT_EQ(recorded(), (QStringList{u("一问"), u("二问"), u("三问")})) << "taken, not answered yet";
        while_answering = file();
        clock.advance(1.0);
        ctx.memory.mark_replied(u("周客户"), one.second, one.first);
        after_answer = file();
        ctx.queues.pop_unread(u("周客户"));  // the next message taken: the first is done
        EXPECT_EQ(recorded(), (QStringList{u("二问"), u("三问")}));
        ctx.queues.put_back_unread(u("周客户"), two);  // its answer could not go out
        EXPECT_EQ(recorded(), (QStringList{u("二问"), u("三问")}));
    }
    EXPECT_EQ(recorded(), (QStringList{u("二问"), u("三问")})) << "the orderly end keeps what waits";
    // Killed right after the first answer: the record still names it, the reply memory has it
    // answered since it was queued, and the next run leaves it out.
    EXPECT_EQ(next_run_takes_up(after_answer), (QStringList{u("二问"), u("三问")}));
    EXPECT_EQ(log_lines_with(u("待回复交接: 周客户 -> 已回复过，不再回复: 一问")), 1);
    EXPECT_EQ(while_answering, after_answer) << "the answer itself writes nothing to the record";
}

// Killed while the first reply was made, nothing answered yet: the next run queues all three.
TEST_F(PendingHandoverTest, AKillBeforeTheSendLeavesTheMessageForTheNextRun) {
    QByteArray left;
    {
        const ar::PendingHandover handover(ctx);
        ctx.queues.enqueue_unread(u("周客户"), {one, two, three});
        ctx.queues.pop_unread(u("周客户"));
        left = file();
    }
    EXPECT_EQ(next_run_takes_up(left), (QStringList{u("一问"), u("二问"), u("三问")}));
}

// Drained queues leave no record; a record older than a day is dropped with a line per message.
TEST_F(PendingHandoverTest, DrainedQueuesLeaveNoRecordAndOldOnesAreDropped) {
    QByteArray left;
    {
        const ar::PendingHandover handover(ctx);
        ctx.queues.enqueue_unread(u("周客户"), {one});
        left = file();
        ctx.queues.pop_unread(u("周客户"));
        ctx.queues.enqueue_active(u("别的客户"), {two});
        ctx.queues.pop_active(u("别的客户"));
    }
    EXPECT_FALSE(QFile::exists(path()));
    clock.advance(ar::PENDING_HANDOVER_MAX_AGE_S + 1.0);
    EXPECT_TRUE(next_run_takes_up(left).isEmpty());
    EXPECT_EQ(log_lines_with(u("待回复交接: 周客户 -> 上次运行的待回复已超过一天，不再自动回复: 一问")), 1);
    EXPECT_FALSE(QFile::exists(path()));
}

}  // namespace
