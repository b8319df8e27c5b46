/*
 * Examines whether the WeChat robots can work on this computer and records each finding with a
 * level and, where useful, advice. run_health_check passes one Report through the checks in turn:
 * WeChat itself, its window controls, the background service, the data folder and the running
 * robot instance. The controls are looked at only when check_wechat returns true, and under the
 * WeChat UI lease if a scheduler is set. What cannot be examined is entered as skipped or as a
 * warning, so it still shows in the report. Only failed items make the result negative.
 */
#include "skiffhand/wechat_window_scripts/health_check.h"

#include "common/json_file.h"
#include "client_api/client.h"
#include "client_api/errors.h"
#include "common/app_paths.h"
#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/desktop.h"
#include "loomwright/desktop_platform.h"
#include "skiffhand/task_scheduler/task_scheduler.h"
#include "skiffhand/wechat_window_scripts/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace skiffhand::wechat_window {

namespace {

using loomwright::Element;
using Level = HealthItem::Level;

// Waits of the element lookups: WeChat's main window shows its controls at once once it is up.
constexpr double TAB_WAIT_S = 1.0;
constexpr double LIST_WAIT_S = 1.0;
constexpr double CHAT_CONTROL_WAIT_S = 0.5;

// These names are shown to the user and also serve as keys: check_window compares them with the
// items already reported. One item must use the same constant everywhere.
const QString INSTALLED = QStringLiteral("微信安装");
const QString VERSION = QStringLiteral("微信版本");
const QString RUNNING = QStringLiteral("微信运行");
const QString UI_READABLE = QStringLiteral("界面可读");
const QString LOGGED_IN = QStringLiteral("微信登录");
const QString NETWORK = QStringLiteral("微信网络");
const QString CHATS_TAB = QStringLiteral("会话标签角标");
const QString SESSION_LIST = QStringLiteral("会话列表");
const QString MESSAGE_LIST = QStringLiteral("消息列表");
const QString INPUT_BOX = QStringLiteral("输入框");
const QString SEND_BUTTON = QStringLiteral("发送按钮");
const QString SERVICE = QStringLiteral("后台服务");
const QString SERVICE_LOGIN = QStringLiteral("服务登录");
const QString APP_DATA = QStringLiteral("数据目录");
const QString INSTANCE = QStringLiteral("机器人实例");

const QString LOCATOR_ADVICE =
    QStringLiteral("请确认微信是简体中文的 4.x 电脑版并已更新到最新；仍找不到时请把这份体检结果发给技术支持");

QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString version_text(const std::array<unsigned, 4>& v) {
    QString text = QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
    if (v[3] != 0) text += QStringLiteral(".%1").arg(v[3]);
    return text;
}

// Collects the findings in the order of the calls, which is also the order of the printed report.
// Warnings and failures take an advice; ok and skipped items carry none.
class Report {
public:
    void ok(const QString& name, const QString& finding) { add(name, Level::Ok, finding, QString()); }
    void warn(const QString& name, const QString& finding, const QString& advice) {
        add(name, Level::Warn, finding, advice);
    }
    void fail(const QString& name, const QString& finding, const QString& advice) {
        add(name, Level::Fail, finding, advice);
    }
    void skip(const QStringList& names, const QString& why) {
        for (const QString& name : names) add(name, Level::Skipped, why, QString());
    }
    std::vector<HealthItem> items;

private:
    void add(const QString& name, Level level, const QString& finding, const QString& advice) {
        items.push_back(HealthItem{name, level, finding, advice});
    }
};

// The order matters. It follows check_main_window, so that check_window can take the first
// unreported name as the one that failed, and NETWORK must stay first because the offline case
// cuts off exactly that entry. The list is built from the constants above and so has to be defined
// after them.
const QStringList WINDOW_ITEMS{NETWORK, CHATS_TAB, SESSION_LIST, MESSAGE_LIST, INPUT_BOX, SEND_BUTTON};

// WeChat itself: installed, version, running, UI readable, logged in. True when the main window's
// controls can be looked at.
bool check_wechat(const loomwright::Automation& automation, Report& report) {
    using loomwright::Tools;
    // Stays empty when the lookup fails or finds no path; the version is then reported as
    // unreadable.
    QString path;
    bool installed = true;
    try {
        path = Tools::where_weixin(automation, false);
        report.ok(INSTALLED, path.isEmpty() ? QStringLiteral("微信已安装") : path);
    } catch (const loomwright::NotInstalledError&) {
        // Only this exception proves that WeChat is absent. Any other failure of the lookup is a
        // warning and the check goes on, since WeChat may work all the same.
        installed = false;
        report.fail(INSTALLED, QStringLiteral("这台电脑上没有找到微信电脑版"),
                    QStringLiteral("请安装微信 %1 或更高版本的电脑版并登录").arg(version_text(HEALTH_MIN_WECHAT_VERSION)));
    } catch (const std::exception& e) {
        report.warn(INSTALLED, QStringLiteral("无法读取微信安装位置：%1").arg(text_of(e)),
                    QStringLiteral("若微信能正常使用可忽略；否则请重新安装微信"));
    }
    if (!installed) {
        // Each early return first enters the items it leaves out, so the report names them with
        // the reason.
        report.skip(QStringList{VERSION, RUNNING, UI_READABLE, LOGGED_IN} + WINDOW_ITEMS,
                    QStringLiteral("未检查（请先安装微信）"));
        return false;
    }

    // Stays nullopt for an empty path, for a file without a readable version and after an
    // exception; all three end in the same warning.
    std::optional<loomwright::platform::FileVersion> version;
    if (!path.isEmpty()) {
        try {
            version = automation.system().file_version(path.toStdString());
        } catch (const std::exception& e) {
        }
    }
    if (!version) {
        report.warn(VERSION, QStringLiteral("无法读取微信版本"),
                    QStringLiteral("请确认微信已正确安装；“启动服务”时还会再检查一次版本"));
    } else {
        const std::array<unsigned, 4> current{(*version)[0], (*version)[1], (*version)[2], (*version)[3]};
        if (current < HEALTH_MIN_WECHAT_VERSION)
            report.fail(VERSION,
                        QStringLiteral("当前微信版本为 %1，低于要求的 %2")
                            .arg(version_text(current), version_text(HEALTH_MIN_WECHAT_VERSION)),
                        QStringLiteral("请把微信升级到最新版本后再体检"));
        else
            report.ok(VERSION, version_text(current));
    }

    bool running = false;
    try {
        running = Tools::is_weixin_running(automation);
    } catch (const std::exception& e) {
        report.fail(RUNNING, QStringLiteral("无法检测微信运行状态：%1").arg(text_of(e)),
                    QStringLiteral("请稍后再体检；一直如此时请重启电脑"));
        report.skip(QStringList{UI_READABLE, LOGGED_IN} + WINDOW_ITEMS, QStringLiteral("未检查（微信运行状态未知）"));
        return false;
    }
    if (!running) {
        report.fail(RUNNING, QStringLiteral("微信没有运行"), QStringLiteral("请打开微信并登录，再体检"));
        report.skip(QStringList{UI_READABLE, LOGGED_IN} + WINDOW_ITEMS, QStringLiteral("未检查（微信没有运行）"));
        return false;
    }
    report.ok(RUNNING, QStringLiteral("微信正在运行"));

    loomwright::WxWindowManage manager(automation);
    loomwright::WindowHandle hwnd = 0;
    try {
        // Also determines window_type, which is read further down only after a handle other than
        // 0. On an exception the advice is chosen by whether the message contains "管理员", so
        // rewording that message changes the advice.
        hwnd = manager.find_wx_window();
    } catch (const std::exception& e) {
        // A WeChat started as administrator refuses to be read; the message says so.
        report.fail(UI_READABLE, text_of(e),
                    QString::fromUtf8(e.what()).contains(QStringLiteral("管理员"))
                        ? QStringLiteral("请退出微信，再以普通方式（不要“以管理员身份运行”）打开微信并登录")
                        : QStringLiteral("请稍后再体检；一直如此时请重启微信"));
        report.skip(QStringList{LOGGED_IN} + WINDOW_ITEMS, QStringLiteral("未检查（读不到微信界面）"));
        return false;
    }
    // No exception and no handle: WeChat runs but shows no window that can be read, which calls
    // for other steps than a refused access.
    if (hwnd == 0) {
        report.fail(UI_READABLE, QStringLiteral("微信在运行，但读不到它的界面（未暴露 UI）"),
                    QStringLiteral("按 Win + Ctrl + Enter 打开讲述人，保持开启，退出微信后重新打开并登录；"
                                   "或在控制台点“启动服务”，按提示进入讲述人等待流程"));
        report.skip(QStringList{LOGGED_IN} + WINDOW_ITEMS, QStringLiteral("未检查（读不到微信界面）"));
        return false;
    }
    report.ok(UI_READABLE, QStringLiteral("能读到微信界面"));
    // 0 is the login window. It has none of the controls that the window items stand for, so they
    // are skipped rather than reported as missing.
    if (manager.window_type == 0) {
        report.fail(LOGGED_IN, QStringLiteral("微信停在登录窗口，尚未登录"),
                    QStringLiteral("请在微信登录窗口用手机扫码或点“进入微信”登录"));
        report.skip(WINDOW_ITEMS, QStringLiteral("未检查（微信未登录）"));
        return false;
    }
    // The account id is an extra. If it cannot be read the item is still ok, only without the id
    // in brackets.
    const QString wxid = [&]() {
        try {
            return Tools::get_current_wxid(automation);
        } catch (const std::exception& e) {
            return QString();
        }
    }();
    report.ok(LOGGED_IN, wxid.isEmpty() ? QStringLiteral("已登录") : QStringLiteral("已登录（%1）").arg(wxid));
    return true;
}

// For controls the robots depend on: a missing one is a failure, with the advice shared by all of
// them.
void found_or_failed(Report& report, const QString& name, bool found, const QString& found_text,
                     const QString& missing_text) {
    if (found) report.ok(name, found_text);
    else report.fail(name, missing_text, LOCATOR_ADVICE);
}

// The controls the robots look for, in WeChat's main window (opened as the robots open it).
void check_main_window(const loomwright::Automation& automation, Report& report) {
    // The lambda lets the element be initialised from a call that may throw. The offline warning
    // is entered here, where the cause is known, and the rethrown exception makes check_window
    // skip the other window items.
    Element main = [&]() -> Element {
        try {
            return loomwright::Navigator::open_weixin(automation, false);
        } catch (const loomwright::NetWorkError&) {
            report.warn(NETWORK, QStringLiteral("微信显示“当前网络不可用”"),
                        QStringLiteral("请检查电脑网络，等微信恢复联网后再体检；断网时机器人发不出消息"));
            throw;
        }
    }();
    report.ok(NETWORK, QStringLiteral("微信在线"));

    // The unread badge is taken from the tab's full description, so the locator asks for that
    // property along with the element.
    const loomwright::Element tab = main.find(loomwright::SideBar().Chats.reading_full_description());
    const std::optional<Element> chats = loomwright::resolve_within(tab, TAB_WAIT_S);
    if (chats) {
        const QString badge = chats->full_description().trimmed();
        report.ok(CHATS_TAB, badge.isEmpty() ? QStringLiteral("找到“微信”标签（当前没有未读角标）")
                                             : QStringLiteral("找到“微信”标签，角标：%1").arg(badge));
        // Leaves WeChat on the chats page. If the click throws, the tab is already reported as
        // found, and the error goes to the session list, the next item.
        chats->click();  // the session list shows on the chats page
    } else {
        report.fail(CHATS_TAB, QStringLiteral("找不到左侧的“微信”标签，机器人读不到未读角标"), LOCATOR_ADVICE);
    }

    // Looked up even when the tab was not found, as the chats page may already be showing.
    found_or_failed(report, SESSION_LIST,
                    main.find(loomwright::Main_window().SessionList).exists(LIST_WAIT_S),
                    QStringLiteral("找到会话列表"), QStringLiteral("找不到会话列表，机器人看不到未读聊天"));

    // The message list, input box and send button belong to an open chat. Without one their
    // absence says nothing about the locators, so they become warnings and not failures.
    if (!main.find(loomwright::Texts().CurrentChatText).exists(CHAT_CONTROL_WAIT_S)) {
        for (const QString& name : {MESSAGE_LIST, INPUT_BOX, SEND_BUTTON})
            report.warn(name, QStringLiteral("当前没有打开的聊天，未能检查"),
                        QStringLiteral("在微信里点开任意一个聊天后再体检"));
        return;
    }
    found_or_failed(report, MESSAGE_LIST, main.find(loomwright::Lists().FriendChatList).exists(CHAT_CONTROL_WAIT_S),
                    QStringLiteral("找到聊天的消息列表"), QStringLiteral("找不到聊天的消息列表，机器人读不到新消息"));
    found_or_failed(report, INPUT_BOX, main.find(loomwright::Edits().CurrentChatEdit).exists(CHAT_CONTROL_WAIT_S),
                    QStringLiteral("找到聊天输入框"), QStringLiteral("找不到聊天输入框，机器人无法输入回复"));
    // The button is recognised by its text, so a name such as "发送(S)" also passes. Hidden buttons
    // do not count, and the first match ends the walk.
    bool send_found = false;
    for (const Element& button :
         main.find_all(loomwright::Locator().with_control_type(loomwright::ControlType::Button))) {
        const QString name = button.name().trimmed();
        // The tool bar's "发送文件" is not the send button.
        if (name.contains(QStringLiteral("发送")) && !name.contains(QStringLiteral("文件")) && button.is_visible()) {
            send_found = true;
            break;
        }
    }
    found_or_failed(report, SEND_BUTTON, send_found, QStringLiteral("找到“发送”按钮"),
                    QStringLiteral("找不到“发送”按钮，机器人无法确认发送"));
}

void check_window_under_lease(const HealthCheckSetup& setup, Report& report) {
    // Without a scheduler there is no lease to take, and the caller has to see to it that no robot
    // is using the window.
    if (!setup.scheduler) {
        check_main_window(*setup.automation, report);
        return;
    }
    // The pid keeps the waiting entries and locks of two processes that run the check at the same
    // time apart.
    const QString owner = QStringLiteral("health_check:%1").arg(QCoreApplication::applicationPid());
    // Declared outside the try block so that the lease lasts until the function returns. As a
    // local of that block it would be released before the window is looked at.
    std::optional<task_scheduler::WeChatUILease> lease;
    try {
        // "health_check" is not in PRIORITY_ORDER and so has priority 0: waiting robots of the
        // listed types go first. The time limit keeps a busy window from blocking the report.
        lease.emplace(setup.scheduler->acquire_wechat_ui_lease(QStringLiteral("health_check"), owner,
                                                               QStringLiteral("体检"), HEALTH_UI_LEASE_TIMEOUT_S));
    } catch (const std::exception& e) {
        // A time-out and a file error both end here; the text in brackets tells them apart. The
        // window was not looked at, so this is a warning and not a failure.
        for (const QString& name : WINDOW_ITEMS)
            report.warn(name, QStringLiteral("其他机器人一直在使用微信窗口，未能检查（%1）").arg(text_of(e)),
                        QStringLiteral("等机器人空闲时再体检"));
        return;
    }
    check_main_window(*setup.automation, report);
}

void check_window(const HealthCheckSetup& setup, Report& report) {
    // Marks where the window items begin, so that the handler below sees only what this check has
    // added.
    const std::size_t before = report.items.size();
    try {
        check_window_under_lease(setup, report);
    } catch (const loomwright::NetWorkError&) {
        // NETWORK already has its warning from check_main_window; mid(1) leaves it out so that it
        // is not listed twice.
        report.skip(QStringList(WINDOW_ITEMS).mid(1), QStringLiteral("未检查（微信离线）"));
    } catch (const std::exception& e) {
        // Whatever failed first is the finding; the items not reached yet are left unchecked.
        QStringList done;
        // Example: the session list lookup throws. NETWORK and CHATS_TAB are already reported, so
        // SESSION_LIST gets the failure with the error text, and MESSAGE_LIST, INPUT_BOX and
        // SEND_BUTTON are skipped. If opening the window fails for a reason other than the
        // network, NETWORK takes the failure and the other five are skipped.
        for (std::size_t i = before; i < report.items.size(); ++i) done.append(report.items[i].name);
        bool first = true;
        for (const QString& name : WINDOW_ITEMS) {
            if (done.contains(name)) continue;
            if (first) report.fail(name, QStringLiteral("检查时出错：%1").arg(text_of(e)), LOCATOR_ADVICE);
            else report.skip({name}, QStringLiteral("未检查（上一项出错）"));
            first = false;
        }
    }
}

// Reports two items for each outcome of the probe. None of them is a failure, because the robots
// can still answer from local rules, so a service problem alone does not make the health check
// fail.
void check_service(const HealthCheckSetup& setup, Report& report) {
    if (!setup.service) {
        report.skip({SERVICE, SERVICE_LOGIN}, QStringLiteral("未检查"));
        return;
    }
    const ServiceStatus status = setup.service();
    const QString fallback = QStringLiteral("连不上时机器人改用本地关键词规则和默认回复答复；请检查网络，稍后再体检");
    switch (status.kind) {
        case ServiceStatus::Valid:
            report.ok(SERVICE, QStringLiteral("后台服务连接正常"));
            report.ok(SERVICE_LOGIN, QStringLiteral("登录有效"));
            break;
        case ServiceStatus::NotLoggedIn:
            report.skip({SERVICE}, QStringLiteral("未检查（尚未登录后台服务）"));
            report.warn(SERVICE_LOGIN, QStringLiteral("尚未登录后台服务"), QStringLiteral("请在控制台登录账号"));
            break;
        case ServiceStatus::LoginInvalid:
            // A rejected login is itself an answer from the service, so the connection counts as
            // good.
            report.ok(SERVICE, QStringLiteral("后台服务连接正常"));
            report.warn(SERVICE_LOGIN, QStringLiteral("登录已失效：%1").arg(status.message),
                        QStringLiteral("请在控制台点“切换账号”重新登录"));
            break;
        case ServiceStatus::Unreachable:
            // Without a connection nothing can be said about the login, hence one warning and one
            // skipped item.
            report.warn(SERVICE, QStringLiteral("连不上后台服务：%1").arg(status.message), fallback);
            report.skip({SERVICE_LOGIN}, QStringLiteral("未检查（连不上后台服务）"));
            break;
        case ServiceStatus::Failed:
            report.warn(SERVICE, QStringLiteral("后台服务出错：%1").arg(status.message), fallback);
            report.skip({SERVICE_LOGIN}, QStringLiteral("未检查（后台服务出错）"));
            break;
    }
}

void check_app_data(const HealthCheckSetup& setup, Report& report) {
    QString root = setup.app_root;
    if (root.isEmpty()) root = tallowmere::get_app_root();
    const QString native = QDir::toNativeSeparators(root);
    const QString advice =
        QStringLiteral("请检查磁盘是否已满、该文件夹是否被设为只读或被安全软件拦截；清理磁盘或改回可写后再体检");
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be made
    // ends the check here.
    if (!QDir().mkpath(root)) {
        report.fail(APP_DATA, QStringLiteral("无法创建数据目录 %1").arg(native), advice);
        return;
    }
    // The pid in the name keeps two simultaneous checks from writing or deleting each other's
    // file.
    const QString probe = QDir(root).filePath(QStringLiteral(".health_check_%1.tmp").arg(QCoreApplication::applicationPid()));
    QFile file(probe);
    const QByteArray bytes("health check\n");
    // The steps run from left to right and stop at the first that fails. flush() belongs to the
    // test: write() may only fill a buffer, and a full disk then shows up when the bytes go out.
    const bool written = tallowmere::unsafe_write_target(probe).isEmpty() &&
                         file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
                         file.flush();
    // Has to be read before close(), which resets the error text.
    const QString error = file.errorString();
    file.close();
    // remove() also fails when the file was never created. Only a file that still exists
    // afterwards counts as one that cannot be deleted.
    const bool removed = QFile::remove(probe) || !QFileInfo::exists(probe);
    if (!written) report.fail(APP_DATA, QStringLiteral("数据目录不可写：%1（%2）").arg(native, error), advice);
    else if (!removed) report.fail(APP_DATA, QStringLiteral("数据目录里的文件删不掉：%1").arg(native), advice);
    else report.ok(APP_DATA, native);
}

void check_instance(const HealthCheckSetup& setup, Report& report) {
    if (!setup.scheduler) {
        report.skip({INSTANCE}, QStringLiteral("未检查"));
        return;
    }
    std::optional<tallowmere::ordered_json> claim;
    try {
        // Yields a claim only for a live process with a recent sign of life, so what a crashed
        // robot left behind is not reported as a second instance.
        claim = setup.scheduler->running_task_runtime(QString::fromLatin1(HEALTH_ROBOT_TASK));
    } catch (const std::exception& e) {
        report.warn(INSTANCE, QStringLiteral("无法读取运行记录：%1").arg(text_of(e)), QStringLiteral("请稍后再体检"));
        return;
    }
    if (!claim) {
        report.ok(INSTANCE, QStringLiteral("没有其他自动回复机器人在运行"));
        return;
    }
    // The conversion relies on running_task_runtime: a claim whose pid is absent or not a whole
    // number does not count as live and is not returned.
    const std::int64_t pid = (*claim)["pid"].get<std::int64_t>();
    // The caller's own robot is no conflict. With own_robot_pid unset, whichever robot is running
    // is reported as a failure.
    if (setup.own_robot_pid && *setup.own_robot_pid == pid) {
        report.ok(INSTANCE, QStringLiteral("本控制台的自动回复正在运行（pid=%1）").arg(pid));
        return;
    }
    report.fail(INSTANCE, QStringLiteral("已有另一个自动回复机器人在运行（pid=%1）").arg(pid),
                QStringLiteral("同一时间只能运行一个：请在启动它的控制台点“停止自动化”，"
                               "或在任务管理器里结束 pid 为 %1 的进程，再启动")
                    .arg(pid));
}

}  // namespace

