// wechat-sim: the WeChat simulator as a process.
//   wechat-sim serve --socket PATH [--scenario FILE] [--seed N]
//   wechat-sim ctl --socket PATH <state | incoming | self-send | recreate-rows | recall |
//                                 transcript | set | windows |
//                                 move-window | resize-window | minimize-window | maximize-window |
//                                 hide-window | restore-window | friend-requests | stop> [options]
// `ctl` prints JSON on standard output; bad input exits non-zero with a message on standard error.
#include "dispatch.h"
#include "scenario.h"
#include "server.h"

#include "common/clock.h"
#include "loomwright/platform/sim/sim_client_platform.h"
#include "loomwright/platform/sim/sim_protocol.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Json = wechat_sim::Json;
namespace sp = loomwright::platform::sim;

// Printed by main after the message of a UsageError. Commands and options are listed by hand, so a
// change in ctl_request or serve needs one here too.
const char* const USAGE =
    "用法:\n"
    "  wechat-sim serve --socket PATH [--scenario FILE] [--seed N]\n"
    "  wechat-sim ctl --socket PATH state\n"
    "  wechat-sim ctl --socket PATH incoming --chat NAME --text TEXT [--kind text|voice|file|emoji|image|video|link|red_packet|transfer|location|contact_card|chat_record|pat|system] [--sender NAME] [--quote TEXT [--quote-sender NAME]] [--transcript TEXT]\n"
    "  wechat-sim ctl --socket PATH self-send --chat NAME --text TEXT\n"
    "  wechat-sim ctl --socket PATH recreate-rows --chat NAME\n"
    "  wechat-sim ctl --socket PATH recall --chat NAME --text TEXT [--from peer|self]\n"
    "  wechat-sim ctl --socket PATH transcript --chat NAME\n"
    "  wechat-sim ctl --socket PATH clipboard [--text TEXT]\n"
    "  wechat-sim ctl --socket PATH pop-up [--kind toast|prompt] [--title T] [--stay SECONDS]\n"
    "  wechat-sim ctl --socket PATH front --title T\n"
    "  wechat-sim ctl --socket PATH pin|unpin|mute|unmute --chat NAME\n"
    "  wechat-sim ctl --socket PATH fail-sends [--count N]\n"
    "  wechat-sim ctl --socket PATH call --chat NAME [--kind voice|video] [--ring SECONDS]\n"
    "  wechat-sim ctl --socket PATH logout-elsewhere\n"
    "  wechat-sim ctl --socket PATH click --x X --y Y [--button left|right] [--clicks N]\n"
    "  wechat-sim ctl --socket PATH type --text TEXT\n"
    "  wechat-sim ctl --socket PATH keys --keys KEY[+KEY...]\n"
    "  wechat-sim ctl --socket PATH set [--running B] [--logged-in B] [--ui-exposed B] [--offline B] [--locked B] [--version X.Y.Z.W]\n"
    "  wechat-sim ctl --socket PATH windows\n"
    "  wechat-sim ctl --socket PATH friend-requests\n"
    "  wechat-sim ctl --socket PATH move-window --left X --top Y\n"
    "  wechat-sim ctl --socket PATH resize-window --width W --height H\n"
    "  wechat-sim ctl --socket PATH minimize-window | maximize-window | hide-window | restore-window\n"
    "  wechat-sim ctl --socket PATH stop\n";

// Marks mistakes in the command line. main answers them with the usage text and exit code 2, while
// other exceptions give only their message and exit code 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "--name value" pairs after the command; every name must be one of `allowed`.
std::map<std::string, std::string> options(const std::vector<std::string>& args, std::size_t from,
                                           std::initializer_list<const char*> allowed) {
    // Walks the arguments two at a time. The value is taken as it is, so "--text --hi" sets the
    // text to "--hi", and when an option is repeated the last value wins.
    std::map<std::string, std::string> out;
    for (std::size_t i = from; i < args.size(); i += 2) {
        const std::string& name = args[i];
        // Every even position must hold a name, so a stray word is reported as such before it is
        // compared with the allowed names.
        if (name.rfind("--", 0) != 0) throw UsageError("多余的参数: " + name);
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; }))
            throw UsageError("不认识的选项: " + name);
        if (i + 1 >= args.size()) throw UsageError(name + " 缺少值");
        out[name] = args[i + 1];
    }
    return out;
}

