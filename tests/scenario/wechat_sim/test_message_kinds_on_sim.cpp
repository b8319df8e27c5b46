// The auto-reply robot among the message kinds a customer's WeChat sends besides texts (红包, 转账,
// 位置, 名片, forwarded chat records, voice messages converted to text) and the lines WeChat writes
// itself (拍一拍, "以下为新消息", recall notices), in one-to-one chats and groups.
#include "auto_reply_fixture.h"

namespace {

using auto_reply_test::AutoReplyOnSim;
using auto_reply_test::DEFAULT_REPLY;

// 张三, who bought before: the account's answer is the last row of the history.
const char* const ANSWERED_CHAT = R"({"name": "张三", "history": [{"text": "上周买的还能退吗", "ago": 3000},
    {"from": "self", "text": "可以的，七天内都能退", "ago": 2990}]})";

struct KindCase {
    const char* name;
    const char* kind;
    const char* text;
    const char* extra;  // more fields of the schedule entries
};

std::vector<KindCase> kind_cases() {
    return {
        {"RedPacket", "red_packet", "", ""},
        {"Transfer", "transfer", "88.00 订金", ""},
        {"Location", "location", "星光广场\\n中山路88号", ""},
        {"ContactCard", "contact_card", "王阿姨", ""},
        {"ChatRecord", "chat_record", "张三和李四的聊天记录\\n张三: 这家店的外套不错\\n李四: 哪家", ""},
        {"VoiceConvertedToText", "voice", "4", R"(, "transcript": "明天上午十点能到店吗")"},
        {"Pat", "pat", "", ""},
    };
}

class KindsOnSim : public AutoReplyOnSim, public ::testing::WithParamInterface<KindCase> {};

// A kind that is no text is never answered (nor sent to the reply rules as if typed), and it does
// not make the robot answer anything else: the texts around it are answered once each, in order,
// whether the chat is entered for its unread mark (the kind counted there with the text) or is
// already open; the history above the account's last answer is never answered.
TEST_P(KindsOnSim, NeverAnsweredAndTheTextsAroundItAre) {
    const KindCase& c = GetParam();
    const auto entry = [&](double after, const std::string& text, bool kind) {
        return std::string(R"({"after": )") + std::to_string(after) + R"(, "chat": "张三", )" +
               (kind ? std::string(R"("kind": ")") + c.kind + R"(", "text": ")" + c.text + "\"" + c.extra
                     : R"("text": ")" + text + "\"") +
               "}";
    };
    start_beside_quiet_chat(ANSWERED_CHAT, R"(, "voice_to_text": true, "schedule": [)" + entry(5, "", true) + "," +
                                               entry(5.5, "这个还有吗", false) + "," + entry(40, "", true) + "," +
                                               entry(41, "几点关门", false) + "]");
    run_robot(100);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"这个还有吗", "几点关门"})) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindsOnSim, ::testing::ValuesIn(kind_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A pat counts in the session list's unread mark like a message. Where the account never wrote in
// the chat, the mark is all that tells new from old: a pat counted there must not make the
// customer's older, read message look unread.
TEST_F(AutoReplyOnSim, APatCountedAsUnreadBringsBackNoHistory) {
    start_beside_quiet_chat(R"({"name": "张三", "history": [{"text": "你们周末开门吗", "ago": 5000}]})",
                            R"(, "schedule": [{"after": 5, "chat": "张三", "kind": "pat"},
                                {"after": 5.5, "chat": "张三", "text": "在吗"}])");
    run_robot(60);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"在吗"})) << log_text();
}

// The "以下为新消息" line WeChat draws above the first unread message: 25 unread with 8 in view are
// all read and answered with the line among them, and nothing above it (already read when the
// chat was opened) is taken for new, even where a pat makes the count larger than the messages;
// also where WeChat lays the history out a page at a time (20 rows), slowly, at 150 %.
class NewMessagesLineOnSim : public AutoReplyOnSim, public ::testing::WithParamInterface<const char*> {};

TEST_P(NewMessagesLineOnSim, NeitherCutsNorWidensTheCapture) {
    std::string history = R"({"text": "你们周末开门吗", "ago": 5000})";
    std::vector<std::string> texts;
    for (int i = 1; i <= 25; ++i) {
        texts.push_back("第" + std::to_string(i) + "个问题：这件还有M码吗");
        history += R"(, {"text": ")" + texts.back() + R"(", "ago": )" + std::to_string(600 - 10 * i) + "}";
        if (i == 12) history += R"(, {"kind": "pat", "ago": 475})";
    }
    start_beside_quiet_chat(R"({"name": "张三", "unread": 26, "history": [)" + history + "]}",
                            std::string(R"(, "new_messages_divider": 1)") + GetParam());
    run_robot(260);
    // In the chat's order (the scenario spreads history times a little).
    std::vector<std::string> in_order;
    for (const auto& m : desktop->transcript("张三"))
        if (m["from"] == "peer" && m["text"] != "你们周末开门吗") in_order.push_back(m["text"].get<std::string>());
    ASSERT_EQ(in_order.size(), texts.size());
    EXPECT_EQ(quoted("张三"), in_order) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Histories, NewMessagesLineOnSim,
                         ::testing::Values("", R"(, "lazy_history": {"page": 20}, "scale": 1.5)"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? "AllLaidOut" : "PageAtATime";
                         });

