// A locked workstation against the simulator on a virtual clock: what the simulator lets through
// while it is locked, and each robot pausing with one line and going on with one line once it is
// unlocked, with nothing sent twice, nothing lost and nothing counted as failed. Also WeChat
// minimised or hidden in the tray before a send.
#include "auto_reply_fixture.h"
#include "tools_fixture.h"
#include "test_env.h"

#include "loomwright/Uielements.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/desktop_lock.h"
#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"
#include "skiffhand/friend_messaging_service/send_progress.h"
#include "skiffhand/friend_messaging_service/timed_send.h"
#include "skiffhand/workbook/cell.h"
#include "skiffhand/workbook/workbook.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

namespace af = skiffhand::add_friend;
namespace fm = skiffhand::friend_messaging;
namespace wb = skiffhand::workbook;

const QString LOCKED_LINE = QString::fromUtf8(loomwright::DESKTOP_LOCKED_LINE);
const QString UNLOCKED_LINE = QString::fromUtf8(loomwright::DESKTOP_UNLOCKED_LINE);

int count_lines(const QStringList& lines, const QString& needle) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
}

// Locks the simulated desktop when `when` first holds at a clock step and unlocks it `for_s`
// seconds later; remembers both moments. Attach it to the clock before the robot runs.
class LockSpell {
public:
    LockSpell(tallowmere::VirtualClock& clock, wechat_sim::SimDesktop& desktop, std::function<bool()> when,
              double for_s)
        : clock_(clock), desktop_(desktop), when_(std::move(when)), for_s_(for_s) {
        listener_ = clock_.add_listener([this](double now) { step(now); });
    }
    ~LockSpell() { clock_.remove_listener(listener_); }

    double locked_at = 0, unlocked_at = 0;

private:
    void step(double now) {
        if (locked_at == 0 && when_()) {
            locked_at = now;
            set(true);
        } else if (locked_at > 0 && unlocked_at == 0 && now >= locked_at + for_s_) {
            unlocked_at = now;
            set(false);
        }
    }
    void set(bool locked) {
        wechat_sim::SimDesktop::Settings s;
        s.locked = locked;
        desktop_.set(s);
    }

    tallowmere::VirtualClock& clock_;
    wechat_sim::SimDesktop& desktop_;
    std::function<bool()> when_;
    double for_s_;
    int listener_ = 0;
};

class DesktopLockOnSim : public tools_test::ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        ASSERT_TRUE(home.isValid());
        test_support::set_env("LOCALAPPDATA", home.path());
    }
    void TearDown() override {
        qunsetenv("LOCALAPPDATA");
        ToolsOnSim::TearDown();
    }

    void set_locked(bool locked) {
        wechat_sim::SimDesktop::Settings s;
        s.locked = locked;
        desktop->set(s);
    }
    // The account's own text messages in a chat, with their times.
    std::vector<std::pair<std::string, double>> sent(const std::string& chat) {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["kind"] == "text") out.emplace_back(m["text"].get<std::string>(), m["time"].get<double>());
        return out;
    }
    int sent_count(const std::string& chat, const std::string& text) {
        const auto all = sent(chat);
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& m) { return m.first == text; }));
    }
    nlohmann::ordered_json main_window() {
        for (const auto& w : desktop->window_list())
            if (w["kind"] == "main") return w;
        return nullptr;
    }
    std::uint64_t lock_checks() const { return platform->counters().get(tools_test::lp::CallKind::InputDesktopLocked); }
    std::string log_text() const { return lines.join('\n').toStdString(); }

    fm::TimedSendRun round(const QString& progress_file) {
        fm::TimedSendRun run;
        run.automation = automation.get();
        run.clock = &clock;
        run.random = &random;
        run.pid_alive = [](std::uint32_t) { return true; };
        run.scheduler_dir = home.filePath(QStringLiteral("scheduler"));
        run.recent_reply_file = home.filePath(QStringLiteral("cache/auto_reply_recent.json"));
        run.progress_file = progress_file;
        return run;
    }
    int timed_send(const QStringList& friends, const QString& message, const QString& progress_file = QString()) {
        return fm::run_timed_send_loop(round(progress_file), friends, message, 5.0, 10.0, {},
                                       [this](const QString& line) { lines << line; });
    }

    QTemporaryDir home;
    tallowmere::RandomSource random{13};
    QStringList lines;
};

