#pragma once
// A console against `wechat-sim serve`: the settings, the account, and the desk and health check
// on the simulator, with the robots started from the product's executable.
#include "console_fixture.h"
#include "sim_server.h"

#include "ui/main_window.h"
#include "ui/run_log.h"
#include "ui/wechat_desk.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QSettings>

#include <memory>

class SimConsoleTest : public ConsoleTest {
protected:
    std::unique_ptr<QSettings> st;
    std::unique_ptr<SimServer> sim;

    void SetUp() override {
        ConsoleTest::SetUp();
        st = settings();
        account->set(QStringLiteral("wxid_shop2024a1"));
    }
    void TearDown() override {
        sim.reset();
        ConsoleTest::TearDown();
    }
    void start_sim(const char* world) {
        sim = std::make_unique<SimServer>(QString::fromUtf8(world));
        ASSERT_TRUE(sim->ok());
        const auto platform = sim->select_for_process(QDir(dir.path()).filePath(QStringLiteral("keys")));
        services.desk = std::make_shared<tallowmere::ui::WeChatDesk>(platform);
        services.run_health_check = tallowmere::ui::health_check_of(platform);
        services.robot_program = QStringLiteral(TALLOWMERE_BOT_EXE);
    }
    static QString log_of(tallowmere::ui::MainWindow& w) {
        w.run_log().flush_all();
        return w.log_view()->toPlainText();
    }
};
