// The element layer on a desktop that does not hold still: a clipboard other programs rewrite,
// windows that come in front by themselves, Windows refusing the foreground, sends WeChat
// refuses, and a display scaled to 150 %.
#include "tools_fixture.h"

#include "loomwright/Errors.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/WeChatTools.h"

#include <functional>

namespace {

using loomwright::Element;
using loomwright::Locator;
using loomwright::Messages;
using loomwright::Tools;
using tools_test::ToolsOnSim;
namespace lp = loomwright::platform;

class HostileDesktopOnSim : public ToolsOnSim {
protected:
    std::vector<std::string> own_texts(const std::string& chat) {
        std::vector<std::string> out;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self") out.push_back(m["text"].get<std::string>() + (m.contains("failed") ? " (失败)" : ""));
        return out;
    }
    // Runs `action` once, the first time the clock reaches `at`.
    void at_time(double at, std::function<void()> action) {
        listener_ = clock.add_listener([this, at, action, done = false](double now) mutable {
            if (done || now < at) return;
            done = true;
            action();
        });
    }
    void TearDown() override {
        if (listener_) clock.remove_listener(listener_);
        ToolsOnSim::TearDown();
    }
    void send(const QString& text) { Messages::send_messages_to_friend(*automation, "张三", {text}, 0, {}, {}, false, false); }

    int listener_ = 0;
};

// A clipboard manager that puts its own entry back right after every copy: the message must not
// go out as that entry. Now and then (half the copies) the paste is tried again; always: nothing
// is sent and the send fails.
TEST_F(HostileDesktopOnSim, ANoisyClipboardIsNeverSentToTheCustomer) {
    const std::string noise = R"(, "clipboard_noise": {"chance": CHANCE, "texts": ["银行卡号 6222 0000 1111"]})";
    for (const char* chance : {"0.5", "1.0"}) {
        SCOPED_TRACE(chance);
        std::string more = noise;
        more.replace(more.find("CHANCE"), 6, chance);
        start_json(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 60}]}])" + more + "}");
        bool failed = false;
        for (int i = 0; i < 4; ++i) {
            try {
                send(QStringLiteral("第%1条通知").arg(i + 1));
            } catch (const loomwright::SendFailedError&) {
                failed = true;
            }
        }
        for (const std::string& t : own_texts("张三")) EXPECT_EQ(t.find("银行卡号"), std::string::npos) << t;
        if (std::string(chance) == "1.0") {
            EXPECT_TRUE(own_texts("张三").empty());
            EXPECT_TRUE(failed);
        } else {
            EXPECT_FALSE(own_texts("张三").empty());
        }
        EXPECT_TRUE(desktop->draft("张三").empty()) << "nothing left in the box";
    }
}

// A notification that takes the foreground between the paste and the send key: the key must not
// go to it and the message must still go out; under Windows' foreground lock the box is clicked
// to bring WeChat back.
TEST_F(HostileDesktopOnSim, ANotificationInFrontBeforeTheSendKeyDoesNotEatTheMessage) {
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "foreground lock" : "no lock");
        start_json(std::string(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 60}]}])") +
                   (lock ? R"(, "foreground_lock": true)" : "") + "}");
        loomwright::Navigator::open_dialog_window(*automation, "张三", {}, 0, false);
        at_time(clock.now() + 0.01, [this] { desktop->pop_up("toast", "QQ", 5); });
        send(QStringLiteral("今天下午三点到货"));
        EXPECT_EQ(own_texts("张三"), std::vector<std::string>{"今天下午三点到货"});
        clock.remove_listener(listener_);
        listener_ = 0;
    }
}

// WeChat refuses the send (发送失败 mark with its retry icon): the send fails instead of counting.
TEST_F(HostileDesktopOnSim, AFailedSendIsNotCountedAsSent) {
    start_json(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 60}]}]})");
    desktop->refuse_sends(1);
    EXPECT_THROW(send(QStringLiteral("明天见")), loomwright::SendFailedError);
    EXPECT_EQ(own_texts("张三"), std::vector<std::string>{"明天见 (失败)"});
    // The mark resends it: a click on it, and the message is delivered as the newest.
    const Element main = loomwright::Navigator::open_dialog_window(*automation, "张三", {}, 0, false);
    const Element mark = main.find(Locator().with_control_type(lp::ControlType::Button).with_title("发送失败"));
    ASSERT_TRUE(mark.exists(0.5));
    mark.click();
    EXPECT_EQ(own_texts("张三"), std::vector<std::string>{"明天见"});
    EXPECT_NO_THROW(send(QStringLiteral("好的")));
}

// At 150 % (and with WeChat's larger font) a peer's bubble starts right of the fixed point a
// right-click used to aim at: own and peer bubbles are still told apart.
TEST_F(HostileDesktopOnSim, OwnBubblesAreToldApartAtAnyDisplayScale) {
    for (const char* scale : {R"("scale": 1.5)", R"("scale": 1.25, "font_scale": 1.2)"}) {
        SCOPED_TRACE(scale);
        start_json(std::string(R"({"open_chat": "张三", )") + scale + R"(, "chats": [{"name": "张三", "history": [
            {"from": "self", "text": "您好，有什么可以帮您？", "ago": 600},
            {"text": "你们周末营业吗", "ago": 300}, {"text": "几点开门？", "ago": 240}]}]})");
        const Element main = loomwright::Navigator::open_dialog_window(*automation, "张三", {}, 0, false);
        const auto rows = main.find(loomwright::Lists().FriendChatList)
                              .children(Locator().with_control_type(lp::ControlType::ListItem));
        const Element input = main.find(loomwright::Edits().CurrentChatEdit);
        std::vector<std::pair<QString, bool>> seen;
        for (const Element& row : rows)
            if (row.class_name() == "mmui::ChatTextItemView") seen.emplace_back(row.name(), Tools::is_my_bubble(main, row, input));
        EXPECT_EQ(seen, (std::vector<std::pair<QString, bool>>{
                            {"您好，有什么可以帮您？", true}, {"你们周末营业吗", false}, {"几点开门？", false}}));
        // The geometry did grow: the peer's bubble begins beyond 100 px.
        for (const Element& row : rows)
            if (row.name() == "几点开门？")
                EXPECT_GT(row.find(Locator().with_control_type(lp::ControlType::Text)).rectangle().left, row.rectangle().left + 100);
    }
}

}  // namespace
