#include "chat_fixture.h"

#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/message_list_walk.h"
#include "skiffhand/auto_reply_unread/reply_send.h"
#include <algorithm>

using namespace chat_test;
using namespace skiffhand::auto_reply;

namespace {

// The open chat behaves like WeChat's in the ways sending depends on: a right-click on a bubble
// opens a menu with "引用", Ctrl+A and Delete clear the box, Ctrl+V pastes the clipboard, the send
// button and Alt+S turn the box into an own bubble at the bottom.
class ReplySend : public ChatOnFakeDesktop {
protected:
    // The hooks close the loop: a click on the button or a key chord changes the fake chat at
    // once, so the code under test can read the result back.
    ReplySend() {
        send_button = desktop.add(main, ControlType::Button, "发送(S)", "", "", {820, 745, 890, 775});
        send_button->on_click = [this] { send_box(); };
        desktop.on_input = [this](const std::string& what) {
            if (what == "chord ctrl+a") selected = true;
            else if (what == "key delete x1" && selected) edit->value.clear(), selected = false;
            else if (what == "chord ctrl+v") paste();
            else if (what == "chord alt+s") send_box();
            else if (what == "key esc x1") close_menu();
        };
    }

    std::shared_ptr<fake::Item> quotable(const std::string& text) {
        auto item = peer(text);
        // The item is held by the list; a handler holding it too would keep it alive for ever.
        const std::weak_ptr<fake::Item> weak = item;
        item->on_click = [this, weak] {
            close_menu();
            menu_item = desktop.add(main, ControlType::MenuItem, "引用", "", "", {500, 300, 600, 330});
            menu_item->on_click = [this, weak] {
                if (const auto quoted_item = weak.lock()) quoted = quoted_item->props.name;
                close_menu();
            };
        };
        return item;
    }
    void close_menu() {
        if (menu_item && menu_item->parent) desktop.remove(menu_item);
    }
    void paste() {
        std::string text = clipboard_override.empty() ? desktop.clipboard.value_or("") : clipboard_override;
        if (noisy_pastes > 0) --noisy_pastes, text = "另一个程序刚写入剪贴板的内容";
        edit->value = selected ? text : edit->value + text;
        selected = false;
    }
    void send_box() {
        if (fate == SendFate::NotTaken || edit->value.empty()) return;
        if (fate != SendFate::Vanishes) {
            auto row = own(quoted.empty() ? edit->value : edit->value + "\n引用 张三 的消息 : " + quoted,
                           quoted.empty() ? "mmui::ChatTextItemView" : "mmui::ChatBubbleReferItemView");
            if (fate == SendFate::MarkedFailed) {
                const auto r = row->props.rect;
                desktop.add(row, ControlType::Button, "发送失败", "", "", {r.left + 150, r.top + 10, r.left + 180, r.top + 40});
            }
        }
        sent.push_back(edit->value);
        edit->value.clear();
        quoted.clear();
    }
    int index_of(const std::string& what) const {
        auto it = std::find(desktop.input.begin(), desktop.input.end(), what);
        return it == desktop.input.end() ? -1 : static_cast<int>(it - desktop.input.begin());
    }

