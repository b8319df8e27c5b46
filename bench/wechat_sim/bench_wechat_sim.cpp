// Round trips per second to the WeChat simulator: control requests and platform calls over the
// local socket of a `wechat-sim serve` child process, the `ctl` command as a process, and the same
// platform calls in-process for comparison. Figures are measured in this one run.
#include "dispatch.h"
#include "scenario.h"

#include "loomwright/platform/sim/sim_client_platform.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

namespace lp = loomwright::platform;
namespace sp = loomwright::platform::sim;

// A lower bound, not an exact length: rate() reads the clock only between batches, so a figure
// ends with the first batch that passes 1.5 s.
constexpr double SECONDS_PER_FIGURE = 1.5;

// Calls `body` repeatedly for about SECONDS_PER_FIGURE and returns calls per second.
double rate(const std::function<void()>& body) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        // Calls go in batches of 50 so that reading the clock adds little to the cost of a fast
        // call. A slow call still gets one whole batch: at 100 ms each, 50 calls take 5 s and the
        // result is 50 / 5 = 10 calls/s.
        for (int i = 0; i < 50; ++i) body();
        n += 50;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < SECONDS_PER_FIGURE);
    return n / elapsed;
}

// A null name leaves q.name at its default, so the session items are asked for by control type
// alone.
lp::Query by(lp::ControlType type, const char* name, lp::Scope scope = lp::Scope::Descendants) {
    lp::Query q;
    q.control_type = type;
    if (name) q.name = name;
    q.scope = scope;
    return q;
}

// The platform calls a robot cycle is made of, each measured alone.
void platform_figures(const char* where, lp::Platform& p) {
    // The nodes are looked up once, outside the timed calls, and reused. The main window and the
    // chats button are both asked for as "微信"; control type and scope tell the two queries apart.
    const lp::NodePtr root = p.elements().root().node;
    lp::Query main_q = by(lp::ControlType::Window, "微信", lp::Scope::Children);
    main_q.class_name = "mmui::MainWindow";
    const auto main = p.elements().find(root, main_q).at(0);
    const auto list = p.elements().find(main.node, by(lp::ControlType::List, "会话")).at(0);
    const auto chats = p.elements().find(main.node, by(lp::ControlType::Button, "微信")).at(0);
    std::printf("%-10s root()                                   %9.0f calls/s\n", where, rate([&] { p.elements().root(); }));
    std::printf("%-10s find(top-level windows, Children)        %9.0f calls/s\n", where,
                rate([&] { p.elements().find(root, main_q); }));
    std::printf("%-10s find(session list, Descendants of main)  %9.0f calls/s\n", where,
                rate([&] { p.elements().find(main.node, by(lp::ControlType::List, "会话")); }));
    std::printf("%-10s find(session items, Children of list)    %9.0f calls/s\n", where,
                rate([&] { p.elements().find(list.node, by(lp::ControlType::ListItem, nullptr, lp::Scope::Children)); }));
    std::printf("%-10s full_description(chats button)           %9.0f calls/s\n", where,
                rate([&] { p.elements().full_description(chats.node); }));
    std::printf("%-10s press_key(home) on the session list      %9.0f calls/s\n", where,
                rate([&] { p.input().press_key("home"); }));
}

}  // namespace

int main() {
    QTemporaryDir dir;
    const QString socket = dir.filePath("bench.sock");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    server.start(WECHAT_SIM_EXE, {"serve", "--socket", socket});
    // This only shows that the process runs, not that it answers on its socket yet, hence the
    // retries below.
    if (!server.waitForStarted(5000)) {
        std::fprintf(stderr, "wechat-sim did not start\n");
        return 1;
    }
    auto transport = sp::socket_transport(socket.toStdString());
    // Up to 100 tries with 50 ms between them give the server about 5 s to begin answering; the
    // first request that does not throw ends the loop.
    for (int i = 0; i < 100; ++i) {
        try {
            transport({{"op", "ctl.state"}});
            break;
        } catch (const lp::PlatformError&) {
            QThread::msleep(50);
        }
    }

    std::printf("WeChat simulator round trips (one request per call, %.1f s per figure)\n", SECONDS_PER_FIGURE);
    std::printf("%-10s ctl.state request                        %9.0f calls/s\n", "socket",
                rate([&] { transport({{"op", "ctl.state"}}); }));
    std::printf("%-10s ctl.incoming request                     %9.0f calls/s\n", "socket",
                rate([&] { transport({{"op", "ctl.incoming"}, {"chat", "张三"}, {"text", "压测"}}); }));
    {
        using clock = std::chrono::steady_clock;
        // A fixed count instead of rate(), whose smallest batch would start 50 processes. Each run
        // covers process start, request and exit: 20 runs in 0.5 s would print 40.0.
        const int runs = 20;
        const auto start = clock::now();
        for (int i = 0; i < runs; ++i) {
            QProcess ctl;
            ctl.start(WECHAT_SIM_EXE, {"ctl", "--socket", socket, "state"});
            ctl.waitForFinished(10000);
        }
        const double s = std::chrono::duration<double>(clock::now() - start).count();
        std::printf("%-10s `wechat-sim ctl state` as a process      %9.1f runs/s\n", "process", runs / s);
    }

    sp::SimClientPlatform remote(transport, dir.filePath("keys").toStdString());
    platform_figures("socket", remote);

    tallowmere::RealClock clock;
    // Declared before the platform made over it, so it is destroyed after that platform. It starts
    // from default_world, not from the state the server has reached by now.
    wechat_sim::SimDesktop desktop(wechat_sim::default_world(clock.now()), clock);
    auto local = wechat_sim::make_in_process_platform(desktop, dir.filePath("keys").toStdString());
    platform_figures("in-process", *local);

    // Asks the server to end by itself and gives it 5 s; a QProcess destroyed while its child
    // still runs kills it. The temporary folder was declared first, so it is removed last.
    transport({{"op", "ctl.stop"}});
    server.waitForFinished(5000);
    return 0;
}
