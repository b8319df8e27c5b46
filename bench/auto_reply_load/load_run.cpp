/*
 * Runs the auto-reply robot against a simulated WeChat on a virtual clock and works out what
 * became of each message. run_load turns a seeded config into a plan, schedules the peer messages
 * in the simulator and runs the polling loop on the calling thread until a clock listener requests
 * the stop. Meanwhile TallyClock records the sleeps and a log sink records what the robot says it
 * did; afterwards the simulator's transcripts are matched with both. describe and
 * describe_overheads turn the finished report into text.
 */
#include "load_run.h"

#include "desktop.h"
#include "dispatch.h"
#include "heap_meter.h"
#include "scenario.h"

#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/Config.h"
#include "loomwright/Navigator.h"
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/polling_loop.h"
#include "skiffhand/auto_reply_unread/session_policy.h"
#include "skiffhand/task_scheduler/task_scheduler.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace auto_reply_load {

namespace {

namespace ar = skiffhand::auto_reply;
namespace ts = skiffhand::task_scheduler;
namespace lp = loomwright::platform;
using wechat_sim::MessageKind;
using Json = nlohmann::ordered_json;

// Virtual time at which each run begins; the log file's times are written as seconds from here.
constexpr double START = 1765790000.0;
// Not handed to the robot: it picks the sleeps of this length out of the tally to count idle
// cycles, so it has to equal the interval the robot really sleeps.
constexpr double POLL_INTERVAL_S = 2.0;
// The robot's fixed pauses: the poll interval (and the idle back-off below it), after a send and
// the tail re-checks, the burst gap and the badge pause, the session-list scan's pauses.
const double FIXED_PAUSES[] = {2.0, 1.0, 0.5, 0.35, 0.25};

// A small, portable generator: the same plan for one seed on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // SplitMix64: the state advances by a fixed odd constant and the shifts and multiplications
    // mix a copy of it. The arithmetic is unsigned and wraps, which is what makes the sequence the
    // same everywhere.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits times 2^-53 give a fraction from 0 up to but not including 1, as fine as a
    // double can hold, which is then stretched to the range.
    double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1.0p-53); }
    // Gives 0 to n - 1; n must be positive, as the modulo divides by it.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(double p) { return uniform(0, 1) < p; }

private:
    std::uint64_t state_;
};

// The draws from these tables name the lengths as literals (16, 4, 5, 4 and 5 in this order), so a
// table that grows or shrinks needs its below() or modulo changed too.
const char* const SHORT_TEXTS[] = {"这款还有货吗", "什么时候发货", "能便宜点吗", "在吗", "地址发你了", "怎么付款",
                                   "有优惠券吗", "尺码偏大吗", "可以开发票吗", "今天能到吗", "多少钱", "包邮吗",
                                   "颜色有几种", "可以退换吗", "快递用哪家", "老板好"};
const char* const LONG_SENTENCES[] = {
    "上次买的那件外套质量很好，家里人都说穿着舒服，这次想再给我妈买一件同款，",
    "不过她平时穿L码，肩膀稍微宽一点，不知道你们这边的版型会不会偏小，",
    "另外想问一下现在下单的话大概几天能到，我们这边是三线城市，之前有一次等了一个星期，",
    "如果有满减活动或者老客户的优惠也麻烦告诉我一声，我可以顺便把朋友要的两件一起下单。"};
const char* const EMOJI_TEXTS[] = {"好的👍", "收到😊谢谢", "太好了🎉", "嗯嗯🙏麻烦了", "哈哈😂可以"};
const char* const OWNER_TEXTS[] = {"好的，我这边安排一下", "已经发货了，注意查收", "稍等，我看一下库存",
                                   "明天上午给你回电话"};
const char* const GROUP_TEXTS[] = {"今天有新品吗", "收到", "明天几点开门", "谢谢老板", "已付款"};

// The name is the key under which the plan, the simulated world, the robot's log and the
// evaluation find a chat. Index 0 gives 客户01. It must stay free of spaces, because the log sink
// takes a chat's name up to the first space.
std::string friend_name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", i + 1);
    return "客户" + std::string(buf);
}

// With three groups the names are 老客户群1, 老客户群2 and 进货群; world_json mutes that last one by the same
// index test.
std::string group_name(int i, int groups) { return i == groups - 1 ? "进货群" : "老客户群" + std::to_string(i + 1); }

// Times are relative to the start of the traffic, after the lead-in; run_load adds that offset
// when it schedules. `sender` is filled for group messages only.
struct Planned {
    double at = 0;  // seconds after the start
    std::string chat, text, sender;
    MessageKind kind = MessageKind::Text;
    std::string transcript;  // voice messages: their words
};

struct Plan {
    std::vector<Planned> peer;   // sorted by time
    std::vector<Planned> owner;  // sorted by time
};

// Every text is unique (a serial number in it), so a reply's quote names the message it answers.
// The hostile day also has the kinds that are no text besides pictures and files (one in a hundred
// each): red packets, transfers, locations, contact cards, forwarded chat records, pats and voice
// messages WeChat shows converted to text.
std::string hostile_kind(double r, int serial, Planned* m) {
    const std::string tag = "（" + std::to_string(serial) + "）";
    const MessageKind kinds[] = {MessageKind::RedPacket, MessageKind::Transfer, MessageKind::Location,
                                 MessageKind::ContactCard, MessageKind::ChatRecord, MessageKind::Pat,
                                 MessageKind::Voice};
    // Each hundredth of r above 0.20 picks one kind: r = 0.235 gives index 3, a contact card. The
    // clamp covers rounding at the edges, where the product could fall just outside 0 to 6.
    m->kind = kinds[std::clamp(static_cast<int>((r - 0.20) * 100), 0, 6)];
    switch (m->kind) {
    case MessageKind::RedPacket: return "谢谢老板" + tag;
    case MessageKind::Transfer: return std::to_string(10 + serial % 90) + ".00 货款" + tag;
    case MessageKind::Location: return "星光广场" + tag + "\n中山路88号";
    case MessageKind::ContactCard: return "我的朋友" + tag;
    case MessageKind::ChatRecord: return "聊天记录" + tag + "\n朋友: 这家店不错\n我: 在哪";
    case MessageKind::Pat: return {};
    // The words go into the transcript field, and the message's own text is just a number from 2
    // to 21.
    default: m->transcript = "这款还有货吗" + tag; return std::to_string(2 + serial % 20);
    }
}

std::string peer_text(Random& random, int serial, MessageKind* kind, bool hostile = false, Planned* planned = nullptr) {
    // One draw decides the kind by bands: 5 % long texts, 7 % short ones with emoji, 2 % each for
    // voice, image, file and emoji, and the rest short texts. On the hostile day the 7 % from 0.20
    // to 0.27 come out of that rest.
    const double r = random.uniform(0, 1);
    const std::string tag = "（" + std::to_string(serial) + "）";
    *kind = MessageKind::Text;
    // Two to six sentences, starting at a place set by the serial: serial 7 with three parts takes
    // sentences 3, 0 and 1 and a line break after the third. The serial tag comes last, so it is
    // lost where the robot's log cuts the text at 80 characters.
    if (r < 0.05) {
        std::string text;
        const int parts = 2 + random.below(5);
        for (int p = 0; p < parts; ++p) {
            text += LONG_SENTENCES[(serial + p) % 4];
            if (p == 2) text += "\n";
        }
        return text + tag;
    }
    if (r < 0.12) return EMOJI_TEXTS[random.below(5)] + tag;
    if (r < 0.14) {
        *kind = MessageKind::Voice;
        return std::to_string(2 + random.below(30));
    }
    if (r < 0.16) {
        *kind = MessageKind::Image;
        return "";
    }
    if (r < 0.18) {
        *kind = MessageKind::File;
        return "报价单" + std::to_string(serial) + ".xlsx";
    }
    if (r < 0.20) {
        *kind = MessageKind::Emoji;
        return "";
    }
    if (hostile && planned && r < 0.27) {
        std::string text = hostile_kind(r, serial, planned);
        *kind = planned->kind;
        return text;
    }
    return SHORT_TEXTS[random.below(16)] + tag;
}

