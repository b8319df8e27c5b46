// The timed-send page: start time, avatar map and badges, the friend-list worker, the single-shot
// schedule, start and stop, and workers that outlive the page (with stand-in fetch and round).
#include "console_fixture.h"

#include "common/json_file.h"
#include "ui/timed_send_page.h"

#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "loomwright/desktop_platform.h"
#include "skiffhand/friend_messaging_service/send_progress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace {

namespace fm = skiffhand::friend_messaging;
using tallowmere::StopToken;
using tallowmere::ui::LineFn;
using tallowmere::ui::TimedSendPage;

// The fixed present for the start-time rules. A test whose timer really has to fire replaces
// hooks.now with the real clock, and others call the trigger themselves.
const QDateTime NOW(QDate(2026, 3, 5), QTime(10, 0, 0));

bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(10);
    return done();
}

// The page runs against hooks that stand in for WeChat, the name cache, the clock and the files.
// Tests change hooks before make(), while cached is read through this at each call and can change
// later. What the round receives is written on the worker's thread, so tests read it under mu.
class TimedSendPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        hooks.log = [this](const QString& line) { lines << line; };
        hooks.current_wxid = [] { return QStringLiteral("wxid_shop01"); };
        hooks.cached_names = [this](const QString&) { return cached; };
        hooks.avatar_index_path = [this](const QString&) { return dir.filePath("index.json"); };
        hooks.now = [] { return NOW; };
        hooks.progress_path = [this](const QString&) { return progress_file(); };
        hooks.fetch = [](const LineFn&, bool, StopToken) { return QStringList{"张三", "李四", "王五"}; };
        // Runs on the worker's thread. The arguments are stored before the log line, so a test
        // that has seen the line can rely on them. The lock ends with its block, because a round
        // held open with mu taken would block the test's own read.
        hooks.loop = [this](const QStringList& friends, const QString& message, double, double, StopToken stop,
                            const LineFn& log) {
            {
                std::lock_guard<std::mutex> lock(mu);
                sent_to = friends;
                sent_message = message;
            }
            log(QStringLiteral("假发送开始"));
            while (hold_round && !stop.stop_requested()) QThread::msleep(5);
            return 0;
        };
    }
    std::unique_ptr<TimedSendPage> make() { return std::make_unique<TimedSendPage>(hooks); }
    QString progress_file() const { return dir.filePath("timed_send_progress.json"); }
    // A round of four that reached the first `done` friends before it ended in `state`.
    void write_progress(int done, fm::RoundState state) {
        fm::SendProgress p;
        p.message = QStringLiteral("年货节满减");
        p.friends = QStringList{"张三", "李四", "王五", "客户小美"};
        // The friends reached are a prefix of the list: with done = 2, 张三 and 李四 are done and 王五
        // and 客户小美 are left.
        p.done = p.friends.mid(0, done);
        p.started_at = 1765770000.0;
        p.state = state;
        ASSERT_TRUE(fm::write_send_progress(progress_file(), p));
    }
    // Only adds ticks: friends already ticked stay so, and a name that is not in the list is
    // passed over without an error.
    static void tick(TimedSendPage& page, const QStringList& names) {
        for (int i = 0; i < page.friend_list()->count(); ++i)
            if (names.contains(page.friend_list()->item(i)->text()))
                page.friend_list()->item(i)->setCheckState(Qt::Checked);
    }
    // {"avatars": records}
    void write_index(const std::vector<tallowmere::ordered_json>& records) {
        tallowmere::ordered_json doc = tallowmere::ordered_json::object();
        doc["avatars"] = records;
        ASSERT_TRUE(tallowmere::write_json_atomic(dir.filePath("index.json"), doc));
    }
    static tallowmere::ordered_json record(std::initializer_list<std::pair<const char*, tallowmere::ordered_json>> fields) {
        tallowmere::ordered_json r = tallowmere::ordered_json::object();
        for (const auto& [key, value] : fields) r[key] = value;
        return r;
    }
    QString image(const QString& name, QColor colour, int w = 40, int h = 40) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }

    QTemporaryDir dir;
    TimedSendPage::Hooks hooks;
    QStringList lines, cached;
    std::mutex mu;
    QStringList sent_to;
    QString sent_message;
    std::atomic<bool> hold_round{false};
};

