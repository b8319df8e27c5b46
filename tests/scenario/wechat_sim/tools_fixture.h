/*
 * Runs a simulated WeChat desktop inside the test process and puts an Automation on top of it,
 * with desktop, platform and Automation sharing one virtual clock. A test calls one of the start
 * methods after SetUp; until then the three pointers are null. Scenario JSON can come from
 * many_chats, whose result is an array of chats. To measure a step, a test takes snap() before it
 * and passes that snapshot to calls_since or describe_since afterwards.
 */
#pragma once
// The in-process simulator on a virtual clock with an Automation over it, for the WeChat tools,
// navigation and scans; platform calls are counted per test step.
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"
#include "loomwright/Config.h"
#include "loomwright/element/element.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tools_test {

namespace lp = loomwright::platform;

class ToolsOnSim : public ::testing::Test {
protected:
    // The configuration is global to the process, so it is reset before and after each test to
    // keep one test's settings out of the next.
    void SetUp() override { loomwright::GlobalConfig.reset_defaults(); }
    void TearDown() override { loomwright::GlobalConfig.reset_defaults(); }

    void start(wechat_sim::World world) {
        // The order matters: the platform is built over *desktop, and the Automation over
        // *platform and the same clock.
        desktop = std::make_unique<wechat_sim::SimDesktop>(std::move(world), clock);
        platform = wechat_sim::make_in_process_platform(
            *desktop, (std::filesystem::temp_directory_path() / "tm-sim-tools").string());
        automation = std::make_unique<loomwright::Automation>(*platform, clock);
    }
    void start_default() { start(wechat_sim::default_world(clock.now())); }
    void start_json(const std::string& json) { start(wechat_sim::load_scenario(json, clock.now())); }

    // Chats "顾客101", "顾客102", ... listed in that order (newest first), with the unread
    // counts given by position (0-based) in `unread`.
    static std::string many_chats(int count, const std::map<int, int>& unread = {},
                                  const std::map<int, std::string>& extra = {}) {
        std::string chats;
        for (int i = 0; i < count; ++i) {
            if (!chats.empty()) chats += ",";
            // For i = 2 this gives the name "顾客103" with a message 300 ago. The age grows with the
            // position, which makes the list newest first.
            chats += "{\"name\": \"" + customer(i) + "\", \"history\": [{\"text\": \"你好\", \"ago\": " +
                     std::to_string(100 * (i + 1)) + "}]";
            if (auto it = unread.find(i); it != unread.end()) chats += ", \"unread\": " + std::to_string(it->second);
            // The extra text is inserted as raw JSON members, so it must be valid JSON without a
            // leading comma.
            if (auto it = extra.find(i); it != extra.end()) chats += ", " + it->second;
            chats += "}";
        }
        return "[" + chats + "]";
    }
    static std::string customer(int i) { return "顾客" + std::to_string(101 + i); }

    lp::CallCounters::Snapshot snap() const { return platform->counters().snapshot(); }
    std::uint64_t calls_since(const lp::CallCounters::Snapshot& before) const {
        const auto now = snap();
        std::uint64_t total = 0;
        // Adds up the increase of each call kind since the snapshot, giving one total.
        for (std::size_t i = 0; i < now.size(); ++i) total += now[i] - before[i];
        return total;
    }
    std::uint64_t calls_since(const lp::CallCounters::Snapshot& before, lp::CallKind kind) const {
        const auto i = static_cast<std::size_t>(kind);
        return snap()[i] - before[i];
    }
    std::string describe_since(const lp::CallCounters::Snapshot& before) const {
        auto now = snap();
        for (std::size_t i = 0; i < now.size(); ++i) now[i] -= before[i];
        return lp::CallCounters::describe(now);
    }

    // A fixed start time makes the simulated times repeatable. Members are destroyed in reverse
    // order, so the Automation goes before the platform, the platform before the desktop, and the
    // clock last.
    tallowmere::VirtualClock clock{1765790000.0};
    std::unique_ptr<wechat_sim::SimDesktop> desktop;
    std::unique_ptr<loomwright::platform::sim::SimClientPlatform> platform;
    std::unique_ptr<loomwright::Automation> automation;
};

}  // namespace tools_test
