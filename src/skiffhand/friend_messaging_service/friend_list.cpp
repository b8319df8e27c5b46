#include "skiffhand/friend_messaging_service/friend_list.h"

#include "common/app_paths.h"
#include "common/json_file.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/WeChatTools.h"
#include "skiffhand/friend_messaging_service/lease_clock.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <optional>
#include <cstring>
#include <set>
#include <stdexcept>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <cstdlib>
#define TM_HAVE_CXXABI 1
#endif

namespace skiffhand::friend_messaging {

using tallowmere::ordered_json;
namespace lp = loomwright::platform;

namespace {

const char* const TASK_TYPE = "timed_send";

// Sessions that are WeChat's own, never a friend.
const QStringList& system_sessions() {
    static const QStringList names = {
        QStringLiteral("文件传输助手"), QStringLiteral("微信团队"),   QStringLiteral("服务通知"),
        QStringLiteral("微信支付"),     QStringLiteral("订阅号消息"), QStringLiteral("折叠的群聊"),
        QStringLiteral("公众号"),       QStringLiteral("服务号"),     QStringLiteral("腾讯新闻")};
    return names;
}

// Section titles of the search box's result list.
const QStringList& search_sections() {
    static const QStringList names = {QStringLiteral("联系人"),   QStringLiteral("群聊"),
                                      QStringLiteral("公众号"),   QStringLiteral("服务号"),
                                      QStringLiteral("功能"),     QStringLiteral("最常使用"),
                                      QStringLiteral("最近使用"), QStringLiteral("聊天记录")};
    return names;
}

// The failure's type and text: what a second log line can tell about where it came from.
QString diagnostic_trace(const std::exception& e) {
    const char* raw = typeid(e).name();
    QString type = QString::fromLatin1(raw);
#ifdef TM_HAVE_CXXABI
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) type = QString::fromLatin1(demangled);
    std::free(demangled);
#endif
    return QStringLiteral("异常类型: %1: %2").arg(type, QString::fromUtf8(e.what()));
}

QStringList names_of(const std::vector<loomwright::FriendDetail>& records) {
    QStringList names;
    for (const auto& r : records) {
        const QString remark = r.remark.trimmed();
        names << (!remark.isEmpty() && remark != QStringLiteral("无") ? remark : r.nickname.trimmed());
    }
    return names;
}

// A chat WeChat lists only under 最常使用 or 最近使用 of its search (not again under 联系人 or 群聊)
// may be a friend or a group: its chat, opened, tells (a group's title shows its member count).
bool opens_one_to_one_chat(const loomwright::Automation& automation, const loomwright::Element& main,
                           const loomwright::Element& item, const QString& name) {
    item.click();
    const loomwright::Element title = main.find(loomwright::Texts().CurrentChatText);
    for (int i = 0; i < 20; ++i) {
        automation.clock().sleep(0.1);
        if (title.exists(0.0) && title.name().trimmed() == name)
            return !loomwright::resolve_within(main.find(loomwright::Texts().GroupLabelText), 0.1);
    }
    return false;  // the chat did not open: not taken for a friend
}

}  // namespace

QStringList normalize_friend_names(const QStringList& names) {
    static const std::set<QString> dropped = {QString(), QStringLiteral("无"), QStringLiteral("服务号"),
                                              QStringLiteral("公众号")};
    QStringList out;
    std::set<QString> seen;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (dropped.count(name) || !seen.insert(name).second) continue;
        out << name;
    }
    // Code-point order: UTF-32 comparison (UTF-16 order differs above the BMP).
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return out;
}

QStringList read_friend_cache(const QString& path) {
    ordered_json doc;
    if (!tallowmere::read_json_value(path, doc) || !doc.is_object()) return {};
    const auto names = doc.find("names");
    if (names == doc.end() || !names->is_array()) return {};
    QStringList out;
    for (const ordered_json& n : *names)
        out << (n.is_string() ? QString::fromStdString(n.get<std::string>()) : QString::fromStdString(n.dump()));
    return normalize_friend_names(out);
}

bool write_friend_cache(const QString& path, const QStringList& names, double now, QString* error) {
    ordered_json doc = ordered_json::object();
    doc["saved_at"] = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now * 1000.0))
                          .toLocalTime()
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          .toStdString();
    ordered_json list = ordered_json::array();
    for (const QString& n : normalize_friend_names(names)) list.push_back(n.toStdString());
    doc["names"] = std::move(list);
    return tallowmere::write_json_atomic(path, doc, error);
}

