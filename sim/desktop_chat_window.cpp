// Chats in their own windows: a double-click on a session item opens the chat in a window of
// class mmui::ChatSingleWindow titled with the chat's name, with the chat page's message list,
// input box and send button. Keys reach it only while it is in front; it keeps its own focused
// control while another window is.
#include "desktop.h"

#include <algorithm>

namespace wechat_sim {

namespace {

bool has(const std::vector<std::string>& mods, const char* m) {
    return std::find(mods.begin(), mods.end(), m) != mods.end();
}

// Where WeChat places a chat window: over the main window's chat area, one step further down and
// right for each chat window already open, kept on the screen.
lp::Rect place_chat_window(const World& w) {
    const lp::Rect main = main_window_rect(w);
    const int step = 24 * static_cast<int>(w.chat_windows.size());
    const int left = std::clamp(main.right - CHAT_WINDOW_WIDTH + step, 0, std::max(0, w.screen.width - CHAT_WINDOW_WIDTH));
    const int top = std::clamp(main.top + step, 0, std::max(0, w.screen.height - CHAT_WINDOW_HEIGHT));
    return {left, top, left + CHAT_WINDOW_WIDTH, top + CHAT_WINDOW_HEIGHT};
}

}  // namespace

// WeChat keeps one window per chat: opening it again brings the open one to the front.
void SimDesktop::open_chat_window(const std::string& name) {
    if (!world_.install.running || !world_.install.logged_in || !world_.find_chat(name)) return;
    ChatWindowState* state = nullptr;
    for (ChatWindowState& c : world_.chat_windows)
        if (c.chat == name) state = &c;
    if (!state) {
        ChatWindowState c;
        c.window.handle = 0x30A00 + 0x100 * static_cast<lp::WindowHandle>(++world_.windows_opened);
        c.window.rect = place_chat_window(world_);
        c.chat = name;
        world_.chat_windows.push_back(c);
        state = &world_.chat_windows.back();
        shown_window(state->window);
    } else if (!state->window.visible || state->window.minimized) {
        state->window.visible = true;
        state->window.minimized = false;
        shown_window(state->window);
    }
    state->focus = Focus::InputBox;
    focus_window(state->window.handle);
    world_.find_chat(name)->unread = 0;  // read in its window
    changed();
}

bool SimDesktop::chat_window_key(const std::vector<std::string>& mods, const std::string& key) {
    ChatWindowState* front = world_.chat_window(world_.foreground);
    if (!front) return false;
    if (!front->window.visible || front->window.minimized || !world_.install.ui_exposed) return true;
    if (has(mods, "alt") && key == "f4") {
        destroy_window(front->window.handle);
        return true;
    }
    if (world_.focus != Focus::InputBox) return true;  // its message list does not scroll here
    Chat& chat = *world_.find_chat(front->chat);
    if ((has(mods, "alt") && key == "s") || (key == "enter" && mods.empty())) send_input(chat);
    else if (key == "enter" && (has(mods, "ctrl") || has(mods, "shift"))) insert_text("\n");
    else if (key == "esc") world_.select_all = false;
    else edit_key(chat.draft, mods, key);
    return true;
}

Chat* SimDesktop::input_chat() {
    if (const ChatWindowState* front = world_.chat_window(world_.foreground)) return world_.find_chat(front->chat);
    return world_.open_chat ? world_.find_chat(*world_.open_chat) : nullptr;
}

}  // namespace wechat_sim
