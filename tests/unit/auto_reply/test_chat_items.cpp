#include "chat_fixture.h"

#include "common/text_utils.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/message_list_walk.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/message_types.h"
#include "skiffhand/auto_reply_unread/reopen_alignment.h"

using namespace chat_test;
using namespace skiffhand::auto_reply;

namespace {

class ChatItems : public ChatOnFakeDesktop {};

// ---- whose row ----

struct SideCase {
    const char* what;
    lp::Rect rect;
    // Rectangles of Text children given to the row; the cases use them where the row's own
    // rectangle is centred and cannot tell the side.
    std::vector<lp::Rect> text_anchors;
    BubbleSide expected;
};

// In the full-width cases bias and gaps are 0, so the parts decide: 800..880 has its middle at
// 840, 240 px right of 600, well over 48. The sliver 800..802 is only 2 px wide and does not
// count. The row 400..890 has its middle at 645, a bias of 45, but gaps of 100 and 10 px; their
// difference of exactly 90 is already enough for Own.
TEST_F(ChatItems, OwnMessageTestByPlaceInTheList) {
    // List x 300..900: width 600, midpoint 600; bias limit 50, anchor limit 48, gap-delta limit 90.
    const SideCase cases[] = {
        {"right edge within 80 px, midpoint 125 px right: own without reading the parts (they point left)",
         {560, 0, 890, 40}, {{320, 5, 400, 35}}, BubbleSide::Own},
        {"left edge within 80 px, midpoint 125 px left", {310, 0, 640, 40}, {}, BubbleSide::Peer},
        {"full width, parts on the right", {300, 0, 900, 40}, {{800, 5, 880, 35}}, BubbleSide::Own},
        {"full width, parts on the left", {300, 0, 900, 40}, {{320, 5, 400, 35}}, BubbleSide::Peer},
        {"full width, slivers of parts ignored", {300, 0, 900, 40}, {{800, 5, 802, 35}}, BubbleSide::Peer},
        {"bias 45 below its limit, gaps differ by 90", {400, 0, 890, 40}, {}, BubbleSide::Own},
        {"nothing decides: counted as the other party's", {300, 0, 900, 40}, {}, BubbleSide::Peer},
        {"no rectangle", {0, 0, 0, 0}, {{800, 5, 880, 35}}, BubbleSide::Unreadable},
    };
    for (const auto& c : cases) {
        auto item = desktop.add(list, ControlType::ListItem, "你好", "mmui::ChatTextItemView", "", c.rect);
        for (const auto& a : c.text_anchors) desktop.add(item, ControlType::Text, "你好", "", "", a);
        EXPECT_EQ(bubble_side(ctx, element(item)), c.expected) << c.what;
        // The fast form returns false for Peer and Unreadable alike, so a false answer alone does
        // not show that the row is the other party's.
        EXPECT_EQ(is_my_bubble_fast(ctx, element(item)), c.expected == BubbleSide::Own) << c.what;
        // Removed so that each case is judged with only its own row in the list.
        desktop.remove(item);
    }
}

TEST_F(ChatItems, RowsWhoseGeometryCannotBeReadAreNotAnswered) {
    // A row WeChat cannot place, and any row while the message list itself is gone, could be the
    // account's own bubble: it is left for a later pass instead of being taken for the other party's.
    auto unplaced = desktop.add(list, ControlType::ListItem, "我自己发的", "mmui::ChatTextItemView", "", {0, 0, 0, 0});
    auto placed = peer("在吗");
    // Both elements are fetched now because element() finds rows through the list, which the
    // renaming below makes impossible to find.
    const loomwright::Element unplaced_row = element(unplaced), placed_row = element(placed);
    EXPECT_FALSE(is_replyable_peer_item(ctx, unplaced_row));
    EXPECT_TRUE(is_replyable_peer_item(ctx, placed_row));

    list->props.name = "别的列表";
    // The row still has its good rectangle; without the list there is nothing to measure it
    // against, so no side is guessed.
    EXPECT_EQ(bubble_side(ctx, placed_row), BubbleSide::Unreadable);
    EXPECT_FALSE(is_replyable_peer_item(ctx, placed_row));
    EXPECT_FALSE(is_peer_message_item(ctx, u("张三"), placed_row).first);
}

// ---- texts ----

TEST_F(ChatItems, RowText) {
    struct Case {
        const char* name;
        std::vector<const char*> texts;  // Text descendants
        const char* expected;
    } cases[] = {
        {"好的 引用 张三 的消息 : 明天见", {}, "好的"},
        {"好的\n引用 张三 的消息：明天见", {}, "好的"},
        {"引用 张三 的消息：你好", {}, "引用 张三 的消息：你好"},
        {"  你好  ", {}, "你好"},
        {"", {"第一行", "第二行", "第一行"}, "第一行\n第二行"},
        {"", {"收到", "引用 李四 的消息 : 价格"}, "收到"},
        {"", {" ", ""}, ""},
    };
    // A row's name is used when it has one; the Text descendants count only for an empty name.
    // They are joined by line breaks with blanks and repeats dropped, so three parts with the
    // first repeated give two lines. A quote is cut off only when a reply stands before it, so a
    // text that starts with the quote stays whole.
    for (const auto& c : cases) {
        auto item = peer(c.name);
        for (const char* t : c.texts) desktop.add(item, ControlType::Text, t, "", "", {320, 0, 400, 30});
        EXPECT_EQ(extract_item_text(element(item)), u(c.expected)) << c.name;
        desktop.remove(item);
    }
    // The parser also squeezes runs of spaces in each part and takes the full-width colon with a
    // space before it.
    const auto quote = parse_inline_quote_message(u("好的  引用 张 三 的消息 ：明天  见"));
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->reply, u("好的"));
    EXPECT_EQ(quote->quoted_from, u("张 三"));
    EXPECT_EQ(quote->quoted, u("明天 见"));
    EXPECT_FALSE(parse_inline_quote_message(u("  ")));
}