// The client is made when the probe is called, not here, so a login saved in between is taken into
// account.
ServiceProbe service_probe_from_saved_state(double timeout_s) {
    return service_probe([timeout_s]() {
        return quaystone::QuaystoneClient::from_saved_state(QString(), QString(), timeout_s, /*auto_persist=*/false);
    });
}

ServiceProbe service_probe(ServiceClientFactory make_client) {
    // The factory is captured by value, so the probe may outlive the caller's copy and be called
    // repeatedly, each time with a new client.
    return [make_client]() {
        ServiceStatus status;
        // Exceptions become a status here, so check_service only has to switch over the kind. The
        // clauses go from the specific to the general: std::exception must stay last, or it would
        // hide the ones that tell a lost login from a lost connection.
        try {
            quaystone::QuaystoneClient client = make_client();
            // Without a login no heartbeat is sent, so this outcome says nothing about whether the
            // service can be reached.
            if (!client.is_authenticated()) {
                status.kind = ServiceStatus::NotLoggedIn;
                return status;
            }
            // The real test of both connection and login: if it returns without throwing, the
            // status goes back unchanged.
            client.heartbeat();
        } catch (const quaystone::QuaystoneAuthenticationError& e) {
            status = {ServiceStatus::LoginInvalid, e.message()};
        } catch (const quaystone::QuaystoneNetworkError& e) {
            status = {ServiceStatus::Unreachable, e.message()};
        } catch (const quaystone::QuaystoneClientError& e) {
            status = {ServiceStatus::Failed, e.message()};
        } catch (const std::exception& e) {
            status = {ServiceStatus::Failed, text_of(e)};
        }
        return status;
    };
}