// While locked, the robot's clicks, keys and paste do not reach WeChat and its window does not come
// to the front (a minimised one may be restored, behind); reading WeChat still works. Unlocked,
// the same send goes through.
TEST_F(DesktopLockOnSim, LockedDesktopTakesNoInputAndBringsNothingToTheFront) {
    start_default();
    EXPECT_FALSE(platform->windows().input_desktop_locked());
    const std::size_t before = sent("张三").size();
    desktop->user_window("minimize", std::nullopt, std::nullopt);
    set_locked(true);
    EXPECT_TRUE(platform->windows().input_desktop_locked());
    EXPECT_EQ(desktop->state()["locked"], true);

    EXPECT_TRUE(automation->desktop().window(loomwright::Main_window().MainWindow).exists(0)) << "UI Automation reads";
    try {
        loomwright::Messages::send_messages_to_friend(*automation, QStringLiteral("张三"), {QStringLiteral("锁屏时的消息")},
                                                      0, {}, {}, false, false);
    } catch (const std::exception&) {
        // Whatever the send makes of a WeChat that does not react; nothing may have gone out.
    }
    EXPECT_EQ(sent("张三").size(), before);
    EXPECT_EQ(main_window()["foreground"], false);

    set_locked(false);
    EXPECT_FALSE(platform->windows().input_desktop_locked());
    loomwright::Messages::send_messages_to_friend(*automation, QStringLiteral("张三"), {QStringLiteral("解锁后的消息")}, 0,
                                                  {}, {}, false, false);
    EXPECT_EQ(sent_count("张三", "解锁后的消息"), 1);
    EXPECT_EQ(sent_count("张三", "锁屏时的消息"), 0);
    EXPECT_EQ(main_window()["foreground"], true);
}