TEST_F(ChatItems, PeerMessageDecisions) {
    // Makes the later row with the same text count as the robot's own reply, although it stands on
    // the other party's side.
    ctx.memory.remember_recent_sent_text(u("张三"), u("您好，门店营业时间是早九点到晚九点"));
    struct Case {
        const char* what;
        std::shared_ptr<fake::Item> item;
        const char* chat;
        bool allow_empty;
        bool accepted;
        const char* text;
    };
    // All rows are in the list together, stacked in the order written here. The same empty voice
    // row is accepted without a chat name and refused with one, and allow_empty does not help
    // empty rows of other classes.
    const Case cases[] = {
        {"the other party's text", peer("请问 几点\n开门"), "张三", false, true, "请问 几点 开门"},
        {"own bubble", own("请问几点开门"), "张三", false, false, ""},
        {"empty divider row", row("", "mmui::ChatItemView", 310, 640), "", true, false, ""},
        {"time divider", row("12:30", "mmui::ChatTextItemView", 310, 640), "", false, false, ""},
        {"empty voice row without a chat name", peer("", "mmui::ChatVoiceItemView"), "", true, true, ""},
        {"empty voice row with a chat name", peer("", "mmui::ChatVoiceItemView"), "张三", true, false, ""},
        {"empty row of another class", peer("", "mmui::SomethingElse"), "", true, false, ""},
        {"a quoting reply reads as its reply part", peer("好 引用 李四 的消息 : 在吗"), "张三", false, true, "好"},
        {"the chat's own name quoted", peer("看看 引用 张三 的消息 这个"), "张三", false, false,
         "看看 引用 张三 的消息 这个"},
        {"reply the robot sent, read back", peer("您好，门店营业时间是早九点到晚九点"), "张三", false, false,
         "您好，门店营业时间是早九点到晚九点"},
        {"never answered: sticker", peer("动画表情", "mmui::ChatBubbleItemView"), "张三", false, false, "动画表情"},
        {"never answered: voice", peer("语音3\"秒", "mmui::ChatVoiceItemView"), "张三", false, false, "语音3\"秒"},
    };
    for (const auto& c : cases) {
        // A refusal can still carry text: the sticker and the robot's own reply give theirs back,
        // while the own bubble and the time divider return an empty string. Callers must look at
        // the flag, not at whether there is text.
        const auto [accepted, text] = is_peer_message_item(ctx, u(c.chat), element(c.item), c.allow_empty);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(text, u(c.text)) << c.what;
    }
    // Index 4 is the empty voice row without a chat name, so inserting a case above it would point
    // this check at another row.
    EXPECT_TRUE(is_replyable_peer_item(ctx, element(cases[4].item))) << "empty voice rows are replyable";
    EXPECT_EQ(count_input("click"), 0) << "reading the chat never opens a menu";
}

