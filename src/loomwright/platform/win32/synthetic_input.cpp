#include "loomwright/platform/win32/synthetic_input.h"

#include <algorithm>
#include <cctype>

#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

InputSender g_sender = nullptr;  // null: the system's SendInput

UINT send_events(INPUT* events, UINT count) {
    return g_sender ? g_sender(count, events, sizeof(INPUT)) : SendInput(count, events, sizeof(INPUT));
}

void send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return;
    const UINT sent = send_events(inputs.data(), static_cast<UINT>(inputs.size()));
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

// Under Wine, key events sent in one burst (or a few milliseconds apart) were coalesced by the
// receiving queue, losing all but the first press; there they go one at a time with a short gap.
// Windows takes a whole chord in one SendInput, which nothing can interleave or cut in half.
constexpr DWORD kKeyEventGapMs = 15;

bool running_under_wine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Sends key events (downs before their ups). When sending fails part-way, every key whose down
// went out is released again before the failure is reported: a Ctrl or Alt left down would act
// on every later key press of the user, system-wide.
void send_keys(std::vector<INPUT> events) {
    size_t sent = 0;
    if (running_under_wine()) {
        for (; sent < events.size(); ++sent) {
            if (sent > 0) Sleep(kKeyEventGapMs);
            if (send_events(&events[sent], 1) != 1) break;
        }
    } else {
        sent = send_events(events.data(), static_cast<UINT>(events.size()));
    }
    if (sent >= events.size()) return;
    const DWORD error = GetLastError();
    std::vector<WORD> down;
    for (size_t i = 0; i < sent; ++i) {
        const WORD vk = events[i].ki.wVk;
        if (events[i].ki.dwFlags & KEYEVENTF_KEYUP) down.erase(std::remove(down.begin(), down.end(), vk), down.end());
        else down.push_back(vk);
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        INPUT up = key_input(*it, true);
        send_events(&up, 1);  // best effort: the failure below is what the caller hears about
    }
    throw Failure(win32_error_message("SendInput", error), static_cast<long>(error));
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

void set_input_sender(InputSender sender) { g_sender = sender; }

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
    // SendInput names the physical buttons; "left" here means the primary one, which is the
    // physical right button when the user swapped them (left-handed setting).
    const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    if (swapped && button != MouseButton::Middle)
        button = button == MouseButton::Left ? MouseButton::Right : MouseButton::Left;
    DWORD down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
    if (button == MouseButton::Right) down = MOUSEEVENTF_RIGHTDOWN, up = MOUSEEVENTF_RIGHTUP;
    if (button == MouseButton::Middle) down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP;
    std::vector<INPUT> inputs;
    for (int i = 0; i < clicks; ++i) {
        inputs.push_back(mouse_input(down));
        inputs.push_back(mouse_input(up));
    }
    const UINT sent = send_events(inputs.data(), static_cast<UINT>(inputs.size()));
    if (sent == inputs.size()) return;
    const DWORD error = GetLastError();
    if (sent % 2 == 1) {  // the button went down but not up again
        INPUT release = mouse_input(up);
        send_events(&release, 1);
    }
    throw Failure(win32_error_message("SendInput", error), static_cast<long>(error));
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