std::vector<HealthItem> run_health_check(const HealthCheckSetup& setup) {
    Report report;
    // The window check needs a logged-in main window, hence the condition. The checks after it run
    // in either case, so one run shows the user everything that needs attention outside WeChat as
    // well.
    if (check_wechat(*setup.automation, report)) check_window(setup, report);
    // Gives Ctrl+C a chance to end the run between the window work and the request to the service.
    setup.automation->clock().check_interrupts();
    check_service(setup, report);
    check_app_data(setup, report);
    check_instance(setup, report);
    return report.items;
}

// Warnings and skipped items pass, and so does an empty list.
bool health_passed(const std::vector<HealthItem>& items) { return failed_items(items).empty(); }

std::vector<HealthItem> failed_items(const std::vector<HealthItem>& items) {
    std::vector<HealthItem> failed;
    for (const HealthItem& item : items)
        if (item.level == Level::Fail) failed.push_back(item);
    return failed;
}

QString format_health_item(const HealthItem& item) {
    // Indexed by the numeric value of Level, so the marks must stand in the order of that enum. A
    // level added or moved there needs the same change here.
    static const QString marks[] = {QStringLiteral("✓"), QStringLiteral("!"), QStringLiteral("✗"), QStringLiteral("-")};
    QString line = QStringLiteral("%1 %2: %3").arg(marks[item.level], item.name, item.finding);
    // With advice a line reads "✗ 微信运行: 微信没有运行 → 请打开微信并登录，再体检"; without it the line ends after the
    // finding.
    if (!item.advice.isEmpty()) line += QStringLiteral(" → ") + item.advice;
    return line;
}

