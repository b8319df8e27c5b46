#pragma once
// The console's settings for the auto-reply robot's human takeover and loop breaker, the options
// they become on the robot's command line, and the notice shown when the robot pauses a chat
// caught in a loop.
#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmere::ui {

struct ChatGuardSettings {
    int takeover_minutes = 10;      // 0: the robot does not pause a chat the owner writes in
    int max_replies_per_hour = 20;  // 0: no cap
    bool loop_detection = true;     // pause a chat whose other side answers every reply alike
};

// How many near-same answers in a row make a loop when the detection is on.
inline constexpr int LOOP_ECHO_COUNT = 3;

// The robot options for `s`; settings that are off are left out (the robot's own default).
QStringList chat_guard_arguments(const ChatGuardSettings& s);

// The notice for a chunk of the robot's output: the last "[AUTO] 防循环: …已暂停…" line in it,
// without its prefix; absent when there is none.
std::optional<QString> loop_pause_notice(const QString& output);

}  // namespace tallowmere::ui