// A lock in the pause after the second of five friends, and one that comes in the middle of the
// fourth friend's send (before it, or between its paste and its send key): the round pauses each time with one line and goes on with one line; every
// friend gets the message exactly once, after the unlock where the lock caught it, and no send
// counts as failed.
TEST_F(DesktopLockOnSim, TimedSendRoundPausesOnALockAndSendsEveryFriendOnce) {
    const struct {
        const char* name;
        std::function<bool()> when;
    } cases[] = {
        {"in the pause after the second friend",
         [this] { return count_lines(lines, QStringLiteral("已发送 -> 李四")) == 1; }},
        // Right after the check before the fourth friend: the send itself meets the lock.
        {"during the fourth friend's send",
         [this, checks_then = std::optional<std::uint64_t>()]() mutable {
             if (count_lines(lines, QStringLiteral("已发送 -> 王五")) == 0) return false;
             if (!checks_then) checks_then = lock_checks();
             return lock_checks() > *checks_then;
         }},
        // The message pasted into the fourth friend's box, the send key not yet pressed: the
        // send itself does not see the lock.
        {"between the fourth friend's paste and send key",
         [this] { return desktop->draft("客户小美") == "新品到店"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        start_default();
        const QString progress_file = home.filePath(QStringLiteral("timed_send_progress.json"));
        const QStringList five = {"张三", "李四", "王五", "客户小美", "快递小哥"};
        LockSpell spell(clock, *desktop, c.when, 600.0);
        EXPECT_EQ(timed_send(five, QStringLiteral("新品到店"), progress_file), 0) << log_text();

        ASSERT_GT(spell.unlocked_at, 0.0) << log_text();
        for (const QString& f : five) {
            const auto all = sent(f.toStdString());
            EXPECT_EQ(sent_count(f.toStdString(), "新品到店"), 1) << f.toStdString() << "\n" << log_text();
            for (const auto& [text, at] : all)
                if (text == "新品到店")
                    EXPECT_FALSE(at > spell.locked_at && at < spell.unlocked_at) << "sent while locked: " << f.toStdString();
        }
        EXPECT_EQ(count_lines(lines, QStringLiteral("发送失败")), 0) << log_text();
        EXPECT_EQ(count_lines(lines, LOCKED_LINE), 1) << log_text();
        EXPECT_EQ(count_lines(lines, UNLOCKED_LINE), 1) << log_text();
        EXPECT_EQ(lines.last(), "定时群发全部发送完成，已自动停止");
        const auto progress = fm::read_send_progress(progress_file);
        ASSERT_TRUE(progress.has_value());
        EXPECT_EQ(progress->done, five);
    }
}

// The stop button still works while a round waits for the unlock: the round ends within the
// pause's stop poll and the friend it waited for is left for a continued round.
TEST_F(DesktopLockOnSim, AStopWhileTheRoundWaitsForTheUnlockEndsIt) {
    start_default();
    tallowmere::StopToken stop;
    const QString progress_file = home.filePath(QStringLiteral("timed_send_progress.json"));
    LockSpell spell(clock, *desktop, [this] { return count_lines(lines, QStringLiteral("已发送 -> 张三")) == 1; }, 3600.0);
    double stop_at = 0;
    const int listener = clock.add_listener([&](double now) {
        if (spell.locked_at > 0 && stop_at == 0) stop_at = now + 60.0;
        if (stop_at > 0 && now >= stop_at) stop.request_stop();
    });
    EXPECT_EQ(fm::run_timed_send_loop(round(progress_file), {QStringLiteral("张三"), QStringLiteral("李四")},
                                      QStringLiteral("新品到店"), 5.0, 10.0, stop,
                                      [this](const QString& line) { lines << line; }),
              0);
    clock.remove_listener(listener);
    EXPECT_EQ(lines.last(), "定时群发已手动停止") << log_text();
    EXPECT_LE(clock.now() - stop_at, fm::STOP_POLL_S + 1e-6);
    EXPECT_EQ(sent_count("李四", "新品到店"), 0);
    EXPECT_EQ(count_lines(lines, LOCKED_LINE), 1) << log_text();
    const auto progress = fm::read_send_progress(progress_file);
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->done, QStringList{QStringLiteral("张三")});
    EXPECT_TRUE(progress->resumable());
}

// A lock after the first request of a batch, and one in the middle of the second request: the
// pass pauses and goes on; every number gets one request and one 成功 row, none a failure row.
TEST_F(DesktopLockOnSim, AddFriendBatchPausesOnALockWithoutAFailureRow) {
    const char* directory = R"json({
      "phone_directory": [
        {"phone": "13800138000", "nickname": "陈小姐", "wxid": "wxid_chen"},
        {"phone": "13800138001", "nickname": "刘先生", "wxid": "wxid_liu"},
        {"phone": "13800138002", "nickname": "赵女士", "wxid": "wxid_zhao"}
      ]})json";
    const QStringList phones = {"13800138000", "13800138001", "13800138002"};
    const struct {
        const char* name;
        std::function<bool()> when;
    } cases[] = {
        {"after the first result", [this] { return count_lines(lines, QStringLiteral("添加结果")) == 1; }},
        {"during the second request", [this] { return lock_checks() == 2; }},
    };
    int run_no = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        start_json(directory);
        wb::Workbook book = wb::Workbook::create_empty();
        book.add_sheet(QStringLiteral("Sheet1"), {wb::Cell::of_text(QStringLiteral("手机号"))});
        std::vector<std::vector<wb::Cell>> rows;
        for (const QString& p : phones) rows.push_back({wb::Cell::of_text(p)});
        book.append_rows(QStringLiteral("Sheet1"), rows);
        const QString path = home.filePath(QStringLiteral("名单%1.xlsx").arg(++run_no));
        book.save(path);

        af::AddFriendOptions options;
        options.excel = path;
        options.interval_min = 30;
        options.interval_max = 40;
        tallowmere::RobotEnv env;
        env.out = [this](const QString& l) { lines << l; };
        env.err = env.out;
        env.clock = &clock;
        env.random = &random;
        skiffhand::task_scheduler::TaskScheduler scheduler([](std::uint32_t) { return true; }, clock, random,
                                                           home.filePath(QStringLiteral("scheduler")));
        af::WeChatFriendRequestDriver driver(*automation);
        LockSpell spell(clock, *desktop, c.when, 900.0);
        ASSERT_EQ(af::run_add_friend(options, env, scheduler, driver), 0) << log_text();

        ASSERT_GT(spell.unlocked_at, 0.0) << log_text();
        const auto requests = desktop->friend_requests();
        std::vector<std::string> asked;
        for (const auto& r : requests) {
            asked.push_back(r["phone"].get<std::string>());
            const double at = r["time"].get<double>();
            EXPECT_FALSE(at > spell.locked_at && at < spell.unlocked_at) << "request confirmed while locked";
        }
        EXPECT_EQ(asked, (std::vector<std::string>{"13800138000", "13800138001", "13800138002"})) << log_text();

        const wb::Workbook saved = wb::Workbook::load(path);
        const wb::SheetInfo* sheet = saved.find_sheet(QStringLiteral("添加结果"));
        ASSERT_NE(sheet, nullptr);
        const wb::SheetData data = saved.read_sheet(*sheet);
        ASSERT_EQ(data.max_row(), 4) << log_text();
        for (int r = 2; r <= 4; ++r) {
            EXPECT_EQ(wb::cell_text(data.at(r, 3)), phones[r - 2]);
            EXPECT_EQ(wb::cell_text(data.at(r, 4)), QStringLiteral("成功")) << log_text();
        }
        EXPECT_EQ(count_lines(lines, QStringLiteral("[ADD] 桌面锁定: ") + LOCKED_LINE), 1) << log_text();
        EXPECT_EQ(count_lines(lines, QStringLiteral("[ADD] 桌面锁定: ") + UNLOCKED_LINE), 1) << log_text();
    }
}

