// The input facet on Windows: SendInput (synthetic_input.h).
#include "loomwright/platform/win32/facets.h"

#include "loomwright/platform/win32/synthetic_input.h"

namespace loomwright::platform::win32 {

namespace {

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
            win32::mouse_click(at.x, at.y, button == platform::MouseButton::Right ? win32::MouseButton::Right : win32::MouseButton::Left,
                        clicks);
        });
    }

    void do_press_key(const std::string& key, int times) override {
        translate([&] { win32::press_key(key, times, 0); });
    }

    void do_chord(const std::vector<std::string>& keys) override {
        translate([&] { win32::press_chord(keys); });
    }

    void do_key_down(const std::string& key) override {
        translate([&] { win32::key_down(key); });
    }

    void do_type_text(const std::string& text) override {
        translate([&] { win32::type_text(text, 0); });
    }
};

}  // namespace

std::unique_ptr<Input> make_input(CallCounters& counters) { return std::make_unique<Win32Input>(counters); }

}  // namespace loomwright::platform::win32
