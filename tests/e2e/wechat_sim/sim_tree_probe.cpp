// A product-side process on the simulated desktop: takes the process's backend the way robots do
// (TALLOWMERE_DESKTOP selects the simulator client), prints WeChat's windows, and with
// `open NAME` clicks that chat's session item first and waits (up to 3 s) for its chat page.
#include "tree_dump.h"

namespace lp = loomwright::platform;

#include "loomwright/desktop_platform.h"
#include "loomwright/platform/sim/sim_client_platform.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    loomwright::platform::sim::register_sim_client();
    try {
        auto& platform = loomwright::desktop_platform();
        // Chat names as Unicode (Windows' argv is in the ANSI code page).
        const QStringList args = QCoreApplication::arguments();
        if (args.size() == 3 && args.at(1) == QLatin1String("open")) {
            const std::string chat = args.at(2).toStdString();
            lp::Query item;
            item.automation_id = "session_item_" + chat;
            const auto found = platform.elements().find(platform.elements().root().node, item);
            if (found.empty()) {
                std::fprintf(stderr, "no session item %s\n", chat.c_str());
                return 3;
            }
            platform.input().click(found.front().rect.mid_point());
            // WeChat shows the chat a moment later: wait for its title as a robot does.
            lp::Query title;
            title.control_type = lp::ControlType::Text;
            title.name = chat;
            title.class_name = "mmui::XTextView";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (platform.elements().find(platform.elements().root().node, title).empty() &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::printf("backend=%s\n%s", platform.backend_name().c_str(), sim_e2e::dump_wechat(platform).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
