// The health check on the simulator: in a world with one thing broken the report fails (or, for
// the service, warns about) exactly that item; a healthy world passes every item. The service is
// a scripted server on loopback.
#include "tools_fixture.h"

#include "client_test_support.h"
#include "scripted_server.h"

#include "common/json_file.h"
#include "skiffhand/task_scheduler/task_scheduler.h"
#include "skiffhand/wechat_window_scripts/health_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace skiffhand::wechat_window;
using skiffhand::task_scheduler::TaskScheduler;

// The process id written into claims and locks of the other robot; the schedulers in these tests
// are told that it is alive.
constexpr std::uint32_t OTHER_ROBOT_PID = 4242;

// The base world in which every item passes. A chat is open, which the checks of the message list,
// input box and send button need.
const char* const HEALTHY = R"({
  "account": {"wxid": "wxid_shop2024a1"},
  "chats": [{"name": "王阿姨", "unread": 1, "history": [{"text": "请问几点开门", "ago": 60}]},
            {"name": "李四", "history": [{"text": "好的", "ago": 600}]}],
  "open_chat": "李四"
})";

// Up answers the heartbeat with 200 and Rejecting with 401, while Down is an address where no
// server was started.
enum class Service { Up, Down, Rejecting };

// One row of the table: what to break and what the report must then say. The two text parts are
// looked for in every item expected to fail or warn, so a row expecting neither can leave them
// empty.
struct World {
    const char* label;
    std::string patch;  // fields merged into the healthy world
    Service service = Service::Up;
    bool app_data_broken = false;
    bool other_instance = false;
    QStringList failed;  // expected failed items
    QStringList warned;  // expected warnings
    QString finding_part;
    QString advice_part;
};

// start_patched() puts up the simulated WeChat, then check() writes any foreign claim, fills the
// setup and runs the health check. Tests that need their own claim, lock or robot id fill the
// setup themselves.
class HealthCheckOnSim : public tools_test::ToolsOnSim {
protected:
    QTemporaryDir dir;
    ScriptedServer up;
    ScriptedServer rejecting;
    // A fixed seed keeps runs repeatable.
    tallowmere::RandomSource random{7};

    void SetUp() override {
        // The base fixture is set up first, then both servers get the same route, differing in the
        // answer.
        ToolsOnSim::SetUp();
        up.answer("POST", "/client/heartbeat", {200, R"({"code": 200, "message": "ok"})"});
        rejecting.answer("POST", "/client/heartbeat", {401, R"({"code": 401, "message": "登录已过期"})"});
    }

    void start_patched(const std::string& patch) {
        // Parsed afresh on each call, so the patch of one table row does not carry over into the
        // next.
        tallowmere::ordered_json world = tallowmere::ordered_json::parse(HEALTHY);
        // A JSON merge patch changes just the fields it names: {"state": {"running": false}}
        // leaves account and chats alone. A null removes the field, and an array is replaced
        // whole.
        if (!patch.empty()) world.merge_patch(tallowmere::ordered_json::parse(patch));
        start_json(world.dump());
    }

    // Chooses the address now but contacts nothing; the returned function does so when the health
    // check calls it.
    ServiceProbe probe(Service service) {
        QString url;
        switch (service) {
            case Service::Up: url = up.base_url(); break;
            case Service::Rejecting: url = rejecting.base_url(); break;
            case Service::Down: url = QStringLiteral("http://127.0.0.1:1"); break;
        }
        const QString state = QDir(dir.path()).filePath(QStringLiteral("config/quaystone_client.json"));
        // The path and address are captured by value, because the probe runs after this method has
        // returned and its locals are gone.
        return [inner = service_probe([state]() {
                    return quaystone::QuaystoneClient(QString(), QStringLiteral("device-0001"),
                                                      QStringLiteral("tok-0001"), 3.0, state, false);
                }),
                url]() {
            // A local object, so the override lasts for this one call of the inner probe.
            BaseUrlOverride override(url);
            return inner();
        };
    }

