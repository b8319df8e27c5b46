#pragma once
// Brings WeChat into the state an operation needs: the main window up, restored and centred; a
// chat opened by name; the contact list shown; the add-friend window opened. WeChat must already
// run and be logged in; nothing here starts it.
//
// Absent optional arguments take the GlobalConfig value of the same name, read at call time.
// Operations move the mouse, type keys and change the foreground window; they take no lock (the
// callers hold the WeChat UI lease where they need it).
#include "loomwright/Uielements.h"
#include "loomwright/element/element.h"

#include <QString>

#include <optional>
#include <utility>

namespace loomwright {

class Navigator {
public:
    using WindowSize = std::pair<int, int>;

    // The main window (lazy, by handle): restored, sized, centred, no longer pinned. Raises
    // NotStartError (no WeChat process), NotFoundError (its UI is not exposed), NotLoginError
    // (only the login window), NetWorkError (offline; the main window is closed first).
    static Element open_weixin(const Automation& automation, std::optional<bool> is_maximize = {},
                               std::optional<WindowSize> window_size = {});

    // Looks for the chat in the first `search_pages` pages of the session list and opens it
    // there; (found, main window). A chat that is the last item of a page is not clicked.
    static std::pair<bool, Element> find_friend_in_SessionList(const Automation& automation,
                                                               const QString& friend_name,
                                                               std::optional<bool> is_maximize,
                                                               int search_pages);

    // Opens the chat through the search box and confirms its title before returning the main
    // window; NoSuchFriendError otherwise (the main window is closed then when close_weixin).
    static Element search_friend(const Automation& automation, const QString& friend_name,
                                 std::optional<bool> is_maximize = {},
                                 std::optional<bool> close_weixin = {});

    // The session list first (unless search_pages is 0), then the search box. Throws
    // std::invalid_argument("好友备注不能为空!") for an empty name.
    static Element open_dialog_window(const Automation& automation, const QString& friend_name,
                                      std::optional<bool> is_maximize = {},
                                      std::optional<int> search_pages = {},
                                      std::optional<bool> close_weixin = {});

    // Opens the chat in its own window (centred, minimised when asked) and returns that window.
    static Element open_seperate_dialog_window(const Automation& automation, const QString& friend_name,
                                               std::optional<bool> is_maximize = {},
                                               bool window_minimize = false,
                                               std::optional<bool> close_weixin = {});

    // (contact list, main window), the list scrolled to its top. Throws std::out_of_range
    // ("未定位到通讯录列表控件") when no contact list can be found.
    static std::pair<Element, Element> open_contacts(const Automation& automation,
                                                     std::optional<bool> is_maximize = {});
    // The contact-manager window, centred (maximised when asked).
    static Element open_contacts_manage(const Automation& automation, std::optional<bool> is_maximize = {},
                                        std::optional<bool> window_maximize = {},
                                        std::optional<bool> close_weixin = {});
    // (add-friend window, main window), the add-friend window centred and pinned on top.
    static std::pair<Element, Element> open_add_friend_panel(const Automation& automation,
                                                             std::optional<bool> is_maximize = {});

    // The chat-history window of a chat (lazy, by handle), centred, on the tab named (文件, 图片与视频,
    // 链接, 音乐与音频, 小程序, 视频号, 日期; another name is ignored). Raises NotFriendError when
    // the chat has no history button (the main window is closed first).
    static Element open_chat_history(const Automation& automation, const QString& friend_name,
                                     const QString& tab = {}, std::optional<int> search_pages = {},
                                     std::optional<bool> is_maximize = {}, std::optional<bool> close_weixin = {});

    // The overflow window of the task bar's notification area (lazy).
    static Element open_traywnd(const Automation& automation);
    // WeChat's unread-message hover window, nullopt when it does not come within 1 s. Raises
    // NotStartError when WeChat has no icon in the notification area.
    static std::optional<Element> open_weixin_traywnd(const Automation& automation);
};

}  // namespace loomwright
