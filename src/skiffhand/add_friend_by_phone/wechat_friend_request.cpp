#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"

#include "common/app_paths.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/desktop_lock.h"
#include "loomwright/desktop_platform.h"
#include "loomwright/login_watch.h"

#include <exception>
#include <optional>

namespace skiffhand::add_friend {

using loomwright::Element;
using loomwright::Locator;

namespace {

const loomwright::Buttons BUTTONS;
const loomwright::Groups GROUPS;
const loomwright::Windows WINDOWS;
const Locator EDIT = Locator().with_control_type(loomwright::platform::ControlType::Edit);
// WeChat's answer to too many searches by number, in place of a card.
const Locator TOO_FREQUENT = Locator()
                                 .with_control_type(loomwright::platform::ControlType::Text)
                                 .with_title_pattern(QStringLiteral("操作过于频繁"));
// WeChat's answer to a number without an account it may show.
const Locator NOT_FOUND = Locator()
                              .with_control_type(loomwright::platform::ControlType::Text)
                              .with_title_pattern(QStringLiteral("无法找到该用户"));
// A refusal after 添加到通讯录 because of the other's privacy settings.
const Locator PRIVACY_REFUSAL = Locator()
                                    .with_control_type(loomwright::platform::ControlType::Text)
                                    .with_title_pattern(QStringLiteral(".*隐私设置"));
// A contact's card offers 发消息 in place of 添加到通讯录.
const Locator SEND_MESSAGE = Locator()
                                 .with_control_type(loomwright::platform::ControlType::Button)
                                 .with_title(QStringLiteral("发消息"));

constexpr double SEARCH_SETTLE_S = 1.0;
constexpr double CARD_TIMEOUT_S = 0.3;
constexpr double ADD_BUTTON_TIMEOUT_S = 0.3;
constexpr double VERIFY_WINDOW_TIMEOUT_S = 0.6;

OpResult failed(const char* reason) { return {false, QString::fromUtf8(reason)}; }

// Closes every 添加朋友 and 申请添加朋友 window open now. WeChat reuses an open 添加朋友 window
// with the card it shows and keeps a verification window until it is confirmed or closed: one
// left from before (a person's search, an attempt that failed half-way) holds another number's
// card or request, which a slow search or a late verification window would let this request
// reach.
void close_request_windows(const loomwright::Automation& automation) {
    const Element desktop = automation.desktop();
    for (const Locator& locator : {WINDOWS.VerifyFriendWindow, WINDOWS.AddfriendWindow})
        for (const Element& window : desktop.windows(locator)) window.close();
}

// The steps after the number went into the search box; returns the outcome of the request.
OpResult request_from_card(const loomwright::Automation& automation, const Element& add_window,
                           const FriendRequest& request) {
    const Element card = add_window.find(GROUPS.ContactProfileViewGroup);
    if (!card.exists(CARD_TIMEOUT_S)) {
        if (add_window.find(TOO_FREQUENT).exists(0)) return failed(REASON_TOO_FREQUENT);
        if (add_window.find(NOT_FOUND).exists(0)) return failed(REASON_NOT_FOUND);
        return failed(REASON_NO_PROFILE);
    }
    const std::optional<Element> add_button =
        loomwright::resolve_within(card.find(BUTTONS.AddToContactsButton), ADD_BUTTON_TIMEOUT_S);
    if (!add_button) return failed(card.find(SEND_MESSAGE).exists(0) ? REASON_ALREADY_FRIEND : REASON_NO_ADD_BUTTON);
    add_button->click();

    if (!automation.desktop().window(WINDOWS.VerifyFriendWindow).exists(VERIFY_WINDOW_TIMEOUT_S))
        return failed(add_window.find(PRIVACY_REFUSAL).exists(0) ? REASON_PRIVACY : REASON_NO_VERIFY_WINDOW);
    const Element verify = loomwright::Tools::move_window_to_center(automation, WINDOWS.VerifyFriendWindow);
    // The request text is the first edit, the remark the second. An edit that is missing fails
    // the request rather than sending it without the text the user asked for.
    if (request.greetings) verify.find(EDIT.with_index(0)).set_text(*request.greetings);
    if (request.remark) verify.find(EDIT.with_index(1)).set_text(*request.remark);
    if (request.chat_only) verify.find(GROUPS.ChatOnlyGroup).click();
    verify.find(BUTTONS.ConfirmButton).click();
    return {true, QString::fromUtf8(REASON_SUBMITTED)};
}

// Closing windows after a request: a failure there changes nothing about the request, which
// went out or did not already.
template <typename F>
void ignoring_failures(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

OpResult WeChatFriendRequestDriver::add_friend_once(const FriendRequest& request) {
    std::optional<Element> main_window;
    OpResult result;
    std::exception_ptr interrupted;
    try {
        close_request_windows(automation_);
        auto [window, main] = loomwright::Navigator::open_add_friend_panel(automation_, request.is_maximize);
        main_window = main;
        const Element search = window.find(EDIT);
        search.set_text(QString());
        search.set_text(request.phone);
        search.type_keys(QStringLiteral("{ENTER}"));
        automation_.clock().sleep(SEARCH_SETTLE_S);
        result = request_from_card(automation_, window, request);
    } catch (const tallowmere::KeyboardInterrupt&) {
        interrupted = std::current_exception();
    } catch (const tallowmere::StopRequested&) {
        interrupted = std::current_exception();
    } catch (const std::exception& e) {
        result = {false, QStringLiteral("异常: %1").arg(QString::fromUtf8(e.what()))};
    }
    // The add-friend window is closed, and so is a verification window that was not confirmed;
    // the main window is hidden unless the caller keeps it open.
    ignoring_failures([&] { close_request_windows(automation_); });
    if (!request.keep_open) {
        ignoring_failures([&] {
            // When the panel did not open, the main window may be up all the same.
            if (!main_window) main_window = loomwright::resolve_within(
                automation_.desktop().window(loomwright::Main_window().MainWindow), 0);
            if (main_window) main_window->close();
        });
    }
    // Only waits raise these, and every wait comes before the confirm: nothing went out.
    if (interrupted) std::rethrow_exception(interrupted);
    return result;
}

OpResult WeChatFriendRequestDriver::reopen_wechat_window(bool is_maximize) {
    try {
        loomwright::Navigator::open_weixin(automation_, is_maximize);
        return {true, QString::fromUtf8(REASON_REOPENED)};
    } catch (const std::exception& e) {
        return {false, QStringLiteral("重新打开失败: %1").arg(QString::fromUtf8(e.what()))};
    }
}

bool WeChatFriendRequestDriver::desktop_locked() { return loomwright::desktop_locked(automation_); }

bool WeChatFriendRequestDriver::wechat_logged_out() { return loomwright::wechat_logged_out(automation_); }

QString WeChatFriendRequestDriver::account_key() {
    try {
        const QString wxid = loomwright::Tools::get_current_wxid(automation_);
        return wxid.isEmpty() ? QString() : tallowmere::make_wxid_key(wxid);
    } catch (const std::exception&) {
        return QString();
    }
}

std::unique_ptr<FriendRequestDriver> make_wechat_friend_request_driver(tallowmere::Clock& clock) {
    return std::make_unique<WeChatFriendRequestDriver>(
        loomwright::Automation(loomwright::desktop_platform(), clock));
}

}  // namespace skiffhand::add_friend