// The result depends on the config alone. Every random draw moves the sequence on, so adding,
// removing or reordering one changes the rest of the plan for the same seed, and figures from
// before and after are no longer about the same traffic.
Plan make_plan(const LoadConfig& c) {
    Random random(c.seed);
    Plan plan;
    // The two small runs need neither groups, bursts nor owner messages, and their times are
    // already in order, so they return without sorting. At a spacing of 67 s the jitter stays
    // below 6.7 s, which leaves at least 60.3 s between messages.
    if (c.lone_spacing_s > 0 || c.one_each_at_once) {
        for (int i = 0; i < c.peer_messages; ++i) {
            Planned m;
            // Jitter of up to a tenth of the spacing keeps the gaps at 0.9 of it or more.
            m.at = c.one_each_at_once ? 0.0 : i * c.lone_spacing_s + random.uniform(0, 0.1 * c.lone_spacing_s);
            // Going round by index gives each chat exactly one message when there are as many
            // messages as friends.
            m.chat = friend_name(c.one_each_at_once ? i % c.friends : random.below(c.friends));
            m.text = SHORT_TEXTS[random.below(16)] + ("（" + std::to_string(i + 1) + "）");
            plan.peer.push_back(m);
        }
        return plan;
    }
    const double span = c.hours * 3600.0;
    // With no groups the group share is dropped and friends get the whole number of messages.
    const int group_total = c.groups > 0 ? static_cast<int>(std::lround(c.peer_messages * c.group_share)) : 0;
    const int friend_total = c.peer_messages - group_total;
    // Some friends write far more than others.
    std::vector<double> weight(static_cast<std::size_t>(c.friends));
    double weight_sum = 0;
    // The weight falls with the index: 1 for friend 0, one half for friend 8, one third for friend
    // 16.
    for (int i = 0; i < c.friends; ++i) weight_sum += (weight[static_cast<std::size_t>(i)] = 1.0 / (1.0 + i / 8.0));
    // Takes weights off a random point in their sum until it is used up, so a friend is picked in
    // proportion to its weight. The last friend is the fallback if rounding leaves a remainder.
    const auto pick_friend = [&] {
        double r = random.uniform(0, weight_sum);
        for (int i = 0; i < c.friends; ++i)
            if ((r -= weight[static_cast<std::size_t>(i)]) <= 0) return i;
        return c.friends - 1;
    };

    // Friends and groups share this one counter, which keeps a tag from turning up twice in the
    // plan.
    int serial = 1;
    std::vector<double> event_times;
    while (static_cast<int>(plan.peer.size()) < friend_total) {
        double at = random.uniform(0, span);
        // A fifth of the events follow another friend's closely: they land while the robot is busy
        // answering that one.
        if (!event_times.empty() && random.chance(0.2))
            at = std::min(span, event_times[static_cast<std::size_t>(random.below(static_cast<int>(event_times.size())))] +
                                    random.uniform(0.3, 3.0));
        event_times.push_back(at);
        const std::string chat = friend_name(pick_friend());
        // burst_share is a share of events, not of messages, so bursts make up a larger part of
        // the messages. The inner loop also stops at friend_total, which may cut the last burst
        // short but keeps the total exact.
        const int count = random.chance(c.burst_share) ? 3 : 1;
        for (int k = 0; k < count && static_cast<int>(plan.peer.size()) < friend_total; ++k) {
            Planned m;
            m.at = at;
            m.chat = chat;
            // Messages of a burst are plain short texts; the other kinds come from single
            // messages.
            if (count == 3) m.text = SHORT_TEXTS[random.below(16)] + ("（" + std::to_string(serial) + "）");
            else m.text = peer_text(random, serial, &m.kind, c.hostile, &m);
            ++serial;
            plan.peer.push_back(m);
            at += random.uniform(0.2, 0.9);  // three within 2 s
        }
    }
    for (int i = 0; i < group_total; ++i) {
        Planned m;
        m.at = random.uniform(0, span);
        const int g = random.below(c.groups);
        m.chat = group_name(g, c.groups);
        // Has to be one of the members world_json lists for this group, 群友{group}-{1 to 5}.
        m.sender = "群友" + std::to_string(g + 1) + "-" + std::to_string(1 + random.below(5));
        m.text = GROUP_TEXTS[random.below(5)] + ("（" + std::to_string(serial++) + "）");
        // On the hostile day one group message in five mentions the account.
        if (c.hostile && serial % 5 == 0) m.text = "@演示店主\u2005" + m.text;
        plan.peer.push_back(m);
    }
    // Events were drawn in random order. run_load takes the last element as the last arrival, and
    // the search for quiet moments below needs each chat's times ascending; a stable sort keeps
    // messages with equal times in plan order.
    std::stable_sort(plan.peer.begin(), plan.peer.end(), [](const Planned& a, const Planned& b) { return a.at < b.at; });

    // The owner writes from the phone into a chat that has been quiet for a while and stays quiet
    // a little longer (a phone message marks the chat read on the desktop).
    std::map<std::string, std::vector<double>> by_chat;
    for (const Planned& m : plan.peer) by_chat[m.chat].push_back(m.at);
    const int owner_total = static_cast<int>(std::lround(c.owner_per_hour * c.hours));
    // Fifty tries per wanted message: if the chats are too busy for enough quiet moments, the plan
    // gets fewer owner messages instead of looping forever.
    for (int tries = 0; static_cast<int>(plan.owner.size()) < owner_total && tries < owner_total * 50; ++tries) {
        Planned m;
        m.at = random.uniform(0, span);
        m.chat = friend_name(random.below(c.friends));
        const auto& times = by_chat[m.chat];
        // Finds the first peer message no older than the quiet time and drops the candidate if
        // that one comes less than 10 s after it. With a quiet time of 300 s, an owner message at
        // 1000 s needs a chat without peer messages from 700 s up to 1010 s.
        const auto next = std::lower_bound(times.begin(), times.end(), m.at - c.owner_quiet_s);
        if (next != times.end() && *next < m.at + 10.0) continue;
        m.text = OWNER_TEXTS[random.below(4)] + ("（" + std::to_string(plan.owner.size() + 1) + "号）");
        plan.owner.push_back(m);
    }
    // The clock listener sends these in order with a single index, so an entry out of order would
    // hold back the ones behind it.
    std::stable_sort(plan.owner.begin(), plan.owner.end(), [](const Planned& a, const Planned& b) { return a.at < b.at; });
    return plan;
}

// The hostile quirks as scenario keys (those of sim/scenarios/hostile_day.json).
const char* hostile_keys_json() {
    return R"({"recycle_row_ids": true, "lazy_history": {"page": 20, "latency": 0.8}, "scale": 1.5,
               "clipboard_noise": {"chance": 0.1, "texts": ["【远程桌面】另一台电脑上复制的内容", "订单号 20251215-0042"]},
               "focus_thieves": {"every": 900, "stay": 3}, "foreground_lock": true,
               "send_failures": {"every": 60}, "late_relayout": 0.4, "incoming_calls": {"every": 1800, "ring": 20},
               "search_used_sections": true, "new_messages_divider": 1, "voice_to_text": true})";
}