    // Runs one row against the world already started. The scheduler is a local handed over by
    // address, which holds because the health check finishes before this method returns.
    std::vector<HealthItem> check(const World& w, const QString& scheduler_dir) {
        const TaskScheduler scheduler(
            [](std::uint32_t pid) {
                // Stands in for asking the system: the other robot and this test process count as
                // alive, any other id as dead.
                return pid == OTHER_ROBOT_PID || qint64(pid) == QCoreApplication::applicationPid();
            },
            clock, random, scheduler_dir);
        if (w.other_instance) {
            // Claimed 30 seconds ago with a heartbeat 1 second old, so the claim is a current one.
            // The setup names no own robot, which makes its holder another instance.
            tallowmere::ordered_json claim{{"task_type", "auto_reply"}, {"owner_id", "auto_reply:4242:0a1b2c3d"},
                                           {"label", "poll"}, {"pid", OTHER_ROBOT_PID},
                                           {"claimed_at", clock.now() - 30}, {"heartbeat", clock.now() - 1}};
            EXPECT_TRUE(tallowmere::write_json_atomic(scheduler.claim_path(QStringLiteral("auto_reply")), claim));
        }
        HealthCheckSetup setup;
        setup.automation = automation.get();
        setup.scheduler = &scheduler;
        setup.service = probe(w.service);
        setup.app_root = QDir(dir.path()).filePath(QStringLiteral("root/TallowmereBot"));
        if (w.app_data_broken) {
            // A file where the folder should be: the folder cannot be made (whoever runs the test).
            QFile blocker(QDir(dir.path()).filePath(QStringLiteral("blocked")));
            EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
            // The path leads through the plain file just created. That file stays in the
            // directory, but the other rows use root/ and are not affected.
            setup.app_root = QDir(dir.path()).filePath(QStringLiteral("blocked/TallowmereBot"));
        }
        return run_health_check(setup);
    }

    // Keeps the report's order, so comparing with an expected list checks order as well as
    // content.
    static QStringList names_at(const std::vector<HealthItem>& items, HealthItem::Level level) {
        QStringList names;
        for (const HealthItem& item : items)
            if (item.level == level) names.append(item.name);
        return names;
    }
    static QString report_of(const std::vector<HealthItem>& items) {
        return format_health_report(items).join('\n');
    }
};

