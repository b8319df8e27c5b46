#pragma once
// The add-friend robot (script name "add_friend_by_phone"): phone numbers from a column of an
// .xlsx workbook, one WeChat friend request each under the WeChat UI lease, every outcome
// written at once into the workbook's result sheet.
#include "common/robot_env.h"
#include "skiffhand/add_friend_by_phone/friend_request.h"
#include "skiffhand/add_friend_by_phone/options.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <functional>
#include <memory>

namespace skiffhand::add_friend {

// Writes "[ADD] {key}: {value}".
using AddLog = std::function<void(const QString& key, const QString& value)>;

// How long WeChat is given to lift its "操作过于频繁" refusal before the robot suggests a new try.
inline constexpr double TOO_FREQUENT_RETRY_S = 24 * 3600.0;

struct ProcessCounts {
    // Why the pass ended before the last pending number.
    enum class Halt { None, DailyLimit, TooFrequent };
    Halt halt = Halt::None;
    int handled = 0;  // numbers handled this run
    int succeeded = 0;
    int failed = 0;
    int already_friends = 0;  // numbers of contacts: recorded as 已是好友, no request sent
    int remaining = 0;  // candidates of the sheet not yet recorded
};

struct AddFriendRun {
    AddFriendOptions options;
    AddLog log;
    tallowmere::Clock* clock = nullptr;
    tallowmere::RandomSource* random = nullptr;
    const task_scheduler::TaskScheduler* scheduler = nullptr;
    FriendRequestDriver* driver = nullptr;
    QString owner_id;  // "add_friend:{pid}:{8 hex}"
};

// One pass over the sheet's numbers that are not recorded yet. A missing workbook logs
// 文件错误 and gives zeros. Before each request the day's requests of the account are counted
// from the result sheet; at the daily limit the pass ends with a 每日上限 line, and WeChat's
// "操作过于频繁" ends it at once with a 频率限制 line. Neither leaves a row for the number it
// stopped at, which the next run tries again. Throws WorkbookError when the workbook cannot be read or saved or a
// named sheet does not exist; the clock's interrupt and stop requests pass through.
ProcessCounts process_once(AddFriendRun& run);

// Builds the WeChat side of the requests (by default the driver on this process's desktop).
using DriverFactory = std::function<std::unique_ptr<FriendRequestDriver>(tallowmere::Clock&)>;

// The robot after its options are parsed: start-up checks, optionally the first random wait,
// one pass, the summary. Returns the exit code.
int run_add_friend(const AddFriendOptions& options, tallowmere::RobotEnv& env,
                   const task_scheduler::TaskScheduler& scheduler, FriendRequestDriver& driver);

// Entry: argv[0] is the script name. 0 normal end (also on a system without a WeChat desktop and
// after an interrupt in loop mode), 2 for a command-line error or invalid intervals, 1 when the
// workbook cannot be read or saved.
int add_friend_by_phone_main(const QStringList& argv, tallowmere::RobotEnv& env);

// The driver factory add_friend_by_phone_main uses; an empty one restores the default.
void set_driver_factory(DriverFactory factory);

}  // namespace skiffhand::add_friend
