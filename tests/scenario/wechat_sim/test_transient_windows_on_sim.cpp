// The robots against what WeChat shows by itself: a login on another device that logs this one
// out, a call's window that comes in front with the keyboard, picture rows that grow after they
// are drawn, and search results that list a friend first under 最常使用.
#include "auto_reply_fixture.h"

#include "loomwright/Errors.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/login_watch.h"
#include "skiffhand/add_friend_by_phone/add_friend_main.h"
#include "skiffhand/add_friend_by_phone/wechat_friend_request.h"
#include "skiffhand/auto_reply_unread/reply_send.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/timed_send.h"
#include "skiffhand/workbook/cell.h"
#include "skiffhand/workbook/workbook.h"

#include <functional>
#include <memory>

namespace {

namespace fm = skiffhand::friend_messaging;
namespace af = skiffhand::add_friend;
namespace wb = skiffhand::workbook;
using auto_reply_test::AutoReplyOnSim;

const QString LOGGED_OUT_LINE = QString::fromUtf8(loomwright::WECHAT_LOGGED_OUT_LINE);
const QString LOGGED_IN_LINE = QString::fromUtf8(loomwright::WECHAT_LOGGED_IN_LINE);

int count_lines(const QStringList& lines, const QString& needle) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
}

class TransientOnSim : public AutoReplyOnSim {
protected:
    int own_count(const std::string& chat, const std::string& text) {
        int n = 0;
        for (const auto& m : desktop->transcript(chat))
            if (m["from"] == "self" && m["text"] == text) ++n;
        return n;
    }
    void log_in_again() { desktop->set({std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}); }
};

// Logged out by a login on another device, the auto-reply robot neither drives the login window
// (an Enter there would log this device in again and the other one out) nor fails cycle after
// cycle: it says once, in Chinese, that it waits for the login, and answers what came meanwhile
// once WeChat is logged in again.
TEST_F(TransientOnSim, TheAutoReplyRobotWaitsForTheLoginAfterALogoutElsewhere) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000}]})",
                            R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "在吗"},
                                              {"after": 100, "chat": "顾客A", "text": "还在吗"}])");
    const double start = clock.now();
    once([&] { return clock.now() >= start + 40; }, [&] { desktop->logout_elsewhere(); });
    bool logged_in_meanwhile = true;
    once([&] { return clock.now() >= start + 290; }, [&] { logged_in_meanwhile = desktop->state()["logged_in"].get<bool>(); });
    once([&] { return clock.now() >= start + 300; }, [&] { log_in_again(); });
    run_robot(500);
    EXPECT_FALSE(logged_in_meanwhile) << "the robot logged WeChat in again by itself";
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗", "还在吗"})) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_OUT_LINE), 1) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_IN_LINE), 1) << log_text();
    EXPECT_LE(count_lines(lines, QStringLiteral("调度异常")), 1) << log_text();
}

// The timed send logged out in the middle of its round: the friends after it are neither failed
// nor skipped; the round waits, says so, and sends to each of them once after the login.
TEST_F(TransientOnSim, TheTimedSendWaitsForTheLoginAndSendsToTheRest) {
    start_json(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 600}]},
                             {"name": "李四", "history": [{"text": "你好", "ago": 600}]},
                             {"name": "王五", "history": [{"text": "好的", "ago": 600}]}]})");
    const std::string message = "新品到店，欢迎选购";
    double logged_out_at = 0;
    once([&] { return own_count("张三", message) == 1; }, [&] {
        desktop->logout_elsewhere();
        logged_out_at = clock.now();
    });
    once([&] { return logged_out_at > 0 && clock.now() >= logged_out_at + 120; }, [&] { log_in_again(); });
    fm::TimedSendRun run;
    run.automation = automation.get();
    run.clock = &clock;
    run.random = &random;
    run.pid_alive = [](std::uint32_t) { return true; };
    run.scheduler_dir = home.filePath(QStringLiteral("scheduler"));
    run.recent_reply_file = home.filePath(QStringLiteral("cache/auto_reply_recent.json"));
    EXPECT_EQ(fm::run_timed_send_loop(run, {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")},
                                      QString::fromStdString(message), 5.0, 10.0, {},
                                      [this](const QString& line) { lines << line; }),
              0);
    for (const char* f : {"张三", "李四", "王五"}) EXPECT_EQ(own_count(f, message), 1) << f << "\n" << log_text();
    EXPECT_EQ(count_lines(lines, QStringLiteral("发送失败 ->")), 0) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_OUT_LINE), 1) << log_text();
}

