// The auto-reply robot reading the rows WeChat shows late or changes in place: long messages whose
// bubble exposes its text only once loaded, link, video and picture rows, and a recalled bubble. Every
// scenario keeps WeChat's latencies on (a long bubble loads a second after it is first shown).
#include "auto_reply_fixture.h"

namespace {

using auto_reply_test::AutoReplyOnSim;
using auto_reply_test::DEFAULT_REPLY;

// A customer's long message (over WeChat's 300 characters), told apart by `tag`.
std::string long_message(const std::string& tag) {
    std::string text = tag + "：";
    const char* const sentence = "上次买的那件外套质量很好，家里人都说穿着舒服，这次想再给我妈买一件同款，麻烦看看还有没有L码。";
    while (QString::fromStdString(text).size() <= 320) text += sentence;
    return text;
}

// 张三, whose last word was the account's own long ago.
const char* const QUIET_CHAT = R"({"name": "张三", "history": [{"text": "你好", "ago": 3000},
    {"from": "self", "text": "您好，请问有什么需要？", "ago": 2990}]})";

// The texts the robot put into its queues ("队列" lines of "新进入").
std::vector<std::string> queued_texts(const QStringList& lines) {
    std::vector<std::string> out;
    for (const QString& line : lines) {
        const int at = line.indexOf(QStringLiteral(" 文本="));
        if (line.contains(QStringLiteral("新进入")) && at >= 0) out.push_back(line.mid(at + 4).toStdString());
    }
    return out;
}

// A long message is read only once its bubble shows the text: never queued or answered as
// "[长消息]", answered exactly once with its full text whether it comes into the open chat or into
// a chat the robot enters for its unread mark (which waits a moment for it to load, and leaves it
// to the open chat's sweeps when it loads later still), alone or followed by a short message; a
// bubble slow to load above a short message is answered after it, once its text shows in place.
struct LongMessageCase {
    const char* name;
    std::string schedule;  // the open chat is 王五; 张三 is entered for its unread mark
    const char* chat;
    std::vector<std::string> answered;
    double load_s = 1.0;  // how long a long bubble takes to load
};

std::string arrives(const char* chat, double after, const std::string& text) {
    return R"({"after": )" + std::to_string(after) + R"(, "chat": ")" + chat + R"(", "text": ")" + text + R"("})";
}

std::vector<LongMessageCase> long_message_cases() {
    const std::string first = long_message("第一段"), second = long_message("第二段");
    return {
        {"IntoTheOpenChat", arrives("王五", 5, first), "王五", {first}},
        {"IntoAnUnreadChat", arrives("张三", 5, first), "张三", {first}},
        {"TwoIntoAnUnreadChat", arrives("张三", 5, first) + "," + arrives("张三", 6, second), "张三", {first, second}},
        {"FollowedByAShortOneInAnUnreadChat", arrives("张三", 5, first) + "," + arrives("张三", 5.2, "在吗"), "张三",
         {first, "在吗"}},
        {"FollowedByAShortOneInTheOpenChat", arrives("王五", 5, first) + "," + arrives("王五", 5.2, "在吗"), "王五",
         {first, "在吗"}},
        {"SlowToLoadAboveAShortOneInTheOpenChat", arrives("王五", 5, first) + "," + arrives("王五", 5.2, "在吗"), "王五",
         {"在吗", first}, 4.0},
        {"SlowToLoadInAnUnreadChat", arrives("张三", 5, first), "张三", {first}, 4.0},
    };
}

void PrintTo(const LongMessageCase& c, std::ostream* out) { *out << c.name; }

class LongMessageOnSim : public AutoReplyOnSim, public ::testing::WithParamInterface<LongMessageCase> {};

TEST_P(LongMessageOnSim, AnsweredOnceWhenItsTextShows) {
    const LongMessageCase& c = GetParam();
    start_beside_quiet_chat(QUIET_CHAT, R"(, "latency": {"long_text": )" + std::to_string(c.load_s) +
                                            R"(}, "schedule": [)" + c.schedule + "]");
    run_robot(90);
    EXPECT_EQ(quoted(c.chat), c.answered) << log_text();
    for (const auto& [q, reply] : answers(c.chat)) EXPECT_EQ(reply, DEFAULT_REPLY);
    for (const std::string& text : queued_texts(lines)) EXPECT_NE(text, "[长消息]") << log_text();
}

INSTANTIATE_TEST_SUITE_P(Arrivals, LongMessageOnSim, ::testing::ValuesIn(long_message_cases()),
                         [](const ::testing::TestParamInfo<LongMessageCase>& info) { return info.param.name; });

// A link card (named by its title), a video and a picture are no texts: never answered, in a chat
// entered for its unread mark nor in that chat left open; the texts around them are answered once
// each, in order.
TEST_F(AutoReplyOnSim, LinkVideoAndImageRowsAreNeverAnswered) {
    start_json(std::string(R"({"open_chat": "王五", "chats": [
        {"name": "王五", "history": [{"text": "好的", "ago": 900}, {"from": "self", "text": "谢谢惠顾", "ago": 890}]},)") +
               QUIET_CHAT + R"(], "schedule": [
        {"after": 5, "chat": "张三", "kind": "link", "text": "春季新品上市｜全场八折"},
        {"after": 5.5, "chat": "张三", "text": "这个还有吗"},
        {"after": 6, "chat": "张三", "kind": "video", "text": "15"},
        {"after": 6.5, "chat": "张三", "kind": "image"},
        {"after": 40, "chat": "张三", "kind": "link", "text": "门店地址"},
        {"after": 40.5, "chat": "张三", "kind": "image"},
        {"after": 41, "chat": "张三", "text": "几点关门"}]})");
    run_robot(90);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"这个还有吗", "几点关门"})) << log_text();
}

// Bubbles that change in place never bring a second answer: a message answered and then recalled
// (its bubble becomes WeChat's system line under the same runtime id), a long message that loads
// while its chat's rows are re-created, and what the customer writes after them is answered once.
TEST_F(AutoReplyOnSim, InPlaceChangesNeverAnswerTwice) {
    const std::string text = long_message("第三段");
    start_json(R"({
      "open_chat": "张三",
      "chats": [{"name": "张三", "history": [{"from": "peer", "text": "昨天的事谢谢", "ago": 600}]}],
      "schedule": [{"after": 5, "chat": "张三", "text": "发错了"},
                   {"after": 30, "chat": "张三", "text": ")" + text + R"("},
                   {"after": 60, "chat": "张三", "text": "还在吗"}]})");
    const double t0 = clock.now();
    int changed = 0;
    const int listener = clock.add_listener([&](double now) {
        if (changed == 0 && now >= t0 + 20) {  // after the answer to "发错了"
            ++changed;
            desktop->recall("张三", "发错了");
        } else if (changed == 1 && now >= t0 + 30.5) {  // while the long bubble loads
            ++changed;
            desktop->recreate_rows("张三");
        }
    });
    run_robot(100);
    clock.remove_listener(listener);
    ASSERT_EQ(changed, 2);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"发错了", text, "还在吗"})) << log_text();
}

}  // namespace
