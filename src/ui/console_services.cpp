#include "ui/console_services.h"

#include "loomwright/WeChatTools.h"
#include "loomwright/element/element.h"
#include "loomwright/platform/platform.h"

namespace tallowmere::ui {

ConsoleServices console_services_of(const std::shared_ptr<loomwright::platform::Platform>& platform) {
    ConsoleServices services;
    services.data_protection = std::shared_ptr<DataProtection>(platform, &platform->data_protection());
    auto clock = std::make_shared<RealClock>();
    services.clock = clock;
    services.desk = std::make_shared<WeChatDesk>(platform);
    services.lookup_account = [platform, clock]() {
        const loomwright::Automation automation(*platform, *clock);
        return loomwright::Tools::get_current_wxid(automation);
    };
    return services;
}

}  // namespace tallowmere::ui
