// The friend request on a small in-memory WeChat: the main window with its quick-actions menu, the
// add-friend window whose search answers from a phone directory, the contact card and the
// verification window.
#include "fake_desktop.h"

#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// Stands in the global namespace beside QString itself, because gtest finds PrintTo by
// argument-dependent lookup. A failed comparison then shows the QString as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace skiffhand::add_friend {
namespace {

namespace lp = loomwright::platform;
using fake::Item;
using lp::ControlType;

constexpr lp::WindowHandle MAIN_HWND = 0x2051C, ADD_HWND = 0x3061A, VERIFY_HWND = 0x40722;

struct Sent {
    std::string phone, greeting, remark;
    bool chat_only;
};

// What the directory knows of a number: a stranger (card with 添加到通讯录), a friend (card with
// 发消息 only), or one whose verification window never comes.
enum class Entry { Stranger, Friend, NoVerifyWindow };

// Plays WeChat's side of a request. The driver's clicks, keys and window actions arrive through
// callbacks, and each callback adds or removes the items of the next stage: menu, add-friend
// window, contact card, verification window, entry in sent. A non-null menu_, add_window_ or
// verify_ means that stage is open, and tests read these pointers to see what was closed. The
// callbacks capture this, so the object has to live as long as the desktop may call them.
class MiniWeChat {
public:
    explicit MiniWeChat(fake::FakeDesktop& d) : d_(d) {
        d_.screen = {1000, 1000};  // the main window's default size: nothing to centre
        main_ = window("微信", "mmui::MainWindow", MAIN_HWND, {0, 0, 1000, 1000});
        // Closing only hides the main window. The item stays on the desktop, so a later reopen has
        // something to make visible again.
        main_->on_window_action = [this](lp::WindowAction a) {
            if (a == lp::WindowAction::Close) main_->props.visible = false;
        };
        d_.add(main_, ControlType::Button, "微信", "mmui::XTabBarItem", "", {0, 60, 50, 110});
        // This is the second child of the main window, after the tab button. A test below removes
        // it as children[1], so an item added before it would make that test remove the wrong one.
        auto quick = d_.add(main_, ControlType::Button, "快捷操作", "", "", {250, 20, 280, 50});
        quick->on_click = [this] {
            // A click while the menu is open changes nothing. Otherwise the record of typed keys
            // starts empty, so the sequence is counted from this opening.
            if (menu_) return;
            menu_ = d_.add(main_, ControlType::List, "快捷操作", "", "", {250, 50, 400, 200});
            typed_in_menu.clear();
        };
        d_.on_key = [this](const std::string& key) { on_key(key); };
    }

