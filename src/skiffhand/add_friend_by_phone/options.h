#pragma once
// The add-friend robot's command line.
#include "common/arg_parser.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace skiffhand::add_friend {

inline constexpr int DEFAULT_DAILY_LIMIT = 20;

struct AddFriendOptions {
    QString excel;
    QString sheet;  // empty: the first sheet
    QString phone_col = QStringLiteral("A");
    int start_row = 2;
    QString result_sheet = QStringLiteral("添加结果");
    std::optional<QString> greetings;  // given, even empty: written into the request
    std::optional<QString> remark;
    bool chat_only = false;
    bool maximize = false;
    bool keep_open = false;
    bool loop = false;
    double interval_min = 1200.0;
    double interval_max = 2100.0;
    // Friend requests one WeChat account may send per day, counted from the result sheet;
    // 0: no limit.
    int daily_limit = DEFAULT_DAILY_LIMIT;
};

// friends.xlsx in the folder "skiffhand" beside the program.
QString default_excel_path();

tallowmere::ArgParser make_add_friend_parser();

struct OptionsOutcome {
    enum Status { Ok, Help, UsageError };
    Status status = Ok;
    QString output;  // help text, or usage + error
    AddFriendOptions options;
};

// Parses the robot's own arguments (without the script name).
OptionsOutcome parse_add_friend_options(const QStringList& args);

// interval-min > 0, interval-max > 0 and interval-min <= interval-max.
bool intervals_valid(double interval_min, double interval_max);

}  // namespace skiffhand::add_friend
