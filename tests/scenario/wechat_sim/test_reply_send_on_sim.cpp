// Reading the open chat and sending quoted replies against the simulator.
#include "tools_fixture.h"
#include "test_env.h"

#include <algorithm>
#include <map>
#include <memory>

#include "projection.h"

#include "common/random_source.h"
#include "loomwright/Navigator.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/message_list_walk.h"
#include "skiffhand/auto_reply_unread/read_scopes.h"
#include "skiffhand/auto_reply_unread/reply_send.h"

#include <QTemporaryDir>

namespace {

using namespace skiffhand::auto_reply;
using tools_test::ToolsOnSim;

QString u(const char* s) { return QString::fromUtf8(s); }

// The "ago" values are seconds before the clock's time at loading. Tests count on this shape: 张三
// is open with two messages, the newer from the peer, and 李四 has one.
const char* const SHOP = R"({
  "chats": [
    {"name": "张三", "history": [
      {"from": "self", "text": "您好，有什么可以帮您", "ago": 600},
      {"from": "peer", "text": "请问周末几点开门", "ago": 60}]},
    {"name": "李四", "history": [{"from": "peer", "text": "在吗", "ago": 30}]}
  ],
  "open_chat": "张三"
})";

// Base for the reply tests. A test calls begin() to start a simulated WeChat and build the reply
// context on it, acts through ctx, and then checks the result in the simulator's own state through
// chat() and world_, with the robot's log in lines.
class ReplyOnSim : public ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        app_data_ = std::make_unique<test_support::ScopedEnv>("LOCALAPPDATA", dir_.path());
    }
    void TearDown() override {
        // The override is dropped here rather than with the members, so it ends before the base
        // class tears down and while dir_ still exists.
        app_data_.reset();
        ToolsOnSim::TearDown();
    }

    // Adjustments go into the world before start() takes it over, so the simulator comes up with
    // them in place. The context is built after that, since its main window is looked up in the
    // running simulator. A second call replaces both, but lines keeps its old entries.
    void begin(const std::function<void(wechat_sim::World&)>& adjust = {}, const std::string& scenario = SHOP) {
        wechat_sim::World world = wechat_sim::load_scenario(scenario, clock.now());
        if (adjust) adjust(world);
        start(std::move(world));
        ctx = std::make_unique<AutoReplyContext>(AutoReplyOptions{},
                                                 AutoReplyLog([this](const QString& l) { lines << l; }), clock, random);
        ctx->memory.open();
        ctx->main_window = loomwright::Navigator::open_weixin(*automation);
    }

    // Takes a new snapshot into world_ and returns a reference into it, so the reference holds
    // until the next call replaces the snapshot. Checks on world_ that follow a call read the same
    // moment. The name must be one of the scenario's chats.
    const wechat_sim::Chat& chat(const char* name) {
        world_ = desktop->snapshot();
        return *world_.find_chat(name);
    }

    QTemporaryDir dir_;
    std::unique_ptr<test_support::ScopedEnv> app_data_;
    tallowmere::RandomSource random{3};
    QStringList lines;
    std::unique_ptr<AutoReplyContext> ctx;
    wechat_sim::World world_;
};

TEST_F(ReplyOnSim, QuotedReplyEndToEnd) {
    begin();
    const auto before = collect_recent_peer_items(*ctx, 20, u("张三"));
    ASSERT_EQ(before.size(), 1u) << "the account's own greeting is not the other party's";
    EXPECT_EQ(before[0].second, u("请问周末几点开门"));

    // The target is passed as the row's runtime id, taken from the item just collected, so the
    // quote is tied to that row and not to its text.
    ASSERT_TRUE(send_reply(*ctx, u("张三"), u("周末早上九点开门"), before[0].first)) << lines.join('\n').toStdString();
    const auto& sent = chat("张三").messages.back();
    EXPECT_EQ(sent.from, wechat_sim::MessageFrom::Self);
    EXPECT_EQ(sent.text, "周末早上九点开门");
    ASSERT_TRUE(sent.quote);
    EXPECT_EQ(sent.quote->sender, "张三");
    EXPECT_EQ(sent.quote->text, "请问周末几点开门");
    EXPECT_FALSE(world_.menu);
    EXPECT_EQ(world_.find_chat("张三")->draft, "");

    // The reply bubble, read back, is the account's own, also without the self-sent memory.
    AutoReplyContext fresh(AutoReplyOptions{}, AutoReplyLog([](const QString&) {}), clock, random);
    fresh.main_window = ctx->main_window;
    // Equality with the earlier list says two things: the customer's row kept its runtime id and
    // text, and the new reply wasn't taken for a message from the customer.
    EXPECT_EQ(collect_recent_peer_items(fresh, 20, u("张三")), before);
    const auto rows = ctx->window().find(ctx->lists.FriendChatList).children();
    EXPECT_EQ(bubble_side(fresh, rows.back()), BubbleSide::Own);
    EXPECT_EQ(extract_item_text(rows.back()), u("周末早上九点开门"));
    // The context remembers the sent bubble as the last row of this chat, under the same runtime
    // id that the list reports for it.
    EXPECT_EQ(ctx->active_last[u("张三")].runtime, rows.back().runtime_id());
}