    std::map<std::string, Entry> directory;
    std::vector<Sent> sent;
    std::shared_ptr<Item> main_, menu_, add_window_, search_, verify_;
    std::string typed_in_menu;

private:
    std::shared_ptr<Item> window(const std::string& title, const std::string& cls, lp::WindowHandle h,
                                 lp::Rect rect) {
        auto w = d_.add(d_.root(), ControlType::Window, title, cls, "", rect);
        w->props.window = h;
        return w;
    }
    void on_key(const std::string& key) {
        // While the menu is open every key goes to it, each followed by a space. Only exactly up,
        // up, enter gives "up up enter " and opens the window; an extra or wrong key spoils the
        // string for as long as this menu stays open.
        if (menu_ && !add_window_) {
            typed_in_menu += key + " ";
            if (key == "enter" && typed_in_menu == "up up enter ") open_add_window();
            return;
        }
        if (add_window_ && key == "enter") search();
    }
    void open_add_window() {
        // Both the item and the pointer must go: with menu_ still set, the next click on the
        // quick-actions button would be ignored and a second request could not start.
        d_.remove(menu_);
        menu_.reset();
        add_window_ = window("添加朋友", "mmui::AddFriendWindow", ADD_HWND, {0, 0, 400, 500});
        add_window_->on_window_action = [this](lp::WindowAction a) {
            if (a != lp::WindowAction::Close) return;
            d_.remove(add_window_);
            add_window_.reset();
        };
        search_ = d_.add(add_window_, ControlType::Edit, "", "", "", {420, 20, 700, 50});
    }
    void search() {
        // The lookup takes what the search box holds when enter arrives. A number not in the
        // directory leaves the window without a card, which is how the tests stage a failed
        // search.
        const auto it = directory.find(search_->value);
        if (it == directory.end()) return;
        auto card = d_.add(add_window_, ControlType::Group, "", "mmui::ContactProfileView", "", {420, 60, 700, 400});
        if (it->second == Entry::Friend) {
            d_.add(card, ControlType::Button, "发消息", "", "", {430, 300, 530, 330});
            return;
        }
        auto add = d_.add(card, ControlType::Button, "添加到通讯录", "", "", {430, 300, 530, 330});
        // Copied because the click handler runs after this method has returned and must not depend
        // on the iterator.
        const std::string phone = it->first;
        const bool comes = it->second != Entry::NoVerifyWindow;
        // For NoVerifyWindow the button is there and can be clicked, but the click has no effect.
        add->on_click = [this, phone, comes] {
            if (comes) open_verify(phone);
        };
    }
    void open_verify(const std::string& phone) {
        verify_ = window("申请添加朋友", "mmui::VerifyFriendWindow", VERIFY_HWND, {0, 0, 300, 400});
        auto greeting = d_.add(verify_, ControlType::Edit, "", "", "", {710, 20, 990, 50});
        // The prefilled text lets a test tell three outcomes apart: left as it was, replaced, or
        // cleared to an empty string.
        greeting->value = "我是默认招呼";
        auto remark = d_.add(verify_, ControlType::Edit, "", "", "", {710, 60, 990, 90});
        // Shared by the two click handlers below, which both outlive this call. A click on the
        // option only sets it, so a second click does not switch it off again.
        auto chat_only = std::make_shared<bool>(false);
        d_.add(verify_, ControlType::Group, "仅聊天", "", "", {710, 100, 800, 130})->on_click = [chat_only] {
            *chat_only = true;
        };
        d_.add(verify_, ControlType::Button, "确定", "", "", {710, 300, 800, 330})->on_click =
            [this, phone, greeting, remark, chat_only] {
                // The fields are read at the moment of the click, so text entered after confirming
                // would not be recorded.
                sent.push_back({phone, greeting->value, remark->value, *chat_only});
                d_.remove(verify_);
                verify_.reset();
            };
    }
    fake::FakeDesktop& d_;
};

class WeChatFriendRequestTest : public ::testing::Test {
protected:
    FriendRequest request(const char* phone) {
        FriendRequest r;
        r.phone = QString::fromUtf8(phone);
        return r;
    }
    fake::FakeDesktop desktop;
    tallowmere::VirtualClock clock;
    // Declared after desktop because its constructor fills the desktop, and before the driver,
    // which works on the same desktop and clock.
    MiniWeChat wechat{desktop};
    WeChatFriendRequestDriver driver{loomwright::Automation(desktop, clock)};
};

TEST_F(WeChatFriendRequestTest, RequestGoesOutWithGreetingRemarkAndChatOnlyThenWindowsClose) {
    wechat.directory["13800138000"] = Entry::Stranger;
    FriendRequest r = request("13800138000");
    r.greetings = QStringLiteral("你好，我是小王");
    r.remark = QStringLiteral("客户-王");
    r.chat_only = true;
    const double before = clock.now();
    EXPECT_EQ(driver.add_friend_once(r), OpResult(true, QStringLiteral("已提交好友申请")));
    ASSERT_EQ(wechat.sent.size(), 1u);
    EXPECT_EQ(wechat.sent[0].phone, "13800138000");
    EXPECT_EQ(wechat.sent[0].greeting, "你好，我是小王");
    EXPECT_EQ(wechat.sent[0].remark, "客户-王");
    EXPECT_TRUE(wechat.sent[0].chat_only);
    EXPECT_GE(clock.now() - before, 1.0);  // the search was given its second
    EXPECT_FALSE(wechat.add_window_);          // closed
    EXPECT_FALSE(wechat.main_->props.visible);  // hidden

    // Bringing the hidden main window back.
    EXPECT_EQ(driver.reopen_wechat_window(false), OpResult(true, QStringLiteral("已重新打开微信主窗口")));
    EXPECT_TRUE(wechat.main_->props.visible);
}

TEST_F(WeChatFriendRequestTest, WithoutOptionsWeChatsOwnTextsStayAndKeepOpenLeavesTheMainWindow) {
    wechat.directory["13800138000"] = Entry::Stranger;
    FriendRequest r = request("13800138000");
    r.keep_open = true;
    EXPECT_TRUE(driver.add_friend_once(r).first);
    ASSERT_EQ(wechat.sent.size(), 1u);
    EXPECT_EQ(wechat.sent[0].greeting, "我是默认招呼");
    EXPECT_FALSE(wechat.sent[0].chat_only);
    EXPECT_TRUE(wechat.main_->props.visible);
    EXPECT_FALSE(wechat.add_window_);

    // An empty greeting given on purpose clears WeChat's default.
    r.greetings = QString();
    // A second request in the same test succeeds only because the first one left neither a menu
    // nor an add-friend window behind. The null QString counts as a given greeting, unlike the
    // field left unset in the first request.
    EXPECT_TRUE(driver.add_friend_once(r).first);
    ASSERT_EQ(wechat.sent.size(), 2u);
    EXPECT_EQ(wechat.sent[1].greeting, "");
}

TEST_F(WeChatFriendRequestTest, EachMissingStepGivesItsReasonAndNothingIsSent) {
    wechat.directory["13900000001"] = Entry::Friend;
    wechat.directory["13900000002"] = Entry::NoVerifyWindow;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"13900000000", "未识别到联系人资料面板"},
        {"13900000001", "已是好友"},  // the card offers 发消息: no request is needed
        {"13900000002", "未出现“申请添加朋友”窗口"},
    };
    for (const auto& [phone, reason] : cases) {
        EXPECT_EQ(driver.add_friend_once(request(phone)), OpResult(false, QString::fromUtf8(reason))) << phone;
        EXPECT_FALSE(wechat.add_window_) << phone;  // closed on every path
    }
    EXPECT_TRUE(wechat.sent.empty());
}