// The reference points into opts, so the map has to outlive its use. An empty value counts as
// given.
const std::string& required(const std::map<std::string, std::string>& opts, const char* name) {
    const auto it = opts.find(name);
    if (it == opts.end()) throw UsageError(std::string("缺少 ") + name);
    return it->second;
}

// Only these exact lower-case spellings pass; "True" or "on" is an error rather than a silent
// false.
bool boolean(const std::string& name, const std::string& value) {
    if (value == "true" || value == "1" || value == "yes") return true;
    if (value == "false" || value == "0" || value == "no") return false;
    throw UsageError(name + " 应为 true 或 false: " + value);
}

// The number must use up the whole text: for "12px" stoi stops after 2 of 4 characters, so it
// falls through to the error. Text without digits and values too large for int throw inside stoi
// and end in the same message. Negative numbers are accepted, as window positions may need them.
int integer(const std::string& name, const std::string& value) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(value, &used);
        if (used == value.size()) return n;
    } catch (const std::exception&) {
    }
    throw UsageError(name + " 应为整数: " + value);
}

// A socket path taken from the working folder, as a path on the command line is: the local
// socket's own rule would look for a bare name in the temporary folder instead. A named pipe
// (\\.\pipe\...) stays as it is.
std::string absolute_socket(const std::string& path) {
    if (path.rfind("\\\\.\\pipe\\", 0) == 0) return path;
    return QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

// Sets everything up and then stays in the event loop until a stop request. Clock, desktop and
// server are declared in the order they build on each other, so they are destroyed in reverse and
// none goes before what was built on it.
int serve(const std::vector<std::string>& args, QCoreApplication& app) {
    const auto opts = options(args, 2, {"--socket", "--scenario", "--seed"});
    const std::string socket = absolute_socket(required(opts, "--socket"));
    std::uint64_t seed = 1;
    if (opts.count("--seed")) {
        const std::string& text = opts.at("--seed");
        try {
            // The digits are checked first because stoull would accept a minus sign and wrap "-1"
            // round to a huge number. A value beyond 64 bits makes stoull throw, and both cases
            // end in the same usage error.
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) throw std::invalid_argument(text);
            seed = std::stoull(text);
        } catch (const std::exception&) {
            throw UsageError("--seed 应为非负整数: " + text);
        }
    }
    tallowmere::RealClock clock;
    // Both ways of making the world get the current time and the seed, which is 1 unless given.
    wechat_sim::World world = opts.count("--scenario")
                                  ? wechat_sim::load_scenario_file(opts.at("--scenario"), clock.now(), seed)
                                  : wechat_sim::default_world(clock.now(), seed);
    wechat_sim::SimDesktop desktop(std::move(world), clock);
    wechat_sim::SimServer server(desktop);
    QString error;
    if (!server.listen(QString::fromStdString(socket), &error)) {
        std::fprintf(stderr, "wechat-sim: 无法监听 %s: %s\n", socket.c_str(), error.toUtf8().constData());
        return 1;
    }
    // Queued, so quit runs from the event loop after the code that emitted the signal has
    // returned, not in the middle of it.
    QObject::connect(&server, &wechat_sim::SimServer::stop_requested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    std::fprintf(stderr, "wechat-sim: 正在监听 %s\n", socket.c_str());
    return app.exec();
}

// Only turns the arguments into a request and contacts nobody, so wrong input is reported without
// a running simulator. By position, 2 is --socket, 3 its path, 4 the command, and options start at
// 5.
Json ctl_request(const std::vector<std::string>& args) {
    if (args.size() < 5) throw UsageError("缺少命令");
    const std::string& command = args[4];
    if (command == "state" || command == "stop") {
        // With no names allowed this call exists for its check: anything after the command is an
        // error. The other commands without options do the same.
        options(args, 5, {});
        return {{"op", command == "state" ? "ctl.state" : "ctl.stop"}};
    }
    if (command == "incoming") {
        const auto o =
            options(args, 5, {"--chat", "--text", "--kind", "--sender", "--quote", "--quote-sender", "--transcript"});
        // A pat needs no text (its suffix), a red packet has WeChat's wish unless one is written.
        const std::string kind = o.count("--kind") ? o.at("--kind") : std::string();
        // For these two kinds a missing --text is sent as an empty string, so the request always
        // has a text field. For the rest, a missing text is an error here.
        const bool text_optional = kind == "pat" || kind == "red_packet";
        Json r{{"op", "ctl.incoming"},
               {"chat", required(o, "--chat")},
               {"text", text_optional && !o.count("--text") ? std::string() : required(o, "--text")}};
        // Options not given are left out of the request instead of being sent empty, so the
        // receiver can tell the two apart. The kind is passed on unchecked.
        if (o.count("--transcript")) r["transcript"] = o.at("--transcript");
        if (o.count("--kind")) r["kind"] = o.at("--kind");
        if (o.count("--sender")) r["sender"] = o.at("--sender");
        if (o.count("--quote")) r["quote"] = o.at("--quote");
        if (o.count("--quote-sender")) r["quote_sender"] = o.at("--quote-sender");
        return r;
    }
    if (command == "self-send") {
        const auto o = options(args, 5, {"--chat", "--text"});
        return {{"op", "ctl.self_send"}, {"chat", required(o, "--chat")}, {"text", required(o, "--text")}};
    }
    if (command == "recreate-rows") {
        const auto o = options(args, 5, {"--chat"});
        return {{"op", "ctl.recreate_rows"}, {"chat", required(o, "--chat")}};
    }
    if (command == "recall") {
        const auto o = options(args, 5, {"--chat", "--text", "--from"});
        Json r{{"op", "ctl.recall"}, {"chat", required(o, "--chat")}, {"text", required(o, "--text")}};
        if (o.count("--from")) {
            const std::string& from = o.at("--from");
            if (from != "peer" && from != "self") throw UsageError("--from 应为 peer 或 self: " + from);
            // Set only when --from is given; without it the request does not say whose message is
            // meant.
            r["self"] = from == "self";
        }
        return r;
    }
    if (command == "transcript") {
        const auto o = options(args, 5, {"--chat"});
        return {{"op", "ctl.transcript"}, {"chat", required(o, "--chat")}};
    }
    if (command == "windows") {
        options(args, 5, {});
        return {{"op", "ctl.windows"}};
    }
    if (command == "friend-requests") {
        options(args, 5, {});
        return {{"op", "ctl.friend_requests"}};
    }
    if (command == "move-window" || command == "resize-window") {
        // One request serves both commands, and action tells what the two numbers mean: left and
        // top for a move, width and height for a resize. "resize-window --width 900 --height 700"
        // sends action resize, a 900 and b 700.
        const bool move = command == "move-window";
        const char* first = move ? "--left" : "--width";
        const char* second = move ? "--top" : "--height";
        const auto o = options(args, 5, {first, second});
        return {{"op", "ctl.window"},
                {"action", move ? "move" : "resize"},
                {"a", integer(first, required(o, first))},
                {"b", integer(second, required(o, second))}};
    }
    // Covers four commands by their common ending: "hide-window" becomes the action "hide".
    for (const char* action : {"minimize", "maximize", "hide", "restore"}) {
        if (command == std::string(action) + "-window") {
            options(args, 5, {});
            return {{"op", "ctl.window"}, {"action", action}};
        }
    }
    if (command == "clipboard") {
        const auto o = options(args, 5, {"--text"});
        Json r{{"op", "ctl.clipboard"}};
        if (o.count("--text")) r["text"] = o.at("--text");
        return r;
    }
    if (command == "pop-up") {
        const auto o = options(args, 5, {"--kind", "--title", "--stay"});
        // The default kind is filled in here, so the request always carries one, whereas title and
        // stay are sent only if given.
        Json r{{"op", "ctl.pop_up"}, {"kind", o.count("--kind") ? o.at("--kind") : std::string("toast")}};
        if (o.count("--title")) r["title"] = o.at("--title");
        if (o.count("--stay")) r["stay"] = integer("--stay", o.at("--stay"));
        return r;
    }
    if (command == "front") {
        const auto o = options(args, 5, {"--title"});
        return {{"op", "ctl.front"}, {"title", required(o, "--title")}};
    }
    if (command == "pin" || command == "unpin" || command == "mute" || command == "unmute") {
        const auto o = options(args, 5, {"--chat"});
        // "unpin" contains "pin" as well, so one search picks the field for both, and a leading
        // "un" makes the value false. "unmute" thus sends muted as false and "pin" sends pinned as
        // true.
        const std::string key = command.find("pin") != std::string::npos ? "pinned" : "muted";
        return {{"op", "ctl.chat_flags"}, {"chat", required(o, "--chat")}, {key, command.rfind("un", 0) != 0}};
    }
    if (command == "call") {
        const auto o = options(args, 5, {"--chat", "--kind", "--ring"});
        Json r{{"op", "ctl.call"}, {"chat", required(o, "--chat")}};
        if (o.count("--kind")) r["kind"] = o.at("--kind");
        if (o.count("--ring")) r["ring"] = integer("--ring", o.at("--ring"));
        return r;
    }
    if (command == "logout-elsewhere") {
        options(args, 5, {});
        return {{"op", "ctl.logout_elsewhere"}};
    }
    if (command == "fail-sends") {
        const auto o = options(args, 5, {"--count"});
        // Without --count exactly one is sent.
        return {{"op", "ctl.fail_sends"}, {"count", o.count("--count") ? integer("--count", o.at("--count")) : 1}};
    }
    if (command == "click") {
        const auto o = options(args, 5, {"--x", "--y", "--button", "--clicks"});
        Json r{{"op", "ctl.user_click"}, {"x", integer("--x", required(o, "--x"))}, {"y", integer("--y", required(o, "--y"))}};
        if (o.count("--button")) r["button"] = o.at("--button");
        if (o.count("--clicks")) r["clicks"] = integer("--clicks", o.at("--clicks"));
        return r;
    }
    if (command == "type") {
        const auto o = options(args, 5, {"--text"});
        return {{"op", "ctl.user_type"}, {"text", required(o, "--text")}};
    }
    if (command == "keys") {
        const auto o = options(args, 5, {"--keys"});
        return {{"op", "ctl.user_keys"}, {"keys", required(o, "--keys")}};
    }
    if (command == "set") {
        // Only the flags on the command line enter the request, so one setting can be sent without
        // naming the others.
        const auto o = options(args, 5, {"--running", "--logged-in", "--ui-exposed", "--offline", "--locked", "--version"});
        Json r{{"op", "ctl.set"}};
        // Pairs each option with its field, since options are written with dashes and fields with
        // underscores.
        const std::pair<const char*, const char*> flags[] = {
            {"--running", "running"}, {"--logged-in", "logged_in"}, {"--ui-exposed", "ui_exposed"}, {"--offline", "offline"}, {"--locked", "locked"}};
        for (const auto& [flag, key] : flags)
            if (o.count(flag)) r[key] = boolean(flag, o.at(flag));
        if (o.count("--version")) r["version"] = o.at("--version");
        return r;
    }
    // Reached when no branch above has returned, so a new command has to be handled before this
    // line.
    throw UsageError("不认识的命令: " + command);
}

// --socket has to come directly after ctl, unlike in serve, where the options may stand in any
// order.
int ctl(const std::vector<std::string>& args) {
    if (args.size() < 4 || args[2] != "--socket") throw UsageError("ctl 需要 --socket PATH");
    // Built before the socket is touched, so a usage error never depends on whether a simulator is
    // listening.
    const Json request = ctl_request(args);
    const Json reply = sp::socket_transport(absolute_socket(args[3]))(request);
    // A reply without an ok field counts as failed. The exit code is 2 if its error is "control"
    // and 1 for any other, which lets scripts tell them apart.
    if (!reply.value("ok", false)) {
        std::fprintf(stderr, "wechat-sim: %s\n", reply.value("message", "请求失败").c_str());
        return reply.value("error", "") == "control" ? 2 : 1;
    }
    const Json& result = reply["result"];
    // A command with nothing to report has a null result; printing {"ok": true} in its place gives
    // scripts an object to parse.
    std::printf("%s\n", (result.is_null() ? Json{{"ok", true}} : result).dump(2).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before QCoreApplication::arguments() is read below, and serve needs its event
    // loop.
    QCoreApplication app(argc, argv);
    // The arguments as Unicode: Windows hands `argv` over in the ANSI code page, which has no room
    // for most Chinese chat names and texts.
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments()) args.push_back(arg.toStdString());
    // Both subcommands report trouble by throwing, and the exit codes are settled here. UsageError
    // is caught first because it is a std::exception too; the other way round its usage text would
    // never be printed.
    try {
        if (args.size() >= 2 && args[1] == "serve") return serve(args, app);
        if (args.size() >= 2 && args[1] == "ctl") return ctl(args);
        throw UsageError(args.size() >= 2 ? "不认识的子命令: " + args[1] : "缺少子命令");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "wechat-sim: %s\n%s", e.what(), USAGE);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wechat-sim: %s\n", e.what());
        return 1;
    }
}