// The add-friend pass logged out after its first request: no number gets a failure row; the pass
// waits, says so, and sends the other requests once WeChat is logged in again.
TEST_F(TransientOnSim, TheAddFriendPassWaitsForTheLogin) {
    start_json(R"({"phone_directory": [
        {"phone": "13800138000", "nickname": "陈小姐", "wxid": "wxid_chen"},
        {"phone": "13800138001", "nickname": "刘先生", "wxid": "wxid_liu"},
        {"phone": "13800138002", "nickname": "赵女士", "wxid": "wxid_zhao"}]})");
    const QStringList phones = {"13800138000", "13800138001", "13800138002"};
    wb::Workbook book = wb::Workbook::create_empty();
    book.add_sheet(QStringLiteral("Sheet1"), {wb::Cell::of_text(QStringLiteral("手机号"))});
    std::vector<std::vector<wb::Cell>> rows;
    for (const QString& p : phones) rows.push_back({wb::Cell::of_text(p)});
    book.append_rows(QStringLiteral("Sheet1"), rows);
    const QString path = home.filePath(QStringLiteral("名单.xlsx"));
    book.save(path);
    double logged_out_at = 0;
    once([&] { return desktop->friend_requests().size() == 1; }, [&] {
        desktop->logout_elsewhere();
        logged_out_at = clock.now();
    });
    once([&] { return logged_out_at > 0 && clock.now() >= logged_out_at + 200; }, [&] { log_in_again(); });

    af::AddFriendOptions options;
    options.excel = path;
    options.interval_min = 30;
    options.interval_max = 40;
    tallowmere::RobotEnv env;
    env.out = [this](const QString& l) { lines << l; };
    env.err = env.out;
    env.clock = &clock;
    env.random = &random;
    skiffhand::task_scheduler::TaskScheduler scheduler([](std::uint32_t) { return true; }, clock, random,
                                                       home.filePath(QStringLiteral("scheduler")));
    af::WeChatFriendRequestDriver driver(*automation);
    ASSERT_EQ(af::run_add_friend(options, env, scheduler, driver), 0) << log_text();
    std::vector<std::string> asked;
    for (const auto& r : desktop->friend_requests()) asked.push_back(r["phone"].get<std::string>());
    EXPECT_EQ(asked, (std::vector<std::string>{"13800138000", "13800138001", "13800138002"})) << log_text();
    const wb::Workbook saved = wb::Workbook::load(path);
    const wb::SheetInfo* sheet = saved.find_sheet(QStringLiteral("添加结果"));
    ASSERT_NE(sheet, nullptr);
    const wb::SheetData data = saved.read_sheet(*sheet);
    ASSERT_EQ(data.max_row(), 4) << log_text();
    for (int r = 2; r <= 4; ++r) EXPECT_EQ(wb::cell_text(data.at(r, 4)), QStringLiteral("成功")) << log_text();
    EXPECT_EQ(count_lines(lines, LOGGED_OUT_LINE), 1) << log_text();
}

