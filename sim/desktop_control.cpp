// The control interface: what happens in the world besides the robot (friends writing, the owner
// writing from the phone, WeChat being closed or going offline), and reading the world back.
#include "desktop.h"

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;
using Json = nlohmann::ordered_json;

}  // namespace

Json SimDesktop::state() {
    Lock lock(mu_);
    sync();
    const bool running = world_.install.running;
    Json chats = Json::array();
    const auto add = [&](const Chat& c) {
        chats.push_back({{"name", c.name}, {"unread", c.unread}, {"muted", c.muted}, {"group", c.group}});
    };
    for (const Chat* c : world_.session_chats()) add(*c);
    for (const Chat& c : world_.chats)
        if (!c.folder.empty()) add(c);
    return {{"running", running},
            {"logged_in", running && world_.install.logged_in},
            {"ui_exposed", running && world_.install.ui_exposed},
            {"offline", world_.install.offline},
            {"open_chat", running && world_.install.logged_in && world_.open_chat ? Json(*world_.open_chat)
                                                                                   : Json(nullptr)},
            {"chats", chats}};
}

void SimDesktop::schedule(ScheduledMessage message) {
    Lock lock(mu_);
    auto it = std::upper_bound(world_.schedule.begin(), world_.schedule.end(), message.at,
                               [](double at, const ScheduledMessage& s) { return at < s.at; });
    world_.schedule.insert(it, std::move(message));
    sync();
}

void SimDesktop::incoming(const std::string& chat, const std::string& text, MessageKind kind,
                          const std::string& sender) {
    if (chat.empty()) throw ControlError("--chat 不能为空");
    {
        Lock lock(mu_);
        const Chat* existing = world_.find_chat(chat);
        if (existing && existing->group && sender.empty() && kind != MessageKind::System)
            throw ControlError("群聊消息需要 --sender: " + chat);
        if (existing && !existing->group && !sender.empty() && sender != chat)
            throw ControlError("单聊 " + chat + " 只有对方能发消息，--sender 不适用");
    }
    ScheduledMessage m;
    m.at = clock_.now();
    m.chat = chat;
    m.text = text;
    m.kind = kind;
    m.sender = sender == chat ? std::string() : sender;
    if (kind == MessageKind::System) {
        // System lines are WeChat's own; they arrive like any message but belong to nobody.
        Lock lock(mu_);
        Message line = new_message(MessageFrom::System, "", MessageKind::System, text);
        world_.add_message(chat, std::move(line));
        changed();
        return;
    }
    schedule(std::move(m));  // delivered at once unless WeChat is closed or offline
}

void SimDesktop::self_send(const std::string& chat, const std::string& text) {
    if (chat.empty()) throw ControlError("--chat 不能为空");
    Lock lock(mu_);
    Message m = new_message(MessageFrom::Self, world_.account.nickname, MessageKind::Text, text);
    world_.add_message(chat, std::move(m));
    changed();
}

Json SimDesktop::transcript(const std::string& chat) {
    Lock lock(mu_);
    sync();
    const Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    Json out = Json::array();
    for (const Message& m : c->messages) {
        Json entry{{"from", message_from_name(m.from)},
                   {"sender", m.sender},
                   {"text", m.kind == MessageKind::Voice && m.text.empty() ? std::to_string(m.voice_seconds) : m.text},
                   {"kind", message_kind_name(m.kind)},
                   {"quote", m.quote ? Json{{"sender", m.quote->sender}, {"text", m.quote->text}} : Json(nullptr)},
                   {"time", m.time}};
        if (m.failed) entry["failed"] = true;
        out.push_back(std::move(entry));
    }
    return out;
}

void SimDesktop::set(const Settings& s) {
    Lock lock(mu_);
    Install& in = world_.install;
    if (s.running && *s.running != in.running) {
        if (*s.running) {
            const bool logged_in = s.logged_in.value_or(true);
            const bool exposed = s.ui_exposed.value_or(in.ui_exposed);
            start_wechat();
            in.logged_in = logged_in;
            in.ui_exposed = exposed;
            focus_window(logged_in ? main_window_handle(world_) : login_window_handle(world_));
        } else {
            stop_wechat();
        }
    }
    if (s.logged_in && *s.logged_in != in.logged_in) {
        in.logged_in = *s.logged_in;
        if (in.logged_in) {
            world_.main_window.visible = true;
            focus_window(main_window_handle(world_));
        } else {
            world_.open_chat.reset();
            world_.menu.reset();
            world_.login_window = WindowState{};
            focus_window(login_window_handle(world_));
        }
    }
    if (s.ui_exposed) in.ui_exposed = *s.ui_exposed;
    if (s.offline) in.offline = *s.offline;
    if (s.version) in.version = *s.version;
    changed();
    sync();  // messages held while closed or offline arrive now
}

}  // namespace wechat_sim
