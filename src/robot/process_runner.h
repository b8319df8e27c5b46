#pragma once
// The table of robot scripts and how one is run by name, in this process.
#include "common/robot_env.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tallowmere {

// The script names `--run-script` accepts, in table order.
QStringList script_names();

// The robot entry of a known name; std::nullopt for a name outside the table.
std::optional<RobotEntry> resolve_script(const QString& script_name);

// The UI Automation client of this product is native: it needs no generated wrapper cache.
// Kept as a named step so the runner's order stays the same; it creates nothing.
void ensure_com_cache_writable();

// Runs one robot: unknown name -> "[EMBED] 未知脚本: {name}" and 2; otherwise the entry's code.
// The entry receives [script_name] + script_args. Errors escaping the entry propagate.
int run_embedded_script(const QString& script_name, const QStringList& script_args, RobotEnv& env);

// A RobotEnv writing UTF-8 lines to this process's stdout/stderr, flushed per line, with the
// real clock and a system-seeded random source.
RobotEnv make_process_robot_env();

}  // namespace tallowmere