TEST_F(HealthCheckOnSim, EachBrokenThingIsNamedAndOnlyIt) {
    // The names in report order, joined by single spaces. The first literal ends with a space
    // because adjacent literals are glued together.
    const QString all_items = QStringLiteral(
        "微信安装 微信版本 微信运行 界面可读 微信登录 微信网络 会话标签角标 会话列表 消息列表 输入框 发送按钮 "
        "后台服务 服务登录 数据目录 机器人实例");
    // After label, patch and service, the two flags are app_data_broken and other_instance,
    // followed by the failed items, the warned items, and the parts of the finding and the advice.
    const World worlds[] = {
        {"healthy", "", Service::Up, false, false, {}, {}, {}, {}},
        {"not installed", R"({"install": {"installed": false}, "state": {"running": false}})", Service::Up, false,
         false, {"微信安装"}, {}, "没有找到微信", "安装微信 4.1.8"},
        {"too old", R"({"install": {"version": "4.1.7.99"}})", Service::Up, false, false, {"微信版本"}, {},
         "4.1.7.99", "升级"},
        {"not running", R"({"state": {"running": false}})", Service::Up, false, false, {"微信运行"}, {},
         "没有运行", "打开微信"},
        {"ui not exposed", R"({"state": {"ui_exposed": false}})", Service::Up, false, false, {"界面可读"}, {},
         "未暴露 UI", "讲述人"},
        {"elevated", R"({"state": {"elevated": true}})", Service::Up, false, false, {"界面可读"}, {},
         "以管理员身份运行", "不要“以管理员身份运行”"},
        {"not logged in", R"({"state": {"logged_in": false}})", Service::Up, false, false, {"微信登录"}, {},
         "尚未登录", "扫码"},
        {"session list changed", R"({"changed_controls": ["session_list"]})", Service::Up, false, false,
         {"会话列表"}, {}, "找不到会话列表", "简体中文"},
        {"message list changed", R"({"changed_controls": ["messages"]})", Service::Up, false, false,
         {"消息列表"}, {}, "找不到", "简体中文"},
        {"input box changed", R"({"changed_controls": ["input"]})", Service::Up, false, false, {"输入框"}, {},
         "找不到", "简体中文"},
        {"send button changed", R"({"changed_controls": ["send"]})", Service::Up, false, false, {"发送按钮"}, {},
         "找不到", "简体中文"},
        {"chats tab changed", R"({"changed_controls": ["chats_tab"]})", Service::Up, false, false,
         {"会话标签角标"}, {}, "未读角标", "简体中文"},
        {"offline", R"({"state": {"offline": true}})", Service::Up, false, false, {}, {"微信网络"},
         "当前网络不可用", "网络"},
        {"app data not writable", "", Service::Up, true, false, {"数据目录"}, {}, "blocked", "只读"},
        {"another instance", "", Service::Up, false, true, {"机器人实例"}, {}, "pid=4242", "停止自动化"},
        {"service down", "", Service::Down, false, false, {}, {"后台服务"}, "连不上", "本地关键词规则"},
        {"login invalid", "", Service::Rejecting, false, false, {}, {"服务登录"}, "登录已失效", "切换账号"},
    };
    int n = 0;
    for (const World& w : worlds) {
        SCOPED_TRACE(w.label);
        start_patched(w.patch);
        // Each row gets its own scheduler directory, scheduler0, scheduler1 and so on. With a
        // shared one, the claim written for "another instance" would also fail the two service
        // rows after it.
        const std::vector<HealthItem> items = check(w, QDir(dir.path()).filePath(QStringLiteral("scheduler%1").arg(n++)));
        const QString report = report_of(items);
        EXPECT_EQ(names_at(items, HealthItem::Fail), w.failed) << report.toStdString();
        EXPECT_EQ(names_at(items, HealthItem::Warn), w.warned) << report.toStdString();
        // Warnings do not spoil the result: the offline row expects one and must still pass.
        EXPECT_EQ(health_passed(items), w.failed.isEmpty());
        QStringList names;
        for (const HealthItem& item : items) names.append(item.name);
        // Items that could not be examined must still be listed. With WeChat not installed, for
        // example, only 微信安装 fails, yet all the names appear.
        EXPECT_EQ(names.join(' '), all_items) << "every item once, in order";
        for (const HealthItem& item : items) {
            if (!w.failed.contains(item.name) && !w.warned.contains(item.name)) continue;
            EXPECT_TRUE(item.finding.contains(w.finding_part)) << item.finding.toStdString();
            EXPECT_TRUE(item.advice.contains(w.advice_part)) << item.advice.toStdString();
        }
        // Only the healthy row meets all three conditions, as the other rows with an empty patch
        // expect a failure or a warning.
        if (w.patch.empty() && w.failed.isEmpty() && w.warned.isEmpty()) {
            EXPECT_EQ(names_at(items, HealthItem::Ok).size(), items.size()) << report.toStdString();
            EXPECT_TRUE(report.endsWith(QStringLiteral("体检结论: 通过")));
        }
        // The count in the text can be fixed at 1, because every failing row expects exactly one
        // failed item.
        if (!w.failed.isEmpty()) {
            EXPECT_TRUE(report.endsWith(QStringLiteral("体检结论: 未通过（1 项需要处理）"))) << report.toStdString();
        }
    }
}