// Each friend chat starts with a peer message answered 100 s later by the account, so nothing is
// waiting when the robot starts. These rows lie before the traffic, which is how run_load tells an
// answer to history from an answer to a planned message.
std::string world_json(const LoadConfig& c) {
    Json chats = Json::array();
    for (int i = 0; i < c.friends; ++i)
        chats.push_back({{"name", friend_name(i)},
                         {"history", Json::array({{{"from", "peer"}, {"text", "你好，之前买过"}, {"ago", 3600 + 60 * i}},
                                                  {{"from", "self"}, {"text", "欢迎再来"}, {"ago", 3500 + 60 * i}}})}});
    for (int g = 0; g < c.groups; ++g) {
        Json members = Json::array();
        // The same names make_plan gives as senders.
        for (int k = 1; k <= 5; ++k) members.push_back("群友" + std::to_string(g + 1) + "-" + std::to_string(k));
        chats.push_back({{"name", group_name(g, c.groups)},
                         {"group", true},
                         {"muted", g == c.groups - 1},
                         {"members", members},
                         {"history", Json::array({{{"from", "peer"}, {"sender", members[0]}, {"text", "大家好"}, {"ago", 7200}}})}});
    }
    Json world{{"chats", chats}, {"open_chat", friend_name(0)}};
    // Merges at the top level, so a hostile key would replace a key of the same name set above.
    if (c.hostile) world.update(Json::parse(hostile_keys_json()));
    return world.dump();
}

// The virtual clock with a record of the robot's sleeps: by duration, and as a timeline of the
// sleeps that are not fixed pauses (to tell how much of a message's wait they were).
class TallyClock : public tallowmere::VirtualClock {
public:
    using VirtualClock::VirtualClock;
    // When the simulator's next effect of input is due (what WeChat shows a moment after an
    // action); a sleep before it is a wait for WeChat.
    std::function<std::optional<double>()> effect_due;

    void sleep(double seconds) override {
        // The tally's own containers and whatever the clock runs during the sleep allocate on the
        // robot's thread, and without this scope they would count as the robot's heap.
        const heap_meter::Scope world(heap_meter::Owner::Other);
        if (seconds > 0) {
            const double at = now();
            // Bins are hundredths of a second: 0.35 s goes to key 35, and sleeps that round to the
            // same hundredth share a bin.
            const long key = std::lround(seconds * 100.0);
            Bin& bin = bins_[key];
            ++bin.count;
            bin.total += seconds;
            if (!is_fixed(seconds)) {
                // Asked before the clock moves, since sleeping is what lets the effect happen. For
                // a 0.3 s sleep with an effect due in 0.12 s, 0.12 s counts as waiting for WeChat
                // and 0.18 s as the robot's own. An effect already due gives 0, one due after the
                // sleep gives the whole sleep.
                const std::optional<double> due = effect_due ? effect_due() : std::nullopt;
                const double wechat = due ? std::clamp(*due - at, 0.0, seconds) : 0.0;
                // The totals are stored as they stood before this sleep, which makes the list a
                // running sum that other_before and wechat_before can look up by binary search.
                other_.push_back({at, seconds, other_total_, wechat, wechat_total_});
                other_total_ += seconds;
                wechat_total_ += wechat;
            }
        }
        // What runs while the robot sleeps (the simulated world and the traffic) is not the robot's.
        const std::int64_t start = lp::thread_cpu_ns();
        // The listeners and the scheduled traffic run inside this call on the same thread, so the
        // CPU time around it is taken off the robot's share later.
        VirtualClock::sleep(seconds);
        world_cpu_ns_ += lp::thread_cpu_ns() - start;
    }
    std::int64_t world_cpu_ns() const { return world_cpu_ns_; }
    // Compared with a small tolerance, so a pause the robot computed rather than wrote out still
    // matches.
    static bool is_fixed(double seconds) {
        return std::any_of(std::begin(FIXED_PAUSES), std::end(FIXED_PAUSES),
                           [&](double f) { return std::fabs(seconds - f) < 1e-9; });
    }
    // Seconds of non-fixed sleeps before time t.
    double other_before(double t) const {
        // Steps back from the first sleep that starts after t to the last one started by then, and
        // adds the part of it already slept. With sleeps of 0.3 s at 10 and 0.2 s at 20, time 10.1
        // gives 0.1 and time 20.5 gives 0.5.
        auto it = std::upper_bound(other_.begin(), other_.end(), t, [](double v, const Other& o) { return v < o.start; });
        if (it == other_.begin()) return 0.0;
        --it;
        return it->before + std::clamp(t - it->start, 0.0, it->seconds);
    }
    // Of those, seconds spent waiting for an effect of input to show (the first part of a sleep).
    double wechat_before(double t) const {
        auto it = std::upper_bound(other_.begin(), other_.end(), t, [](double v, const Other& o) { return v < o.start; });
        if (it == other_.begin()) return 0.0;
        --it;
        // The wait comes first in a sleep, so the time since its start counts until the wait is
        // over and no further.
        return it->wechat_before + std::clamp(t - it->start, 0.0, it->wechat);
    }
    // The robot's own part (beyond any wait for WeChat) of the non-fixed sleeps that began in
    // [from, to), by duration of the sleep (to 10 ms).
    void own_sleeps_between(double from, double to, std::map<long, std::pair<int, double>>& into) const {
        auto it = std::lower_bound(other_.begin(), other_.end(), from, [](const Other& o, double v) { return o.start < v; });
        for (; it != other_.end() && it->start < to; ++it) {
            // The robot's part follows the wait and may be cut by `to`. A 0.5 s sleep from 10 with
            // 0.2 s of waiting, looked at up to 10.3, gives min(0.3, 0.1) = 0.1 s.
            const double own = std::min(it->seconds - it->wechat, std::max(0.0, to - it->start - it->wechat));
            // Leaves out sleeps that were wholly a wait, which subtraction may turn into a tiny
            // remainder.
            if (own <= 1e-6) continue;
            auto& bin = into[std::lround(it->seconds * 100.0)];
            ++bin.first;
            bin.second += own;
        }
    }
    std::vector<SleepBin> bins() const {
        std::vector<SleepBin> out;
        for (const auto& [key, bin] : bins_)
            out.push_back({key / 100.0, bin.count, bin.total, is_fixed(key / 100.0)});
        return out;
    }

private:
    std::int64_t world_cpu_ns_ = 0;
    struct Bin {
        std::uint64_t count = 0;
        double total = 0;
    };
    struct Other {
        // `before` is the sum of the earlier non-fixed sleeps, without this one.
        double start, seconds, before;
        double wechat, wechat_before;  // its first part spent waiting for an effect of input
    };
    std::map<long, Bin> bins_;
    // In order of start because the clock runs forward; the binary searches rely on it.
    std::vector<Other> other_;
    double other_total_ = 0;
    double wechat_total_ = 0;
};

// The robot's log lines kept for classifying unanswered messages (the rest only counted).
const std::set<QString>& kept_keys() {
    // These must match the robot's log keys letter for letter. A key renamed there is still
    // counted, but its lines no longer explain an unanswered message, which then falls through to
    // a later reason.
    static const std::set<QString> keys = {
        QStringLiteral("引用失败"),       QStringLiteral("消息类型跳过"), QStringLiteral("防重跳过"),
        QStringLiteral("自发过滤"),       QStringLiteral("发送失败"),     QStringLiteral("当前会话处理异常"),
        QStringLiteral("当前会话监听异常"), QStringLiteral("扫描异常"),     QStringLiteral("调度异常"),
        QStringLiteral("已读处理失败")};
    return keys;
}

struct LogLine {
    double at;
    QString key, value;
    QString subject;  // a failed send: the text last taken from the chat's queue
};

// User and system time of the whole process, threads of libraries included, unlike the thread
// clock used for the robot's own share.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's resident set now (VmRSS), 0 where it cannot be read.
long current_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") return (status >> value) ? value : 0;
        status.ignore(4096, '\n');
    }
    return 0;
}

// Tells the kind of a row from the text a reply quotes: pictures and animated emoji by the whole
// text, voice by its beginning, files and cards by their label and a line break. Empty means none
// of these, and the caller goes on to other explanations.
std::string row_kind_name(const std::string& quoted) {
    if (quoted == "图片") return "image";
    if (quoted == "动画表情") return "emoji";
    if (quoted.rfind("语音", 0) == 0) return "voice";
    if (quoted.rfind("文件\n", 0) == 0) return "file";
    for (const char* card : {"红包", "转账", "位置", "个人名片", "聊天记录"})
        if (quoted.rfind(std::string(card) + "\n", 0) == 0) return card;
    return {};
}