TEST_F(ChatItems, SelfQuoteText) {
    ctx.memory.remember_recent_sent_text(u("张三"), u("明天上午十点到店里来取货就可以了谢谢您的耐心等待呀"));
    struct Case {
        const char* text;
        bool self;
    } cases[] = {
        {"  ", true},
        {"对方最新消息：引用 张三 的消息: 你好", false},
        {"收到 引用 张三 的消息 : 你好", true},
        {"你好", false},
        {"引用 李四 的消息：明天上午十点到店里来取货就可以了谢谢您的耐心等待呀", true},
        {"引用 李四 的消息：别的", false},
    };
    // Blank text counts as self. Quoting the chat's own name does too, except after the leading
    // 对方最新消息：. A quote of someone else counts only when the quoted words match a text remembered
    // as sent, which is what separates the last two cases.
    for (const auto& c : cases) EXPECT_EQ(looks_like_self_quote_text(ctx, u("张三"), u(c.text)), c.self) << c.text;
}

TEST(ChatTexts, LooseMatch) {
    // Being contained in the other text is not enough for two characters, but the eight-character
    // case below passes that way. White space is evened out first, and two empty texts do not
    // match.
    EXPECT_FALSE(text_match_loose(u("你好"), u("你好呀")));
    EXPECT_TRUE(text_match_loose(u("请问 价格\n多少"), u("请问 价格 多少")));
    EXPECT_TRUE(text_match_loose(u("一二三四五六七八"), u("前缀一二三四五六七八后缀")));
    EXPECT_FALSE(text_match_loose(u(""), u("")));
}

TEST(MessageTypes, Filters) {
    struct Case {
        const char* text;
        bool answer;
        bool quote;
    } cases[] = {
        {"请问还有货吗", true, true},
        {"", false, false},
        {"文件", false, false},
        {"文件\n报价单.xlsx\n12.3K", false, false},
        {"[长消息]", false, false},
        {"动画表情", false, false},
        {"语音12\"秒", false, false},
        {"语音 5秒 未读", false, false},
        {"请下载微信电脑版查看文件", false, false},
        {"微信电脑版 好用吗", true, true},
        {"[AUTO] 监听状态: 2.0", true, false},
        {"我的号是 wxid_abc123", true, false},
        {"[12:30] 张三: 你好", true, false},
        {"[备注] 这是一条很长的说明: 不算日志", true, true},
        {"C:\\Users\\a\\AppData\\Local\\TallowmereBot\\logs", true, false},
    };
    // In this table every text fit for quoting is also fit for an answer, but not the reverse: log
    // lines, account ids and file paths may be answered yet are not quoted. A bracket alone does
    // not make a log line, as the 备注 case shows, and naming the desktop version is harmless
    // without the download hint.
    for (const auto& c : cases) {
        EXPECT_EQ(should_auto_reply_text(u(c.text)), c.answer) << c.text;
        EXPECT_EQ(should_attempt_quote_text(u(c.text)), c.quote) << c.text;
    }
    EXPECT_TRUE(is_friend_accept_system_text(u("我通过了你的朋友验证请求，现在我们可以开始聊天了")));
    // The first half of the sentence is not enough; a person could write it in an ordinary
    // message.
    EXPECT_FALSE(is_friend_accept_system_text(u("我通过了你的朋友验证请求")));
    EXPECT_TRUE(is_greeting_divider_text(u("以上是打招呼的消息")));
    EXPECT_FALSE(is_greeting_divider_text(u("")));
}

// ---- collection ----

