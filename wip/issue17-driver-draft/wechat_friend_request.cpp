/*
 * Sends one WeChat friend request by driving the desktop windows: it searches for the phone
 * number, opens the verification window from the profile card, fills that in and confirms.
 * Expected dead ends and ordinary exceptions come back as an OpResult with a reason, while a
 * keyboard interrupt or stop request leaves as an exception. Both public operations work through
 * the driver's automation_, which the factory at the end builds from the desktop platform and the
 * caller's clock.
 */
#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"

#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/desktop_platform.h"

namespace skiffhand::add_friend {

using loomwright::Element;
using loomwright::Locator;

namespace {
const Locator EDIT = Locator().with_control_type(loomwright::platform::ControlType::Edit);

// Window closes after a request: their failures (and a stop arriving then) change nothing about
// the request, which has gone out or not already.
template <typename F>
void ignoring_failures(F&& f) {
    try {
        f();
    } catch (...) {
    }
}
}  // namespace

OpResult WeChatFriendRequestDriver::add_friend_once(const FriendRequest& request) {
    // Both stay empty if opening the panel throws, so the cleanup below closes only windows that
    // were really obtained.
    std::optional<Element> add_window, main_window;
    OpResult result;
    std::exception_ptr interrupted;
    try {
        auto [window, main] = loomwright::Navigator::open_add_friend_panel(automation_, request.is_maximize);
        add_window = window;
        main_window = main;
        const Element search = window.find(EDIT);
        search.set_text(QString());
        search.set_text(request.phone);
        search.type_keys(QStringLiteral("{ENTER}"));
        automation_.clock().sleep(1.0);

        const Element card = window.find(loomwright::Groups().ContactProfileViewGroup);
        const Element add_button = card.find(loomwright::Buttons().AddToContactsButton);
        const Element verify = automation_.desktop().window(loomwright::Windows().VerifyFriendWindow);
        // The checks follow the order of the screens, so the reason names the first one missing:
        // with a card but no add button the result is REASON_NO_ADD_BUTTON, and nothing has been
        // clicked yet.
        if (!card.exists(0.3)) {
            result = {false, QString::fromUtf8(REASON_NO_PROFILE)};
        } else if (!add_button.exists(0.3)) {
            result = {false, QString::fromUtf8(REASON_NO_ADD_BUTTON)};
        } else {
            add_button.click();
            if (!verify.exists(0.6)) {
                result = {false, QString::fromUtf8(REASON_NO_VERIFY_WINDOW)};
            } else {
                const Element centred = loomwright::Tools::move_window_to_center(
                    automation_, loomwright::Windows().VerifyFriendWindow);
                // Fields are told apart by position alone: the first takes the greeting, the
                // second the remark. With a single field the remark is skipped and the request is
                // still confirmed.
                const std::vector<Element> edits = centred.find_all(EDIT);
                if (request.greetings && !edits.empty()) edits[0].set_text(*request.greetings);
                if (request.remark && edits.size() > 1) edits[1].set_text(*request.remark);
                if (request.chat_only) centred.find(loomwright::Groups().ChatOnlyGroup).click();
                centred.find(loomwright::Buttons().ConfirmButton).click();
                result = {true, QString::fromUtf8(REASON_SUBMITTED)};
            }
        }
    } catch (const tallowmere::KeyboardInterrupt&) {
        // Held back instead of rethrown here, so that the windows are closed first; result then
        // stays unset and is never returned.
        interrupted = std::current_exception();
    } catch (const tallowmere::StopRequested&) {
        interrupted = std::current_exception();
    } catch (const std::exception& e) {
        result = {false, QStringLiteral("异常: %1").arg(QString::fromUtf8(e.what()))};
    }
    // Runs after success, failure and interruption alike. keep_open spares the main window only.
    if (add_window) ignoring_failures([&] { add_window->close(); });
    if (main_window && !request.keep_open) ignoring_failures([&] { main_window->close(); });
    if (interrupted) std::rethrow_exception(interrupted);  // before the confirm: nothing went out
    return result;
}

OpResult WeChatFriendRequestDriver::reopen_wechat_window(bool is_maximize) {
    try {
        loomwright::Navigator::open_weixin(automation_, is_maximize);
        return {true, QString::fromUtf8(REASON_REOPENED)};
    } catch (const tallowmere::KeyboardInterrupt&) {
        // Passed on so the caller can tell a stop from a failed reopening, which is returned as a
        // result.
        throw;
    } catch (const tallowmere::StopRequested&) {
        throw;
    } catch (const std::exception& e) {
        return {false, QStringLiteral("重新打开失败: %1").arg(QString::fromUtf8(e.what()))};
    }
}

std::unique_ptr<FriendRequestDriver> make_wechat_friend_request_driver(tallowmere::Clock& clock) {
    return std::make_unique<WeChatFriendRequestDriver>(
        loomwright::Automation(loomwright::desktop_platform(), clock));
}

}  // namespace skiffhand::add_friend