TEST(StartTime, NextMomentOfTheTimeOfDay) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    };
    // The start must lie strictly after now. At 10:00:00, "10:00" is therefore tomorrow and
    // "10:00:01" is today. Single digits and outer spaces are accepted; values out of range,
    // trailing text, full-width digits and a three-digit hour are refused.
    const Case cases[] = {
        {"9:5", "2026-03-06 09:05:00"},  // before 10:00: tomorrow
        {"10:00", "2026-03-06 10:00:00"},  // the same minute as now has passed
        {"10:00:01", "2026-03-05 10:00:01"},
        {" 23:59:59 ", "2026-03-05 23:59:59"},
        {"0:0", "2026-03-06 00:00:00"},
        {"24:00", nullptr}, {"12:60", nullptr}, {"12:00:60", nullptr}, {"12:00x", nullptr},
        {"12", nullptr}, {"", nullptr}, {"１２:００", nullptr}, {"123:00", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = TimedSendPage::parse_next_start_datetime(QString::fromUtf8(c.text), NOW);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->toString("yyyy-MM-dd HH:mm:ss"), QString::fromLatin1(c.expected)) << c.text;
    }
}

TEST_F(TimedSendPageTest, TheAvatarMapSkipsStaleAndMissingAndKeepsTheFirstRecord) {
    const QString a = image("a.png", Qt::red), b = image("b.png", Qt::blue);
    // The bare 1 is no record and must be skipped without losing those after it. 老王 is the first
    // record's remark and the second's nickname, so it keeps the first picture, while the second
    // record still supplies 无名 and 阿B. The last three give nothing: stale, picture missing, path
    // blank.
    write_index({1,
                 record({{"remark", "老王"}, {"nickname", "王大"}, {"saved_path", a.toStdString()}, {"stale", false}}),
                 record({{"remark", "无名"}, {"nickname", "老王"}, {"friend_input", "阿B"}, {"saved_path", b.toStdString()}}),
                 record({{"remark", "旧人"}, {"saved_path", b.toStdString()}, {"stale", true}}),
                 record({{"remark", "没图"}, {"saved_path", dir.filePath("gone.png").toStdString()}}),
                 record({{"remark", "空路径"}, {"saved_path", "  "}})});
    const auto map = TimedSendPage::load_saved_friend_avatar_map(dir.filePath("index.json"));
    EXPECT_EQ(map.value("老王"), a) << "the first record wins";
    EXPECT_EQ(map.value("王大"), a);
    EXPECT_EQ(map.value("阿B"), b);
    EXPECT_EQ(map.value("无名"), b);
    for (const char* absent : {"旧人", "没图", "空路径"}) EXPECT_FALSE(map.contains(absent)) << absent;
    // No JSON at all, a list at the top, and "avatars" holding an object where a list belongs:
    // each must give an empty map and not an exception.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[]"), QByteArray("{\"avatars\": {}}")}) {
        QFile f(dir.filePath("index.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bad);
        f.close();
        EXPECT_TRUE(TimedSendPage::load_saved_friend_avatar_map(dir.filePath("index.json")).isEmpty()) << bad.constData();
    }
    EXPECT_TRUE(TimedSendPage::load_saved_friend_avatar_map(dir.filePath("missing.json")).isEmpty());
}

TEST_F(TimedSendPageTest, BadgesTakeTheirColourFromTheNameAndPicturesFillTheSquare) {
    // The pixel lies in the middle of the badge's width, close to the top but inside the round
    // shape, so it reads the fill colour.
    const auto colour_of = [](const QString& name) {
        return TimedSendPage::build_friend_avatar_icon(name).pixmap(28, 28).toImage().pixelColor(14, 3);
    };
    // "Ann" and "Amy": the same first letter, code-point sums 285 and 295 (palette 5 and 7).
    EXPECT_EQ(colour_of("Ann"), QColor("#7c3aed"));
    EXPECT_EQ(colour_of("Amy"), QColor("#334155"));
    EXPECT_EQ(colour_of(""), QColor("#2f6feb"));
    // Twice as wide as high, so a picture merely fitted into the square would leave bands above
    // and below. The green corner shows that it is scaled to cover the square.
    const QString wide = image("wide.png", Qt::green, 80, 40);
    const QImage icon = TimedSendPage::build_friend_avatar_icon("张三", 28, wide).pixmap(28, 28).toImage();
    EXPECT_EQ(icon.size(), QSize(28, 28));
    EXPECT_EQ(icon.pixelColor(0, 0), QColor(Qt::green)) << "the picture fills the corner";
    // broken.png was never written, so the name's badge is drawn instead. It is round, which
    // leaves the corner pixel transparent.
    EXPECT_EQ(TimedSendPage::build_friend_avatar_icon("张三", 28, dir.filePath("broken.png"))
                  .pixmap(28, 28).toImage().pixelColor(0, 0).alpha(), 0) << "no picture: the badge's round edge";
}

TEST_F(TimedSendPageTest, StartUpFromTheCacheAndALoadFromWeChat) {
    {
        auto page = make();
        page->load_friend_list_from_cache_on_startup();
        EXPECT_EQ(page->friend_list()->count(), 0);
        EXPECT_EQ(lines.last(), "本地好友缓存为空，点击“加载好友”进行获取");
    }
    cached = QStringList{"李四", "张三"};
    const QString pic = image("z.png", Qt::yellow);
    write_index({record({{"remark", "张三"}, {"saved_path", pic.toStdString()}})});
    auto page = make();
    lines.clear();
    page->load_friend_list_from_cache_on_startup();
    ASSERT_EQ(page->friend_list()->count(), 2);
    EXPECT_EQ(page->friend_list()->item(0)->text(), "李四");
    EXPECT_EQ(page->friend_list()->item(1)->icon().pixmap(28, 28).toImage().pixelColor(14, 14), QColor(Qt::yellow));
    EXPECT_EQ(page->friend_list()->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(lines, (QStringList{"好友列表加载完成，共 2 人", "已从本地缓存恢复好友列表 2 人"}));

    MessageBoxes boxes;
    page->load_friend_list();
    EXPECT_FALSE(page->load_button()->isEnabled());
    page->load_friend_list();  // still running: refused
    ASSERT_TRUE(wait_until([&] { return page->friend_list_worker() == nullptr; }));
    EXPECT_TRUE(boxes.saw("提示", "正在加载好友列表，请稍候。"));
    EXPECT_EQ(page->friend_list()->count(), 3);
    EXPECT_TRUE(page->load_button()->isEnabled());
    page->check_all_friends();
    EXPECT_EQ(page->checked_friends(), (QStringList{"张三", "李四", "王五"}));
    page->uncheck_all_friends();
    EXPECT_TRUE(page->checked_friends().isEmpty());
}

TEST_F(TimedSendPageTest, AFailedLoadWarnsAndLeavesTheListEmpty) {
    // Fails by throwing, as a real fetch may, and the text of the exception has to reach the log.
    // Logging the force flag shows that a load asked for by the user goes past the cache.
    hooks.fetch = [](const LineFn& log, bool force, StopToken) -> QStringList {
        log(force ? QStringLiteral("强制刷新") : QStringLiteral("缓存"));
        throw std::runtime_error("通讯录与会话回退均未获取到好友名称");
    };
    cached = QStringList{"旧好友"};
    auto page = make();
    page->load_friend_list_from_cache_on_startup();
    MessageBoxes boxes;
    page->load_friend_list();
    // Checked before the worker's failure has been waited for, so the old friend was removed by
    // the start of the load and not by its failure.
    EXPECT_EQ(page->friend_list()->count(), 0) << "emptied when loading began";
    ASSERT_TRUE(wait_until([&] { return boxes.saw("加载失败", "好友列表加载失败，请查看日志。"); }));
    EXPECT_TRUE(lines.contains("强制刷新"));
    EXPECT_TRUE(lines.contains("加载好友列表失败: 通讯录与会话回退均未获取到好友名称"));
    EXPECT_EQ(page->friend_list()->count(), 0);
}

TEST_F(TimedSendPageTest, TheStartChecksComeInOrder) {
    cached = QStringList{"张三", "李四"};
    auto page = make();
    page->load_friend_list_from_cache_on_startup();
    MessageBoxes boxes;
    page->start_timed_send();
    EXPECT_TRUE(boxes.saw("参数错误", "请先勾选至少一个好友。"));
    tick(*page, {"张三"});
    page->message_edit()->setText("   ");
    page->start_timed_send();
    EXPECT_TRUE(boxes.saw("参数错误", "请输入发送内容。"));
    page->message_edit()->setText("新品到店");
    for (const char* bad : {"24:00", "12:60", "12:00:60", "9:00 明天"}) {
        boxes.seen.clear();
        page->start_time_edit()->setText(QString::fromUtf8(bad));
        page->start_timed_send();
        EXPECT_TRUE(boxes.saw("参数错误", "开始时间格式错误，请使用 HH:MM 或 HH:MM:SS。")) << bad;
    }
    EXPECT_EQ(page->schedule_timer(), nullptr);
    EXPECT_TRUE(page->start_button()->isEnabled());

    // The initial field (the minute the window opened) has passed: the same minute tomorrow.
    page->start_time_edit()->setText(NOW.toString("HH:mm"));
    page->start_timed_send();
    ASSERT_NE(page->schedule_timer(), nullptr);
    EXPECT_EQ(lines.last(), "定时群发已设置：2026-03-06 10:00:00 开始，随后按 5-10s 随机间隔轮询发送");
    EXPECT_EQ(lines.at(lines.size() - 2), "今天的 10:00:00 已过，群发将在明天 10:00:00 开始");
    // Said in a box that does not wait for an answer.
    EXPECT_TRUE(wait_until([&] { return boxes.saw_title("明天开始"); }, 2000)) << boxes.seen.join(';').toStdString();
    EXPECT_EQ(page->schedule_timer()->interval(), 24 * 3600 * 1000);
    EXPECT_FALSE(page->start_button()->isEnabled());
    EXPECT_TRUE(page->stop_button()->isEnabled());
    boxes.seen.clear();
    page->start_timed_send();
    EXPECT_TRUE(boxes.saw("提示", "已存在待触发的定时任务。"));

    // Stop while waiting: cancelled at once, nothing sent.
    page->stop_timed_send();
    EXPECT_EQ(page->schedule_timer(), nullptr);
    EXPECT_TRUE(page->pending_friends().isEmpty());
    EXPECT_EQ(lines.last(), "已取消待触发的定时群发任务");
    EXPECT_TRUE(page->start_button()->isEnabled());
    EXPECT_FALSE(page->stop_button()->isEnabled());
    QTest::qWait(50);
    EXPECT_TRUE(sent_to.isEmpty());
}

TEST_F(TimedSendPageTest, TheScheduleSendsWhatWasTickedThenAndStopsWhenTheRoundSaysSo) {
    // The single-shot timer has to fire on its own here, so the page must reckon with the same
    // clock that supplies the start time below.
    hooks.now = [] { return QDateTime::currentDateTime(); };
    hold_round = true;
    cached = QStringList{"张三", "李四", "王五"};
    auto page = make();
    page->load_friend_list_from_cache_on_startup();
    tick(*page, {"李四", "王五"});
    page->message_edit()->setText("  周末店庆  ");
    page->start_time_edit()->setText(QDateTime::currentDateTime().addSecs(1).toString("HH:mm:ss"));
    page->start_timed_send();
    ASSERT_NE(page->schedule_timer(), nullptr);
    EXPECT_LE(page->schedule_timer()->interval(), 1000);
    // Later changes do not reach the scheduled send.
    page->check_all_friends();
    // Friends and message are taken when the start is pressed. All three friends are now ticked
    // and the text is another, but the round must still get 李四 and 王五 with the trimmed first text.
    page->message_edit()->setText("别的内容");
    ASSERT_TRUE(wait_until([&] { return page->timed_send_worker() != nullptr; }, 3000));
    EXPECT_TRUE(lines.contains("已到达开始时间，启动定时群发"));
    ASSERT_TRUE(wait_until([&] { return lines.contains("假发送开始"); }));
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(sent_to, (QStringList{"李四", "王五"}));
        EXPECT_EQ(sent_message, "周末店庆");
    }
    MessageBoxes boxes;
    page->start_timed_send();
    EXPECT_TRUE(boxes.saw("提示", "定时群发已在运行。"));

    // Stop while sending: the buttons change only when the round reports done.
    page->stop_timed_send();
    EXPECT_EQ(lines.last(), "正在停止定时群发...");
    // The stop only asks. The round sees the request at its next look, at most a few milliseconds
    // later, and until its end is reported the page counts as running.
    EXPECT_TRUE(page->stop_button()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return page->timed_send_worker() == nullptr; }));
    EXPECT_TRUE(page->start_button()->isEnabled());
    EXPECT_FALSE(page->stop_button()->isEnabled());
}