TEST_F(ChatItems, CollectionWalksUpToTheFirstEarlierDay) {
    peer("上周的问题");
    divider("昨天 12:30");
    auto first = peer("第一条");
    divider("12:30");
    own("我的回答");
    peer("", "mmui::ChatBubbleItemView");
    auto second = peer("第二条\n 换行");

    // An empty bubble is not collected (collection does not allow empty texts); the walk goes on
    // past today's divider and the own bubble and stops at yesterday's.
    const auto pairs = collect_recent_peer_items(ctx, 20);
    // The pairs come back oldest first although the walk runs from the bottom up. The row above
    // yesterday's divider must not appear.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], std::make_pair(first->props.runtime_id, u("第一条")));
    EXPECT_EQ(pairs[1], std::make_pair(second->props.runtime_id, u("第二条 换行")));
    EXPECT_EQ(collect_recent_peer_items(ctx, 20, u("张三")), pairs);
    // The limit keeps the newest rows: with 1 the lower row remains, not the first one found from
    // the top.
    EXPECT_EQ(collect_recent_peer_items(ctx, 1, u("张三")),
              (std::vector<PeerPair>{{second->props.runtime_id, u("第二条 换行")}}));

    // Each dated divider goes below all earlier rows with one new message under it, so a size of 1
    // shows that the walk stopped right there. Both are removed again so that the next form is
    // tested on the same chat.
    for (const char* dated : {"星期三 09:05", "3月5日 08:00", "2024年3月5日 08:00"}) {
        auto stop = divider(dated);
        auto after = peer("之后");
        EXPECT_EQ(collect_recent_peer_items(ctx, 20, u("张三")).size(), 1u) << dated;
        desktop.remove(stop);
        desktop.remove(after);
    }
}

TEST_F(ChatItems, CollectionNeedsTheListAndTheInputBox) {
    peer("你好");
    // Taken before the call so that any read of the desktop would show as a changed counter.
    const auto before = desktop.counters().snapshot();
    EXPECT_TRUE(collect_recent_peer_items(ctx, 0).empty());
    EXPECT_EQ(desktop.counters().snapshot(), before) << "limit 0 reads nothing";
    EXPECT_EQ(collect_recent_peer_items(ctx, 5).size(), 1u);
    // The row and the list are still there; the missing input box alone makes the result empty.
    desktop.remove(edit);
    EXPECT_TRUE(collect_recent_peer_items(ctx, 5).empty());
}

TEST_F(ChatItems, CollectionSkipsRowsWithoutRuntimeId) {
    auto nameless = peer("没有编号");
    // A collected pair is the runtime id with the text, so a row without an id has nothing to be
    // recognised by and is left out.
    nameless->props.runtime_id.clear();
    peer("有编号");
    const auto pairs = collect_recent_peer_items(ctx, 5);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, u("有编号"));
}

// ---- keys and the probe ----

TEST_F(ChatItems, Keys) {
    auto text_row = peer("你好 \n 世界");
    auto empty_row = peer("", "mmui::ChatVoiceItemView");
    const auto text_el = element(text_row), empty_el = element(empty_row);
    // The signature uses the size, here 330x40 from x 310..640, and the text with its white space
    // untouched. It holds no position, so scrolling the row does not change it.
    EXPECT_EQ(build_item_signature(text_el), tallowmere::sha1_hex(u("330x40|你好 \n 世界")));
    // This key leaves the size out, so two rows of one class with equal text share it. Only an
    // empty row gets its size added, as it has no text to tell it apart.
    EXPECT_EQ(build_peer_item_key(text_el), tallowmere::sha1_hex(u("mmui::ChatTextItemView|你好 \n 世界")));
    EXPECT_EQ(build_peer_item_key(empty_el), tallowmere::sha1_hex(u("mmui::ChatVoiceItemView|[empty]|330x40")));
    const QString rid = tallowmere::runtime_id_text(text_row->props.runtime_id);
    // The runtime id keeps equal texts in different rows apart in the cache. The text is evened
    // out here, and a text passed in takes the place of the row's own.
    EXPECT_EQ(build_quote_probe_cache_key(text_el), "mmui::ChatTextItemView|" + rid + u("|你好 世界"));
    EXPECT_EQ(build_quote_probe_cache_key(text_el, u("别的  字")), "mmui::ChatTextItemView|" + rid + u("|别的 字"));
    EXPECT_EQ(rect_to_text(std::nullopt), u("(unknown)"));
    EXPECT_EQ(rect_to_text(lp::Rect{1, 2, 3, 4}), u("(1,2,3,4)"));
}