// A call that rings just as the chat opened has the keyboard: the long text (sent as a file) must
// not be pasted into it, and an Alt+S into the chat's empty box must not count as the send.
TEST_F(TransientOnSim, ALongTextIsNotPastedIntoACallsWindow) {
    start_json(R"({"chats": [{"name": "张三", "history": [{"text": "在吗", "ago": 600}]},
                             {"name": "李四", "history": [{"text": "你好", "ago": 600}]}]})");
    once([&] { return desktop->snapshot().open_chat == std::optional<std::string>("张三"); },
         [&] { desktop->incoming_call("李四", false, 30); });
    const QString long_text = QString(QStringLiteral("本周特价清单：")).repeated(1) + QString(2100, QChar(u'货'));
    bool failed = false;
    try {
        loomwright::Messages::send_messages_to_friend(*automation, QStringLiteral("张三"), {long_text}, 0, {}, {}, false, false);
    } catch (const loomwright::SendFailedError&) {
        failed = true;
    }
    int files = 0;
    for (const auto& m : desktop->transcript("张三"))
        if (m["from"] == "self" && m["kind"] == "file") ++files;
    EXPECT_TRUE(desktop->snapshot().call.has_value()) << "the call came";
    EXPECT_TRUE(files == 1 || failed) << "reported sent, but nothing went out";
    EXPECT_EQ(files, failed ? 0 : 1);
}

// The customer calls just as the robot opens the chat to answer: the call's window has the
// keyboard, and neither the reply's paste nor its send key may go there, nor may the robot answer
// or decline the call; the message is answered once.
TEST_F(TransientOnSim, TheAutoReplyRobotAnswersPastARingingCall) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000}]})",
                            R"(, "schedule": [{"after": 10, "chat": "顾客A", "text": "在吗"}])");
    bool rang = false, untouched = false;
    once([&] { return desktop->snapshot().open_chat == std::optional<std::string>("顾客A"); }, [&] {
        desktop->incoming_call("顾客A", true, 40);
        rang = true;
    });
    const double start = clock.now();
    once([&] { return rang && clock.now() >= start + 45; }, [&] {
        const auto call = desktop->snapshot().call;
        untouched = call && !call->answered;
    });
    run_robot(120);
    EXPECT_TRUE(rang);
    EXPECT_TRUE(untouched) << "the robot answered or declined the call\n" << log_text();
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"在吗"})) << log_text();
    EXPECT_TRUE(desktop->draft("顾客A").empty());
}

// A picture that arrived a moment ago grows once it is in, and pushes the rows above it up: the
// robot's own earlier reply, moved, is not its new send. Nothing is pasted here, so nothing goes
// out and the send must not count.
TEST_F(TransientOnSim, ARowMovedByAPictureSettlingIsNotTheSend) {
    std::string history;
    for (int i = 1; i <= 12; ++i) history += R"({"text": "第)" + std::to_string(i) + R"(句", "ago": )" + std::to_string(2000 - 100 * i) + "},";
    start_json(R"({"open_chat": "张三", "late_relayout": 0.5, "chats": [{"name": "张三", "history": [)" + history +
               R"({"from": "self", "text": "您好，稍等", "ago": 30}]}]})");
    skiffhand::auto_reply::AutoReplyContext ctx(skiffhand::auto_reply::AutoReplyOptions{},
                                                skiffhand::auto_reply::AutoReplyLog([this](const QString& l) { lines << l; }),
                                                clock, random);
    ctx.memory.open();
    ctx.main_window = loomwright::Navigator::open_weixin(*automation);
    desktop->incoming("张三", "p.jpg", wechat_sim::MessageKind::Image, "");
    desktop->incoming("张三", "看下这个", wechat_sim::MessageKind::Text, "");
    const auto outcome = skiffhand::auto_reply::commit_send_in_current_chat(ctx, QStringLiteral("测试"), QStringLiteral("您好，稍等"));
    EXPECT_EQ(own_count("张三", "您好，稍等"), 1);
    EXPECT_FALSE(outcome.first) << outcome.second.toStdString();
}

