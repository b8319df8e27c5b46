// The message kinds a customer's WeChat sends besides texts, and the lines WeChat writes itself:
// how each shows in the message list and the session list.
#include "sim_fixture.h"

#include <algorithm>

namespace sim_test {
namespace {

using wechat_sim::MessageKind;

bool has_child(const std::vector<lp::ElementInfo>& children, lp::ControlType type, const std::string& name = {}) {
    return std::any_of(children.begin(), children.end(), [&](const lp::ElementInfo& e) {
        return e.control_type == type && (name.empty() || e.name == name);
    });
}

struct KindCase {
    const char* name;
    MessageKind kind;
    const char* text;
    const char* row_class;
    const char* row_name;
    const char* preview;
    bool image;             // the bubble holds a picture (icon, map, avatar)
    const char* inner_text; // a Text inside the bubble
};

std::vector<KindCase> kind_cases() {
    return {
        {"RedPacket", MessageKind::RedPacket, "", "mmui::ChatBubbleItemView", "红包\n恭喜发财，大吉大利",
         "[红包]恭喜发财，大吉大利", true, "微信红包"},
        {"Transfer", MessageKind::Transfer, "88.00 订金", "mmui::ChatBubbleItemView", "转账\n¥88.00\n订金", "[转账]订金",
         true, "¥88.00"},
        {"TransferWithoutNote", MessageKind::Transfer, "20", "mmui::ChatBubbleItemView", "转账\n¥20\n请收款",
         "[转账]请收款", true, "微信转账"},
        {"Location", MessageKind::Location, "星光广场\n中山路88号", "mmui::ChatBubbleItemView", "位置\n星光广场\n中山路88号",
         "[位置]星光广场", true, "中山路88号"},
        {"ContactCard", MessageKind::ContactCard, "王阿姨", "mmui::ChatBubbleItemView", "个人名片\n王阿姨", "[名片]王阿姨",
         true, "个人名片"},
        {"ChatRecord", MessageKind::ChatRecord, "张三和李四的聊天记录\n张三: 这家店不错\n李四: 在哪", "mmui::ChatBubbleItemView",
         "聊天记录\n张三和李四的聊天记录\n张三: 这家店不错\n李四: 在哪", "[聊天记录]张三和李四的聊天记录", false,
         "李四: 在哪"},
        {"Pat", MessageKind::Pat, "的肩膀", "mmui::ChatItemView", "\"张三\" 拍了拍我的肩膀", "\"张三\" 拍了拍我的肩膀", false,
         nullptr},
    };
}

class KindRows : public SimFixture, public ::testing::WithParamInterface<KindCase> {};

// Each kind from the other party: its row (class, name, the bubble's parts on the peer's side),
// the session list's preview, and the unread count it adds while the chat is not open.
TEST_P(KindRows, ShowsAsWeChatDrawsIt) {
    const KindCase& c = GetParam();
    start_default();
    desktop->incoming("张三", c.text, c.kind, "");
    const auto items = session_items();
    const auto it = std::find_if(items.begin(), items.end(),
                                 [](const lp::ElementInfo& e) { return e.automation_id == "session_item_张三"; });
    ASSERT_NE(it, items.end());
    // 张三 had 2 unread in the default world: a pat counts as news too.
    EXPECT_NE(it->name.find("[3条]"), std::string::npos) << it->name;
    EXPECT_NE(it->name.find(c.preview), std::string::npos) << it->name;

    open_by_search("张三");
    const auto shown = rows();
    ASSERT_FALSE(shown.empty());
    const lp::ElementInfo& row = shown.back();
    EXPECT_EQ(row.class_name, c.row_class);
    EXPECT_EQ(row.name, c.row_name);
    const auto parts = platform->elements().find(row.node, q(std::nullopt));
    if (std::string(c.row_class) == "mmui::ChatItemView") {
        EXPECT_TRUE(parts.empty()) << "a system line has no bubble";
        return;
    }
    EXPECT_EQ(has_child(parts, lp::ControlType::Image), c.image);
    EXPECT_TRUE(has_child(parts, lp::ControlType::Text, c.inner_text)) << c.inner_text;
    // The other party's side: avatar at the left, the bubble's parts left of the middle.
    const auto avatar = std::find_if(parts.begin(), parts.end(),
                                     [](const lp::ElementInfo& e) { return e.control_type == lp::ControlType::Button; });
    ASSERT_NE(avatar, parts.end());
    EXPECT_LT(avatar->rect.left, row.rect.left + 40);
    for (const auto& p : parts) {
        if (p.control_type == lp::ControlType::Button) continue;
        EXPECT_GE(p.rect.left, row.rect.left + 76 - 1) << p.name;
        EXPECT_LT(p.rect.mid_point().x, row.rect.mid_point().x) << p.name;
        EXPECT_LE(p.rect.bottom, row.rect.bottom) << p.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindRows, ::testing::ValuesIn(kind_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A voice message carries what was said: shown under the bubble once converted (WeChat's setting,
// or 转文字 in its menu), in the row's name on a line of its own.
TEST_F(SimFixture, VoiceMessageConvertedToText) {
    wechat_sim::World world = wechat_sim::load_scenario(R"({"open_chat": "张三", "voice_to_text": false,
        "chats": [{"name": "张三", "history": [{"text": "好的", "ago": 600}]}]})", clock.now());
    start(std::move(world));
    desktop->incoming("张三", "4", MessageKind::Voice, "", std::nullopt, "明天上午十点到店");
    auto row = rows().back();
    EXPECT_EQ(row.class_name, "mmui::ChatVoiceItemView");
    EXPECT_EQ(row.name, "语音4\"秒");
    const auto voice = one(row.node, q(lp::ControlType::Text, "4\""));
    click(voice, lp::MouseButton::Right);
    wait();
    click(one(main_window().node, q(lp::ControlType::MenuItem, "转文字")));
    wait();
    row = rows().back();
    EXPECT_EQ(row.name, "语音4\"秒\n明天上午十点到店");
    const auto words = one(row.node, q(lp::ControlType::Text, "明天上午十点到店"));
    EXPECT_GT(words.rect.top, voice.rect.bottom);
    EXPECT_LE(words.rect.bottom, row.rect.bottom);
    EXPECT_EQ(desktop->transcript("张三").back()["transcript"], "明天上午十点到店");

    // With WeChat converting as they come, the words are there at once.
    start(wechat_sim::load_scenario(R"({"open_chat": "张三", "voice_to_text": true,
        "chats": [{"name": "张三", "history": [{"kind": "voice", "text": "3", "transcript": "在吗", "ago": 60}]}]})",
                                    clock.now()));
    EXPECT_EQ(rows().back().name, "语音3\"秒\n在吗");
    expect_scenario_refused(R"({"chats": [{"name": "张三", "history": [{"text": "x", "transcript": "y"}]}]})",
                            "transcript");
}

// Opening a chat with enough unread draws "以下为新消息" above the first of them (pats count);
// it goes when another chat is opened, and a chat opened with fewer unread has none.
TEST_F(SimFixture, NewMessagesDividerAboveTheFirstUnread) {
    start(wechat_sim::load_scenario(R"({"new_messages_divider": 2, "open_chat": "王五", "chats": [
        {"name": "王五", "history": [{"text": "好的", "ago": 900}]},
        {"name": "张三", "unread": 3, "history": [
            {"text": "上次的货收到了", "ago": 3000}, {"from": "self", "text": "好的", "ago": 2990},
            {"text": "在吗", "ago": 120}, {"kind": "pat", "ago": 110}, {"text": "想再订两箱", "ago": 100}]},
        {"name": "李四", "unread": 1, "history": [{"text": "你好", "ago": 50}]}]})",
                                    clock.now()));
    open_by_search("张三");
    std::vector<std::string> names;
    for (const auto& r : rows()) names.push_back(r.name);
    const auto at = std::find(names.begin(), names.end(), "以下为新消息");
    ASSERT_NE(at, names.end());
    ASSERT_LT(at + 1, names.end());
    EXPECT_EQ(*(at + 1), "在吗");
    EXPECT_LT(std::find(names.begin(), names.end(), "好的"), at);  // the account's reply is above it
    for (const auto& r : rows())
        if (r.name == "以下为新消息") EXPECT_EQ(r.class_name, "mmui::ChatItemView");