TEST_F(ChatItems, ProbeRightClicksEachRowOnceAndClosesTheMenu) {
    auto with_quote = peer("你好");
    // Stands for the context menu: the item appears only through the click, so the probe must
    // click before it looks.
    with_quote->on_click = [&] { desktop.add(main, ControlType::MenuItem, "引用", "", "", {500, 300, 600, 330}); };
    auto without = peer("图片", "mmui::ChatBubbleItemView");

    const auto row = element(with_quote);
    EXPECT_TRUE(probe_item_has_quote_action(ctx, row));
    // The row spans x 310..640 and y 100..140. A third of its width is 110, capped at 100, which
    // gives x = 410, and the middle gives y = 120.
    EXPECT_EQ(desktop.input, (std::vector<std::string>{"click R1 410,120", "key esc x1"}))
        << "x = left + min(100, max(28, width / 3)), y = the row's middle";
    EXPECT_TRUE(probe_item_has_quote_action(ctx, row, u("你好")));
    EXPECT_EQ(count_input("click"), 1) << "the second answer comes from the cache";

    // The fake menu item does not go away on esc, so it is taken out by hand; left in place it
    // would make the next probe find a quote action too. The loop runs over a copy because remove
    // changes main->children.
    for (auto& child : std::vector<std::shared_ptr<fake::Item>>(main->children))
        if (child->props.control_type == ControlType::MenuItem) desktop.remove(child);
    EXPECT_FALSE(probe_item_has_quote_action(ctx, element(without)));
    // Esc is pressed after a probe that found nothing as well, so no menu is left open over the
    // chat.
    EXPECT_EQ(count_input("key esc"), 2);

    // The quote send's search: the probe decides among rows that pass the cheaper tests.
    EXPECT_TRUE(is_peer_message_item(ctx, u("张三"), row, true, true).first);
    EXPECT_FALSE(is_peer_message_item(ctx, u("张三"), element(without), true, true).first);
    // Still one click per row: asking with the probe switched on uses the answer already known for
    // the first row and does not click the second again.
    EXPECT_EQ(count_input("click"), 2);
}

TEST_F(ChatItems, GeometryDiagnosticsOnlyWhenAskedFor) {
    auto a = peer("你好");
    own("我的");
    // With the option off, even repeated collection over both kinds of row writes no geometry
    // line.
    for (int i = 0; i < 3; ++i) collect_recent_peer_items(ctx, 10);
    EXPECT_EQ(log_lines_with(u("坐标诊断")), 0);

    ctx.args.log_geometry = true;
    desktop.add(a, ControlType::Text, "你好", "", "", {320, 105, 400, 135});
    EXPECT_TRUE(is_replyable_peer_item(ctx, element(a)));
    // An ASSERT because the next check takes lines.last(), which needs a line to be there.
    ASSERT_EQ(log_lines_with(u("坐标诊断")), 1);
    // The figures follow from the row 310..640 in the list 300..900: gapL = 310 - 300, gapR = 900
    // - 640, bias = 475 - 600. The one Text part appears as its x range and a count.
    EXPECT_EQ(lines.last(), u("[AUTO] 坐标诊断: replyable/pass  rid=") + tallowmere::runtime_id_text(a->props.runtime_id) +
                                u(" verdict=peer list=(300,100,900,600) item=(310,100,640,140) gapL=10 gapR=260 "
                                  "bias=-125 anchors=320-400#1 text=你好"));
}

// ---- lining a reopened chat's rows up with those noted on leaving ----

