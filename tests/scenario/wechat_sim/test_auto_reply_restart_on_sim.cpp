// The auto-reply robot stopped with messages still queued, then started again: what it had queued
// is answered by the next run, once, and nothing the account answered meanwhile is answered again.
#include "auto_reply_fixture.h"

#include "common/json_file.h"
#include "skiffhand/reply_store/recent_reply_file.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace auto_reply_test;

const std::vector<std::string> TEXTS = {"周客户一问：有现货吗", "周客户二问：明天能到吗", "周客户三问：包邮吗"};

class RestartOnSim : public AutoReplyOnSim {
protected:
    // 周客户 with three unread texts below an old greeting of the account's (and a question of
    // last week above it, history), beside the quiet open chat.
    void start_three_unread() {
        start_beside_quiet_chat(R"(
            {"name": "周客户", "unread": 3, "history": [
              {"from": "peer", "text": "上周问的那款还有吗", "ago": 600000},
              {"from": "self", "text": "欢迎光临", "ago": 90000},
              {"from": "peer", "text": "周客户一问：有现货吗", "ago": 300},
              {"from": "peer", "text": "周客户二问：明天能到吗", "ago": 200},
              {"from": "peer", "text": "周客户三问：包邮吗", "ago": 100}]})");
    }
    static QString record_path() {
        return skiffhand::reply_store::resolve_reply_cache_dir() + QStringLiteral("/auto_reply_pending.json");
    }
    int count_logged(const QString& needle) const {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
    }
    // The robot run until its `n`-th answer has been recorded, then stopped (the console's stop
    // button through the claim, or a SIGTERM); `at_answer` sees the moment.
    void run_until_answers(int n, bool console_stop, const std::function<void()>& at_answer = {}) {
        const QString needle = QStringLiteral("回复记录: {\"chat\":\"周客户\"");
        const ts::TaskScheduler console([](std::uint32_t) { return true; }, clock, random,
                                        home.filePath(QStringLiteral("scheduler")));
        bool asked = false;
        stop_early = [&] {
            if (asked || count_logged(needle) < n) return asked && !console_stop;
            asked = true;
            if (at_answer) at_answer();
            if (console_stop)
                EXPECT_TRUE(console.request_task_runtime_stop(QStringLiteral("auto_reply"), console.own_pid(),
                                                              QStringLiteral("console:1"), QStringLiteral("console_stop")));
            return !console_stop;
        };
        run_robot(120);
        stop_early = nullptr;
        ASSERT_TRUE(asked) << log_text();
    }
};

// Stopped right after the first answer, by the console or a SIGTERM: the next start answers the
// other two once each, and a third start answers nothing.
TEST_F(RestartOnSim, MessagesQueuedAtTheStopAreAnsweredByTheNextStart) {
    for (const bool console_stop : {true, false}) {
        SCOPED_TRACE(console_stop ? "console stop" : "SIGTERM");
        forget_earlier_runs();
        lines.clear();
        start_three_unread();
        run_until_answers(1, console_stop);
        ASSERT_EQ(quoted("周客户"), (std::vector<std::string>{TEXTS[0]})) << log_text();
        ASSERT_TRUE(QFile::exists(record_path())) << "nothing kept for the next start";

        lines.clear();
        run_robot(60);
        EXPECT_EQ(quoted("周客户"), TEXTS) << log_text();
        EXPECT_TRUE(logged(QStringLiteral("待回复交接: 周客户 上次运行结束时有2条待回复未答，先处理"))) << log_text();
        EXPECT_FALSE(QFile::exists(record_path())) << "the record outlives its answers";

        lines.clear();
        run_robot(30);
        EXPECT_EQ(quoted("周客户"), TEXTS) << log_text();
        EXPECT_FALSE(logged(QStringLiteral("待回复交接"))) << log_text();
    }
}

// Stopped (a SIGTERM) as the robot goes into the unread chat: the click takes the chat's mark
// away, so the entry's reading is finished first and the next start answers all three once.
TEST_F(RestartOnSim, AStopAsTheRobotEntersAChatLosesNothing) {
    start_three_unread();
    bool asked = false;
    stop_early = [&] {
        asked = asked || logged(QStringLiteral("收到未读: 周客户"));
        return asked;
    };
    run_robot(120);
    stop_early = nullptr;
    ASSERT_TRUE(asked) << log_text();
    ASSERT_TRUE(quoted("周客户").empty()) << log_text();

    lines.clear();
    run_robot(60);
    EXPECT_EQ(quoted("周客户"), TEXTS) << log_text();
}

// What the last run left waiting has waited longest: with another chat newly unread at the start,
// the two handed-over messages are answered before it (and it after them, once).
TEST_F(RestartOnSim, HandedOverMessagesGoBeforeChatsNewlyUnread) {
    start_three_unread();
    run_until_answers(1, true);
    desktop->incoming("吴客户", "吴客户：在吗", wechat_sim::MessageKind::Text, "");
    lines.clear();
    run_robot(60);
    ASSERT_EQ(quoted("周客户"), TEXTS) << log_text();
    ASSERT_EQ(quoted("吴客户"), (std::vector<std::string>{"吴客户：在吗"})) << log_text();
    auto answered_at = [&](const std::string& chat, const std::string& text) {
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && !m["quote"].is_null() && m["quote"]["text"] == text) return m["time"].get<double>();
        return -1.0;
    };
    EXPECT_LT(answered_at("周客户", TEXTS[2]), answered_at("吴客户", "吴客户：在吗")) << log_text();
}

