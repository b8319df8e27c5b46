#include "loomwright/platform/win32/synthetic_input.h"

#include <algorithm>
#include <cctype>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

void send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) throw_last_error("SendInput");
}

INPUT key_input(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    switch (vk) {  // keys of the extended block need the flag or they act as the numeric keypad
        case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_HOME: case VK_END:
        case VK_PRIOR: case VK_NEXT: case VK_INSERT: case VK_DELETE: case VK_RCONTROL: case VK_RMENU:
        case VK_LWIN: case VK_RWIN: case VK_APPS:
            in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
            break;
        default:
            break;
    }
    return in;
}

// Key events one at a time with a short gap: a burst of events in one SendInput (or a few
// milliseconds apart) can be coalesced by the receiving input queue, losing all but the first press.
constexpr DWORD kKeyEventGapMs = 15;

void send_keys(const std::vector<INPUT>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) Sleep(kKeyEventGapMs);
        std::vector<INPUT> one{events[i]};
        send(one);
    }
}

WORD checked_key(const std::string& name) {
    const WORD vk = virtual_key(name);
    if (vk == 0) throw Failure("未知的按键名: " + name, E_INVALIDARG);
    return vk;
}

INPUT mouse_input(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

}  // namespace

void mouse_move(int x, int y) {
    // Absolute coordinates are normalised to 0..65535 over the virtual screen (all monitors).
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = std::max(1, GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1);
    const int vh = std::max(1, GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1);
    INPUT in = mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
    in.mi.dx = static_cast<LONG>((static_cast<long long>(x - vx) * 65535 + vw / 2) / vw);
    in.mi.dy = static_cast<LONG>((static_cast<long long>(y - vy) * 65535 + vh / 2) / vh);
    std::vector<INPUT> inputs{in};
    send(inputs);
    // The normalisation can land one pixel off; the cursor position is set exactly afterwards.
    SetCursorPos(x, y);
}

void mouse_move_by(int dx, int dy) {
    INPUT in = mouse_input(MOUSEEVENTF_MOVE);
    in.mi.dx = dx;
    in.mi.dy = dy;
    std::vector<INPUT> inputs{in};
    send(inputs);
}

void mouse_click(int x, int y, MouseButton button, int clicks) {
    mouse_move(x, y);
    DWORD down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
    if (button == MouseButton::Right) down = MOUSEEVENTF_RIGHTDOWN, up = MOUSEEVENTF_RIGHTUP;
    if (button == MouseButton::Middle) down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP;
    std::vector<INPUT> inputs;
    for (int i = 0; i < clicks; ++i) {
        inputs.push_back(mouse_input(down));
        inputs.push_back(mouse_input(up));
    }
    send(inputs);
}

WORD virtual_key(const std::string& raw) {
    std::string name(raw);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Named {
        const char* name;
        WORD vk;
    };
    static const Named table[] = {
        {"enter", VK_RETURN}, {"return", VK_RETURN}, {"esc", VK_ESCAPE}, {"escape", VK_ESCAPE},
        {"backspace", VK_BACK}, {"tab", VK_TAB}, {"space", VK_SPACE}, {"delete", VK_DELETE}, {"del", VK_DELETE},
        {"insert", VK_INSERT}, {"home", VK_HOME}, {"end", VK_END}, {"pageup", VK_PRIOR}, {"pgup", VK_PRIOR},
        {"pagedown", VK_NEXT}, {"pgdn", VK_NEXT}, {"up", VK_UP}, {"down", VK_DOWN}, {"left", VK_LEFT},
        {"right", VK_RIGHT}, {"ctrl", VK_CONTROL}, {"control", VK_CONTROL}, {"alt", VK_MENU}, {"menu", VK_MENU},
        {"shift", VK_SHIFT}, {"win", VK_LWIN}, {"apps", VK_APPS},
    };
    for (const auto& n : table)
        if (name == n.name) return n.vk;
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
    if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24) return static_cast<WORD>(VK_F1 + n - 1);
    }
    return 0;
}

void press_key(const std::string& name, int count, unsigned interval_ms) {
    const WORD vk = checked_key(name);
    for (int i = 0; i < count; ++i) {
        if (i > 0) Sleep(std::max<DWORD>(interval_ms, kKeyEventGapMs));
        send_keys({key_input(vk, false), key_input(vk, true)});
    }
}

void press_chord(const std::vector<std::string>& names) {
    std::vector<WORD> keys;
    for (const auto& n : names) keys.push_back(checked_key(n));
    std::vector<INPUT> inputs;
    for (const WORD vk : keys) inputs.push_back(key_input(vk, false));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(key_input(*it, true));
    send_keys(inputs);
}

void key_down(const std::string& name) {
    std::vector<INPUT> inputs{key_input(checked_key(name), false)};
    send(inputs);
}

void type_text(const std::string& text, unsigned interval_ms) {
    const std::wstring wide = widen(text);
    bool first = true;
    for (size_t i = 0; i < wide.size(); ++i) {
        // A character outside the BMP is two UTF-16 units sent together.
        const size_t units = (IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size()) ? 2 : 1;
        if (!first && interval_ms > 0) Sleep(interval_ms);
        first = false;
        std::vector<INPUT> inputs;
        for (size_t u = 0; u < units; ++u) {
            INPUT down{};
            down.type = INPUT_KEYBOARD;
            down.ki.wScan = wide[i + u];
            down.ki.dwFlags = KEYEVENTF_UNICODE;
            INPUT up = down;
            up.ki.dwFlags |= KEYEVENTF_KEYUP;
            inputs.push_back(down);
            inputs.push_back(up);
        }
        send(inputs);
        i += units - 1;
    }
}

}  // namespace loomwright::platform::win32