QString get_current_wxid_key(const loomwright::Automation& automation) {
    try {
        return tallowmere::make_wxid_key(loomwright::Tools::get_current_wxid(automation));
    } catch (const std::exception&) {
        return QString::fromLatin1(tallowmere::UNKNOWN_WXID_KEY);
    }
}

QString friend_cache_path(const QString& wxid_key) {
    return QDir(tallowmere::get_bot_data_dir(wxid_key)).filePath(QString::fromLatin1(FRIEND_CACHE_FILE));
}

QStringList get_cached_friend_names(const QString& wxid) {
    return read_friend_cache(friend_cache_path(tallowmere::make_wxid_key(wxid)));
}

QStringList keep_friends_only(const loomwright::Automation& automation, const QStringList& names) {
    QStringList kept;
    std::optional<loomwright::Element> main;
    std::optional<loomwright::Element> search;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty() || system_sessions().contains(name)) continue;
        if (!main) {
            main = loomwright::Navigator::open_weixin(automation, false);
            main->find(loomwright::SideBar().Chats).click();
            search = main->find(loomwright::Edits().SearchEdit);
        }
        search->click();
        search->set_text(name);
        automation.clock().sleep(0.8);
        std::vector<loomwright::Element> results;
        if (const auto list = loomwright::resolve_within(main->find(loomwright::Lists().SearchResult), 0.5))
            results = list->children();
        QString section;
        bool friend_found = false;
        std::optional<loomwright::Element> used;  // the chat listed under 最常使用 or 最近使用
        for (const loomwright::Element& item : results) {
            const QString item_name = item.name();
            if (item.class_name() != QStringLiteral("mmui::SearchContentCellView") &&
                search_sections().contains(item_name)) {
                section = item_name;
                continue;
            }
            if (item_name == name && section == QStringLiteral("联系人")) friend_found = true;
            if (item_name == name && !used &&
                (section == QStringLiteral("最常使用") || section == QStringLiteral("最近使用")))
                used = item;
        }
        if (!friend_found && used) friend_found = opens_one_to_one_chat(automation, *main, *used, name);
        if (friend_found) kept << name;
    }
    if (search) {
        search->set_text(QString());
        search->type_keys(QStringLiteral("{ESC}"));
    }
    return kept;
}

