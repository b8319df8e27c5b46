#pragma once
// The auto-reply robot's command line.
#include "common/arg_parser.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace skiffhand::auto_reply {

struct AutoReplyOptions {
    QString reply;
    int search_pages = 0;
    double interval = 2.0;
    std::optional<double> cooldown_active;
    double cooldown_active_min = 2.0;
    double cooldown_active_max = 3.0;
    std::optional<double> cooldown_unread;
    double cooldown_unread_min = 2.0;
    double cooldown_unread_max = 3.0;
    int max_burst_active = 3;
    int max_burst_unread = 3;
    double burst_gap = 0.35;
    int history_probe_count = 2;
    bool keep_open = false;
    QString rules;               // empty = absent
    QString mini_forward_rules;  // empty = absent
    QString mini_shortlink_rules;
    QString mini_shortlink_source_chat;
    double mini_shortlink_prepare_delay = 3.0;
    std::optional<QString> bailian_app_id;
    std::optional<QString> bailian_api_key;
    double bailian_timeout = 20.0;
    QString bailian_system;
    double dedup_ttl_hours = 24.0;
    bool dedup = false;
    QString skip_friends;
    bool log_geometry = false;
    // Human takeover: minutes a chat is left alone after the account's owner wrote in it (0: off).
    double takeover_minutes = 0.0;
    // Loop breaker: replies per chat and hour (0: no cap), how many near-equal messages in a row,
    // each right after a reply of the robot, make a loop (0: not looked for), and how long a chat
    // caught in a loop is paused.
    int max_replies_per_hour = 0;
    int loop_echo_count = 0;
    double loop_pause_minutes = 30.0;
};

tallowmere::ArgParser make_auto_reply_parser();

struct OptionsOutcome {
    enum Status { Ok, Help, UsageError, InvalidRange };
    Status status = Ok;
    QString output;  // help text, usage + error, or the range error message
    AutoReplyOptions options;
};

// Parses the robot's own arguments (without the script name), applies the fixed overrides
// (interval, the four cooldown bounds and the skip list) and checks the cooldown ranges.
OptionsOutcome parse_auto_reply_options(const QStringList& args);

// A cooldown range is valid when 0 <= min <= max <= 300.
bool cooldown_range_valid(double min_s, double max_s);

}  // namespace skiffhand::auto_reply