std::string one_line(std::string s, std::size_t max = 60) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    // Counted and cut as a QString, because cutting the UTF-8 bytes could split a Chinese
    // character.
    const QString q = QString::fromStdString(s);
    return q.size() > static_cast<int>(max) ? q.left(static_cast<int>(max)).toStdString() + "…" : s;
}

}  // namespace

// Changes process-wide state, the loomwright configuration and LOCALAPPDATA, and puts it back at
// the end, so runs have to follow one another and not overlap.
LoadReport run_load(const LoadConfig& config) {
    LoadReport report;
    // Read before the plan, the simulator or the robot exists: describe adds the robot's peak heap
    // to this figure to estimate the robot alone.
    report.rss_at_start_kb = current_rss_kb();
    loomwright::GlobalConfig.reset_defaults();
    // A fresh directory for each run, removed when this function ends, so nothing stored under
    // LOCALAPPDATA or by the scheduler carries over from one run to the next.
    QTemporaryDir home;
    const QByteArray saved_home = qgetenv("LOCALAPPDATA");
    qputenv("LOCALAPPDATA", home.path().toUtf8());

    const Plan plan = make_plan(config);
    // The desktop, the platform and the automation below each hold on to something declared before
    // them, so this order also gives the right order of destruction.
    TallyClock clock(START);
    auto desktop = std::make_unique<wechat_sim::SimDesktop>(wechat_sim::load_scenario(world_json(config), START), clock);
    clock.effect_due = [&desktop] { return desktop->next_effect_due(); };
    // The simulator's side of every platform call is charged to it, not to the robot.
    auto platform = std::make_unique<lp::sim::SimClientPlatform>(
        [&desktop](const wechat_sim::Json& request) {
            const heap_meter::Scope simulator(heap_meter::Owner::Other);
            return wechat_sim::handle_request(*desktop, request);
        },
        (std::filesystem::temp_directory_path() / "tm-auto-reply-load").string());
    loomwright::Automation automation(*platform, clock);
    const double load_start = START + config.lead_in_s;
    for (const Planned& p : plan.peer) {
        wechat_sim::ScheduledMessage s;
        s.at = load_start + p.at;
        s.chat = p.chat;
        s.text = p.text;
        s.kind = p.kind;
        s.sender = p.sender;
        s.transcript = p.transcript;
        desktop->schedule(std::move(s));
    }
    const double last_arrival = plan.peer.empty() ? load_start : load_start + plan.peer.back().at;
    // A burst begun near the end can run past the planned hours, hence the later of the two. For
    // the sixteen chats that is 1 s of arrivals plus 600 s, so the run stops 601 s after the
    // traffic starts.
    const double stop_at = std::max(last_arrival, load_start + config.hours * 3600.0) + config.drain_s;

    // The owner's phone, the stop, and the measuring points, all on the clock.
    tallowmere::StopToken token;
    clock.set_stop_token(token);
    std::size_t next_owner = 0;
    // The idle window leaves out the robot's start and ends 1 s before the traffic. A lead-in of
    // 60 s gives 15 s to 59 s after START; from 80 s on, the window begins at 20 s.
    const double idle_from = START + std::min(20.0, config.lead_in_s / 4), idle_to = load_start - 1.0;
    lp::CallCounters::Snapshot idle_before{}, load_before{};
    std::uint64_t interval_sleeps_at_idle_from = 0;
    bool idle_started = false, idle_done = false;
    double cpu_at_load = 0;
    std::int64_t thread_cpu_at_load = 0, world_cpu_at_load = 0, call_cpu_at_load = 0;
    platform->counters().set_timing(true);
    // Robot, simulated world and platform calls share this thread, so the robot's CPU is what
    // remains after taking off the two measured parts. It is a running total: callers subtract an
    // earlier reading.
    const auto robot_cpu_ns = [&] {
        return lp::thread_cpu_ns() - clock.world_cpu_ns() - platform->counters().cpu_ns();
    };
    std::int64_t robot_cpu_at_hour = 0;
    auto wall_at_load = std::chrono::steady_clock::now();
    // Each idle cycle ends in one sleep of the poll interval, so the growth of this bin over the
    // idle window is the number of cycles.
    const auto interval_sleeps = [&] {
        for (const SleepBin& b : clock.bins())
            if (std::fabs(b.seconds - POLL_INTERVAL_S) < 1e-9) return b.count;
        return std::uint64_t{0};
    };
    // Works on thresholds, not exact times, because one sleep can carry the clock past a point or
    // past several. The flags make the two measuring points happen once, and the loops catch up on
    // whatever else has come due.
    const int listener = clock.add_listener([&](double now) {
        if (!idle_started && now >= idle_from) {
            idle_started = true;
            idle_before = platform->counters().snapshot();
            interval_sleeps_at_idle_from = interval_sleeps();
        }
        if (!idle_done && now >= idle_to) {
            idle_done = true;
            auto after = platform->counters().snapshot();
            for (std::size_t i = 0; i < after.size(); ++i) report.idle_calls[i] = after[i] - idle_before[i];
            report.idle_cycles = static_cast<int>(interval_sleeps() - interval_sleeps_at_idle_from);
            // From here on counts as the loaded run: the figures taken here are what the totals
            // after the loop are compared with.
            load_before = platform->counters().snapshot();
            cpu_at_load = cpu_seconds();
            thread_cpu_at_load = lp::thread_cpu_ns();
            world_cpu_at_load = clock.world_cpu_ns();
            call_cpu_at_load = platform->counters().cpu_ns();
            wall_at_load = std::chrono::steady_clock::now();
            robot_cpu_at_hour = robot_cpu_ns();
        }
        // The number of hours already stored gives the next boundary: with two stored, the third
        // is due 3 h into the traffic. It waits for idle_done, since the first hour needs the CPU
        // reading taken there.
        while (idle_done && now >= load_start + 3600.0 * (report.robot_cpu_by_hour.size() + 1)) {
            report.robot_heap_by_hour.push_back(heap_meter::held(heap_meter::Owner::Robot).bytes);
            const std::int64_t cpu = robot_cpu_ns();
            report.robot_cpu_by_hour.push_back((cpu - robot_cpu_at_hour) / 1e9);
            robot_cpu_at_hour = cpu;
        }
        // Owner messages are not scheduled in the simulator like the peers' but sent from here, so
        // next_owner also tells how many were really sent.
        while (next_owner < plan.owner.size() && now >= load_start + plan.owner[next_owner].at) {
            desktop->self_send(plan.owner[next_owner].chat, plan.owner[next_owner].text);
            ++next_owner;
        }
        // The loop leaves through StopRequested, caught around it below.
        if (now >= stop_at) token.request_stop();
    });

    std::ofstream log_file;
    if (!config.log_file.empty()) log_file.open(config.log_file, std::ios::binary | std::ios::trunc);
    std::vector<LogLine> kept;
    // Chat -> the text last taken from its queue. A failure line names the chat but need not name
    // the message, so the failure is put down to this one.
    QHash<QString, QString> taken;
    QHash<QString, QSet<QString>> queued;              // chat -> queued texts as logged (80 characters)
    QHash<QString, std::vector<double>> out_of_view;  // chat -> when unread rows were out of view on entry
    QHash<QString, std::vector<double>> visits;       // chat -> when the robot took it up
    QHash<QString, QSet<QString>> removed;             // chat -> texts taken from a queue (as logged)
    // chat -> (when, the message answered as logged) of each reply sent without the quote
    QHash<QString, std::vector<std::pair<double, QString>>> unquoted_replies;
    std::map<std::string, int> keys;
    const auto sink = [&](const QString& line) {
        // The robot calls this while its own scope is active, so without a switch the harness's
        // strings and tables would be charged to the robot.
        const heap_meter::Scope harness(heap_meter::Owner::Other);
        QString body = line;
        if (body.startsWith(QStringLiteral("[AUTO] "))) body = body.mid(7);
        // The key is what stands before the first colon and space, the value what follows: "[AUTO]
        // 处理会话: 客户01（…" gives key 处理会话 and a value that starts with the chat. A line without a
        // colon is all key.
        const int colon = body.indexOf(QStringLiteral(": "));
        const QString key = colon < 0 ? body : body.left(colon);
        ++keys[key.toStdString()];
        const double at = clock.now();
        const QString value = colon < 0 ? QString() : body.mid(colon + 2);
        // "unread[...] 新进入 {chat} rid=(...) 队列=n 文本={text}": a message queued.
        if (key == QStringLiteral("队列") && value.contains(QStringLiteral(" 新进入 "))) {
            // The numbers added to the positions in these branches are the lengths of the markers
            // searched for: 5 for " 新进入 ", 4 for " 文本=". A marker and its number have to change
            // together.
            const QString rest = value.mid(value.indexOf(QStringLiteral(" 新进入 ")) + 5);
            const int text_at = rest.indexOf(QStringLiteral(" 文本="));
            if (text_at > 0) queued[rest.left(rest.indexOf(' '))].insert(rest.mid(text_at + 4));
        }
        // "{chat} 会话列表标记=n，当前窗口仅见对方消息m条，另有k条不在可视区域，未能抓取".
        if (key == QStringLiteral("未读修正") && value.contains(QStringLiteral("不在可视区域，未能抓取")))
            out_of_view[value.left(value.indexOf(' '))].push_back(at);
        // "{chat}（会话列表标记=n）", "{chat}（发送s，跳过k，剩余n）": the robot took the chat up.
        if (key == QStringLiteral("处理会话") || key == QStringLiteral("当前会话回复"))
            visits[value.left(value.indexOf(QChar(0xFF08)))].push_back(at);
        // "unread 移除 {chat} rid=(...) 队列=n 文本={text}": the message about to be answered.
        if (key == QStringLiteral("队列") && value.contains(QStringLiteral(" 移除 "))) {
            const QString rest = value.mid(value.indexOf(QStringLiteral(" 移除 ")) + 4);
            const int text_at = rest.indexOf(QStringLiteral(" 文本="));
            if (text_at > 0) {
                taken[rest.left(rest.indexOf(' '))] = rest.mid(text_at + 4);
                removed[rest.left(rest.indexOf(' '))].insert(rest.mid(text_at + 4));
            }
        }
        // "{chat} -> {why}，已直接回复: {text}": a reply sent without the quote.
        if (key == QStringLiteral("无引用回复")) {
            const int arrow = value.indexOf(QStringLiteral(" -> "));
            const int text_at = value.indexOf(QStringLiteral("，已直接回复: "));
            // Kept in log order, because the evaluation pairs these with the unquoted replies in
            // the transcript one after the other.
            if (arrow > 0 && text_at > arrow) unquoted_replies[value.left(arrow)].emplace_back(at, value.mid(text_at + 8));
        }
        if (kept_keys().count(key)) {
            const int arrow = value.indexOf(QStringLiteral(" -> "));
            kept.push_back({at, key, value, arrow > 0 ? taken.value(value.left(arrow)) : QString()});
        }
        if (log_file) log_file << std::fixed << (at - START) << ' ' << line.toStdString() << '\n';
    };

    // From here the robot: its context, its memories, its lease and its loop.
    heap_meter::reset_peaks();
    // An earlier run in this process may have left blocks charged to the robot, so the figures
    // below are taken as growth over this level.
    const std::int64_t robot_heap_before = heap_meter::held(heap_meter::Owner::Robot).bytes;
    const std::int64_t robot_chunks_before = heap_meter::held(heap_meter::Owner::Robot).chunk_bytes;
    // Optional so that the scope can end before the results are read, without ending the robot's
    // objects. Scope cannot be copied or moved, hence the construction in place.
    std::optional<heap_meter::Scope> robot_heap(std::in_place, heap_meter::Owner::Robot);
    tallowmere::RandomSource random(config.seed);
    // An empty input gives the robot's default options; the reply text they contain is what the
    // evaluation compares sends with.
    const ar::OptionsOutcome parsed = ar::parse_auto_reply_options({});
    ar::AutoReplyContext ctx(parsed.options, ar::AutoReplyLog(sink), clock, random);
    ctx.memory.open();
    ctx.skip_friends = ar::build_skip_set(parsed.options.skip_friends, parsed.options.mini_shortlink_source_chat);
    ctx.read_only_sessions = ar::build_read_only_set();
    const ts::TaskScheduler scheduler([](std::uint32_t) { return true; }, clock, random,
                                      home.filePath(QStringLiteral("scheduler")));
    scheduler.claim_task_runtime(QStringLiteral("auto_reply"), ctx.auto_reply_owner_id, QStringLiteral("poll"));
    // Used for the first window and also handed to the loop, which can open the window again
    // through it.
    const auto open = [&] { return loomwright::Navigator::open_weixin(automation, false); };
    // StopRequested is the regular end of a run. Other exceptions are not caught here and end
    // run_load without a report.
    try {
        ctx.main_window = open();
        ar::run_polling_loop(ctx, scheduler, open);
    } catch (const tallowmere::StopRequested&) {
    }
    // From here on allocations are the harness's again. The context is still alive, so the end
    // figure read below includes what the robot's memories hold.
    robot_heap.reset();
    {
        const heap_meter::Held robot = heap_meter::held(heap_meter::Owner::Robot);
        const heap_meter::Held other = heap_meter::held(heap_meter::Owner::Other);
        report.heap_metered = heap_meter::available();
        report.robot_heap_peak = robot.peak_bytes - robot_heap_before;
        report.robot_heap_end = robot.bytes - robot_heap_before;
        report.robot_chunks_peak = robot.peak_chunk_bytes - robot_chunks_before;
        report.robot_heap_blocks_end = robot.blocks;
        report.robot_allocations = robot.allocations;
        report.other_heap_peak = other.peak_bytes;
    }
    // The listener refers to local variables and would request the stop again, so it goes before
    // the clock is used further.
    clock.remove_listener(listener);
    // A fresh token replaces the stopped one, so that releasing the lease below, through a
    // scheduler that holds this clock, does not run into the stop.
    clock.set_stop_token(tallowmere::StopToken());
    scheduler.release_task_runtime(QStringLiteral("auto_reply"), ctx.auto_reply_owner_id);

    const auto after = platform->counters().snapshot();
    for (std::size_t i = 0; i < after.size(); ++i) report.load_calls[i] = after[i] - load_before[i];
    report.cpu_seconds = cpu_seconds() - cpu_at_load;
    report.thread_cpu_seconds = (lp::thread_cpu_ns() - thread_cpu_at_load) / 1e9;
    report.world_cpu_seconds = (clock.world_cpu_ns() - world_cpu_at_load) / 1e9;
    report.call_cpu_seconds = (platform->counters().cpu_ns() - call_cpu_at_load) / 1e9;
    report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_at_load).count();
    // Counted from the start of the traffic to the stop, so the drain time is part of it.
    report.simulated_hours = (clock.now() - load_start) / 3600.0;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // The high-water mark of the whole process, which does not fall again: in a later run it still
    // includes the earlier ones.
    report.peak_rss_kb = u.ru_maxrss;
    report.log_keys = keys;
    report.sleeps = clock.bins();
    report.owner_messages = static_cast<int>(next_owner);
    // A last part of an hour gets its own entry only if at least half an hour has passed: a run of
    // 8.6 h gets nine entries, one of 8.2 h eight.
    if (clock.now() - load_start >= 3600.0 * (report.robot_cpu_by_hour.size() + 0.5))
        report.robot_cpu_by_hour.push_back((robot_cpu_ns() - robot_cpu_at_hour) / 1e9);  // the last part hour
    report.sends_by_hour.assign(report.robot_cpu_by_hour.size(), 0);
    for (int i = 0; i < config.friends; ++i)
        for (const auto& m : desktop->transcript(friend_name(i))) {
            const double at = m["time"].get<double>();
            // Counts the account's messages from the traffic on whose text is the configured
            // reply; the owner's messages have other texts and drop out.
            if (m["from"] != "self" || at < load_start ||
                QString::fromStdString(m["text"].get<std::string>()) != parsed.options.reply)
                continue;
            const auto hour = static_cast<std::size_t>((at - load_start) / 3600.0);
            // Sends in a last part hour that got no entry have no CPU figure to go with and are
            // left out.
            if (hour < report.sends_by_hour.size()) ++report.sends_by_hour[hour];
        }

    // ---- who was answered ----
    const std::string nickname = desktop->snapshot().account.nickname;
    const QString reply = parsed.options.reply;
    // What another program puts on the clipboard in the hostile world: never a reply.
    std::set<std::string> noise_texts;
    if (config.hostile)
        for (const auto& t : Json::parse(hostile_keys_json())["clipboard_noise"]["texts"]) noise_texts.insert(t.get<std::string>());
    std::map<std::string, std::vector<double>> owner_times;
    // Up to next_owner, since a message planned but not sent before the stop cannot explain a
    // missing answer.
    for (std::size_t i = 0; i < next_owner; ++i) owner_times[plan.owner[i].chat].push_back(load_start + plan.owner[i].at);
    std::map<std::string, int> examples_of;
    // Keeps the first three examples for each description, so one frequent fault does not crowd
    // out the others.
    const auto example = [&](const std::string& what, const std::string& chat, const std::string& text) {
        if (++examples_of[what] <= 3) report.fault_examples.push_back(what + ": " + chat + " / " + one_line(text));
    };
    for (int g = 0; g < config.groups; ++g) {
        const std::string name = group_name(g, config.groups);
        for (const auto& m : desktop->transcript(name)) {
            if (m["from"] == "peer" && m["time"].get<double>() >= load_start) ++report.peer_messages;
            // The plan has the owner write to friends only and the groups' history holds just a
            // peer message, so a message from the account in a group came from the robot.
            if (m["from"] == "self") {
                ++report.group_answers;
                example("group answer", name, m["text"].get<std::string>());
            }
        }
    }
    for (int i = 0; i < config.friends; ++i) {
        const std::string name = friend_name(i);
        struct Peer {
            double at;
            std::string text;
            // Times of the replies matched to this message, in transcript order: none, one, or
            // more if it was answered again.
            std::vector<double> answers;
        };
        std::vector<Peer> peers;
        std::map<std::string, std::size_t> by_text;
        std::set<std::string> history_texts;
        const Json transcript = desktop->transcript(name);
        for (const auto& m : transcript) {
            if (m["from"] != "peer") continue;
            const double at = m["time"].get<double>();
            const std::string text = m["text"].get<std::string>();
            if (at < load_start) {
                // Texts from before the traffic are kept apart, since a reply quoting one of them
                // answers something already settled.
                history_texts.insert(text);
                continue;
            }
            ++report.peer_messages;
            // Other kinds count as peer messages, but an answer is expected only for texts.
            if (m["kind"] != "text") continue;
            // Works as a lookup because each planned text carries its own serial number.
            by_text[text] = peers.size();
            peers.push_back({at, text, {}});
        }
        // Replies without the quote: each logged one answers the message its line names.
        const QString chat_name = QString::fromStdString(name);
        const auto& logged_unquoted = unquoted_replies.value(chat_name);
        std::size_t next_unquoted = 0;
        for (const auto& m : transcript) {
            // Leaves out the account's greeting in the prepared history.
            if (m["from"] != "self" || m["time"].get<double>() < START) continue;
            const std::string text = m["text"].get<std::string>();
            // Two signs of a foreign paste: one of the known clipboard texts, or a message that
            // quotes something yet is not the reply. It is counted here and still goes through the
            // matching below.
            if (noise_texts.count(text) || (!m["quote"].is_null() && QString::fromStdString(text) != reply)) {
                ++report.foreign_sends;
                example("send that was not the reply", name, text);
            }
            // A refused send did not reach the peer, so it must not mark a message as answered.
            if (m.contains("failed")) {
                ++report.failed_sends;
                continue;
            }
            if (m["quote"].is_null()) {
                if (QString::fromStdString(text) != reply) continue;  // the owner's phone
                // The nth unquoted reply in the chat belongs to the nth such log line. The line
                // names the message by at most 80 normalised characters, so the peer texts are cut
                // the same way, and the first match that had arrived before the reply gets it.
                if (next_unquoted < logged_unquoted.size()) {
                    const auto& [at, answered] = logged_unquoted[next_unquoted++];
                    for (std::size_t k = 0; k < peers.size(); ++k)
                        if (peers[k].at <= m["time"].get<double>() &&
                            ar::normalize_msg_text(QString::fromStdString(peers[k].text)).left(80) == answered) {
                            peers[k].answers.push_back(m["time"].get<double>());
                            ++report.unquoted_fallbacks;
                            break;
                        }
                    (void)at;
                    continue;
                }
                // An unquoted reply with no log line left to explain it.
                ++report.unquoted_sends;
                example("unquoted send", name, text);
                continue;
            }
            const std::string quoted = m["quote"]["text"].get<std::string>();
            // Tested first: a quote under the account's own name is an answer to itself whatever
            // the text says. After that the planned texts come before the kinds and the history,
            // so a text is matched by its serial before its wording is interpreted.
            if (m["quote"]["sender"] == nickname) {
                ++report.own_bubble_answers;
                example("answer to own bubble", name, quoted);
            } else if (auto it = by_text.find(quoted); it != by_text.end()) {
                peers[it->second].answers.push_back(m["time"].get<double>());
            } else if (const std::string kind = row_kind_name(quoted); !kind.empty()) {
                ++report.non_text_answers[kind];
            } else if (history_texts.count(quoted)) {
                ++report.history_answers;
                example("answer to history", name, quoted);
            } else {
                ++report.unanswered["(reply quoting an unknown text)"];
                example("reply quoting an unknown text", name, quoted);
            }
        }
        const QString chat = QString::fromStdString(name);
        bool faulty = false;
        for (const Peer& p : peers) {
            ++report.peer_texts;
            if (p.answers.size() == 1) ++report.answered_once;
            if (p.answers.size() > 1) {
                ++report.answered_twice;
                faulty = true;
                example("answered " + std::to_string(p.answers.size()) + " times", name, p.text);
            }
            if (!p.answers.empty()) {
                // The first answer sets the latency; a second one shows up as answered twice and
                // not as a longer wait.
                const double sent = p.answers.front();
                report.longest_wait = std::max(report.longest_wait, sent - p.at);
                report.latencies.push_back(sent - p.at);
                // The non-fixed sleep between arrival and send, as a difference of two running
                // sums. In a wait of 3.4 s of which 0.4 s was slept in other lengths, 0.4 is the
                // overhead and 3.0 the fixed pauses.
                report.overheads.push_back(clock.other_before(sent) - clock.other_before(p.at));
                report.overheads_wechat.push_back(clock.wechat_before(sent) - clock.wechat_before(p.at));
                clock.own_sleeps_between(p.at, sent, report.overhead_own_sleeps);
                continue;
            }
            // Why not: the robot's log line about this message or this chat, else what happened.
            const QString head = ar::normalize_msg_text(QString::fromStdString(p.text)).left(20);
            std::string reason;
            for (const LogLine& l : kept) {
                // Lines from before the arrival cannot be about this message. The arrow belongs to
                // the prefix, so that 客户10 does not also match 客户100.
                if (l.at < p.at || !l.value.startsWith(chat + QStringLiteral(" -> "))) continue;
                // A failed quote is recognised by the text last taken from the queue, the other
                // keys by the beginning of the message in the line itself. The first line that
                // fits wins.
                if (l.key == QStringLiteral("引用失败") && ar::normalize_msg_text(l.subject).startsWith(head)) {
                    // The 4 skips the arrow with its two spaces. The ending about what happens to
                    // the message is cut off, so that equal causes add up under one reason.
                    QString why = l.value.mid(chat.size() + 4);
                    why = why.left(why.indexOf(QStringLiteral("，本条视为")));
                    for (const QString& tail : {QStringLiteral("，本条视为"), QStringLiteral("，本条未回复")})
                        if (why.contains(tail)) why = why.left(why.indexOf(tail));
                    reason = "引用失败: " + why.toStdString();
                    break;
                }
                if (l.key != QStringLiteral("引用失败") && l.value.contains(head)) {
                    reason = l.key.toStdString();
                    break;
                }
            }
            // The log cuts texts at 80 characters: a long text cannot be told from another one that
            // begins the same way, and counts as never queued.
            const QString logged_text = ar::normalize_msg_text(QString::fromStdString(p.text));
            if (reason.empty() && (logged_text.size() > 80 || !queued.value(chat).contains(logged_text))) {
                const auto& times = out_of_view[chat];
                if (std::any_of(times.begin(), times.end(), [&](double t) { return t > p.at; }))
                    reason = "unread row above the chat's visible part on entry (logged, never queued)";
            }
            // What follows is tried from the most to the least specific, and the first that fits
            // is taken: the owner wrote later, the stop was less than a minute away, the chat was
            // not visited again, or the text was still queued. Only what none of these explains
            // counts as lost.
            if (reason.empty()) {
                const auto& owner = owner_times[name];
                if (std::any_of(owner.begin(), owner.end(), [&](double t) { return t > p.at; })) {
                    reason = "owner wrote from the phone after it (chat marked read)";
                    // Taken out of the answerable messages below: a chat marked read on the
                    // desktop gives the robot nothing to answer.
                    ++report.owner_answered;
                }
                else if (p.at > stop_at - 60.0)
                    reason = "arrived in the last minute before the stop";
                else if (const auto& v = visits[chat]; std::none_of(v.begin(), v.end(), [&](double t) { return t > p.at; }))
                    reason = "chat not taken up again before the stop (newer chats first)";
                else if (logged_text.size() <= 80 && queued.value(chat).contains(logged_text) &&
                         !removed.value(chat).contains(logged_text))
                    reason = "queued, its turn had not come when the run stopped";
                else
                    reason = "no log line (lost)";
            }
            ++report.unanswered[reason];
            example("unanswered [" + reason + "]", name, p.text);
            faulty = true;
        }
        // The full exchange is written for chats with a message unanswered or answered more than
        // once, so a fault can be followed next to the log lines above.
        if (faulty && log_file) {
            log_file << "---- transcript " << name << " (seconds from the start)\n";
            for (const auto& m : transcript)
                log_file << std::fixed << (m["time"].get<double>() - START) << ' ' << m["from"].get<std::string>() << ' '
                         << one_line(m["text"].get<std::string>(), 40)
                         << (m["quote"].is_null() ? "" : " [quote: " + one_line(m["quote"]["text"].get<std::string>(), 40) + "]")
                         << '\n';
        }
    }
    report.answerable = report.peer_texts - report.owner_answered;
    // A null value means the variable was not set at all, which is different from set but empty,
    // so it is removed again and not set to an empty string.
    if (saved_home.isNull()) qunsetenv("LOCALAPPDATA");
    else qputenv("LOCALAPPDATA", saved_home);
    loomwright::GlobalConfig.reset_defaults();
    return report;
}

