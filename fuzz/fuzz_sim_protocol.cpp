// One line of the simulator's protocol, as its server reads it: any bytes give a reply line.
#include "common/clock.h"
#include "common/json_nesting.h"
#include "dispatch.h"
#include "desktop.h"
#include "scenario.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tallowmere::VirtualClock clock;
    static wechat_sim::SimDesktop* desktop = new wechat_sim::SimDesktop(wechat_sim::default_world(clock.now(), 1), clock);
    const char* begin = reinterpret_cast<const char*>(data);
    if (!tallowmere::json_nesting_within(begin, begin + size)) return 0;
    try {
        bool stop = false;
        (void)wechat_sim::handle_request(*desktop, nlohmann::ordered_json::parse(begin, begin + size), &stop);
    } catch (const std::exception&) {
    }
    return 0;
}