TEST_F(ReplyOnSim, NothingGoesToTheWrongChat) {
    begin();
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0).first;
    // The target row is a real one, but it belongs to 张三, whose chat is open, while the reply is
    // meant for 李四. The title check has to refuse before the message menu is opened.
    EXPECT_FALSE(send_reply(*ctx, u("李四"), u("好的"), target));
    EXPECT_TRUE(lines.last().startsWith(u("[AUTO] 引用失败: 李四 -> 当前打开的聊天“张三”不是“李四”")))
        << lines.last().toStdString();
    // Two and one are the message counts that SHOP starts with, so neither chat has received
    // anything.
    EXPECT_EQ(chat("张三").messages.size(), 2u);
    EXPECT_EQ(world_.find_chat("李四")->messages.size(), 1u);
    EXPECT_FALSE(world_.menu);
    EXPECT_FALSE(world_.find_chat("张三")->pending_quote) << "no quote was chosen";
}

TEST_F(ReplyOnSim, ADraftLeftInTheBoxDoesNotGoOut) {
    begin([](wechat_sim::World& w) { w.find_chat("张三")->draft = "老板说下周"; });
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0).first;
    ASSERT_TRUE(send_reply(*ctx, u("张三"), u("周末早上九点开门"), target));
    // Full equality matters here: a draft that was left in place would show up joined to the
    // reply.
    EXPECT_EQ(chat("张三").messages.back().text, "周末早上九点开门");
    EXPECT_TRUE(chat("张三").messages.back().quote);
}

TEST_F(ReplyOnSim, ABusyClipboardSendsNothingAndLeavesTheBoxEmpty) {
    begin([](wechat_sim::World& w) { w.find_chat("张三")->draft = "草稿"; });
    desktop->hold_clipboard(60);
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0).first;
    EXPECT_FALSE(send_reply(*ctx, u("张三"), u("周末早上九点开门"), target));
    EXPECT_EQ(chat("张三").messages.size(), 2u);
    // The box ends up without the old draft and without any part of the reply, so a later send has
    // nothing stale to carry along.
    EXPECT_EQ(world_.find_chat("张三")->draft, "");
}

// The quote chosen, then taken off by a hand on WeChat (the preview's 清除引用) before the send:
// the reply goes out without it. It is reported so ("无引用回复", "quoted":false in the record),
// never as a quoted reply.
TEST_F(ReplyOnSim, AQuoteLostBeforeTheSendIsReportedAsUnquoted) {
    begin();
    const int listener = clock.add_listener([this, done = false](double) mutable {
        if (done || !desktop->snapshot().find_chat("张三")->pending_quote) return;
        done = true;
        const auto bar = wechat_sim::main_layout(desktop->snapshot()).quote_bar;
        desktop->click({bar.right - 16, bar.top + 14}, loomwright::platform::MouseButton::Left, 1);
    });
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0);
    const bool sent = send_reply_and_mark_replied(*ctx, u("张三"), u("周末早上九点开门"), target.first, target.second);
    clock.remove_listener(listener);
    ASSERT_TRUE(sent) << lines.join('\n').toStdString();
    const auto& last = chat("张三").messages.back();
    EXPECT_EQ(last.text, "周末早上九点开门");
    EXPECT_FALSE(last.quote) << "the fixture must take the quote off before the send";
    EXPECT_TRUE(lines.filter(u("[AUTO] 无引用回复: 张三 -> 引用未随消息发出")).size() == 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(u("\"quoted\":false")).size() == 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(u("\"quoted\":true")).isEmpty()) << lines.join('\n').toStdString();
}

