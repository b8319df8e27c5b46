// The chat page of the simulator, driven through the platform interface only.
#include "sim_fixture.h"

#include <QString>

namespace sim_test {
namespace {

using lp::ControlType;

const lp::ElementInfo* last_row_named(const std::vector<lp::ElementInfo>& rows, const std::string& name) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

TEST_F(SimFixture, SearchOpenQuoteAndSendProducesAnOwnQuoteReply) {
    start_default();
    open_by_search("张三");
    EXPECT_EQ(open_chat_title(), "张三");

    const auto all = rows();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front().class_name, "mmui::ChatItemView");  // time divider above the first message
    const lp::ElementInfo* question = last_row_named(all, "几点开门？");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->class_name, "mmui::ChatTextItemView");
    EXPECT_EQ(question->runtime_id, all.back().runtime_id);

    // The other party's avatar sits at the left of the row, the owner's at the right.
    const auto list = one(main_window().node, q(ControlType::List, "消息"));
    const auto peer_avatar = one(question->node, q(ControlType::Button));
    EXPECT_LT(peer_avatar.rect.mid_point().x, list.rect.mid_point().x);
    const lp::ElementInfo* own = last_row_named(all, "您好，有什么可以帮您？");
    ASSERT_NE(own, nullptr);
    EXPECT_GT(one(own->node, q(ControlType::Button)).rect.mid_point().x, list.rect.mid_point().x);

    platform->input().click({question->rect.left + 100, question->rect.mid_point().y}, lp::MouseButton::Right);
    wait();
    const auto quote = one(main_window().node, q(ControlType::MenuItem, "引用"));
    click(quote);
    EXPECT_TRUE(platform->elements().find(main_window().node, q(ControlType::Menu)).empty());

    const auto input = one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field"));
    click(input);
    platform->clipboard().set_clipboard_text("周末早上9点开门");
    platform->input().chord({"ctrl", "v"});
    platform->input().chord({"alt", "s"});

    const auto transcript = desktop->transcript("张三");
    const auto& sent = transcript.back();
    EXPECT_EQ(sent["from"], "self");
    EXPECT_EQ(sent["text"], "周末早上9点开门");
    EXPECT_EQ(sent["quote"]["sender"], "张三");
    EXPECT_EQ(sent["quote"]["text"], "几点开门？");

    const auto after = rows();
    EXPECT_EQ(after.back().class_name, "mmui::ChatBubbleReferItemView");
    EXPECT_EQ(after.back().name, "周末早上9点开门\n引用 张三 的消息 : 几点开门？");
    EXPECT_EQ(platform->clipboard().clipboard_text(), "周末早上9点开门");
    // The rows already shown keep their identity when a new row arrives.
    EXPECT_NE(last_row_named(after, "几点开门？"), nullptr);
    EXPECT_EQ(last_row_named(after, "几点开门？")->runtime_id, question->runtime_id);
}

TEST_F(SimFixture, RowsGetNewRuntimeIdsWhenTheChatIsOpenedAgain) {
    start_default();
    open_by_search("张三");
    const auto first = rows();
    const auto again = rows();
    ASSERT_EQ(first.size(), again.size());
    EXPECT_EQ(first.back().runtime_id, again.back().runtime_id);  // two lookups, one element

    open_by_search("李四");
    EXPECT_THROW(platform->elements().find(first.back().node, q(ControlType::Button)), lp::ElementGoneError);
    EXPECT_FALSE(platform->elements().refresh(first.back().node).has_value());
    open_by_search("张三");
    const auto reopened = rows();
    ASSERT_EQ(reopened.size(), first.size());
    EXPECT_EQ(reopened.back().name, first.back().name);
    EXPECT_NE(reopened.back().runtime_id, first.back().runtime_id);
}

