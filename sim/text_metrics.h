#pragma once
// Text metrics and names shared by the layout and the tree builder of the projection.
#include <string>
#include <utility>

namespace wechat_sim {

// Win32 class of WeChat's Qt top-level windows.
inline constexpr const char* WIN32_QT_CLASS = "Qt51514QWindowIcon";

// Approximate pixel width of a text line in WeChat's 14 px font.
int text_width(const std::string& text);
// Lines and widest line of a text wrapped at `max_width` pixels.
std::pair<int, int> wrap(const std::string& text, int max_width);
// Widest a message bubble gets in a message list of this width.
int bubble_max_width(int list_width);
// Lines of a forwarded chat record's card under its title (at most 4).
int chat_record_lines(const std::string& text);

}  // namespace wechat_sim