// A group member's @mention of the account is a group message: never answered, in a group the
// robot has not met before and in a muted one; the friend writing meanwhile is answered.
TEST_F(AutoReplyOnSim, AGroupMentionIsNeverAnswered) {
    start_beside_quiet_chat(R"({"name": "张三", "history": [{"text": "你好", "ago": 3000}]},
        {"name": "老客户群", "group": true, "members": ["老刘"], "history": [{"sender": "老刘", "text": "大家好", "ago": 7000}]},
        {"name": "进货群", "group": true, "muted": true, "members": ["供应商"], "history": [
            {"sender": "供应商", "text": "货单", "ago": 7000}]})",
                            R"(, "schedule": [
        {"after": 5, "chat": "老客户群", "sender": "老刘", "text": "@演示店主 今天开门吗"},
        {"after": 6, "chat": "进货群", "sender": "供应商", "text": "@所有人 明天停送一天"},
        {"after": 7, "chat": "张三", "text": "几点关门"},
        {"after": 30, "chat": "老客户群", "sender": "老刘", "kind": "pat"},
        {"after": 31, "chat": "老客户群", "sender": "老刘", "text": "@演示店主 在吗"}])");
    run_robot(90);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"几点关门"})) << log_text();
    for (const char* group : {"老客户群", "进货群"})
        for (const auto& m : desktop->transcript(group)) EXPECT_NE(m["from"], "self") << group << ": " << m.dump();
}

// The owner takes back one of the robot's answers at the computer ("你撤回了一条消息 重新编辑" in
// its place): the message it answered is not answered again, and what the customer writes next is
// answered once.
TEST_F(AutoReplyOnSim, AnAnswerTheOwnerRecalledIsNotSentAgain) {
    start_json(R"({"open_chat": "张三", "chats": [{"name": "张三", "history": [{"text": "你好", "ago": 3000},
        {"from": "self", "text": "您好，请问有什么需要？", "ago": 2990}]}],
        "schedule": [{"after": 5, "chat": "张三", "text": "在吗"}, {"after": 40, "chat": "张三", "text": "几点关门"}]})");
    const double t0 = clock.now();
    bool recalled = false;
    const int listener = clock.add_listener([&](double now) {
        if (recalled || now < t0 + 25) return;
        recalled = true;
        desktop->recall_own("张三", DEFAULT_REPLY);
    });
    run_robot(90);
    clock.remove_listener(listener);
    ASSERT_TRUE(recalled);
    EXPECT_EQ(quoted("张三"), (std::vector<std::string>{"几点关门"})) << log_text();
}

}  // namespace

namespace {

// How many of the robot's alike replies 张三's chat shows, and how many rows 李四's shows: sizes at
// which the item views, recycled across the two switches, bring the runtime id of 张三's last row
// back on one of the older replies.
struct Reentry {
    int replies;
    int other_rows;
};

class NonTextReentryOnSim : public AutoReplyOnSim, public ::testing::WithParamInterface<Reentry> {};

// A chat entered again for an unread mark that holds only a kind that is no text (the customer
// answers the robot's reply with a red packet): nothing is answered there, and the message
// answered on the first visit is not answered again, although a recycled view has put the runtime
// id of the row the robot last saw at the bottom on an older reply of the same words.
TEST_P(NonTextReentryOnSim, AnswersNothingAgain) {
    const Reentry& c = GetParam();
    std::string history = R"({"text": "你好", "ago": 5000})";
    for (int i = 1; i <= c.replies; ++i)
        history += R"(, {"text": "问题)" + std::to_string(i) + R"(", "ago": )" + std::to_string(3000 - 100 * i) +
                   R"(}, {"from": "self", "text": ")" + DEFAULT_REPLY + R"(", "quote": {"sender": "张三", "text": "问题)" +
                   std::to_string(i) + R"("}, "ago": )" + std::to_string(2990 - 100 * i) + "}";
    std::string other = R"({"text": "你好", "ago": 4000})";
    for (int i = 0; i < c.other_rows; ++i)
        other += R"(, {"from": "self", "text": "您好)" + std::to_string(i) + R"(", "ago": )" + std::to_string(3990 - i) + "}";
    start_json(R"({"open_chat": "李四", "recycle_row_ids": true, "chats": [{"name": "张三", "history": [)" + history +
               R"(]}, {"name": "李四", "history": [)" + other + R"(]}], "schedule": [
        {"after": 5, "chat": "张三", "text": "什么时候发货"},
        {"after": 30, "chat": "李四", "text": "在吗"},
        {"after": 60, "chat": "张三", "kind": "red_packet"},
        {"after": 62, "chat": "李四", "text": "好的"}]})");
    run_robot(120);
    const std::vector<std::string> answered = quoted("张三");
    EXPECT_EQ(std::count(answered.begin(), answered.end(), std::string("什么时候发货")), 1) << log_text();
    EXPECT_EQ(quoted("李四"), (std::vector<std::string>{"在吗", "好的"})) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, NonTextReentryOnSim, ::testing::Values(Reentry{3, 9}, Reentry{4, 4}, Reentry{5, 3}),
                         [](const ::testing::TestParamInfo<Reentry>& info) {
                             return "Replies" + std::to_string(info.param.replies) + "OtherRows" +
                                    std::to_string(info.param.other_rows);
                         });

}  // namespace