// The control interface re-creates the open chat's rows (same bubbles, new ids) and lets the
// other party recall a message, which becomes WeChat's system line in place.
TEST_F(SimFixture, RowsRecreatedAndAMessageRecalledInPlace) {
    start_default();
    open_by_search("张三");
    desktop->incoming("张三", "这条发错了", wechat_sim::MessageKind::Text, "");
    const auto before = rows();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.back().name, "这条发错了");

    desktop->recreate_rows("张三");
    const auto recreated = rows();
    ASSERT_EQ(recreated.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(recreated[i].name, before[i].name);
        EXPECT_NE(recreated[i].runtime_id, before[i].runtime_id);
    }

    desktop->recall("张三", "这条发错了");
    const auto after = rows();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.back().name, "对方撤回了一条消息");
    EXPECT_EQ(after.back().class_name, "mmui::ChatItemView");
    const auto transcript = desktop->transcript("张三");
    EXPECT_EQ(transcript.back()["from"], "system");
    EXPECT_EQ(transcript.back()["recalled"], "这条发错了");
    EXPECT_THROW(desktop->recall("张三", "这条发错了"), wechat_sim::ControlError);  // recalled once
    EXPECT_THROW(desktop->recreate_rows("没有这个人"), wechat_sim::ControlError);
}

// A text of `chars` characters, different for each `seed`.
std::string long_text(int chars, int seed) {
    std::string text = "第" + std::to_string(seed) + "条";
    while (QString::fromStdString(text).toUcs4().size() < chars) text += "很";
    return text;
}

// A long text of the other party is drawn at once but exposes its text only when its bubble has
// loaded: `latency.long_text` after it was first on screen (as it comes into the open chat, or
// when its chat is opened). The row keeps its runtime id while its name fills in; once loaded it
// stays readable, in re-created rows too. Texts up to the threshold are readable at once.
TEST_F(SimFixture, LongMessageBubbleShowsItsTextOnlyOnceLoaded) {
    start(wechat_sim::load_scenario(R"({"open_chat": "张三", "latency": {"long_text": 1.0}, "chats": [
        {"name": "张三", "history": [{"text": "你好", "ago": 60}]},
        {"name": "李四", "history": [{"text": "在吗", "ago": 60}]}]})", clock.now()));
    // The name of the text element inside a message row.
    const auto bubble_text = [this](const lp::ElementInfo& row) {
        return one(row.node, q(ControlType::Text, std::nullopt, "mmui::XTextView")).name;
    };
    const std::string open_long = long_text(301, 1), short_enough = long_text(300, 2), other_long = long_text(400, 3);

    desktop->incoming("张三", short_enough, wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(rows().back().name, short_enough);
    desktop->incoming("张三", open_long, wechat_sim::MessageKind::Text, "");
    const auto drawn = rows().back();
    EXPECT_EQ(drawn.name, "");
    EXPECT_EQ(drawn.class_name, "mmui::ChatTextItemView");
    EXPECT_EQ(bubble_text(drawn), "");
    wait(0.9);
    EXPECT_EQ(rows().back().name, "");
    wait(0.2);
    const auto loaded = rows().back();
    EXPECT_EQ(loaded.name, open_long);
    EXPECT_EQ(loaded.runtime_id, drawn.runtime_id);  // the same bubble, its name changed in place
    EXPECT_EQ(loaded.rect, drawn.rect);
    EXPECT_EQ(bubble_text(loaded), open_long);
    EXPECT_EQ(desktop->transcript("张三").back()["long"], true);

    // Into a chat that is not open: it waits there unloaded, whatever time passes, and loads once
    // the chat is opened. The session list's preview shows the text all along.
    desktop->incoming("李四", other_long, wechat_sim::MessageKind::Text, "");
    wait(30);
    std::string preview;
    for (const auto& item : session_items())
        if (item.automation_id == "session_item_李四") preview = item.name;
    EXPECT_NE(preview.find(other_long.substr(0, 30)), std::string::npos) << preview;
    open_by_search("李四");  // half a second after the click
    EXPECT_EQ(rows().back().name, "");
    wait(0.7);
    EXPECT_EQ(rows().back().name, other_long);

    open_by_search("张三");
    EXPECT_EQ(rows().back().name, open_long);
    desktop->recreate_rows("张三");
    EXPECT_EQ(rows().back().name, open_long);
    desktop->recall("张三", open_long);  // the recall's system line is named at once
    EXPECT_EQ(rows().back().name, "对方撤回了一条消息");
}