    open_by_search("李四");  // 1 unread: below the threshold
    for (const auto& r : rows()) EXPECT_NE(r.name, "以下为新消息");
    open_by_search("张三");  // read now: no line
    for (const auto& r : rows()) EXPECT_NE(r.name, "以下为新消息");
}

// The owner recalls an own text in this WeChat: its line offers 重新编辑, which puts the text back
// into the input box; a file recalled has no such link. The other party's recall stays as it was.
TEST_F(SimFixture, OwnRecallOffersReEdit) {
    start(wechat_sim::load_scenario(R"({"open_chat": "张三", "chats": [{"name": "张三", "history": [
        {"from": "self", "kind": "file", "text": "价目表.xlsx", "ago": 100},
        {"from": "self", "text": "明天十点到", "ago": 60}]}]})",
                                    clock.now()));
    desktop->recall_own("张三", "明天十点到");
    auto row = rows().back();
    EXPECT_EQ(row.name, "你撤回了一条消息 重新编辑");
    EXPECT_EQ(row.class_name, "mmui::ChatItemView");
    one(row.node, q(lp::ControlType::Text, "你撤回了一条消息"));
    click(one(row.node, q(lp::ControlType::Button, "重新编辑")));
    wait();
    EXPECT_EQ(desktop->draft("张三"), "明天十点到");
    EXPECT_EQ(desktop->transcript("张三").back()["recalled"], "明天十点到");

    desktop->recall_own("张三", "价目表.xlsx");
    const auto recalled_file = rows()[rows().size() - 2];
    EXPECT_EQ(recalled_file.name, "你撤回了一条消息");
    EXPECT_THROW(desktop->recall_own("张三", "没有发过"), wechat_sim::ControlError);
    EXPECT_THROW(desktop->recall("张三", "明天十点到"), wechat_sim::ControlError);  // not the other party's
}

