#pragma once
// The friend request on WeChat's own windows, through the automation layer: the add-friend
// window, the search by number, the contact card's 添加到通讯录, the verification window.
#include "loomwright/element/element.h"
#include "skiffhand/add_friend_by_phone/friend_request.h"

#include <memory>

namespace skiffhand::add_friend {

class WeChatFriendRequestDriver : public FriendRequestDriver {
public:
    explicit WeChatFriendRequestDriver(loomwright::Automation automation)
        : automation_(std::move(automation)) {}
    OpResult add_friend_once(const FriendRequest& request) override;
    OpResult reopen_wechat_window(bool is_maximize) override;
    QString account_key() override;
    bool desktop_locked() override;
    bool wechat_logged_out() override;

private:
    loomwright::Automation automation_;
};

// The driver on this process's desktop (the factory add_friend_by_phone_main uses by default).
std::unique_ptr<FriendRequestDriver> make_wechat_friend_request_driver(tallowmere::Clock& clock);

}  // namespace skiffhand::add_friend