QStringList fetch_friend_names(const FriendListRun& run, const LogFn& log_fn, bool force_refresh) {
    const auto log = [&](const QString& line) {
        if (log_fn) log_fn(line);
    };
    const QString key = run.wxid_key ? run.wxid_key() : get_current_wxid_key(*run.automation);
    const QString cache_path = friend_cache_path(key);
    if (!force_refresh) {
        const QStringList cached = read_friend_cache(cache_path);
        if (!cached.isEmpty()) {
            log(QStringLiteral("已从本地缓存加载好友 %1 人 (wxid=%2)").arg(cached.size()).arg(key));
            return cached;
        }
    }
    const auto save = [&](const QStringList& names) {
        QString error;
        if (!write_friend_cache(cache_path, names, run.clock->now(), &error))
            log(QStringLiteral("好友缓存写入失败: %1").arg(error));
    };
    // What the session list gave, checked against the search box; the dropped ones are named.
    const auto friends_of_sessions = [&](const loomwright::Automation& automation, const QStringList& raw) {
        const QStringList candidates = normalize_friend_names(raw);
        const QStringList kept = normalize_friend_names(keep_friends_only(automation, candidates));
        QStringList dropped;
        for (const QString& n : candidates)
            if (!kept.contains(n)) dropped << n;
        if (!dropped.isEmpty())
            log(QStringLiteral("已剔除群聊与非好友会话 %1 个: %2").arg(dropped.size()).arg(dropped.join(QStringLiteral("、"))));
        return kept;
    };

    QStringList names;
    {
        // The lease wait observes the stop request; so does the walk, which keeps the lease fresh.
        LeaseClock lease_clock(*run.clock, run.stop);
        const task_scheduler::TaskScheduler scheduler(run.pid_alive, lease_clock, *run.random, run.scheduler_dir);
        const QString owner = task_scheduler::make_owner_id(QString::fromLatin1(TASK_TYPE), *run.random, true);
        task_scheduler::WeChatUILease lease = scheduler.hold_wechat_ui(
            QString::fromLatin1(TASK_TYPE), owner, QStringLiteral("加载好友列表"), FRIEND_LIST_LEASE_TIMEOUT_S, 0.2,
            [&](const QString& m) { log(QStringLiteral("调度: ") + m); });
        LeaseClock walk_clock(*run.clock, run.stop, [&lease]() { lease.refresh(); });
        const loomwright::Automation wechat = run.automation->with_clock(walk_clock);

        // 1. The contact list, with avatars.
        const QString avatar_dir = QDir(tallowmere::get_bot_data_dir(key)).filePath(QString::fromLatin1(AVATAR_FOLDER));
        try {
            if (!QDir().mkpath(avatar_dir)) throw std::runtime_error(("无法创建头像目录: " + avatar_dir).toStdString());
            loomwright::FriendsDetailOptions options;
            options.is_maximize = false;
            options.close_weixin = false;
            options.save_avatar = true;
            options.avatar_folder = avatar_dir;
            // About twenty progress lines however long the list: the console's progress bar reads them.
            options.on_progress = [&log](int done, int total) {
                const int step = std::max(1, total / 20);
                if (done == 1 || done == total || done % step == 0)
                    log(QStringLiteral("读取通讯录: %1/%2").arg(done).arg(total));
            };
            names = normalize_friend_names(names_of(loomwright::Contacts::get_friends_detail(wechat, options)));
            if (!names.isEmpty()) {
                save(names);
                log(QStringLiteral("好友与头像已同步到: %1 (wxid=%2)").arg(QDir::toNativeSeparators(avatar_dir), key));
                return names;
            }
            log(QStringLiteral("loomwright通讯录解析为空，尝试tallowmere接口"));
        } catch (const std::exception& e) {
            log(QStringLiteral("loomwright通讯录获取失败，尝试tallowmere接口: %1").arg(QString::fromUtf8(e.what())));
            log(diagnostic_trace(e));
        }

        // 2. The WeChat 3.x component serves 32-bit builds only, and this build carries none.
        if (sizeof(void*) >= 8) {
            log(QStringLiteral("检测到64位环境（微信4.x），跳过tallowmere兼容分支"));
        } else {
            const QString pkg_dir = QDir(QDir::currentPath()).filePath(QStringLiteral("tallowmere"));
            log(QStringLiteral("tallowmere通讯录获取失败，回退会话列表: 未找到tallowmere目录: %1")
                    .arg(QDir::toNativeSeparators(pkg_dir)));
        }

        // 3. The session list's items.
        try {
            const loomwright::Element main = loomwright::Navigator::open_weixin(wechat, false);
            QStringList raw;
            for (const loomwright::Element& item :
                 main.find_all(loomwright::Locator().with_control_type(lp::ControlType::ListItem))) {
                QString id;
                try {
                    id = item.automation_id().trimmed();
                } catch (const std::exception&) {
                }
                if (!id.startsWith(QStringLiteral("session_item_"))) continue;
                const QString name = id.mid(int(std::strlen("session_item_"))).trimmed();
                if (!name.isEmpty()) raw << name;
            }
            names = friends_of_sessions(wechat, raw);
            if (!names.isEmpty()) {
                save(names);
                log(QStringLiteral("已从会话ListItem加载好友 %1 人").arg(names.size()));
                return names;
            }
            log(QStringLiteral("会话ListItem解析为空，尝试dump_sessions"));
        } catch (const std::exception& e) {
            log(QStringLiteral("会话ListItem获取失败，尝试dump_sessions: %1").arg(QString::fromUtf8(e.what())));
            log(diagnostic_trace(e));
        }

        // 4. The session dump; its failure reaches the caller.
        QStringList raw;
        for (const loomwright::SessionRecord& r : loomwright::Messages::dump_sessions(wechat, false, false, false))
            raw << r.name;
        names = friends_of_sessions(wechat, raw);
    }
    if (!names.isEmpty()) {
        save(names);
        log(QStringLiteral("已从dump_sessions加载好友 %1 人").arg(names.size()));
        return names;
    }
    const QStringList cached = read_friend_cache(cache_path);
    if (!cached.isEmpty()) {
        log(QStringLiteral("实时加载失败，回退到本地缓存好友 %1 人").arg(cached.size()));
        return cached;
    }
    throw std::runtime_error("通讯录与会话回退均未获取到好友名称");
}

}  // namespace skiffhand::friend_messaging