TEST_F(HealthCheckOnSim, TheAskersOwnRobotIsNoOtherInstanceAndNoOpenChatLeavesTheChatControlsUnchecked) {
    // The null removes open_chat from the healthy world, so no chat is open.
    start_patched(R"({"open_chat": null})");
    World w{"own robot", "", Service::Up, false, true, {}, {}, {}, {}};
    const TaskScheduler scheduler([](std::uint32_t pid) { return pid == OTHER_ROBOT_PID; }, clock, random,
                                  QDir(dir.path()).filePath(QStringLiteral("scheduler")));
    // Written without a heartbeat, so claimed_at is the only time in it and the steps below can
    // age the claim by changing that field alone.
    tallowmere::ordered_json claim{{"task_type", "auto_reply"}, {"owner_id", "auto_reply:4242:0a1b2c3d"},
                                   {"pid", OTHER_ROBOT_PID}, {"claimed_at", clock.now()}};
    ASSERT_TRUE(tallowmere::write_json_atomic(scheduler.claim_path(QStringLiteral("auto_reply")), claim));
    HealthCheckSetup setup;
    setup.automation = automation.get();
    setup.scheduler = &scheduler;
    setup.service = probe(Service::Up);
    setup.app_root = QDir(dir.path()).filePath(QStringLiteral("root"));
    // Equal to the pid in the claim, which makes the claim the asker's own and no reason to fail.
    setup.own_robot_pid = OTHER_ROBOT_PID;
    const std::vector<HealthItem> items = run_health_check(setup);
    EXPECT_TRUE(health_passed(items)) << report_of(items).toStdString();
    // With no chat open these three cannot be looked at, which is a warning and not a failure.
    EXPECT_EQ(names_at(items, HealthItem::Warn), (QStringList{"消息列表", "输入框", "发送按钮"}))
        << report_of(items).toStdString();

    // A claim whose robot has been silent for longer than a claim lives, or whose process is gone,
    // is nobody's.
    setup.own_robot_pid.reset();
    // The same claim without an own robot to match it now fails. back() is the instance item,
    // since that one ends the report.
    EXPECT_EQ(run_health_check(setup).back().level, HealthItem::Fail);
    // One second past the limit while the pid still counts as alive, so age alone decides.
    claim["claimed_at"] = clock.now() - skiffhand::task_scheduler::RUNTIME_CLAIM_STALE_SECONDS - 1;
    ASSERT_TRUE(tallowmere::write_json_atomic(scheduler.claim_path(QStringLiteral("auto_reply")), claim));
    EXPECT_EQ(run_health_check(setup).back().level, HealthItem::Ok);
    claim["claimed_at"] = clock.now();
    // The time is fresh again but 4243 is not alive for this scheduler, so the missing process
    // alone decides.
    claim["pid"] = OTHER_ROBOT_PID + 1;
    ASSERT_TRUE(tallowmere::write_json_atomic(scheduler.claim_path(QStringLiteral("auto_reply")), claim));
    EXPECT_EQ(run_health_check(setup).back().level, HealthItem::Ok);
}

TEST_F(HealthCheckOnSim, WhileAnotherRobotHoldsWeChatsWindowItIsLeftAloneForABoundedTime) {
    start_patched("");
    const TaskScheduler scheduler([](std::uint32_t pid) { return pid == OTHER_ROBOT_PID; }, clock, random,
                                  QDir(dir.path()).filePath(QStringLiteral("scheduler")));
    // This is the window lock, not a task claim. Its holder counts as alive and nothing here
    // releases it, so the check can only wait and give up.
    ASSERT_TRUE(tallowmere::write_json_atomic(
        scheduler.ui_lock_path(), tallowmere::ordered_json{{"task_type", "timed_send"}, {"owner_id", "timed_send:4242:1:0a"},
                                                           {"pid", OTHER_ROBOT_PID}, {"acquired_at", clock.now()}}));
    HealthCheckSetup setup;
    setup.automation = automation.get();
    setup.scheduler = &scheduler;
    setup.app_root = QDir(dir.path()).filePath(QStringLiteral("root"));
    const double started = clock.now();
    const std::vector<HealthItem> items = run_health_check(setup);
    // Measured on the virtual clock: the wait may take the lease timeout, with 2 seconds left for
    // the rest of the check.
    EXPECT_LE(clock.now() - started, HEALTH_UI_LEASE_TIMEOUT_S + 2.0);
    EXPECT_TRUE(health_passed(items)) << report_of(items).toStdString();
    // The items that need WeChat's window become warnings when the lock is not obtained, so the
    // report as a whole still passes.
    EXPECT_EQ(names_at(items, HealthItem::Warn),
              (QStringList{"微信网络", "会话标签角标", "会话列表", "消息列表", "输入框", "发送按钮"}));
    EXPECT_EQ(names_at(items, HealthItem::Skipped), (QStringList{"后台服务", "服务登录"}))
        << "no service probe given";
}

}  // namespace
