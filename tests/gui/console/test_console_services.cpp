// The console's services over a platform: the logged-in account read from WeChat's account folder
// and the data protection, both of that platform, which they keep alive.
#include "common/clock.h"
#include "desktop.h"
#include "dispatch.h"
#include "loomwright/platform/platform.h"
#include "scenario.h"
#include "ui/console_services.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using tallowmere::ui::ConsoleServices;
using tallowmere::ui::console_services_of;

// Each case gets its own desktop and platform, while the clock and the key folder are shared. An
// empty account is expected where WeChat is not running; the protection has to work there all the
// same.
TEST(ConsoleServices, TheAccountAndTheProtectionAreThoseOfTheProcesssPlatform) {
    tallowmere::VirtualClock clock;
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const struct {
        const char* world;
        const char* wxid;
    } cases[] = {
        {R"({"account": {"wxid": "wxid_shop2024a1", "folder": "wxid_shop2024a1_7c3e"}})", "wxid_shop2024a1_7c3"},
        {R"({"state": {"running": false}})", ""},
    };
    for (const auto& c : cases) {
        // Declared before the platform that works on it, so it is destroyed after it.
        wechat_sim::SimDesktop desktop(wechat_sim::load_scenario(c.world, clock.now()), clock);
        std::shared_ptr<loomwright::platform::Platform> platform =
            wechat_sim::make_in_process_platform(desktop, keys.path().toStdString());
        ConsoleServices services = console_services_of(platform);
        EXPECT_EQ(services.lookup_account(), c.wxid) << c.world;

        // Sealed through the services and opened through the platform, which only works if both
        // use the same protection.
        const std::string sealed = services.data_protection->protect("门店-pass");
        EXPECT_EQ(sealed.find("门店-pass"), std::string::npos);
        EXPECT_EQ(platform->data_protection().unprotect(sealed), "门店-pass");

        const std::weak_ptr<loomwright::platform::Platform> weak = platform;
        // Drops the test's own reference, leaving the services as the owner.
        platform.reset();
        EXPECT_FALSE(weak.expired()) << "the services keep the platform they use";
        // Replacing the services releases the platform at once, so nothing else holds on to it.
        services = ConsoleServices();
        EXPECT_TRUE(weak.expired());
    }
}