    std::shared_ptr<fake::Item> send_button, menu_item;
    bool selected = false;
    // What WeChat does with a send: shows it, ignores the key (the text stays in the box), takes
    // it and shows nothing, or shows it marked 发送失败.
    enum class SendFate { Shown, NotTaken, Vanishes, MarkedFailed } fate = SendFate::Shown;
    int noisy_pastes = 0;  // how many of the next pastes find another program's text on the clipboard
    // Holds the text picked through the quote menu until the send consumes it.
    std::string quoted;
    std::string clipboard_override;  // what the clipboard holds at the paste, when the user changed it
    std::vector<std::string> sent;
};

TEST_F(ReplySend, QuotedReplyGoesOutAndIsRemembered) {
    peer("早");
    auto question = quotable("请问几点开门");
    edit->value = "没写完的草稿";

    ASSERT_TRUE(send_reply(ctx, u("张三"), u("早上九点开门"), question->props.runtime_id));
    EXPECT_EQ(sent, std::vector<std::string>{"早上九点开门"}) << "the draft left in the box does not go out";
    EXPECT_EQ(desktop.clipboard, std::optional<std::string>("早上九点开门"));
    EXPECT_EQ(desktop.input[0], "click R1 410,160") << "left + 100, the row's middle";
    EXPECT_LT(index_of("chord ctrl+a"), index_of("chord ctrl+v"));
    EXPECT_LT(index_of("key delete x1"), index_of("chord ctrl+v"));
    // The middle of the button's rectangle: (820 + 890) / 2 = 855 and (745 + 775) / 2 = 760.
    EXPECT_EQ(desktop.input.back(), "click L1 855,760");
    EXPECT_EQ(lines.last(), u("[AUTO] 发送方式: 张三 -> 引用回复"));

    EXPECT_TRUE(ctx.memory.looks_like_recent_self_sent(u("张三"), u("早上九点开门")));
    const auto last = list->children.back();
    ASSERT_TRUE(ctx.active_last.contains(u("张三")));
    EXPECT_EQ(ctx.active_last[u("张三")].runtime, last->props.runtime_id) << "the baseline moved past the reply";
    EXPECT_EQ(ctx.active_last[u("张三")].text, u("早上九点开门"));
    // The reply, read back, is the account's own and not a message to answer.
    EXPECT_EQ(collect_recent_peer_items(ctx, 20, u("张三")).size(), 2u);
}

TEST_F(ReplySend, FailuresBeforeAnyInput) {
    auto question = quotable("请问几点开门");
    auto log_line = quotable("[AUTO] 监听状态: 2.0");
    auto log_like = quotable("[12:30] 张三: 你好");
    auto cut_off = desktop.add(list, ControlType::ListItem, "底下的消息", "mmui::ChatTextItemView", "",
                               {310, LIST_BOTTOM - 8, 640, LIST_BOTTOM + 32});
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* chat;
        RuntimeId target;
        const char* reason;
    };
    const Case cases[] = {
        {"target scrolled out", [] {}, "张三", {42, 999}, "未定位到目标消息runtime_id"},
        {"log line", [] {}, "张三", log_line->props.runtime_id, "目标消息文本不适合引用"},
        {"log-like line", [] {}, "张三", log_like->props.runtime_id, "目标消息文本不适合引用"},
        {"8 px visible", [] {}, "张三", cut_off->props.runtime_id, "目标消息气泡不在当前窗口可视区域"},
        {"another chat is open", [] {}, "李四", question->props.runtime_id, "当前打开的聊天“张三”不是“李四”，未发送"},
        {"no input box", [this] { edit->props.automation_id = "other"; }, "张三", question->props.runtime_id,
         "未找到聊天列表或输入框"},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(quote_and_send_in_current_chat(ctx, u(c.chat), u("九点"), c.target),
                  SendOutcome(false, u(c.reason)))
            << c.what;
    }
    // Looking for the target may scroll the list (keys on it); nothing is clicked.
    for (const std::string& i : desktop.input) EXPECT_EQ(i.rfind("click", 0), std::string::npos) << i;

    edit->props.automation_id = "chat_input_field";
    for (auto& r : std::vector<std::shared_ptr<fake::Item>>(list->children)) desktop.remove(r);
    EXPECT_EQ(quote_and_send_in_current_chat(ctx, u("张三"), u("九点"), {}).second, u("聊天列表为空"));
    own("我发的");
    EXPECT_EQ(quote_and_send_in_current_chat(ctx, u("张三"), u("九点"), {}).second, u("未找到可引用的对方消息"));
}

TEST_F(ReplySend, ARowCutByTheListsEdgeIsRightClickedInsideTheList) {
    auto half = desktop.add(list, ControlType::ListItem, "半条消息", "mmui::ChatTextItemView", "",
                            {310, LIST_BOTTOM - 30, 640, LIST_BOTTOM + 30});
    half->on_click = [this, name = half->props.name] {
        close_menu();
        menu_item = desktop.add(main, ControlType::MenuItem, "引用", "", "", {500, 300, 600, 330});
        menu_item->on_click = [this, name] {
            quoted = name;
            close_menu();
        };
    };
    EXPECT_TRUE(quote_and_send_in_current_chat(ctx, u("张三"), u("好的"), half->props.runtime_id).first);
    const auto click = std::find_if(desktop.input.begin(), desktop.input.end(),
                                    [](const std::string& i) { return i.rfind("click", 0) == 0; });
    ASSERT_NE(click, desktop.input.end());
    EXPECT_EQ(*click, "click R1 410," + std::to_string(LIST_BOTTOM - 15))
        << "the middle of the 30 visible pixels, not the row's middle on the list's edge";
}

TEST_F(ReplySend, WithoutQuoteTheMessageIsSkippedAndTheMenuClosed) {
    auto notice = peer("对方已开启朋友验证", "mmui::ChatBubbleItemView");
    EXPECT_FALSE(send_reply(ctx, u("张三"), u("好的"), notice->props.runtime_id));
    EXPECT_EQ(lines.last(), u("[AUTO] 引用失败: 张三 -> 右键菜单无“引用”选项，视为非对方消息，本条未回复"));
    EXPECT_EQ(desktop.input, (std::vector<std::string>{"click R1 410,120", "key esc x1"}));
    EXPECT_FALSE(ctx.memory.looks_like_recent_self_sent(u("张三"), u("好的")));
    EXPECT_FALSE(ctx.active_last.contains(u("张三")));
}

