#pragma once
// Stand-in in-process robots: one that works in units and waits on its clock as robots do, and
// one that ignores every stop request for a while.
#include "robot/embedded_script_worker.h"

#include <atomic>
#include <chrono>
#include <thread>

class UnitRobot : public tallowmere::EmbeddedScriptWorker {
public:
    UnitRobot() : EmbeddedScriptWorker(QStringLiteral("dummy_robot"), {QStringLiteral("--units")}) {}
    std::atomic<int> units{0};
    std::atomic<bool> ended{false};

protected:
    int run_script(tallowmere::RobotEnv& env) override {
        struct Mark {
            std::atomic<bool>& flag;
            ~Mark() { flag = true; }
        } mark{ended};
        for (;;) {
            env.clock->check_interrupts();  // between units
            env.out(QStringLiteral("单元 %1").arg(++units));
            env.clock->sleep(5.0);  // a long wait inside a unit
        }
    }
};

class StubbornRobot : public tallowmere::EmbeddedScriptWorker {
public:
    explicit StubbornRobot(int busy_ms)
        : EmbeddedScriptWorker(QStringLiteral("stubborn_robot"), {}), busy_ms_(busy_ms) {}

protected:
    int run_script(tallowmere::RobotEnv&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(busy_ms_));
        return 0;
    }

private:
    int busy_ms_;
};