TEST_F(TimedSendPageTest, AnEmptyTriggerReportsItAndARoundOutlivesItsPage) {
    auto page = make();
    page->trigger_timed_send_worker();
    EXPECT_EQ(lines.last(), "定时群发触发失败：任务参数为空");
    EXPECT_TRUE(page->start_button()->isEnabled());

    // A round that ignores its stop for a while: the closing page waits, then leaves the thread
    // running on its own instead of destroying it.
    std::atomic<bool> release{false};
    hooks.loop = [&](const QStringList&, const QString&, double, double, StopToken, const LineFn&) {
        while (!release) QThread::msleep(5);
        return 0;
    };
    cached = QStringList{"张三"};
    page = make();
    page->load_friend_list_from_cache_on_startup();
    page->check_all_friends();
    page->start_time_edit()->setText(QDateTime::currentDateTime().addSecs(1).toString("HH:mm:ss"));
    {
        MessageBoxes boxes;  // the page's clock may make that time tomorrow's: its notice
        page->start_timed_send();
    }
    page->trigger_timed_send_worker();
    ASSERT_NE(page->timed_send_worker(), nullptr);
    QPointer<QThread> thread = page->timed_send_worker();
    QElapsedTimer t;
    t.start();
    page.reset();
    EXPECT_GE(t.elapsed(), TimedSendPage::SEND_STOP_WAIT_MS - 100);
    ASSERT_FALSE(thread.isNull()) << "kept alive";
    EXPECT_TRUE(thread->isRunning());
    release = true;
    EXPECT_EQ(tallowmere::ui::wait_for_retired_workers(5000), 0);
}