TEST_F(ReplySend, WithoutTargetTheNewestQuotablePeerMessageIsQuoted) {
    quotable("第一条");
    quotable("第二条");
    own("我的回答");
    EXPECT_EQ(quote_and_send_in_current_chat(ctx, u("张三"), u("收到"), {}), SendOutcome(true, u("已发送引用回复")));
    // Empty because the send consumed the quote; the bubble checked next shows which message it
    // was.
    EXPECT_EQ(quoted, "");
    EXPECT_EQ(list->children.back()->props.name, "收到\n引用 张三 的消息 : 第二条");
}

TEST_F(ReplySend, ChangedClipboardIsNotSent) {
    auto question = quotable("请问几点开门");
    // The paste puts this text into the box instead of the reply. Reading the box back before
    // sending reveals the difference, so the send is cancelled.
    clipboard_override = "用户刚复制的银行卡号";
    EXPECT_EQ(quote_and_send_in_current_chat(ctx, u("张三"), u("九点"), question->props.runtime_id),
              SendOutcome(false, u("输入框内容与待发送文本不一致，已取消发送")));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(index_of("click L1 855,760"), -1) << "the send button was not pressed";
    EXPECT_EQ(edit->value, "") << "the box is emptied";
}

TEST_F(ReplySend, SendButtonChoice) {
    // Input box (300,640)-(900,740): distance = |mid y - 690| + |left - 900|.
    send_button->props.rect = {100, 745, 160, 775};                                     // 870
    auto near = desktop.add(main, ControlType::Button, "发送", "", "", {880, 700, 940, 730});  // 45
    desktop.add(main, ControlType::Button, "发送文件", "", "", {900, 580, 960, 598});   // 101, but 41 px above the box
    // Its distance is 15, less than the 45 of the right button, so only its name rules it out.
    desktop.add(main, ControlType::Button, "表情", "", "", {900, 690, 960, 720});
    // By distance alone this one would win with 5; a button without height is not a candidate.
    desktop.add(main, ControlType::Button, "发送", "", "", {895, 690, 905, 690});       // no height
    EXPECT_EQ(click_send_button_in_current_chat(ctx), SendOutcome(true, u("点击发送按钮成功")));
    EXPECT_EQ(desktop.input.back(), "click L1 910,715");
    desktop.remove(near);
    // With the near button gone the one at 870 is chosen, although the file button is closer at
    // 101.
    EXPECT_TRUE(click_send_button_in_current_chat(ctx).first);
    EXPECT_EQ(desktop.input.back(), "click L1 130,760");
    desktop.remove(send_button);
    EXPECT_EQ(click_send_button_in_current_chat(ctx), SendOutcome(false, u("未找到发送按钮")));
}

TEST_F(ReplySend, AltSWhenThereIsNoSendButton) {
    desktop.remove(send_button);
    auto question = quotable("请问几点开门");
    EXPECT_TRUE(quote_and_send_in_current_chat(ctx, u("张三"), u("九点"), question->props.runtime_id).first);
    const int alt_s = index_of("chord alt+s");
    ASSERT_GT(alt_s, 0);
    EXPECT_EQ(desktop.input[alt_s - 1], "focus 张三") << "the input box is focused first";
    // The first send emptied the box, so this Alt+S adds no bubble. The earlier reply with the
    // same text is not taken as proof of a new send.
    EXPECT_EQ(commit_send_in_current_chat(ctx, u("普通发送"), u("九点")).second,
              u("发送后聊天中未出现这条消息，视为未发送"))
        << "an empty box sends nothing";

    desktop.refuse_focus = true;
    desktop.input.clear();
    edit->value = "九点";
    // When the window refuses focus, the send fails before the chord is pressed.
    EXPECT_FALSE(commit_send_in_current_chat(ctx, u("普通发送"), u("九点")).first);
    EXPECT_EQ(index_of("chord alt+s"), -1) << "keys never go to whatever else is in front";
}

