#pragma once
// Synthetic mouse and keyboard input through SendInput. The mouse moves to absolute coordinates on
// the virtual screen; text is typed as Unicode characters (KEYEVENTF_UNICODE), so it does not depend
// on the keyboard layout.
#include <windows.h>

#include <string>
#include <vector>

namespace loomwright::platform::win32 {

enum class MouseButton { Left, Right, Middle };

// SendInput's signature. The self-test puts a failing one in place to see that keys pressed
// before a failure are released; null restores SendInput.
using InputSender = UINT (*)(UINT count, INPUT* inputs, int size);
void set_input_sender(InputSender sender);

void mouse_move(int x, int y);
// A relative move (MOUSEEVENTF_MOVE without MOUSEEVENTF_ABSOLUTE), so hover effects notice it.
void mouse_move_by(int dx, int dy);
// Moves to (x, y), then presses and releases the button `clicks` times.
void mouse_click(int x, int y, MouseButton button, int clicks);

// Virtual-key code of a key name ("enter", "esc", "backspace", "up", "pagedown", "f4", "ctrl",
// "alt", "shift", "win", "a".."z", "0".."9", ...), case-insensitive; 0 when unknown.
WORD virtual_key(const std::string& name);

// Presses and releases the key `count` times, waiting `interval_ms` between presses.
// Throws Failure for an unknown key name.
void press_key(const std::string& name, int count, unsigned interval_ms);
// Holds the keys in order, then releases them in reverse (e.g. {"ctrl", "v"}); on Windows all in
// one SendInput. A key whose press went out is released again when sending fails part-way.
void press_chord(const std::vector<std::string>& names);
// Only the key-down event.
void key_down(const std::string& name);
// Types every character of the UTF-8 text, waiting `interval_ms` between characters.
void type_text(const std::string& text, unsigned interval_ms);

}  // namespace loomwright::platform::win32