// WeChat's other build opens the send-to picker as a Win32 SelectContactWnd window without a
// title, its rows of class mmui::SearchContactCellView: the card is forwarded all the same.
TEST_F(TransientOnSim, TheCardGoesThroughASelectContactWndPicker) {
    start_json(R"({"picker_style": "select_contact",
        "mini_programs": [{"app": "门店小程序", "title": "本店会员卡", "link": "#小程序://门店小程序/vip", "load": 1.5}],
        "chats": [{"name": "王五", "history": [{"from": "peer", "text": "好的", "ago": 900}]},
                  {"name": "王五哥", "history": [{"from": "peer", "text": "嗯", "ago": 950}]},
                  {"name": "素材库", "history": [{"from": "self", "kind": "miniprogram", "app": "门店小程序", "ago": 4000}]}]})");
    loomwright::Navigator::open_weixin(*automation, false);
    const loomwright::Element history =
        loomwright::Navigator::open_chat_history(*automation, QStringLiteral("素材库"), QStringLiteral("小程序"), 0, false, false);
    const loomwright::Rect first = history.find(loomwright::Lists().MiniProgramList).children().front().rectangle();
    automation->right_click_at(first.right - 10, first.mid_point().y);
    history.find(loomwright::MenuItems().ForwardMenuItem).click();
    clock.sleep(0.5);
    EXPECT_TRUE(automation->desktop().window(loomwright::Main_window().SelectContactWindow).exists(0.1));
    QStringList trace;
    const auto outcome = loomwright::Tools::pick_and_send_in_session_picker(*automation, QStringLiteral("王五"), 3.0,
                                                                          [&](const QString& m) { trace << m; });
    EXPECT_EQ(outcome, std::make_pair(true, QStringLiteral("发送成功"))) << trace.join('\n').toStdString();
    int cards = 0;
    for (const auto& m : desktop->transcript("王五")) cards += m["kind"] == "miniprogram" ? 1 : 0;
    EXPECT_EQ(cards, 1);
    for (const auto& m : desktop->transcript("王五哥")) EXPECT_NE(m["kind"], "miniprogram");
}

// The contact list with its 公众号, 服务号 and 企业微信联系人 sections, unfolded: only the friends under
// 联系人 are read, and the sections are left folded.
TEST_F(TransientOnSim, TheFriendListSkipsTheOfficialAndWeComSections) {
    start_json(R"({"contact_sections": true, "work_contacts": ["李经理", "王主管"],
        "contacts": [{"name": "张三", "nickname": "张三"}, {"name": "李四", "nickname": "李四"}],
        "chats": [{"name": "进货群", "group": true, "members": ["老刘"], "history": [{"sender": "老刘", "text": "收到", "ago": 99}]},
                  {"name": "腾讯新闻", "folder": "公众号", "history": [{"text": "早报", "ago": 300}]},
                  {"name": "顺丰速运", "folder": "服务号", "history": [{"text": "已签收", "ago": 300}]}]})");
    loomwright::FriendsDetailOptions options;
    options.close_weixin = false;
    QStringList names;
    for (const auto& d : loomwright::Contacts::get_friends_detail(*automation, options)) names << d.nickname;
    EXPECT_EQ(names, (QStringList{QStringLiteral("张三"), QStringLiteral("李四")}));
    const auto w = desktop->snapshot();
    EXPECT_FALSE(w.officials_open || w.services_open || w.work_open || w.groups_open);
}

// Pictures and a link card that grow a moment after they are drawn, right after the customer's
// questions (the rows above them move up meanwhile): each question is answered once, quoting
// itself, and nothing else is.
TEST_F(TransientOnSim, QuestionsBesidePicturesThatGrowAreEachAnsweredOnce) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000},
                                  {"from": "self", "text": "您好", "ago": 2990}]})",
                            R"(, "late_relayout": 0.6, "schedule": [
                                {"after": 10.2, "chat": "顾客A", "text": "这个多少钱"},
                                {"after": 10.4, "chat": "顾客A", "kind": "image", "text": "b.jpg"},
                                {"after": 40, "chat": "顾客A", "text": "有货吗"},
                                {"after": 40.1, "chat": "顾客A", "kind": "link", "text": "商品详情"}])");
    run_robot(150);
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"这个多少钱", "有货吗"})) << log_text() << "\n" << desktop->transcript("顾客A").dump(1);
}

