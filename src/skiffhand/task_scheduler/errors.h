#pragma once
// Errors of the coordination layer. Messages are UTF-8 and shown to the user as they are.
#include <QString>

#include <stdexcept>

namespace skiffhand::task_scheduler {

// A file-system failure on a coordination file (creating, reading or deleting a lock file,
// writing a state file). Robots log it and go on with their next cycle or item.
class SchedulerFileError : public std::runtime_error {
public:
    explicit SchedulerFileError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// A wait for the UI lease or for an older instance to leave ran out of time.
class SchedulerTimeout : public std::runtime_error {
public:
    explicit SchedulerTimeout(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace skiffhand::task_scheduler