// A target row cut by the top edge of the message list. Of its lower 20 pixels showing, 12 are
// the bubble (the rest is the row's blank margin, where WeChat opens no message menu): the list is
// scrolled until the bubble shows whole, the right-click lands on it and the quote goes out. With
// 14 pixels showing (6 of them bubble) likewise. Either way the list is back at its newest rows.
TEST_F(ReplyOnSim, ARowCutByTheListEdgeIsRightClickedOnItsBubble) {
    // 40 s apart (the simulator spreads the times a little): one divider, above the target.
    std::string history = R"({"from": "peer", "text": "请问周末几点开门", "ago": 700})";
    for (int i = 0; i < 14; ++i)
        history += R"(, {"from": "self", "text": "第)" + std::to_string(i + 1) + R"(条说明", "ago": )" +
                   std::to_string(660 - 40 * i) + "}";
    const std::string scenario = R"({"open_chat": "张三", "chats": [{"name": "张三", "history": [)" + history + "]}]}";
    for (const int showing : {20, 14}) {
        SCOPED_TRACE(showing);
        lines.clear();
        begin([&](wechat_sim::World& w) {
            const wechat_sim::Chat& chat = *w.find_chat("张三");
            ASSERT_EQ(chat.messages.front().text, "请问周末几点开门");
            const std::string key = "m" + std::to_string(chat.messages.front().id);
            for (const auto& row : wechat_sim::layout_chat(chat, 600).rows)
                if (row.key == key) w.message_view_top = row.y + row.height - showing;
        }, scenario);
        const auto list = ctx->window().find(ctx->lists.FriendChatList);
        const auto rows = list.children();
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(extract_item_text(rows.front()), u("请问周末几点开门"));
        ASSERT_EQ(rows.front().rectangle().bottom - list.rectangle().top, showing);

        const bool sent = send_reply(*ctx, u("张三"), u("周末早上九点开门"), rows.front().runtime_id(),
                                     u("请问周末几点开门"));
        const auto& last = chat("张三").messages.back();
        ASSERT_TRUE(sent) << lines.join('\n').toStdString();
        EXPECT_EQ(last.text, "周末早上九点开门");
        ASSERT_TRUE(last.quote);
        EXPECT_EQ(last.quote->text, "请问周末几点开门");
        EXPECT_FALSE(world_.message_view_top) << "back at the newest rows";
        EXPECT_FALSE(world_.menu);
        EXPECT_EQ(world_.find_chat("张三")->draft, "");
    }
}

// A full chat in a list that recycles its item views: the reply's bubble comes in the view the
// row scrolled out at the top gave back, under a runtime id that row had. The send is seen, once,
// and the account's own bubbles are still told from the customer's on a second look in the cycle.
std::string full_recycling_chat() {
    std::string history;
    for (int i = 0; i < 40; ++i) {
        if (!history.empty()) history += ",";
        history += std::string(R"({"from": ")") + (i % 2 ? "self" : "peer") + R"(", "text": "第)" + std::to_string(i) +
                   R"(条消息", "ago": )" + std::to_string(4000 - i * 60) + "}";
    }
    history += R"(, {"from": "peer", "text": "请问周末几点开门", "ago": 30})";
    return R"({"recycle_row_ids": true, "chats": [{"name": "张三", "history": [)" + history +
           R"(]}], "open_chat": "张三"})";
}

TEST_F(ReplyOnSim, AReplyInARecycledViewCountsAsSentOnce) {
    begin({}, full_recycling_chat());
    const auto rows_before = ctx->window().find(ctx->lists.FriendChatList).children();
    const auto before = collect_recent_peer_items(*ctx, 20, u("张三"));
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.back().second, u("请问周末几点开门"));
    ASSERT_TRUE(send_reply(*ctx, u("张三"), u("周末早上九点开门"), before.back().first)) << lines.join('\n').toStdString();
    const auto& messages = chat("张三").messages;
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const wechat_sim::Message& m) { return m.text == "周末早上九点开门"; }),
              1);
    const auto rows = ctx->window().find(ctx->lists.FriendChatList).children();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(extract_item_text(rows.back()), u("周末早上九点开门"));
    bool reused = false;
    for (const auto& r : rows_before) reused = reused || r.runtime_id() == rows.back().runtime_id();
    EXPECT_TRUE(reused) << "the fixture must give the new bubble a view that was shown before";
}

TEST_F(ReplyOnSim, ARecycledIdOnAnOwnBubbleIsReadAsOwnInTheSameCycle) {
    begin({}, full_recycling_chat());
    const CycleReads cycle(*ctx);
    const auto list = ctx->window().find(ctx->lists.FriendChatList);
    std::map<tallowmere::RuntimeId, BubbleSide> seen;
    for (const auto& r : list.children()) seen[r.runtime_id()] = bubble_side(*ctx, r);
    // Up a page and back: views go back to the pool and come out on other rows.
    int moved = 0;
    for (const char* keys : {"{PGUP}", "{PGUP}", "{END}"}) {
        list.type_keys(QString::fromLatin1(keys), 0.0, true);
        clock.sleep(0.3);
        for (const auto& r : list.children()) {
            const auto was = seen.find(r.runtime_id());
            const BubbleSide fresh_read = [&] {
                AutoReplyContext fresh(AutoReplyOptions{}, AutoReplyLog([](const QString&) {}), clock, random);
                fresh.main_window = ctx->main_window;
                return bubble_side(fresh, r);
            }();
            EXPECT_EQ(bubble_side(*ctx, r), fresh_read) << extract_item_text(r).toStdString();
            if (was != seen.end() && was->second != fresh_read) ++moved;
        }
    }
    EXPECT_GT(moved, 0) << "the fixture must move an id from a row of one side onto the other";
}

}  // namespace
