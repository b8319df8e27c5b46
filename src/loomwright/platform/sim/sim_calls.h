#pragma once
// The platform calls the WeChat simulator answers, one row each: the facet, the call (its name on
// the wire, and the SimDesktop member that answers it in `wechat-sim`), then the names its
// arguments travel under, in the call's order. The simulator client sends every call through its
// row (SimCall below) and `wechat-sim` answers every row (sim/dispatch.cpp), so a call that the
// simulator should answer needs one row here besides its facet, its backends and its SimDesktop
// member. Data protection has no rows: secrets stay on the user's machine.
#include "loomwright/platform/platform.h"

#include <array>
#include <cstddef>

#define LOOMWRIGHT_SIM_CALLS(X)                                                                  \
    X(ElementTree, root)                                                                         \
    X(ElementTree, find, "node", "query")                                                        \
    X(ElementTree, element_from_window, "window")                                                \
    X(ElementTree, refresh, "node")                                                              \
    X(ElementTree, parent, "node")                                                               \
    X(ElementTree, full_description, "node")                                                     \
    X(ElementTree, is_selected, "node")                                                          \
    X(ElementTree, toggle_state, "node")                                                         \
    X(ElementTree, invoke, "node")                                                               \
    X(ElementTree, value, "node")                                                                \
    X(ElementTree, set_value, "node", "text")                                                    \
    X(ElementTree, window_action, "node", "action")                                              \
    X(ElementTree, set_focus, "node")                                                            \
    X(Input, move_cursor, "to")                                                                  \
    X(Input, move_cursor_by, "dx", "dy")                                                         \
    X(Input, click, "at", "button", "clicks")                                                    \
    X(Input, press_key, "key", "times")                                                          \
    X(Input, chord, "keys")                                                                      \
    X(Input, key_down, "key")                                                                    \
    X(Input, type_text, "text")                                                                  \
    X(Clipboard, set_clipboard_text, "text")                                                     \
    X(Clipboard, set_clipboard_files, "paths")                                                   \
    X(Clipboard, clipboard_text)                                                                 \
    X(Clipboard, clipboard_files)                                                                \
    X(DesktopWindows, top_level_windows)                                                         \
    X(DesktopWindows, find_window, "class", "title")                                             \
    X(DesktopWindows, window_rect, "window")                                                     \
    X(DesktopWindows, set_window_pos, "window", "z", "position", "size")                         \
    X(DesktopWindows, move_window, "window", "to", "repaint")                                    \
    X(DesktopWindows, show_window, "window", "command")                                          \
    X(DesktopWindows, is_window, "window")                                                       \
    X(DesktopWindows, is_iconic, "window")                                                       \
    X(DesktopWindows, send_syscommand, "window", "command")                                      \
    X(DesktopWindows, screen_size)                                                               \
    X(DesktopWindows, work_area)                                                                 \
    X(DesktopWindows, monitor_work_area, "window")                                               \
    X(DesktopWindows, cursor_pos)                                                                \
    X(DesktopWindows, capture_screen, "region")                                                  \
    X(DesktopWindows, input_desktop_locked)                                                      \
    X(DesktopWindows, foreground_window)                                                         \
    X(SystemServices, processes, "query")                                                        \
    X(SystemServices, mapped_files, "pid")                                                       \
    X(SystemServices, pid_alive, "pid")                                                          \
    X(SystemServices, registry_string, "hive", "key", "value")                                   \
    X(SystemServices, file_version, "path")                                                      \
    X(SystemServices, start_process, "argv", "working_dir")                                      \
    X(SystemServices, run_command, "argv", "timeout")                                            \
    X(SystemServices, kill_image, "image")                                                       \
    X(SystemServices, set_execution_state, "flags")                                              \
    X(SystemServices, master_volume)                                                             \
    X(SystemServices, set_master_volume, "scalar", "unmute")

namespace loomwright::platform::sim {

// The array's size comes from the number of names, so a row need not state it: three names for
// click give size 3, and a row without names gives an empty array.
template <typename... Names>
constexpr std::array<const char*, sizeof...(Names)> arg_names(Names... names) {
    return {names...};
}

// The number of arguments of a facet call or of the simulator member answering it.
template <typename R, typename C, typename... P>
constexpr std::size_t arity(R (C::*)(P...)) {
    // Deduced from the member pointer's type: &Input::click takes a point, a button and a count,
    // which gives 3. The pattern has no const, so a const member function would not match.
    return sizeof...(P);
}

// The row of a facet call, found by the call: SimCall<&Input::click>::op is "click".
template <auto Call>
struct SimCall;

// Expands one row into a full specialization. The pointer &facet::call must name exactly one
// member, so a facet call with overloads cannot have a row. Because #call makes the wire name,
// renaming a facet member also changes what is sent, and both ends must then be built from the
// same rows. The assertion compares numbers only: swapping "dx" and "dy" would still compile and
// send each value under the other's name.
#define LOOMWRIGHT_SIM_CALL_ROW(facet, call, ...)                                               \
    template <>                                                                                  \
    struct SimCall<&facet::call> {                                                               \
        static constexpr const char* op = #call;                                                 \
        static constexpr auto args = arg_names(__VA_ARGS__);                                     \
        static_assert(arity(&facet::call) == args.size(), "one wire name per argument of " #call); \
    };
// The rows name the facets without a namespace, so they are expanded where loomwright::platform is
// an enclosing scope. The primary SimCall template has no definition, so using a call that has no
// row fails to compile.
LOOMWRIGHT_SIM_CALLS(LOOMWRIGHT_SIM_CALL_ROW)
#undef LOOMWRIGHT_SIM_CALL_ROW

}  // namespace loomwright::platform::sim
