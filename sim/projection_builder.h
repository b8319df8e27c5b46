#pragma once
// The projection's builder, shared by the files that draw WeChat's windows (projection.cpp,
// projection_forward.cpp). Internal to the simulator.
#include "projection.h"

namespace wechat_sim::build {

using lp::ControlType;
using lp::Rect;

constexpr int SCROLLBAR = 10;
constexpr int MENU_ITEM_HEIGHT = 32;
constexpr int MENU_WIDTH = 128;

inline Rect rect_of(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

class Builder {
public:
    Builder(const World& w, RuntimeIds& ids, double now) : w_(w), ids_(ids), now_(now) {}

    Tree build(const std::vector<lp::WindowHandle>& z_order);

private:
    // A length of WeChat's layout (logical pixels at 100 %) at the display scale.
    int px(int v) const { return scaled(w_, v); }

    int add(int parent, const std::string& key, ControlType type, std::string name,
            std::string class_name, Rect rect, bool attach = true) {
        SimElement e;
        e.key = key;
        e.type = type;
        e.name = std::move(name);
        e.class_name = std::move(class_name);
        e.rect = rect;
        e.top_window = window_;
        e.visible = shown_;
        e.runtime_id = ids_.id_for(id_key(key), window_);
        const int i = tree_.add(attach ? parent : -1, std::move(e));
        tree_.nodes[i].parent = parent;
        return i;
    }
    SimElement& at(int i) { return tree_.nodes[i]; }
    // The identity key of an element's runtime id: its own key, or inside a recycled row the
    // key of the view showing the row (view_prefix_: row key prefix -> view key).
    std::string id_key(const std::string& key) const {
        const auto& [row, view] = view_prefix_;
        if (row.empty() || key.compare(0, row.size(), row) != 0) return key;
        return view + key.substr(row.size());
    }
    // The views of a recycling list for its rows shown (their keys); the keys themselves when
    // the list does not recycle.
    std::vector<std::string> views_for(const std::string& pool, const std::vector<std::string>& rows) {
        return w_.recycle_row_ids ? ids_.bind_views(pool, rows) : rows;
    }

    void taskbar(int root);
    void change_controls();
    void main_window(int root, bool attach);
    void login_window(int root, bool attach);
    void bare_window(int root, lp::WindowHandle handle, const Rect& rect, bool attach);
    void side_bar(int window, const MainLayout& m);
    void chats_column(int parent, const MainLayout& m);
    void session_list(int parent, const MainLayout& m);
    void search_list(int parent, const MainLayout& m);
    // The chat page of `chat` under keys starting with `key` ("main/chat" in the main window),
    // its rows under `row_key`, the message list's viewport at `view_top` (absent: newest rows).
    void chat_area(int parent, const MainLayout& m, const Chat& chat, const std::string& key,
                   const std::string& row_key, std::optional<int> view_top);
    void message_rows(int list, const Chat& chat, const MainLayout& m, const std::string& row_key,
                      std::optional<int> view_top);
    void message_row(int list, const Chat& chat, const ChatRowLayout& row, const Rect& r, const std::string& row_key,
                     const std::string& view_key);
    void contacts_page(int parent, const MainLayout& m);
    void profile_card(int parent, const MainLayout& m, const Contact& contact);
    void context_menu(int window, const MainLayout& m);
    void quick_menu(int window, const MainLayout& m);
    int window_frame(int root, const std::string& key, const WindowState& state, const char* title,
                     const char* cls, bool attach);
    void add_friend_window(int root, bool attach);
    void phone_card(int window, const Rect& r);
    void verify_window(int root, bool attach);
    void chat_window(int root, const ChatWindowState& state, bool attach);
    // The windows of mini-program forwarding (projection_forward.cpp).
    void history_window(int root, bool attach);
    void history_list(int window, const Rect& area);
    void history_menu(int window);
    void picker_window(int parent, bool attach);
    void mini_window(int root, bool attach);
    void other_window(int root, const OtherWindow& window);
    // Transient windows (projection_transient.cpp).
    void call_window(int root, bool attach);
    void tray_overflow(int root);
    void tray_hover(int root);
    void tray_button(int taskbar);
    void new_messages_button(int parent, const MainLayout& m);

    // What the message list's rows and the windows' records are called.
    const World& w_;
    RuntimeIds& ids_;
    double now_;
    Tree tree_;
    lp::WindowHandle window_ = 0;
    bool shown_ = true;
    std::pair<std::string, std::string> view_prefix_;
};

}  // namespace wechat_sim::build