namespace {

// Nearest rank on a sorted copy: with 10 values, p = 0.9 gives floor(8.1 + 0.5) = 8, the ninth
// value, and p = 1 the largest. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::min<double>(v.size() - 1, std::floor(p * (v.size() - 1) + 0.5)))];
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

std::string calls_line(const lp::CallCounters::Snapshot& calls, double per) {
    std::uint64_t total = 0;
    for (auto c : calls) total += c;
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    out << (per > 0 ? total / per : 0.0) << "  (";
    bool first = true;
    // The position in the snapshot is the call kind; kinds that were not called are left out.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i]) continue;
        out << (first ? "" : " ") << lp::call_kind_name(static_cast<lp::CallKind>(i)) << "=" << calls[i] / per;
        first = false;
    }
    out << ")";
    return out.str();
}

}  // namespace

// Splits the time beyond the fixed pauses into waiting for WeChat and the robot's own sleeps. The
// difference is taken for each message before the median, as two medians could not simply be
// subtracted; max keeps rounding from showing a negative time.
std::string describe_overheads(const LoadReport& r) {
    std::vector<double> rest;
    for (std::size_t i = 0; i < r.overheads.size() && i < r.overheads_wechat.size(); ++i)
        rest.push_back(std::max(0.0, r.overheads[i] - r.overheads_wechat[i]));
    std::string bins;
    char buf[96];
    // Added up over the messages, so a sleep during which several messages were waiting appears
    // once for each of them.
    for (const auto& [key, bin] : r.overhead_own_sleeps) {
        std::snprintf(buf, sizeof buf, "%s%.2f s x %d = %.2f s", bins.empty() ? "" : ", ", key / 100.0, bin.first,
                      bin.second);
        bins += buf;
    }
    std::string out;
    std::snprintf(buf, sizeof buf, "    of it waiting for WeChat to show what the robot asked: median %.3f s, worst %.3f s\n",
                  percentile(r.overheads_wechat, 0.5), percentile(r.overheads_wechat, 1.0));
    out += buf;
    std::snprintf(buf, sizeof buf, "    the robot's own other sleeps: median %.3f s, worst %.3f s", percentile(rest, 0.5),
                  percentile(rest, 1.0));
    out += buf;
    out += "; by duration: " + (bins.empty() ? std::string("none") : bins) + "\n";
    return out;
}