// Which texts come as long-message bubbles: the scenario's threshold (0: by length never), and
// history or schedule entries marked "long" whatever their length; only the other party's texts.
TEST_F(SimFixture, LongMessageThresholdAndMarks) {
    start(wechat_sim::load_scenario(R"({"open_chat": "王五", "long_message_chars": 0, "chats": [
        {"name": "王五", "history": [{"text": "好的", "ago": 60}]},
        {"name": "张三", "history": [{"text": "看看这个", "long": true, "ago": 60}]}],
        "schedule": [{"after": 5, "chat": "王五", "text": "短的也行", "long": true}]})", clock.now()));
    desktop->incoming("王五", long_text(2000, 1), wechat_sim::MessageKind::Text, "");
    EXPECT_EQ(rows().back().name, long_text(2000, 1));
    wait(5);
    EXPECT_EQ(rows().back().name, "");
    wait(1.1);
    EXPECT_EQ(rows().back().name, "短的也行");
    open_by_search("张三");
    EXPECT_EQ(rows().back().name, "");
    wait(1);
    EXPECT_EQ(rows().back().name, "看看这个");

    const struct {
        const char* json;
        const char* error;
    } refused[] = {
        {R"({"chats": [{"name": "张三", "history": [{"from": "self", "text": "长", "long": true}]}]})",
         "chats[0].history[0].long"},
        {R"({"chats": [{"name": "张三", "history": [{"kind": "image", "long": true}]}]})", "chats[0].history[0].long"},
        {R"({"schedule": [{"chat": "张三", "kind": "voice", "text": "3", "long": true}]})", "schedule[0].long"},
        {R"({"long_message_chars": -5})", "long_message_chars"},
        {R"({"latency": {"long_text": 61}})", "latency.long_text"},
    };
    for (const auto& c : refused) expect_scenario_refused(c.json, c.error);
}

// Video and link rows as WeChat 4 shows them: the row's name, its class, the session list's
// preview and what the bubble holds.
TEST_F(SimFixture, VideoAndLinkRows) {
    const struct {
        wechat_sim::MessageKind kind;
        const char* text;
        const char* row_name;
        const char* preview;
        const char* inside;  // a Text element of the bubble
    } cases[] = {
        {wechat_sim::MessageKind::Video, "75", "视频", "[视频]", "1:15"},
        {wechat_sim::MessageKind::Link, "春季新品上市｜全场八折", "春季新品上市｜全场八折", "[链接] 春季新品上市｜全场八折",
         "春季新品上市｜全场八折"},
    };
    for (const auto& c : cases) {
        start(wechat_sim::load_scenario(R"({"open_chat": "王五", "chats": [
            {"name": "王五", "history": [{"text": "好的", "ago": 60}]},
            {"name": "张三", "history": [{"text": "在吗", "ago": 60}]}]})", clock.now()));
        desktop->incoming("张三", c.text, c.kind, "");
        std::string item_name;
        for (const auto& item : session_items())
            if (item.automation_id == "session_item_张三") item_name = item.name;
        EXPECT_NE(item_name.find(std::string("\n") + c.preview + "\n"), std::string::npos) << item_name;
        open_by_search("张三");
        const auto row = rows().back();
        EXPECT_EQ(row.name, c.row_name);
        EXPECT_EQ(row.class_name, "mmui::ChatBubbleItemView");
        EXPECT_EQ(platform->elements().find(row.node, q(ControlType::Text, c.inside)).size(), 1u) << c.inside;
        EXPECT_EQ(desktop->transcript("张三").back()["kind"], wechat_sim::message_kind_name(c.kind));
        EXPECT_EQ(desktop->transcript("张三").back()["text"], c.text);
    }
}

