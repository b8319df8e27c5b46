#pragma once
// Entry of the auto-reply robot (script name "auto_reply_unread").
#include "common/robot_env.h"

namespace skiffhand::auto_reply {

// argv[0] is the script name. Returns 0 on an orderly end, 2 on argument errors, 1 when an
// error ends the run (its text on standard error).
int auto_reply_unread_main(const QStringList& argv, tallowmere::RobotEnv& env);

}  // namespace skiffhand::auto_reply