// WeChat minimised, or closed to the tray, before a send: the robot brings its window back and
// the message goes out.
TEST_F(DesktopLockOnSim, MinimisedOrTrayHiddenWeChatIsRestoredBeforeASend) {
    for (const char* action : {"minimize", "hide"}) {
        SCOPED_TRACE(action);
        lines.clear();
        start_default();
        desktop->user_window(action, std::nullopt, std::nullopt);
        const auto hidden = main_window();
        EXPECT_TRUE(hidden["minimized"] == true || hidden["visible"] == false);
        EXPECT_EQ(timed_send({QStringLiteral("张三")}, QStringLiteral("今日特价")), 0) << log_text();
        EXPECT_EQ(sent_count("张三", "今日特价"), 1) << log_text();
        EXPECT_EQ(count_lines(lines, QStringLiteral("发送失败")), 0) << log_text();
        const auto shown = main_window();
        EXPECT_EQ(shown["visible"], true);
        EXPECT_EQ(shown["minimized"], false);
    }
}

}  // namespace

namespace auto_reply_test {
namespace {

// A message that arrives while the desktop is locked is answered once, after the unlock; the
// robot logs one line for the pause and one for the end of it.
TEST_F(AutoReplyOnSim, MessageArrivingWhileLockedIsAnsweredOnceAfterTheUnlock) {
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 600}]})",
                            R"(, "schedule": [{"after": 40, "chat": "顾客A", "text": "锁屏时来的消息"}])");
    const double start = clock.now();
    LockSpell spell(clock, *desktop, [&] { return clock.now() >= start + 20; }, 300.0);
    run_robot(600);
    ASSERT_GT(spell.unlocked_at, 0.0);
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"锁屏时来的消息"})) << log_text();
    for (const auto& m : desktop->transcript("顾客A"))
        if (m["from"] == "self") EXPECT_GE(m["time"].get<double>(), spell.unlocked_at) << log_text();
    const auto count = [&](const QString& needle) {
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); });
    };
    EXPECT_EQ(count(QStringLiteral("桌面锁定: ") + LOCKED_LINE), 1) << log_text();
    EXPECT_EQ(count(QStringLiteral("桌面锁定: ") + UNLOCKED_LINE), 1) << log_text();
    EXPECT_EQ(count(QStringLiteral("引用失败")), 0) << log_text();
}

// A lock between the paste of an answer and its send: the answer goes out once, after the unlock,
// and the message is not given up as a failed quote.
TEST_F(AutoReplyOnSim, ALockBetweenPasteAndSendDelaysTheAnswerWithoutLosingIt) {
    start_beside_quiet_chat(R"(
        {"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 600}]})",
                            R"(, "schedule": [{"after": 40, "chat": "顾客A", "text": "这个多少钱"}])");
    LockSpell spell(clock, *desktop, [&] { return !desktop->draft("顾客A").empty(); }, 300.0);
    run_robot(600);
    ASSERT_GT(spell.unlocked_at, 0.0) << log_text();
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"这个多少钱"})) << log_text();
    for (const auto& m : desktop->transcript("顾客A"))
        if (m["from"] == "self") EXPECT_GE(m["time"].get<double>(), spell.unlocked_at) << log_text();
    EXPECT_EQ(count_lines(lines, QStringLiteral("桌面锁定: ") + LOCKED_LINE), 1) << log_text();
    EXPECT_EQ(count_lines(lines, QStringLiteral("桌面锁定: ") + UNLOCKED_LINE), 1) << log_text();
    EXPECT_EQ(count_lines(lines, QStringLiteral("引用失败")), 0) << log_text();
}

}  // namespace
}  // namespace auto_reply_test