QStringList format_health_report(const std::vector<HealthItem>& items) {
    QStringList lines;
    for (const HealthItem& item : items) lines.append(format_health_item(item));
    // The closing line counts failures only: two failures and three warnings give "未通过（2 项需要处理）".
    const std::size_t failed = failed_items(items).size();
    lines.append(failed == 0 ? QStringLiteral("体检结论: 通过")
                             : QStringLiteral("体检结论: 未通过（%1 项需要处理）").arg(failed));
    return lines;
}

int health_check_main(const QStringList& /*argv*/, tallowmere::RobotEnv& env) {
    const DebugLog log = make_debug_log(env);
    if (const std::optional<int> early = start_up(env, log, QStringLiteral("检测到非 Windows 系统，跳过体检")))
        return *early;
    const loomwright::Automation automation(loomwright::desktop_platform(), *env.clock);
    // Declared before the setup that points to it and alive until the run ends, as the lease taken
    // during the check requires.
    const task_scheduler::TaskScheduler scheduler(loomwright::process_running, *env.clock, *env.random);
    // own_robot_pid is not set: the script runs on its own, so an auto-reply robot started from a
    // console counts as another instance here.
    HealthCheckSetup setup;
    setup.automation = &automation;
    setup.scheduler = &scheduler;
    setup.service = service_probe_from_saved_state();
    const std::vector<HealthItem> items = run_health_check(setup);
    for (const QString& line : format_health_report(items)) env.out(QStringLiteral("[CHECK] ") + line);
    // The exit code is 0 even with warnings and 1 as soon as one item has failed.
    return health_passed(items) ? 0 : 1;
}

}  // namespace skiffhand::wechat_window