TEST(ReopenedRows, OldRowsAreOnlyThoseFoundAgain) {
    struct Case {
        const char* what;
        std::vector<QString> shown, before;
        // The index of the matching row in before, or -1 when there is none. In every case old is
        // true exactly where this is not -1.
        std::vector<int> noted;  // per shown row
        std::vector<bool> old;
        // True when the shown rows begin with an unbroken run that reaches the end of before, so
        // that whatever follows is new. In the pushed-out case the run 1, 2, 3 qualifies; after a
        // recall 0, 2, 3 has a hole and does not.
        bool in_place;
    };
    const QString a = "上个月的货收到了", b = "质量不错", c = "在吗", d = "发货了吗", x = "运费怎么算", y = "今天能发吗",
                  z = "之前问过的尺码";
    const Case cases[] = {
        {"the same rows", {a, b, c, d}, {a, b, c, d}, {0, 1, 2, 3}, {true, true, true, true}, true},
        {"one message came below", {a, b, c, d, x}, {a, b, c, d}, {0, 1, 2, 3, -1}, {true, true, true, true, false}, true},
        {"the oldest row pushed out of the window", {b, c, d, x, y}, {a, b, c, d}, {1, 2, 3, -1, -1},
         {true, true, true, false, false}, true},
        {"a row recalled: only rows in the old order are old, the new ones below are not",
         {a, c, d, x, y}, {a, b, c, d}, {0, 2, 3, -1, -1},
         {true, true, true, false, false}, false},
        {"a row recalled and a new message equal to an old text", {a, c, d, a}, {a, b, c, d}, {0, 2, 3, -1},
         {true, true, true, false}, false},
        {"a row recalled and an older row come into view above: left alone", {z, a, c, d, x}, {a, b, c, d},
         {-1, 0, 2, 3, -1}, {false, true, true, true, false}, false},
        {"every old row pushed out by new ones", {x, y}, {a, b, c, d}, {-1, -1}, {false, false}, false},
        {"nothing noted", {a, b}, {}, {-1, -1}, {false, false}, false},
    };
    for (const Case& k : cases) {
        // Matches must keep the earlier order. In the case with the repeated text the last row
        // equals before[0], but 3 has already been matched above it, so it gets -1 and counts as
        // new instead of being lost as an old row.
        const ReopenAlignment at = align_reopened_rows(k.shown, k.before);
        EXPECT_EQ(at.noted, k.noted) << k.what;
        EXPECT_EQ(at.old, k.old) << k.what;
        EXPECT_EQ(at.in_place, k.in_place) << k.what;
    }
}

}  // namespace

namespace {

// The places of rows read in a chat are bounded: beyond the bound the row read longest ago is
// forgotten, one for each row added, so the newest rows (those a queue can still hold) keep
// theirs; a row read again counts as new, and other chats keep their own.
TEST_F(ChatItems, RowPlacesKeepTheNewestRowsOfEachChat) {
    const auto rid = [](int i) { return RuntimeId{42, 7, i}; };
    const auto text = [](int i) { return QStringLiteral("消息%1").arg(i); };
    const int keep = static_cast<int>(ROW_PLACES_KEEP);
    for (int i = 1; i <= keep; ++i) remember_row_place(ctx, QStringLiteral("张三"), rid(i), text(i), QString(), QString());
    remember_row_place(ctx, QStringLiteral("李四"), rid(1), text(1), QString(), QString());
    remember_row_place(ctx, QStringLiteral("张三"), rid(1), text(1), QStringLiteral("上一条"), QString());  // read again
    for (int i = keep + 1; i <= keep + 3; ++i)
        remember_row_place(ctx, QStringLiteral("张三"), rid(i), text(i), QString(), QString());
    const auto& places = ctx.row_places[QStringLiteral("张三")];
    EXPECT_EQ(places.size(), ROW_PLACES_KEEP);
    const auto kept = [&](int i) { return places.count({rid(i), text(i)}) == 1; };
    EXPECT_TRUE(kept(1)) << "read again, so among the newest";
    EXPECT_EQ(places.at({rid(1), text(1)}).above, QStringLiteral("上一条"));
    for (int i = 2; i <= 4; ++i) EXPECT_FALSE(kept(i)) << i << " was read longest ago";
    for (int i = 5; i <= keep + 3; ++i) EXPECT_TRUE(kept(i)) << i;
    EXPECT_EQ(ctx.row_places[QStringLiteral("李四")].size(), 1u);
}

}  // namespace