// A group member's @mention of the account marks the session's preview [有人@我] until the group is
// read; the row shows the text as written.
TEST_F(SimFixture, GroupMentionMarksThePreview) {
    start_default();
    desktop->incoming("门店老客户群", "@演示店主\u2005今天开门吗", MessageKind::Text, "老刘");
    desktop->incoming("门店老客户群", "大家好", MessageKind::Text, "小王");
    const auto item_name = [&] {
        for (const auto& e : session_items())
            if (e.automation_id == "session_item_门店老客户群") return e.name;
        return std::string();
    };
    EXPECT_NE(item_name().find("[有人@我]小王: 大家好"), std::string::npos) << item_name();
    open_by_search("门店老客户群");
    EXPECT_EQ(rows()[rows().size() - 2].name, "@演示店主\u2005今天开门吗");
    EXPECT_EQ(item_name().find("[有人@我]"), std::string::npos) << item_name();
    EXPECT_TRUE(desktop->transcript("门店老客户群")[desktop->transcript("门店老客户群").size() - 2]["mentions_me"]);
}

// A pat in a group names whoever patted; it needs a sender there like any member's message.
TEST_F(SimFixture, PatsInGroupsNameThePatter) {
    start_default();
    desktop->incoming("门店老客户群", "", MessageKind::Pat, "老刘");
    open_by_search("门店老客户群");
    EXPECT_EQ(rows().back().name, "\"老刘\" 拍了拍我");
    EXPECT_THROW(desktop->incoming("门店老客户群", "", MessageKind::Pat, ""), wechat_sim::ControlError);
    EXPECT_EQ(desktop->transcript("门店老客户群").back()["kind"], "pat");
}

}  // namespace
}  // namespace sim_test
