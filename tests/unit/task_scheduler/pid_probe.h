#pragma once
// The scheduler's process probe answered by a platform's system services (counted as PidAlive).
#include "loomwright/platform/platform.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

namespace scheduler_test {

inline skiffhand::task_scheduler::ProcessProbe pid_probe(loomwright::platform::Platform& platform) {
    return [&system = platform.system()](std::uint32_t pid) { return system.pid_alive(pid); };
}

}  // namespace scheduler_test