// A text between two pictures, the first of which made the chat unread: the robot enters on the
// first picture's badge while the text and the second picture arrive; the text is answered once.
TEST_F(TransientOnSim, ATextBetweenTwoPicturesIsAnsweredOnce) {
    start_beside_quiet_chat(R"({"name": "顾客A", "history": [{"from": "peer", "text": "你好", "ago": 3000},
                                  {"from": "self", "text": "您好", "ago": 2990}]})",
                            R"(, "schedule": [
                                {"after": 10, "chat": "顾客A", "kind": "image", "text": "a.jpg"},
                                {"after": 10.2, "chat": "顾客A", "text": "这个多少钱"},
                                {"after": 10.4, "chat": "顾客A", "kind": "image", "text": "b.jpg"}])");
    run_robot(150);
    EXPECT_EQ(quoted("顾客A"), (std::vector<std::string>{"这个多少钱"})) << log_text();
}

// The notification area's overflow and WeChat's hover window over its icon there: shown with the
// chats unread, absent (null) without; with WeChat not running its icon is missing.
TEST_F(TransientOnSim, TheTrayHoverWindowListsTheUnreadChats) {
    for (const bool unread : {true, false}) {
        SCOPED_TRACE(unread ? "unread" : "nothing unread");
        start_json(std::string(R"({"chats": [{"name": "张三", "unread": )") + (unread ? "2" : "0") +
                   R"(, "history": [{"text": "在吗", "ago": 60}, {"text": "人呢", "ago": 30}]}]})");
        const auto hover = loomwright::Navigator::open_weixin_traywnd(*automation);
        ASSERT_EQ(hover.has_value(), unread);
        if (unread) {
            QStringList names;
            for (const auto& item : hover->children(loomwright::Locator().with_control_type(loomwright::platform::ControlType::ListItem)))
                names << item.name();
            EXPECT_EQ(names, QStringList{QStringLiteral("张三\n2")});
        }
    }
    // Asked again with the overflow still open: the button toggles it, so it is not clicked again.
    start_json(R"({"chats": [{"name": "张三", "unread": 1, "history": [{"text": "在吗", "ago": 60}]}]})");
    ASSERT_TRUE(loomwright::Navigator::open_weixin_traywnd(*automation).has_value());
    ASSERT_TRUE(loomwright::Navigator::open_weixin_traywnd(*automation).has_value());
    desktop->set({false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_THROW(loomwright::Navigator::open_weixin_traywnd(*automation), loomwright::NotStartError);
}

// With WeChat's used sections a friend written to often is listed under 最常使用 (and not again
// under 联系人), beside a group written to often: the friend is kept, the group is not.
TEST_F(TransientOnSim, AFriendListedUnderMostUsedIsStillAFriend) {
    start_json(R"({"search_used_sections": true, "contacts": [{"name": "张三"}, {"name": "李四"}], "chats": [
        {"name": "张三", "history": [{"from": "self", "text": "好", "ago": 60}, {"from": "self", "text": "嗯", "ago": 50}]},
        {"name": "李四", "history": [{"text": "你好", "ago": 90}]},
        {"name": "张家群", "group": true, "members": ["老刘"], "history": [{"from": "self", "text": "收到", "ago": 99}]}]})");
    const QStringList kept = fm::keep_friends_only(*automation, {QStringLiteral("张三"), QStringLiteral("李四"),
                                                                 QStringLiteral("张家群")});
    EXPECT_EQ(kept, (QStringList{QStringLiteral("张三"), QStringLiteral("李四")}));
    // The timed send opens the chat through the same search: found under 最常使用 too, and under
    // 最近使用 the next time.
    for (int round = 0; round < 2; ++round)
        loomwright::Messages::send_messages_to_friend(*automation, QStringLiteral("张三"), {QStringLiteral("新品到店")}, 0,
                                                      {}, {}, false, false);
    EXPECT_EQ(own_count("张三", "新品到店"), 2);
}

}  // namespace
