#pragma once
// A day of shop traffic for the auto-reply robot: friends and group members writing at seeded
// random moments (bursts, long texts, emoji, voice/image/file rows), the owner writing from the
// phone now and then, all scheduled on a virtual clock against the in-process simulator while the
// robot's polling loop runs. Afterwards the chats' transcripts tell who was answered how often,
// and the robot's log why the rest were not. The benchmark runs it at full size, a scenario test
// at a small one.
#include "loomwright/platform/call_counters.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace auto_reply_load {

struct LoadConfig {
    int friends = 50;
    int groups = 3;                   // the last one muted
    double hours = 8.0;               // simulated time over which messages arrive
    int peer_messages = 10000;        // friends and group members, every kind
    double group_share = 0.10;        // of the peer messages
    double burst_share = 0.12;        // of the friends' events: 3 texts within 2 s
    double owner_per_hour = 25.0;     // owner's messages from the phone
    double owner_quiet_s = 90.0;      // ... into a chat its friend has not written to for this long
    double lead_in_s = 120.0;         // quiet start; the idle cycle is measured in it
    double drain_s = 1200.0;          // after the last arrival, before the stop
    std::uint64_t seed = 20251215;
    std::string log_file;             // every robot log line with its simulated time; empty: none
    // Other shapes of traffic instead of the day's (no bursts, no other kinds, no owner's phone):
    double lone_spacing_s = 0;        // > 0: one short text at a time, at least this far apart
    bool one_each_at_once = false;    // every friend one short text, all at the same moment
    // WeChat and the desktop at their least obliging (the quirks of sim/scenarios/hostile_day.json):
    // recycled row ids, lazy history, 150 %, a noisy clipboard, focus thieves under the foreground
    // lock, refused sends.
    bool hostile = false;
};


// Sleeps of the robot's clock by duration: its fixed pauses (poll interval and idle back-off,
// the pauses after sends, burst gap and badge pause, the scan pauses) and everything else.
struct SleepBin {
    double seconds = 0;  // the duration, to 10 ms
    std::uint64_t count = 0;
    double total = 0;
    bool fixed = false;
};

struct LoadReport {
    // Correctness.
    int peer_messages = 0;          // friends' and group members' rows of every kind
    int peer_texts = 0;             // friends' text messages
    int answered_once = 0;
    int answered_twice = 0;         // answered two or more times
    int own_bubble_answers = 0;     // replies quoting the owner's or the robot's own bubble
    int group_answers = 0;          // anything the robot sent into a group chat
    int history_answers = 0;        // replies quoting messages that were there before the start
    int unquoted_sends = 0;         // robot sends without a quote that no log line explains
    int foreign_sends = 0;          // robot sends whose text is not the reply (a noisy clipboard pasted)
    int failed_sends = 0;           // robot sends WeChat marked 发送失败 (not answers)
    int unquoted_fallbacks = 0;     // replies sent without the quote, logged "无引用回复" (answers)
    int owner_answered = 0;         // unanswered texts the owner answered from the phone
    int answerable = 0;             // peer texts less owner_answered
    double longest_wait = 0;        // arrival to the first answer, the longest of any answered text
    std::map<std::string, int> non_text_answers;  // replies quoting voice/image/file/emoji rows
    std::map<std::string, int> unanswered;        // reason -> peer texts
    std::vector<std::string> fault_examples;      // a few chat/text lines of each fault
    int owner_messages = 0;

    // Latency, arrival to the robot's reply, simulated seconds.
    std::vector<double> latencies;
    std::vector<double> overheads;  // the part of each latency not spent in fixed pauses
    // Of each overhead, the seconds the robot waited for WeChat to show what it had asked (the
    // simulator's latency of an effect of its input still to come when the sleep began).
    std::vector<double> overheads_wechat;
    // The rest of the overheads (the robot's own sleeps beyond the fixed pauses), by the duration
    // of the sleep in 10 ms: (sleeps, seconds).
    std::map<long, std::pair<int, double>> overhead_own_sleeps;
    std::vector<SleepBin> sleeps;   // the whole run's sleeps, by duration

    // Platform calls.
    int idle_cycles = 0;
    loomwright::platform::CallCounters::Snapshot idle_calls{};
    loomwright::platform::CallCounters::Snapshot load_calls{};  // lead-in end to the stop

    // Cost.
    double simulated_hours = 0;     // lead-in end to the stop
    double cpu_seconds = 0;         // process CPU during the same stretch
    double thread_cpu_seconds = 0;  // CPU of the thread the robot (and the simulator) ran on
    double call_cpu_seconds = 0;    // of it inside platform calls: the simulator answering them
    double world_cpu_seconds = 0;   // of it inside the clock's sleeps: the simulated world, the traffic
    double wall_seconds = 0;
    long peak_rss_kb = 0;
    // The robot's own heap (heap_meter.h), when it could be metered: its peak and its end of run
    // live bytes and blocks, its allocations, the others' peak, and the robot's live bytes at the
    // end of each simulated hour; the process's RSS before anything ran (the program and libraries).
    bool heap_metered = false;
    std::int64_t robot_heap_peak = 0, robot_heap_end = 0, robot_heap_blocks_end = 0, other_heap_peak = 0;
    std::int64_t robot_chunks_peak = 0;  // the robot's peak as malloc's chunks
    std::uint64_t robot_allocations = 0;
    std::vector<std::int64_t> robot_heap_by_hour;
    long rss_at_start_kb = 0;
    std::map<std::string, int> log_keys;  // robot log lines by key
    // By simulated hour from the lead-in's end: the robot's own CPU (thread CPU less the platform
    // calls and the sleeps) and the robot's sends (answers) in that hour.
    std::vector<double> robot_cpu_by_hour;
    std::vector<int> sends_by_hour;
};

LoadReport run_load(const LoadConfig& config);

// The report as the benchmark prints it.
std::string describe(const LoadConfig& config, const LoadReport& report);
// The time beyond the fixed pauses split: waits for WeChat's answer to an action, and the robot's
// own other sleeps by duration (two indented lines).
std::string describe_overheads(const LoadReport& report);

}  // namespace auto_reply_load