// A run killed (no orderly end) leaves the record as it was at the queue's last change: killed
// right after its first or second answer (the record still naming the message just answered), the
// next start answers the rest once each.
TEST_F(RestartOnSim, AKilledRunLeavesWhatWasStillQueued) {
    for (const int answered : {1, 2}) {
        SCOPED_TRACE(answered);
        forget_earlier_runs();
        lines.clear();
        start_three_unread();
        QByteArray left;
        run_until_answers(answered, false, [&] {
            QFile f(record_path());
            if (f.open(QIODevice::ReadOnly)) left = f.readAll();
        });
        ASSERT_FALSE(left.isEmpty()) << "no record while messages were queued";
        // What the kill leaves: the record of that moment, whatever the orderly end wrote after it.
        QFile f(record_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(left);
        f.close();

        lines.clear();
        run_robot(60);
        EXPECT_EQ(quoted("周客户"), TEXTS) << log_text();
    }
}

// While the robot was stopped the account answered: the owner from the phone below both queued
// messages; a record left behind stale (written before the answer to a message it holds); the
// customer recalled both. None of these is answered (again), nor the history around them.
TEST_F(RestartOnSim, WhatTheAccountAnsweredMeanwhileIsNotAnsweredAgain) {
    struct Case {
        const char* name;
        std::function<void(wechat_sim::SimDesktop&)> meanwhile;
        std::vector<std::string> answered_after;  // quoted by the robot in the end
        const char* line;
    };
    const std::vector<Case> cases = {
        {"owner wrote from the phone", [](wechat_sim::SimDesktop& d) { d.self_send("周客户", "明天到，包邮"); },
         {TEXTS[0]}, "待回复交接: 周客户 -> 不再回复: 周客户二问：明天能到吗（本账号在其后发过言）"},
        {"stale record", {}, TEXTS, "待回复交接: 周客户 -> 已回复过，不再回复: 周客户二问：明天能到吗"},
        // Gone from the chat: nothing to answer, and the history left in sight is not taken for new.
        {"customer recalled both",
         [](wechat_sim::SimDesktop& d) {
             d.recall("周客户", TEXTS[1]);
             d.recall("周客户", TEXTS[2]);
         },
         {TEXTS[0]}, "引用失败: 周客户 -> 目标消息已不在聊天中（已撤回或删除），本条未回复"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_earlier_runs();
        lines.clear();
        start_three_unread();
        QByteArray left;
        if (c.meanwhile) {
            run_until_answers(1, true);
        } else {
            // The record as it was while two messages waited, put back after all were answered.
            run_until_answers(1, true, [&] {
                QFile f(record_path());
                if (f.open(QIODevice::ReadOnly)) left = f.readAll();
            });
            lines.clear();
            run_robot(60);
            ASSERT_EQ(quoted("周客户"), TEXTS) << log_text();
            QFile f(record_path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(left);
        }
        if (c.meanwhile) c.meanwhile(*desktop);
        lines.clear();
        run_robot(60);
        EXPECT_EQ(quoted("周客户"), c.answered_after) << log_text();
        EXPECT_TRUE(logged(QString::fromUtf8(c.line))) << log_text();
        EXPECT_FALSE(QFile::exists(record_path()));
    }
}

// A record naming a message the chat no longer shows (the open chat 张三, whose only row is an old
// unanswered one): nothing is sent, and the old row in sight is not taken for new.
TEST_F(RestartOnSim, AHandedOverMessageNotInTheChatTakesNoHistoryForNew) {
    start_json(R"({"open_chat": "张三",
                   "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}]})");
    tallowmere::ordered_json record = tallowmere::ordered_json::object();
    record["张三"] = tallowmere::ordered_json::array(
        {{{"rid", {42, 1, 4, 999}}, {"text", "有现货吗"}, {"above", ""}, {"below", ""}, {"queued_at", clock.now() - 60}}});
    ASSERT_TRUE(tallowmere::write_json_atomic(record_path(), record));
    run_robot(40);
    EXPECT_TRUE(answers("张三").empty()) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("待回复交接: 张三 上次运行结束时有1条待回复未答，先处理"))) << log_text();
    EXPECT_FALSE(QFile::exists(record_path()));
}

// A record that is not JSON is reported and replaced; the run answers as without one.
TEST_F(RestartOnSim, AnUnreadableRecordIsReportedAndReplaced) {
    start_three_unread();
    QFile f(record_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"周客户\": [");
    f.close();
    run_robot(60);
    EXPECT_EQ(quoted("周客户"), TEXTS) << log_text();
    EXPECT_TRUE(logged(QStringLiteral("待回复交接: 上次运行的待回复记录无法读取，已忽略"))) << log_text();
    EXPECT_FALSE(QFile::exists(record_path()));
}

}  // namespace