TEST_F(SimFixture, ContextMenuHoldsTheKeyboardUntilEscCloses) {
    start_default();
    open_by_search("张三");
    const auto input = one(main_window().node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field"));
    click(input);
    const auto row = rows().back();
    platform->input().click({row.rect.left + 100, row.rect.mid_point().y}, lp::MouseButton::Right);
    wait();
    const auto items = platform->elements().find(one(main_window().node, q(ControlType::Menu)).node,
                                      children(q(ControlType::MenuItem)));
    std::vector<std::string> titles;
    for (const auto& i : items) titles.push_back(i.name);
    EXPECT_EQ(titles, (std::vector<std::string>{"复制", "放大阅读", "翻译", "转发...", "收藏", "多选", "引用", "搜一搜", "删除"}));

    platform->clipboard().set_clipboard_text("不该出现");
    platform->input().chord({"ctrl", "v"});
    platform->input().chord({"alt", "s"});
    platform->input().press_key("esc");
    EXPECT_TRUE(platform->elements().find(main_window().node, q(ControlType::Menu)).empty());
    EXPECT_EQ(desktop->transcript("张三").size(), 3u);  // nothing was pasted or sent

    // Time dividers and system lines open no menu.
    const auto divider = rows().front();
    platform->input().click(divider.rect.mid_point(), lp::MouseButton::Right);
    wait();
    EXPECT_TRUE(platform->elements().find(main_window().node, q(ControlType::Menu)).empty());
}

TEST_F(SimFixture, InputBoxEditingKeysAndSendButton) {
    start_default();
    open_by_search("王五");
    const auto main = main_window();
    const auto input = one(main.node, q(ControlType::Edit, std::nullopt, std::nullopt, "chat_input_field"));
    click(input);
    platform->input().type_text("草稿");
    platform->input().chord({"ctrl", "a"});
    platform->input().press_key("backspace");
    platform->input().chord({"alt", "s"});  // blank: WeChat sends nothing
    EXPECT_EQ(desktop->transcript("王五").size(), 2u);

    platform->input().type_text("你好");
    platform->input().press_key("backspace");
    platform->input().type_text("呀");
    // The send button is the "发送" button beside the input box, not the tool bar's "发送文件".
    const auto send = one(main.node, q(ControlType::Button, "发送"));
    EXPECT_GT(send.rect.left, input.rect.mid_point().x);
    click(send);
    EXPECT_EQ(desktop->transcript("王五").back()["text"], "你呀");

    // Voice rows carry WeChat's name form, which a robot must not answer.
    bool voice = false;
    for (const auto& r : rows())
        voice = voice || (r.class_name == "mmui::ChatVoiceItemView" && r.name == "语音5\"秒");
    EXPECT_TRUE(voice);
}

TEST_F(SimFixture, GroupChatShowsTheMemberCountAndSenders) {
    start_default();
    open_by_search("门店老客户群");
    const auto main = main_window();
    const auto count = one(main.node, q(ControlType::Text, std::nullopt, std::nullopt,
                                        "content_view.top_content_view.title_h_view.left_v_view.left_content_v_view."
                                        "left_ui_.big_title_line_h_view.current_chat_count_label"));
    EXPECT_EQ(count.name, "(4)");
    desktop->incoming("门店老客户群", "周六几点？", wechat_sim::MessageKind::Text, "阿杰");
    const auto last = rows().back();
    EXPECT_EQ(last.name, "周六几点？");
    EXPECT_EQ(one(last.node, q(ControlType::Text, "阿杰")).name, "阿杰");
    EXPECT_THROW(desktop->incoming("门店老客户群", "无名", wechat_sim::MessageKind::Text, ""), wechat_sim::ControlError);
}

TEST_F(SimFixture, FileTransferHelperIsAFeatureCellAfterItsHeader) {
    start_default();
    const auto main = main_window();
    const auto search = one(main.node, q(ControlType::Edit, "搜索"));
    click(search);
    platform->input().type_text("文件传输");
    wait();
    const auto results = one(main.node, q(ControlType::List, "", std::nullopt, "search_list"));
    const auto items = platform->elements().find(results.node, children(q(ControlType::ListItem)));
    std::size_t i = 0;
    while (i < items.size() && items[i].name != "文件传输助手") ++i;
    ASSERT_LT(i, items.size());
    ASSERT_GT(i, 0u);
    EXPECT_EQ(items[i].class_name, "mmui::XTableCell");
    EXPECT_EQ(items[i - 1].name, "功能");
    // Enter opens the first chat result; Esc leaves the search.
    platform->input().press_key("enter");
    wait();
    EXPECT_EQ(open_chat_title(), "文件传输助手");
    EXPECT_TRUE(platform->elements().find(main.node, q(ControlType::List, "", std::nullopt, "search_list")).empty());

    click(search);
    platform->input().type_text("13800138000");
    wait();
    const auto phone = one(main.node, q(ControlType::ListItem, "网络查找手机/QQ号："));
    EXPECT_FALSE(phone.name.empty());
    platform->input().press_key("esc");
    EXPECT_FALSE(session_items().empty());
}

}  // namespace
}  // namespace sim_test
