#pragma once
// What a robot entry receives besides its argument vector: where its output lines go, its clock
// and random source, and the stop token the console uses to end an in-process run.
#include "common/clock.h"
#include "common/random_source.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tallowmere {

struct RobotEnv {
    // One line of standard output / standard error (without the line break). Child-process runs
    // write and flush; in-process runs forward to the worker's log signal.
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    Clock* clock = nullptr;
    RandomSource* random = nullptr;
};

// A robot: argv[0] is the script name, the rest its own arguments; returns the exit code.
using RobotEntry = std::function<int(const QStringList& argv, RobotEnv& env)>;

}  // namespace tallowmere
