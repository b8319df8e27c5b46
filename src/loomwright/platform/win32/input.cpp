// The input facet on Windows: SendInput (synthetic_input.h).
#include "loomwright/platform/win32/facets.h"

#include "loomwright/platform/win32/integrity.h"
#include "loomwright/platform/win32/synthetic_input.h"

namespace loomwright::platform::win32 {

namespace {

// Windows drops input meant for a program of a higher integrity level without telling anyone:
// keys go to the foreground window, a click to the window under the point.
void check_keyboard_target() { refuse_higher_integrity_window(GetForegroundWindow()); }
void check_mouse_target(Point at) { refuse_higher_integrity_window(WindowFromPoint(POINT{at.x, at.y})); }

class Win32Input : public Input {
public:
    using Input::Input;

protected:
    void do_move_cursor(Point to) override {
        translate([&] { win32::mouse_move(to.x, to.y); });
    }

    void do_move_cursor_by(int dx, int dy) override {
        translate([&] { win32::mouse_move_by(dx, dy); });
    }

    void do_click(Point at, platform::MouseButton button, int clicks) override {
        translate([&] {
            check_mouse_target(at);
            win32::mouse_click(at.x, at.y, button == platform::MouseButton::Right ? win32::MouseButton::Right : win32::MouseButton::Left,
                        clicks);
        });
    }

    void do_press_key(const std::string& key, int times) override {
        translate([&] {
            check_keyboard_target();
            win32::press_key(key, times, 0);
        });
    }

    void do_chord(const std::vector<std::string>& keys) override {
        translate([&] {
            check_keyboard_target();
            win32::press_chord(keys);
        });
    }

    void do_key_down(const std::string& key) override {
        translate([&] { win32::key_down(key); });
    }

    void do_type_text(const std::string& text) override {
        translate([&] {
            check_keyboard_target();
            win32::type_text(text, 0);
        });
    }
};

}  // namespace

std::unique_ptr<Input> make_input(CallCounters& counters) { return std::make_unique<Win32Input>(counters); }

}  // namespace loomwright::platform::win32