// A send that does not show as sent is a failure; it may be answered again only when nothing
// surely went out.
TEST_F(ReplySend, ASendThatDoesNotShowIsAFailure) {
    const struct {
        SendFate fate;
        const char* reason;
        bool retryable;
    } cases[] = {
        {SendFate::NotTaken, "发送未生效（输入框仍是待发送文本），未发送", true},
        {SendFate::Vanishes, "发送后聊天中未出现这条消息，视为未发送", false},
        {SendFate::MarkedFailed, "微信显示这条消息发送失败，未送达", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto question = quotable("请问几点开门");
        fate = c.fate;
        const auto outcome = quote_and_send_in_current_chat(ctx, u("张三"), u("九点"), question->props.runtime_id);
        EXPECT_EQ(outcome, SendOutcome(false, u(c.reason)));
        EXPECT_EQ(edit->value, "");
        EXPECT_FALSE(send_reply(ctx, u("张三"), u("九点"), question->props.runtime_id));
        EXPECT_EQ(ctx.last_send_retryable, c.retryable);
    }
}

// Another program writes the clipboard between the copy and the paste, once: the reply is put on
// the clipboard again and pasted, and goes out with its quote.
TEST_F(ReplySend, AClipboardChangedUnderThePasteIsWrittenAndPastedAgain) {
    auto question = quotable("请问几点开门");
    noisy_pastes = 1;
    EXPECT_EQ(quote_and_send_in_current_chat(ctx, u("张三"), u("九点"), question->props.runtime_id),
              SendOutcome(true, u("已发送引用回复")));
    EXPECT_EQ(sent, std::vector<std::string>{"九点"});
    EXPECT_EQ(std::count(desktop.input.begin(), desktop.input.end(), "chord ctrl+v"), 2);
}

TEST_F(ReplySend, PlainSend) {
    edit->value = "旧草稿";
    // No target or quote is needed here, but the old draft is still replaced rather than extended.
    EXPECT_EQ(send_plain_in_current_chat(ctx, u("https://example.cn/s/abc")), SendOutcome(true, u("已普通发送")));
    EXPECT_EQ(sent, std::vector<std::string>{"https://example.cn/s/abc"});
    desktop.remove(edit);
    EXPECT_EQ(send_plain_in_current_chat(ctx, u("x")), SendOutcome(false, u("未找到输入框")));
}

}  // namespace

namespace {

// A reply too long for the input box: parts of at most the limit, cut at the best boundary in a
// part's second half (a line break, else a sentence's end, else a comma or space), else at the
// limit; characters are code points (an emoji is one and is never cut in two); nothing is lost
// but the white space at a cut.
TEST(SplitReplyForInputBox, PartsFitTheBoxAndAreCutAtBoundaries) {
    const QString emoji = QString::fromUcs4(U"\U0001F382");
    struct Case {
        const char* name;
        QString reply;
        int limit;
        QStringList parts;
    };
    const std::vector<Case> cases = {
        {"fits", QStringLiteral("好的"), 10, {QStringLiteral("好的")}},
        {"exactly the limit", QString(10, QChar(u'货')), 10, {QString(10, QChar(u'货'))}},
        {"one over, no boundary", QString(11, QChar(u'货')), 10, {QString(10, QChar(u'货')), QStringLiteral("货")}},
        {"a line break in the first half gives way to a sentence end", QStringLiteral("一二三四\n五六。七八九十甲乙"), 10,
         {QStringLiteral("一二三四\n五六。"), QStringLiteral("七八九十甲乙")}},
        {"line break wins", QStringLiteral("一二三四五六\n七。八九十甲乙"), 10,
         {QStringLiteral("一二三四五六"), QStringLiteral("七。八九十甲乙")}},
        {"sentence end", QStringLiteral("一二三四五六。七八九十甲乙"), 10,
         {QStringLiteral("一二三四五六。"), QStringLiteral("七八九十甲乙")}},
        {"comma when nothing better", QStringLiteral("一二三四五六七，八九十甲乙丙"), 10,
         {QStringLiteral("一二三四五六七，"), QStringLiteral("八九十甲乙丙")}},
        {"a boundary in the first half is not taken", QStringLiteral("一。二三四五六七八九十甲"), 10,
         {QStringLiteral("一。二三四五六七八九"), QStringLiteral("十甲")}},
        {"emoji counted as one", QString(9, QChar(u'货')) + emoji + emoji, 10,
         {QString(9, QChar(u'货')) + emoji, emoji}},
        {"three parts", QString(25, QChar(u'货')), 10,
         {QString(10, QChar(u'货')), QString(10, QChar(u'货')), QString(5, QChar(u'货'))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList parts = split_reply_for_input_box(c.reply, c.limit);
        EXPECT_EQ(parts, c.parts);
        for (const QString& p : parts) EXPECT_LE(p.toUcs4().size(), c.limit);
    }
    EXPECT_EQ(split_reply_for_input_box(QString(2000, QChar(u'货'))).size(), 1) << "WeChat's box holds 2000";
    EXPECT_EQ(split_reply_for_input_box(QString(2001, QChar(u'货'))).size(), 2);
}

}  // namespace
