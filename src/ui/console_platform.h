#pragma once
// The console's one owner of the platform backend: builds it once for the process, shares it with
// the service client, and hands the windows only the narrow services they use.
#include "ui/console_services.h"

namespace tallowmere::ui {

// Data protection, the WeChat account lookup and the real clock over this machine's backend
// (TALLOWMERE_DESKTOP selects the simulator). Throws when no backend can be built.
ConsoleServices make_console_services();

// The logged-in account's id from the path of WeChat's account folder: the leftmost match of
// wxid_\w+\d+ (greedy, so it ends at the last digit of the run), or empty text.
QString wxid_from_account_folder(const QString& folder);

}  // namespace tallowmere::ui
