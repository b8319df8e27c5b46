// The trees of WeChat's transient windows: a call's window, the "N条新消息" button of a
// scrolled-up chat, and the task bar's notification area (the overflow window with WeChat's icon,
// WeChat's hover window over it).
#include "projection_builder.h"

namespace wechat_sim::build {

// Needs w_.call to be set. When WeChat's elements are not exposed or it runs elevated, the call is
// handed to bare_window and nothing of its state is shown; otherwise c.answered picks the status
// text and the buttons.
void Builder::call_window(int root, bool attach) {
    const CallWindowState& c = *w_.call;
    const std::string key = "call/" + std::to_string(c.window.handle);
    const Rect R = c.window.rect;
    if (!w_.install.ui_exposed || w_.install.elevated) return bare_window(root, c.window.handle, R, attach);
    const int win = add(root, key, ControlType::Window, "微信", "mmui::VoipWindow", R, attach);
    at(win).window = c.window.handle;
    add(win, key + "/avatar", ControlType::Image, "", "mmui::XImage", rect_of(R.left + 20, R.top + 24, 56, 56));
    add(win, key + "/name", ControlType::Text, c.chat, "mmui::XTextView", rect_of(R.left + 92, R.top + 28, 200, 22));
    // Answered is tested first, so a running video call reads 通话中 like a voice call.
    const char* status = c.answered ? "通话中" : c.video ? "邀请你视频通话..." : "邀请你语音通话...";
    add(win, key + "/status", ControlType::Text, status, "mmui::XTextView", rect_of(R.left + 92, R.top + 56, 200, 20));
    // Only a ringing call can be answered; afterwards the hang-up button is the one button left.
    if (!c.answered) {
        const int answer = add(win, key + "/answer", ControlType::Button, "接听", "mmui::XButton",
                               rect_of(R.left + 40, R.bottom - 60, 100, 40));
        at(answer).invokable = true;
        at(answer).action = Action::AnswerCall;
    }
    // One key for both states, so the button keeps its identity when the call is answered while
    // its name and place change. In a window 400 wide it moves from 260 to the centre, at 150.
    const int hang = add(win, key + "/hangup", ControlType::Button, c.answered ? "挂断" : "拒绝", "mmui::XButton",
                         c.answered ? rect_of(R.left + (R.width() - 100) / 2, R.bottom - 60, 100, 40)
                                    : rect_of(R.right - 140, R.bottom - 60, 100, 40));
    at(hang).invokable = true;
    at(hang).action = Action::HangUp;
}

void Builder::new_messages_button(int parent, const MainLayout& m) {
    // Without a view position the list shows its newest rows and there is nothing to jump to. A
    // scrolled-up chat also gets no button until something new has arrived below.
    if (!w_.message_view_top || w_.new_messages_below <= 0) return;
    const Rect& L = m.message_list;
    // Placed 24 from the list's right edge and 16 from its bottom. The count is in the name but
    // not in the key, so the button stays the same element as messages arrive.
    const int b = add(parent, "main/chat/new_messages", ControlType::Button,
                      std::to_string(w_.new_messages_below) + "条新消息", "mmui::XButton",
                      rect_of(L.right - 24 - 120, L.bottom - 16 - 32, 120, 32));
    at(b).invokable = true;
    at(b).action = Action::JumpToNewest;
}

void Builder::tray_button(int taskbar) {
    const int b = add(taskbar, "taskbar/tray_button", ControlType::Button, "显示隐藏的图标", "SystemTray.NormalButton",
                      tray_button_rect(w_));
    at(b).automation_id = "SystemTrayIcon";
    at(b).framework_id = "XAML";
    at(b).invokable = true;
    at(b).action = Action::TrayOverflow;
}

void Builder::tray_overflow(int root) {
    // The window is there even when WeChat is not running; only its icon depends on that.
    const int win = add(root, "tray/overflow", ControlType::Window, "系统托盘溢出窗口。",
                        "TopLevelWindowForOverflowXamlIsland", tray_overflow_rect(w_));
    // A fixed handle, not one from the world's state, so there can be only one such window in a
    // tree.
    at(win).window = TRAY_OVERFLOW_HANDLE;
    at(win).framework_id = "Win32";
    if (!w_.install.running) return;
    // WeChat's icon; its name carries a leading space, as the notification area writes it.
    const int icon = add(win, "tray/overflow/weixin", ControlType::Button, " 微信", "SystemTray.NormalButton",
                         tray_icon_rect(w_));
    at(icon).automation_id = "NotifyItemIcon";
    at(icon).framework_id = "XAML";
    at(icon).invokable = true;
    at(icon).action = Action::TrayIcon;
}

void Builder::tray_hover(int root) {
    const Rect R = tray_hover_rect(w_);
    // Uses the default `attach`, so the hover window is always linked under the root.
    const int win = add(root, "tray/hover", ControlType::Window, "微信", "mmui::UnreadMessageHoverWindow", R);
    at(win).window = TRAY_HOVER_HANDLE;
    add(win, "tray/hover/title", ControlType::Text, "新消息", "mmui::XTextView", rect_of(R.left + 16, R.top + 12, 120, 24));
    // Rows start below the title and step by 56 with no check against the bottom, so the room for
    // them depends on the height tray_hover_rect gives.
    int y = R.top + 48;
    for (const Chat* c : tray_hover_chats(w_)) {
        // Keyed by chat name, so a row keeps its identity when the unread count on its second line
        // changes or the order does.
        const int i = add(win, "tray/hover/" + c->name, ControlType::ListItem, c->name + "\n" + unread_count_text(c->unread),
                          "mmui::XTableCell", rect_of(R.left + 8, y, R.width() - 16, 56));
        at(i).invokable = true;
        at(i).action = Action::OpenChat;
        at(i).action_arg = c->name;
        y += 56;
    }
    add(win, "tray/hover/ignore", ControlType::Button, "忽略全部", "mmui::XTextButton",
        rect_of(R.right - 96, R.bottom - 36, 80, 28));
}

}  // namespace wechat_sim::build