// "继续上次未完成的群发" follows the current account's progress file: offered only for a round
// cut short with friends left, it sends the kept message to those friends at once.
TEST_F(TimedSendPageTest, TheContinueButtonSendsTheKeptMessageToTheFriendsLeft) {
    // A continuation needs both a round that did not finish and friends left over. Three of four
    // done but Finished is therefore not offered, nor is four of four Stopped. A done of -1 writes
    // no file.
    const struct {
        const char* what;
        int done;
        fm::RoundState state;
        bool offered;
    } cases[] = {
        {"no file", -1, fm::RoundState::Running, false},
        {"crashed after two", 2, fm::RoundState::Running, true},
        {"stopped after one", 1, fm::RoundState::Stopped, true},
        {"finished with a failure", 3, fm::RoundState::Finished, false},
        {"stopped after the last", 4, fm::RoundState::Stopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(progress_file());
        if (c.done >= 0) write_progress(c.done, c.state);
        // The button's state is settled while the page is built, so the progress file has to be in
        // place before make().
        EXPECT_EQ(make()->resume_button()->isEnabled(), c.offered);
    }

    // Offered: a click starts the continuation with the friends left and the kept message.
    write_progress(2, fm::RoundState::Stopped);
    QStringList resumed_with;
    QString resumed_message;
    // A hook apart from loop, so the test can tell a continuation from a new round. It runs on the
    // worker's thread, hence the lock around what it stores.
    hooks.resume_loop = [&](const QStringList& friends, const QString& message, double, double, StopToken stop,
                            const LineFn&) {
        {
            std::lock_guard<std::mutex> lock(mu);
            resumed_with = friends;
            resumed_message = message;
        }
        while (hold_round && !stop.stop_requested()) QThread::msleep(5);
        // Written before the round returns, since the page looks at the file again when the worker
        // ends and must then find nothing to offer.
        write_progress(4, fm::RoundState::Finished);  // what the round leaves when it ends
        return 0;
    };
    hold_round = true;
    auto page = make();
    ASSERT_TRUE(page->resume_button()->isEnabled());
    EXPECT_EQ(page->resume_button()->toolTip(), "上次群发“年货节满减”还有 2 位好友未发送");
    QTest::mouseClick(page->resume_button(), Qt::LeftButton);
    ASSERT_NE(page->timed_send_worker(), nullptr);
    EXPECT_TRUE(lines.contains("继续上次未完成的群发：剩余 2 人（已发送 2 人），立即开始"));
    EXPECT_FALSE(page->start_button()->isEnabled());
    EXPECT_TRUE(page->stop_button()->isEnabled());
    EXPECT_FALSE(page->resume_button()->isEnabled()) << "not twice at once";
    // The worker exists before its thread has reached the hook, so the test waits until the
    // friends have arrived, taking the lock for each look.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(mu);
        return !resumed_with.isEmpty();
    }));
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(resumed_with, (QStringList{"王五", "客户小美"}));
        EXPECT_EQ(resumed_message, "年货节满减");
    }
    // The ordinary loop would have filled sent_to, so an empty list shows that only the
    // continuation ran.
    EXPECT_TRUE(sent_to.isEmpty()) << "not the new-round loop";
    hold_round = false;
    ASSERT_TRUE(wait_until([&] { return page->timed_send_worker() == nullptr; }));
    EXPECT_TRUE(page->start_button()->isEnabled());
    EXPECT_FALSE(page->resume_button()->isEnabled()) << "the round is finished now";

    // Clicked when nothing is left (another console finished it meanwhile): a note, nothing runs.
    MessageBoxes boxes;
    // Called directly because the button is disabled by now and would ignore a click. The page
    // must read the progress file again and not rely on what it offered earlier.
    page->resume_timed_send();
    EXPECT_TRUE(boxes.saw("提示", "没有可继续的群发：上次群发已全部完成或没有记录。"));
    EXPECT_EQ(page->timed_send_worker(), nullptr);

    // A new round started while a continuation is offered replaces the kept progress (logged).
    write_progress(1, fm::RoundState::Running);
    // The file was changed behind the page's back, so the page has to be told to look again before
    // the button can be enabled.
    page->refresh_resume_button();
    ASSERT_TRUE(page->resume_button()->isEnabled());
    cached = QStringList{"张三"};
    page->load_friend_list_from_cache_on_startup();
    page->check_all_friends();
    page->start_timed_send();
    EXPECT_FALSE(page->resume_button()->isEnabled()) << "not while a round waits";
    // One of four friends was done, so the log names three that are given up. The kept progress is
    // replaced when the round is triggered; until then the waiting round only disables the button.
    page->trigger_timed_send_worker();
    EXPECT_TRUE(lines.contains("上次未完成的群发（剩余 3 人）不再继续，进度由本次群发替换"));
    ASSERT_TRUE(wait_until([&] { return page->timed_send_worker() == nullptr; }));
}

