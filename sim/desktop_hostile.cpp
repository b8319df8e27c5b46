// What surprises a robot on a real desktop: programs that take the clipboard or the foreground,
// Windows' foreground lock, sends WeChat refuses, and the user's own hand on WeChat's chats.
#include "desktop.h"

#include <algorithm>
#include <cmath>

namespace wechat_sim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Seconds the notice stays up after a send is refused for its rate; a further refusal restarts the
// time.
constexpr double TOO_OFTEN_NOTICE_S = 3.0;

}  // namespace

// Returns a number from 0 up to but not including 1: the top 53 bits of the mixed state divided by
// 2^53. Each call moves noise_state_, so one draw more or fewer anywhere shifts the random
// outcomes after it.
double SimDesktop::draw() {
    // splitmix64: the same run for the same world.
    std::uint64_t z = (noise_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

// Runs under the caller's lock, after the caller has stored its own content, so the noise replaces
// what was just copied.
void SimDesktop::apply_clipboard_noise() {
    const ClipboardNoise& noise = world_.clipboard_noise;
    // The draw is the last test, so switched-off noise uses up no random number. With a chance of
    // 0.25, a draw of 0.25 or more leaves the clipboard alone.
    if (noise.chance <= 0 || noise.texts.empty() || draw() >= noise.chance) return;
    // With three texts a draw of 0.7 gives 2.1, so index 2. The min keeps the index in range
    // should the product round up to the size.
    const std::size_t i = std::min(noise.texts.size() - 1, static_cast<std::size_t>(draw() * noise.texts.size()));
    world_.clipboard_text = noise.texts[i];
    world_.clipboard_files.clear();
}

void SimDesktop::user_clipboard(const std::string& text) {
    Lock lock(mu_);
    sync();
    world_.clipboard_text = text;
    world_.clipboard_files.clear();
}

// A refusal is silent: nothing is thrown and the foreground stays where it was.
void SimDesktop::request_foreground(lp::WindowHandle window) {
    // Windows lets a program take the foreground only from a program that has it (or from input).
    if (world_.foreground_lock && other(world_.foreground)) return;
    focus_window(window);
}

lp::WindowHandle SimDesktop::spawn_pop_up(bool toast, const std::string& title, double until) {
    OtherWindow o;
    o.process = toast ? "QQ.exe" : "SoftUpdate.exe";
    o.win32_class = toast ? "TXGuiFoundation" : "#32770";
    o.title = title.empty() ? (toast ? "QQ" : "软件更新") : title;
    const int width = toast ? 360 : 420, height = toast ? 100 : 200;
    const int bottom = world_.screen.height - world_.taskbar_height;
    // On a 1920 by 1080 screen with a 40 pixel taskbar, a toast lands at left 1548, top 928; a
    // prompt is centred above the taskbar.
    const int left = toast ? world_.screen.width - width - 12 : (world_.screen.width - width) / 2;
    const int top = toast ? bottom - height - 12 : (bottom - height) / 2;
    o.window.rect = {left, top, left + width, top + height};
    // Handle and pid follow from the list's size: the first window gets 0x70A00, the second
    // 0x70B00. Expired windows are marked closed and not erased, which keeps the numbers from
    // repeating.
    o.window.handle = 0x70A00 + 0x100 * static_cast<lp::WindowHandle>(world_.other_windows.size());
    o.pid = 0x7000 + 4 * static_cast<lp::ProcessId>(world_.other_windows.size());
    o.topmost = true;
    o.until = until;
    world_.other_windows.push_back(o);
    // It takes the foreground (and with it the keyboard), whoever had it.
    if (!world_.desktop_locked) focus_window(o.window.handle);
    changed();
    return o.window.handle;
}

lp::WindowHandle SimDesktop::pop_up(const std::string& kind, const std::string& title, double stay) {
    Lock lock(mu_);
    sync();
    if (kind != "toast" && kind != "prompt") throw ControlError("--kind 只能是 toast 或 prompt");
    if (stay < 0) throw ControlError("--stay 不能为负数");
    // A stay of 0 is stored as an end time of 0, which thieves_due reads as no end.
    const lp::WindowHandle handle = spawn_pop_up(kind == "toast", title, stay > 0 ? moment() + stay : 0);
    if (stay > 0) later(stay, [] {});  // it goes then
    return handle;
}

void SimDesktop::thieves_due() {
    const double now = clock_.now();
    const FocusThieves& t = world_.focus_thieves;
    if (t.every > 0 && world_.install.running) {
        // An exponential waiting time with mean t.every: for 60 seconds, a draw of 0.5 gives about
        // 41.6. Since draw() stays below 1, the logarithm never gets 0.
        if (next_thief_at_ <= 0) next_thief_at_ = now + -std::log(1.0 - draw()) * t.every;
        while (now >= next_thief_at_) {
            const double at = next_thief_at_;
            next_thief_at_ += -std::log(1.0 - draw()) * t.every;
            // After a long gap, a theft whose stay is already over opens no window, though its
            // waiting time was still drawn.
            if (at + t.stay > now) spawn_pop_up(draw() < 0.7, "", at + t.stay);
        }
    }
    for (OtherWindow& o : world_.other_windows) {
        if (o.closed || o.until <= 0 || now < o.until) continue;
        o.closed = true;
        z_order_.erase(std::remove(z_order_.begin(), z_order_.end(), o.window.handle), z_order_.end());
        if (world_.foreground == o.window.handle) {
            // The window behind it gets the foreground back.
            world_.foreground = 0;
            // The first window that is visible, not minimized and neither the taskbar nor the
            // expired one takes over; if none fits, the foreground stays 0.
            for (const TopWindow& w : windows()) {
                if (!w.visible || w.handle == TASKBAR_HANDLE || w.handle == o.window.handle) continue;
                const WindowState* s = window_state(w.handle);
                if (s && s->minimized) continue;
                world_.foreground = w.handle;
                break;
            }
        }
        changed();
    }
}

void SimDesktop::bring_other_to_front(const std::string& title) {
    Lock lock(mu_);
    sync();
    for (OtherWindow& o : world_.other_windows)
        if (!o.closed && o.title == title) {
            focus_window(o.window.handle);
            changed();
            return;
        }
    throw ControlError("没有这个窗口: " + title);
}

void SimDesktop::set_chat_flags(const std::string& chat, std::optional<bool> pinned, std::optional<bool> muted) {
    Lock lock(mu_);
    sync();
    Chat* c = world_.find_chat(chat);
    if (!c) throw ControlError("没有这个会话: " + chat);
    // An empty optional leaves that flag as it is.
    if (pinned) c->pinned = *pinned;
    if (muted) c->muted = *muted;
    ++world_.list_generation;  // the session list is laid out anew
    changed();
}

void SimDesktop::refuse_sends(int count) {
    Lock lock(mu_);
    if (count < 0) throw ControlError("--count 不能为负数");
    world_.refused_sends = count;
}

// Has side effects, so it must be called once per send. Callers test offline first, and an offline
// send therefore uses up no refusal and is not counted.
bool SimDesktop::own_send_fails() {
    bool fails = false;
    if (world_.refused_sends > 0) {
        --world_.refused_sends;
        fails = true;
    }
    ++world_.own_sends;
    const SendFailures& f = world_.send_failures;
    if (f.every > 0 && world_.own_sends % f.every == 0) fails = true;
    if (f.per_minute > 0) {
        const double now = moment();
        auto& times = world_.send_times;
        // Keeps a sliding minute. With per_minute 2 and sends at 0 and 10 seconds, one at 20 is
        // refused and one at 60 passes, as the first has dropped out.
        times.erase(std::remove_if(times.begin(), times.end(), [&](double t) { return now - t >= 60; }), times.end());
        if (static_cast<int>(times.size()) >= f.per_minute) {
            fails = true;
            world_.too_often_until = now + TOO_OFTEN_NOTICE_S;
            later(TOO_OFTEN_NOTICE_S, [] {});  // the notice goes then
        } else {
            // A send refused for its rate is not recorded, so retrying does not lengthen the wait.
            times.push_back(now);
        }
    }
    return fails;
}

void SimDesktop::resend(std::int64_t id) {
    const Chat* owner = nullptr;
    const Message* m = world_.find_message(id, &owner);
    if (!m || !m->failed || !owner) return;
    // WeChat sends it again as the newest message.
    Chat& chat = *world_.find_chat(owner->name);
    // Copied before the erase, because m points into the list that is about to change.
    Message again = *m;
    chat.messages.erase(std::find_if(chat.messages.begin(), chat.messages.end(),
                                     [&](const Message& x) { return x.id == id; }));
    again.time = moment();
    again.failed = world_.install.offline || own_send_fails();
    world_.add_message(chat.name, std::move(again));
    if (world_.open_chat == chat.name) world_.message_view_top.reset();
}

}  // namespace wechat_sim
