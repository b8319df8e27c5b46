#pragma once
// Scenario files: the starting world of the simulator as JSON (format in docs/simulator.md).
#include "world.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace wechat_sim {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the world a scenario describes, at simulated time `now` (history is placed before it,
// the schedule after it). `seed` spreads history times by a few seconds, the same for one seed.
// Throws ScenarioError naming the faulty field.
World load_scenario(const std::string& json_text, double now, std::uint64_t seed = 1);
World load_scenario_file(const std::string& path, double now, std::uint64_t seed = 1);

// The world without a scenario: a logged-in account (wxid_demo0001, 4.1.8.0, UI exposed), a
// handful of friends with short histories, 文件传输助手, a group chat, a muted chat and the
// official-account folder.
// "4.1.8.0" into a version; false for anything else.
bool parse_version(const std::string& text, lp::FileVersion& out);

World default_world(double now, std::uint64_t seed = 1);
const std::string& default_scenario_json();

}  // namespace wechat_sim
