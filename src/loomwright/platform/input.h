#pragma once
// The input facet: synthetic mouse and keyboard input. It goes to whatever window is in front.
// Windows: SendInput, one syscall per call; a corner of the screen never aborts anything. No call
// sleeps: pauses between keys or clicks are made by the caller through its Clock.
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/types.h"

namespace loomwright::platform {

class Input : public Facet {
public:
    // Its calls count into `counters`, which must outlive it.
    explicit Input(CallCounters& counters) : Facet(counters) {}

    void move_cursor(Point to) { count(CallKind::MoveCursor), do_move_cursor(to); }
    // Relative move (mouse_event MOUSEEVENTF_MOVE), used to make hover effects notice the cursor.
    void move_cursor_by(int dx, int dy) { count(CallKind::MoveCursorBy), do_move_cursor_by(dx, dy); }
    // Moves to `at` and clicks `clicks` times (2 = double click) in one batch.
    void click(Point at, MouseButton button = MouseButton::Left, int clicks = 1) {
        count(CallKind::Click), do_click(at, button, clicks);
    }

    // Key names: a-z, 0-9, enter, esc, tab, space, backspace, delete, insert, home, end, pageup,
    // pagedown, up, down, left, right, f1-f12, ctrl, alt, shift, win. Unknown names throw
    // PlatformError. Presses the key `times` times back to back; a caller that wants an interval
    // between presses calls once per press and sleeps on its clock.
    void press_key(const std::string& key, int times = 1) {
        count(CallKind::PressKey), do_press_key(key, times);
    }
    // Holds all but the last key, presses the last, releases in reverse: {"ctrl", "v"}.
    void chord(const std::vector<std::string>& keys) { count(CallKind::Chord), do_chord(keys); }
    // Only the key-down event.
    void key_down(const std::string& key) { count(CallKind::KeyDown), do_key_down(key); }
    // Types the text as Unicode characters (KEYEVENTF_UNICODE), all in one batch; callers that
    // want an interval type one character per call.
    void type_text(const std::string& text) { count(CallKind::TypeText), do_type_text(text); }

protected:
    virtual void do_move_cursor(Point to) = 0;
    virtual void do_move_cursor_by(int dx, int dy) = 0;
    virtual void do_click(Point at, MouseButton button, int clicks) = 0;
    virtual void do_press_key(const std::string& key, int times) = 0;
    virtual void do_chord(const std::vector<std::string>& keys) = 0;
    virtual void do_key_down(const std::string& key) = 0;
    virtual void do_type_text(const std::string& text) = 0;
};

}  // namespace loomwright::platform
