#include "loomwright/login_watch.h"

#include "loomwright/WeChatTools.h"
#include "loomwright/platform/types.h"

namespace loomwright {

const char* const WECHAT_LOGGED_OUT_LINE =
    "微信已退出登录（可能已在其他设备登录），暂停操作；请在本机微信重新登录，登录后自动继续";
const char* const WECHAT_LOGGED_IN_LINE = "微信已重新登录，继续操作";

bool wechat_logged_out(const Automation& automation) {
    try {
        WxWindowManage manager(automation);
        return manager.find_wx_window() != 0 && manager.window_type == 0;
    } catch (const std::exception&) {
        return false;
    }
}

LoginWatch::LoginWatch(const Automation& automation, Log log)
    : LoginWatch([automation] { return wechat_logged_out(automation); }, std::move(log)) {}

}  // namespace loomwright
