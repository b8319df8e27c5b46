// Reading the open chat and sending quoted replies against the simulator.
#include "tools_fixture.h"

#include "common/random_source.h"
#include "loomwright/Navigator.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/context.h"
#include "skiffhand/auto_reply_unread/reply_send.h"

#include <QTemporaryDir>

namespace {

using namespace skiffhand::auto_reply;
using tools_test::ToolsOnSim;

QString u(const char* s) { return QString::fromUtf8(s); }

const char* const SHOP = R"({
  "chats": [
    {"name": "张三", "history": [
      {"from": "self", "text": "您好，有什么可以帮您", "ago": 600},
      {"from": "peer", "text": "请问周末几点开门", "ago": 60}]},
    {"name": "李四", "history": [{"from": "peer", "text": "在吗", "ago": 30}]}
  ],
  "open_chat": "张三"
})";

class ReplyOnSim : public ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        saved_local_ = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", dir_.path().toUtf8());
    }
    void TearDown() override {
        qputenv("LOCALAPPDATA", saved_local_);
        ToolsOnSim::TearDown();
    }

    void begin(const std::function<void(wechat_sim::World&)>& adjust = {}) {
        wechat_sim::World world = wechat_sim::load_scenario(SHOP, clock.now());
        if (adjust) adjust(world);
        start(std::move(world));
        ctx = std::make_unique<AutoReplyContext>(AutoReplyOptions{},
                                                 AutoReplyLog([this](const QString& l) { lines << l; }), clock, random);
        ctx->memory.open();
        ctx->main_window = loomwright::Navigator::open_weixin(*automation);
    }

    const wechat_sim::Chat& chat(const char* name) {
        world_ = desktop->snapshot();
        return *world_.find_chat(name);
    }

    QTemporaryDir dir_;
    QByteArray saved_local_;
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
    EXPECT_EQ(collect_recent_peer_items(fresh, 20, u("张三")), before);
    const auto rows = ctx->window().find(ctx->lists.FriendChatList).children();
    EXPECT_EQ(bubble_side(fresh, rows.back()), BubbleSide::Own);
    EXPECT_EQ(extract_item_text(rows.back()), u("周末早上九点开门"));
    EXPECT_EQ(ctx->active_last[u("张三")].runtime, rows.back().runtime_id());
}

TEST_F(ReplyOnSim, NothingGoesToTheWrongChat) {
    begin();
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0).first;
    EXPECT_FALSE(send_reply(*ctx, u("李四"), u("好的"), target));
    EXPECT_TRUE(lines.last().startsWith(u("[AUTO] 引用失败: 李四 -> 当前打开的聊天“张三”不是“李四”")))
        << lines.last().toStdString();
    EXPECT_EQ(chat("张三").messages.size(), 2u);
    EXPECT_EQ(world_.find_chat("李四")->messages.size(), 1u);
    EXPECT_FALSE(world_.menu);
    EXPECT_FALSE(world_.find_chat("张三")->pending_quote) << "no quote was chosen";
}

TEST_F(ReplyOnSim, ADraftLeftInTheBoxDoesNotGoOut) {
    begin([](wechat_sim::World& w) { w.find_chat("张三")->draft = "老板说下周"; });
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0).first;
    ASSERT_TRUE(send_reply(*ctx, u("张三"), u("周末早上九点开门"), target));
    EXPECT_EQ(chat("张三").messages.back().text, "周末早上九点开门");
    EXPECT_TRUE(chat("张三").messages.back().quote);
}

TEST_F(ReplyOnSim, ABusyClipboardSendsNothingAndLeavesTheBoxEmpty) {
    begin([](wechat_sim::World& w) { w.find_chat("张三")->draft = "草稿"; });
    desktop->hold_clipboard(60);
    const auto target = collect_recent_peer_items(*ctx, 20, u("张三")).at(0).first;
    EXPECT_FALSE(send_reply(*ctx, u("张三"), u("周末早上九点开门"), target));
    EXPECT_EQ(chat("张三").messages.size(), 2u);
    EXPECT_EQ(world_.find_chat("张三")->draft, "");
}

}  // namespace