std::string describe(const LoadConfig& c, const LoadReport& r) {
    std::ostringstream out;
    char buf[512];
    // Formats into the shared buffer and ends the line; text beyond 511 bytes is cut off.
    const auto line = [&](const char* fmt, auto... args) {
        std::snprintf(buf, sizeof buf, fmt, args...);
        out << buf << '\n';
    };
    line("World: %d friends, %d group chats (the last muted), %.2f simulated hours of arrivals + %.0f s to drain, seed %llu%s",
         c.friends, c.groups, c.hours, c.drain_s, static_cast<unsigned long long>(c.seed),
         c.hostile ? "; hostile (recycled ids, lazy history, 150 %, noisy clipboard, focus thieves, foreground lock, refused sends, the kinds that are no text, pats, @mentions, the 以下为新消息 line)" : "");
    line("Peer messages (every kind, friends and groups): %d; owner's phone messages: %d", r.peer_messages,
         r.owner_messages);
    out << '\n';
    // A run without answerable messages shows 0 % instead of dividing by zero.
    const auto pct = [](int n, int of) { return of > 0 ? 100.0 * n / of : 0.0; };
    line("Peer text messages (friends):       %d", r.peer_texts);
    line("  answered by the owner by hand:    %d", r.owner_answered);
    line("Answerable (the rest):              %d", r.answerable);
    line("Answered exactly once:              %d  (%.2f %% of answerable, goal >= 99)", r.answered_once,
         pct(r.answered_once, r.answerable));
    line("Answered twice or more (goal 0):    %d", r.answered_twice);
    line("Answers to own bubbles (goal 0):    %d", r.own_bubble_answers);
    line("Group answers (goal 0):             %d", r.group_answers);
    line("Answers to history rows (goal 0):   %d", r.history_answers);
    line("Unquoted fall-backs (logged):       %d  (%.2f %% of answerable, goal <= 1)", r.unquoted_fallbacks,
         pct(r.unquoted_fallbacks, r.answerable));
    line("Sends without a quote unexplained:  %d", r.unquoted_sends);
    line("Pastes sent that were not the reply (goal 0): %d", r.foreign_sends);
    line("Sends WeChat marked 发送失败:          %d", r.failed_sends);
    line("Longest wait of an answered text:   %.1f simulated s (goal <= 300)", r.longest_wait);
    int unanswered = 0;
    for (const auto& [why, n] : r.unanswered) unanswered += n;
    line("Unanswered:                         %d", unanswered);
    for (const auto& [why, n] : r.unanswered) line("  %6d  %s", n, why.c_str());
    std::string rows;
    for (const auto& [kind, n] : r.non_text_answers) rows += " " + kind + "=" + std::to_string(n);
    line("Replies to non-text rows (the robot's type rules):%s", rows.empty() ? " none" : rows.c_str());
    for (const std::string& e : r.fault_examples) line("  e.g. %s", e.c_str());
    out << '\n';

    const double total_latency = sum(r.latencies), total_overhead = sum(r.overheads);
    line("Arrival-to-send latency (simulated s): median %.2f, p90 %.2f, worst %.2f, mean %.2f",
         percentile(r.latencies, 0.5), percentile(r.latencies, 0.9), percentile(r.latencies, 1.0),
         r.latencies.empty() ? 0.0 : total_latency / r.latencies.size());
    // Virtual time passes while the robot sleeps, so what is not a non-fixed sleep is a fixed
    // pause: 100 s of latency with 5 s of overhead gives 95 %.
    line("  of it in fixed pauses (2.0/1.0/0.5/0.35/0.25 s sleeps): %.1f%% of all latency",
         total_latency > 0 ? 100.0 * (total_latency - total_overhead) / total_latency : 0.0);
    line("  beyond fixed pauses per message: median %.3f s, mean %.3f s, worst %.3f s (goal < 0.050)",
         percentile(r.overheads, 0.5), r.overheads.empty() ? 0.0 : total_overhead / r.overheads.size(),
         percentile(r.overheads, 1.0));
    std::vector<SleepBin> bins = r.sleeps;
    // Sorted by total time, not by count, so a rare long sleep ranks above many short ones that
    // add up to less.
    std::sort(bins.begin(), bins.end(), [](const SleepBin& a, const SleepBin& b) { return a.total > b.total; });
    double slept = 0;
    for (const SleepBin& b : bins) slept += b.total;
    line("  the run's sleeps by duration (top 12 of %zu, %.0f s in all):", bins.size(), slept);
    for (std::size_t i = 0; i < bins.size() && i < 12; ++i)
        line("    %5.2f s x %7llu = %8.1f s  %s", bins[i].seconds, static_cast<unsigned long long>(bins[i].count),
             bins[i].total, bins[i].fixed ? "fixed" : "other");
    out << '\n';

    line("Platform calls per idle cycle (open chat showing, nothing unread; %d cycles): %s", r.idle_cycles,
         calls_line(r.idle_calls, r.idle_cycles).c_str());
    // Counts messages, not replies: one answered twice adds one here.
    const double answered = r.answered_once + r.answered_twice;
    line("Platform calls per answered message (whole run incl. polling and scans): %s",
         calls_line(r.load_calls, answered).c_str());
    {
        // A walk of the session list from its top is HOME and the 1 s pause after it (the robot
        // sleeps 1 s nowhere else); a chat taken up is one "处理会话" line.
        std::uint64_t walks = 0;
        for (const SleepBin& b : r.sleeps)
            if (std::fabs(b.seconds - 1.0) < 1e-9) walks = b.count;
        const auto taken = r.log_keys.find("处理会话");
        const int chats = taken == r.log_keys.end() ? 0 : taken->second;
        line("Session-list walks from the top (HOME + 1 s): %llu, per chat taken up (%d): %.2f (goal <= 1.5)",
             static_cast<unsigned long long>(walks), chats, chats > 0 ? static_cast<double>(walks) / chats : 0.0);
    }
    out << '\n';
    line("Process CPU (robot + in-process simulator + this harness): %.1f s over %.2f simulated h = %.2f s per simulated hour (goal < 18)",
         r.cpu_seconds, r.simulated_hours, r.simulated_hours > 0 ? r.cpu_seconds / r.simulated_hours : 0.0);
    {
        // The same subtraction as robot_cpu_ns in run_load, here over the whole loaded part, drain
        // time included.
        const double robot = r.thread_cpu_seconds - r.world_cpu_seconds - r.call_cpu_seconds;
        line("Robot's thread CPU: %.2f s, of it the simulator answering platform calls %.2f s and the simulated world "
             "and traffic while the robot slept %.2f s",
             r.thread_cpu_seconds, r.call_cpu_seconds, r.world_cpu_seconds);
        line("  robot alone: %.2f s = %.2f s per simulated hour (goal < 10), %.2f ms per answered message", robot,
             r.simulated_hours > 0 ? robot / r.simulated_hours : 0.0, answered > 0 ? robot * 1000.0 / answered : 0.0);
    }
    if (!r.robot_cpu_by_hour.empty()) {
        line("Robot alone by simulated hour (CPU per answer sent in that hour):");
        const auto per_answer = [&](std::size_t h) {
            return r.sends_by_hour[h] > 0 ? r.robot_cpu_by_hour[h] * 1000.0 / r.sends_by_hour[h] : 0.0;
        };
        for (std::size_t h = 0; h < r.robot_cpu_by_hour.size(); ++h)
            line("  hour %zu: %.2f s, %d answers, %.3f ms per answer", h + 1, r.robot_cpu_by_hour[h],
                 r.sends_by_hour[h], per_answer(h));
        // Compares the eighth hour with the first to show whether an answer costs more as the
        // robot's memories fill; it needs eight entries and at least one answer in the first hour.
        if (r.robot_cpu_by_hour.size() >= 8 && per_answer(0) > 0)
            line("  hour 8 / hour 1 per answer: %.2f (goal <= 1.2)", per_answer(7) / per_answer(0));
    }
    line("Wall time: %.1f s; peak RSS: %.1f MB (the whole process: robot, simulator and this harness)", r.wall_seconds,
         r.peak_rss_kb / 1024.0);
    // Without the meter the counts are 0 and would read as a measurement, so the whole part is
    // left out.
    if (r.heap_metered) {
        const double mb = 1024.0 * 1024.0;
        line("Robot's own heap (blocks its code allocated, the simulator's and this harness's apart): peak %.1f MB live "
             "(%.1f MB as malloc's chunks), %.1f MB at the end in %lld blocks; %.0f allocations per answered message; "
             "the simulator and harness peaked at %.1f MB",
             r.robot_heap_peak / mb, r.robot_chunks_peak / mb, r.robot_heap_end / mb,
             static_cast<long long>(r.robot_heap_blocks_end),
             answered > 0 ? static_cast<double>(r.robot_allocations) / answered : 0.0, r.other_heap_peak / mb);
        if (!r.robot_heap_by_hour.empty()) {
            std::string hours;
            char buf[32];
            for (const std::int64_t b : r.robot_heap_by_hour) {
                std::snprintf(buf, sizeof buf, " %.1f", b / mb);
                hours += buf;
            }
            line("  robot's live heap at the end of each simulated hour (MB):%s", hours.c_str());
        }
        // Adds the peak in chunks, not in bytes asked for, since chunks are nearer to what the
        // heap takes: 30 MB at the start and 6 MB of chunks give 36 MB.
        line("  robot alone, estimated: the program and its libraries before anything ran (%.1f MB RSS) + the robot's "
             "peak heap in chunks = %.1f MB (goal < 40; the allocator's free lists and arenas not counted)",
             r.rss_at_start_kb / 1024.0, r.rss_at_start_kb / 1024.0 + r.robot_chunks_peak / mb);
    }
    // The count stands first in the pair, so the reversed sort puts the most frequent keys on top;
    // equal counts are ordered by key, backwards.
    std::vector<std::pair<int, std::string>> keys;
    for (const auto& [k, n] : r.log_keys) keys.emplace_back(n, k);
    std::sort(keys.rbegin(), keys.rend());
    std::string top;
    for (std::size_t i = 0; i < keys.size() && i < 15; ++i) top += " " + keys[i].second + "=" + std::to_string(keys[i].first);
    line("Robot log lines by key (top 15):%s", top.c_str());
    return out.str();
}

}  // namespace auto_reply_load
