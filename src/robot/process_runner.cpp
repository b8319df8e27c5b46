/*
 * Finds a robot by script name and runs it on the calling thread, handing back its exit code.
 * run_embedded_script goes through resolve_script to the shared table and calls the entry it gets
 * with the caller's RobotEnv; make_process_robot_env builds such an environment for console use.
 */
#include "robot/process_runner.h"

#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/auto_reply_unread/auto_reply_main.h"
#include "skiffhand/wechat_window_scripts/check_wechat_status.h"
#include "skiffhand/wechat_window_scripts/health_check.h"
#include "skiffhand/wechat_window_scripts/open_wechat_window.h"

#include <cstdio>
#include <map>

namespace tallowmere {

namespace {

const std::map<QString, std::function<RobotEntry()>>& script_table() {
    // Built on first call and unchanged afterwards; C++ makes this initialisation thread-safe,
    // which matters because robots may be started from worker threads.
    static const std::map<QString, std::function<RobotEntry()>> table = {
        {QStringLiteral("auto_reply_unread"),
         [] { return RobotEntry(&skiffhand::auto_reply::auto_reply_unread_main); }},
        {QStringLiteral("open_wechat_window"),
         [] { return RobotEntry(&skiffhand::wechat_window::open_wechat_window_main); }},
        {QStringLiteral("check_wechat_status"),
         [] { return RobotEntry(&skiffhand::wechat_window::check_wechat_status_main); }},
        {QStringLiteral("add_friend_by_phone"),
         [] { return RobotEntry(&skiffhand::add_friend::add_friend_by_phone_main); }},
        {QStringLiteral("health_check"),
         [] { return RobotEntry(&skiffhand::wechat_window::health_check_main); }},
    };
    return table;
}

void write_line(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    // Flushed per line so that a reader on a pipe gets the line at once instead of when the buffer
    // fills.
    std::fflush(stream);
}

}  // namespace

QStringList script_names() {
    // Spelled out by hand because std::map iterates in key order, not in the order written; a new
    // script has to be added both here and in script_table.
    return {QStringLiteral("auto_reply_unread"), QStringLiteral("open_wechat_window"),
            QStringLiteral("check_wechat_status"), QStringLiteral("add_friend_by_phone"),
            QStringLiteral("health_check")};
}

std::optional<RobotEntry> resolve_script(const QString& script_name) {
    const auto& table = script_table();
    const auto it = table.find(script_name);
    if (it == table.end()) return std::nullopt;
    return it->second();
}

void ensure_com_cache_writable() {}

int run_embedded_script(const QString& script_name, const QStringList& script_args, RobotEnv& env) {
    if (script_table().count(script_name)) ensure_com_cache_writable();
    const std::optional<RobotEntry> entry = resolve_script(script_name);
    if (!entry) {
        env.out(QStringLiteral("[EMBED] 未知脚本: %1").arg(script_name));
        return 2;
    }
    if (!*entry) {
        env.out(QStringLiteral("[EMBED] 无法导入模块: %1").arg(script_name));
        return 2;
    }
    // The name takes index 0, so an entry finds its own options from index 1 on.
    return (*entry)(QStringList{script_name} + script_args, env);
}

RobotEnv make_process_robot_env() {
    // The environment holds bare pointers to these two, so they are static to outlive this call;
    // environments made here share them.
    static RealClock clock;
    static RandomSource random;
    RobotEnv env;
    env.out = [](const QString& line) { write_line(stdout, line); };
    env.err = [](const QString& line) { write_line(stderr, line); };
    env.clock = &clock;
    env.random = &random;
    return env;
}

}  // namespace tallowmere