// The whole way with the product's continuation on the in-process simulator: only the friend the
// cut round had not reached gets the message, once.
TEST_F(TimedSendPageTest, TheContinueButtonOnTheSimulatorSendsToTheRestOnly) {
    qputenv("LOCALAPPDATA", dir.filePath("appdata").toUtf8());
    tallowmere::RealClock clock;
    wechat_sim::SimDesktop wechat(wechat_sim::default_world(clock.now()), clock);
    loomwright::install_desktop_platform(
        wechat_sim::make_in_process_platform(wechat, QDir(dir.path()).filePath("sim-keys").toStdString()));
    fm::SendProgress p;
    p.message = QStringLiteral("新品到店，欢迎选购");
    p.friends = QStringList{"张三", "李四"};
    p.done = QStringList{"张三"};
    p.started_at = clock.now();
    ASSERT_TRUE(fm::write_send_progress(progress_file(), p));

    hooks.loop = {};
    auto page = make();
    QTest::mouseClick(page->resume_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return page->timed_send_worker() == nullptr; }, 60000)) << lines.join('\n').toStdString();
    const auto count = [&](const char* chat) {
        int n = 0;
        // Adds one for each own message with this text, so the result shows a double sending as
        // well as a missing one.
        for (const auto& m : wechat.transcript(chat)) n += m["from"] == "self" && m["text"] == "新品到店，欢迎选购";
        return n;
    };
    // The progress file alone says that 张三 was reached; the simulator has seen no such message.
    // Zero therefore shows that the continuation goes by the file and does not send to him again.
    EXPECT_EQ(count("张三"), 0);
    EXPECT_EQ(count("李四"), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("已发送 -> 李四")) << lines.join('\n').toStdString();
    const auto after = fm::read_send_progress(progress_file());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->done, (QStringList{"张三", "李四"}));
    EXPECT_EQ(after->state, fm::RoundState::Finished);
    EXPECT_FALSE(page->resume_button()->isEnabled());
    // The page goes first, then the installed platform, then the simulator as it leaves scope, so
    // that each is gone before what it works on.
    page.reset();
    loomwright::install_desktop_platform(nullptr);  // before the simulator goes
    qunsetenv("LOCALAPPDATA");
}

}  // namespace