TEST_F(WeChatFriendRequestTest, UiFailuresBecomeReasonsAndAnUnreachableWeChatFailsTheReopen) {
    // No quick-actions menu: the add-friend window never comes.
    desktop.remove(desktop.root()->children.front()->children[1]);
    // The error raised inside the driver comes back as a failed result with its text after the
    // prefix, not as an exception.
    const OpResult r = driver.add_friend_once(request("13800138000"));
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.startsWith(QStringLiteral("异常: "))) << r.second.toStdString();
    EXPECT_FALSE(wechat.main_->props.visible) << "the main window is hidden on a failure too";

    // WeChat gone altogether.
    desktop.remove(wechat.main_);
    const OpResult reopen = driver.reopen_wechat_window(false);
    EXPECT_FALSE(reopen.first);
    EXPECT_TRUE(reopen.second.startsWith(QStringLiteral("重新打开失败: "))) << reopen.second.toStdString();
}

TEST_F(WeChatFriendRequestTest, AStopDuringTheSearchWaitPassesThroughAfterTheWindowsClose) {
    wechat.directory["13800138000"] = Entry::Stranger;
    tallowmere::StopToken token;
    clock.set_stop_token(token);
    // The earlier handler is copied into the lambda before being replaced and runs first, so the
    // search has already been carried out when the stop is requested. The enter that picks the
    // menu entry also passes here, but the new search box is still empty then, so only the enter
    // of the search triggers the stop.
    desktop.on_key = [&, inner = desktop.on_key](const std::string& key) {
        inner(key);
        if (wechat.search_ && !wechat.search_->value.empty() && key == "enter") token.request_stop();
    };
    // Unlike the failures above, a stop is not turned into a result: it reaches the caller as
    // StopRequested.
    EXPECT_THROW(driver.add_friend_once(request("13800138000")), tallowmere::StopRequested);
    EXPECT_TRUE(wechat.sent.empty());
    EXPECT_FALSE(wechat.add_window_);
}

}  // namespace
}  // namespace skiffhand::add_friend
