#pragma once
// The WeChat side of one friend request: the add-friend window, the search by number, the
// verification window, and bringing the main window back afterwards. Each step reports
// (ok, reason) with the fixed reasons below and never throws for a UI failure; only the clock's
// interrupt and stop requests pass through.
#include <QString>

#include <optional>
#include <utility>

namespace skiffhand::add_friend {

using OpResult = std::pair<bool, QString>;

inline const char* const REASON_SUBMITTED = "已提交好友申请";
inline const char* const REASON_NO_PROFILE = "未识别到联系人资料面板";
// WeChat's answer to a number it knows no account for: not on WeChat, or its owner turned off
// being found by number (WeChat answers both alike).
inline const char* const REASON_NOT_FOUND = "未找到该用户";
// The card shows 发消息: the account is a contact already; no request is sent.
inline const char* const REASON_ALREADY_FRIEND = "已是好友";
// The account was found but does not let itself be added by number.
inline const char* const REASON_PRIVACY = "对方隐私设置无法添加";
inline const char* const REASON_NO_ADD_BUTTON = "未找到“添加到通讯录”按钮";
inline const char* const REASON_NO_VERIFY_WINDOW = "未出现“申请添加朋友”窗口";
inline const char* const REASON_REOPENED = "已重新打开微信主窗口";
// WeChat refused the search as too frequent: the number itself was not looked at.
inline const char* const REASON_TOO_FREQUENT = "微信提示“操作过于频繁，请稍后再试”";

struct FriendRequest {
    QString phone;
    std::optional<QString> greetings;  // given (even empty): set as the request text
    std::optional<QString> remark;
    bool chat_only = false;
    bool is_maximize = false;
    bool keep_open = false;
};

class FriendRequestDriver {
public:
    virtual ~FriendRequestDriver() = default;
    // (true, 已提交好友申请) or (false, one of the reasons above / "异常: {error}"); 已是好友
    // comes as (false, 已是好友): nothing was sent, and nothing failed either.
    virtual OpResult add_friend_once(const FriendRequest& request) = 0;
    // (true, 已重新打开微信主窗口) or (false, "重新打开失败: {error}").
    virtual OpResult reopen_wechat_window(bool is_maximize) = 0;
    // The logged-in WeChat account's key, empty when it cannot be read.
    virtual QString account_key() { return QString(); }
    // Whether the workstation is locked (or a secure desktop has the input): nothing done on
    // WeChat's windows reaches them meanwhile.
    virtual bool desktop_locked() { return false; }
    // Whether WeChat shows its login window instead of its main window (logged out, say by a
    // login on another device): nothing can be requested until it is logged in again.
    virtual bool wechat_logged_out() { return false; }
};

}  // namespace skiffhand::add_friend
