// The message and contact operations against the simulator: the contact walk with its profile
// cards and avatar index, the session dump, and sending into one chat.
#include "tools_fixture.h"

#include "loomwright/Navigator.h"
#include "loomwright/WeChatAuto.h"
#include "loomwright/Warnings.h"
#include "loomwright/WinSettings.h"
#include "loomwright/avatar_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

namespace {

using loomwright::Contacts;
using loomwright::FriendDetail;
using loomwright::Messages;
using tallowmere::ordered_json;
using tools_test::ToolsOnSim;

// Four friends: remark and full card, no remark, no WeChat id, and a friend whose remark is
// written like a label; one group chat, whose section must stay out of the walk.
const char* const FRIENDS = R"({
  "contacts": [
    {"name": "王阿姨", "nickname": "王秀英", "wxid": "wxid_wang01", "region": "江苏 南京", "phone": "13800000001",
     "tags": "老顾客", "common_groups": 2, "signature": "每天开心", "source": "通过手机号添加"},
    {"name": "李四", "wxid": "wxid_lisi02", "region": "上海"},
    {"name": "小美", "nickname": "Mei", "source": "通过群聊添加"},
    {"name": "赵六", "wxid": "wxid_zhao04"}
  ],
  "chats": [{"name": "进货群", "group": true, "members": ["老刘"], "history": [{"from": "peer", "sender": "老刘", "text": "到货了", "ago": 60}]}]
})";

// Adds to the simulator fixture one temporary folder, which takes both the avatars and the
// long-text files, and a list that collects warnings. The folder belongs to the test, not to a
// simulator start, so a test can start a second scenario and still meet the index its first walk
// wrote.
class ContactsOnSim : public ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        ASSERT_TRUE(dir.isValid());
        loomwright::SystemSettings::set_long_text_folder(dir.path());
        // The sink captures this fixture by pointer, so it must not outlive the test; TearDown
        // detaches it.
        loomwright::set_warning_sink([this](const QString& line) { warnings << line; });
    }
    void TearDown() override {
        // Cleared before the base teardown and before `warnings` is destroyed, so a late warning
        // cannot write into a dead list.
        loomwright::set_warning_sink(nullptr);
        ToolsOnSim::TearDown();
    }
    // Each call uses the same avatar folder, so a second walk in one test updates the index of the
    // first. With `save` false the records come back without an avatar path.
    std::vector<FriendDetail> walk(bool save = true) {
        loomwright::FriendsDetailOptions options;
        options.is_maximize = false;
        options.close_weixin = false;
        options.save_avatar = save;
        options.avatar_folder = dir.filePath("avatars");
        return Contacts::get_friends_detail(*automation, options);
    }
    // A failed read is recorded as a test failure but does not stop the test, because the ASSERT
    // macros cannot be used in a function that returns a value.
    ordered_json index_json() {
        ordered_json doc;
        EXPECT_TRUE(tallowmere::read_json_value(dir.filePath("avatars/index.json"), doc));
        return doc;
    }
    QTemporaryDir dir;
    QStringList warnings;
};

TEST_F(ContactsOnSim, TheWalkReadsEveryCardAndSavesDistinctAvatars) {
    start_json(FRIENDS);
    const std::vector<FriendDetail> records = walk();
    // Four records for four contacts: the group chat 进货群 adds none. ASSERT, because the lines
    // below index up to 3.
    ASSERT_EQ(records.size(), 4u);

    const FriendDetail& wang = records[0];
    EXPECT_EQ(wang.nickname, "王秀英");  // the text after 昵称：
    EXPECT_EQ(wang.remark, "王阿姨");
    EXPECT_EQ(wang.wechat_id, "wxid_wang01");
    EXPECT_EQ(wang.region, "江苏 南京");
    EXPECT_EQ(wang.phone, "13800000001");
    EXPECT_EQ(wang.tags, "老顾客");
    EXPECT_EQ(wang.common_groups, "2个");
    EXPECT_EQ(wang.signature, "每天开心");
    EXPECT_EQ(wang.source, "通过手机号添加");
    // The scenario gives no description, and a field the card lacks reads "无" rather than an empty
    // string.
    EXPECT_EQ(wang.description, "无");
    EXPECT_TRUE(QFileInfo(wang.avatar_path).fileName() == "王阿姨_wxid_wang01.png") << wang.avatar_path.toStdString();

    // No remark: the nickname is the card's first text, the remark "无" (the 备注 row is empty).
    EXPECT_EQ(records[1].nickname, "李四");
    EXPECT_EQ(records[1].remark, "无");
    EXPECT_EQ(records[1].display_name(), "李四");
    // No WeChat id: the key falls back to the display name.
    EXPECT_EQ(records[2].wechat_id, "无");
    // The scenario gives this friend the nickname "Mei" as well, so the remark wins over the
    // nickname; 李四 above, without a remark, is shown by nickname.
    EXPECT_EQ(records[2].display_name(), "小美");
    EXPECT_EQ(records[3].nickname, "赵六");

    const ordered_json index = index_json();
    EXPECT_EQ(index["version"], 1);
    ASSERT_EQ(index["avatars"].size(), 4u);
    // Sets drop duplicates, so comparing them with the four entries also proves that no two
    // friends share a key or a picture hash.
    std::set<std::string> keys, hashes;
    for (const auto& e : index["avatars"]) {
        keys.insert(e["unique_key"].get<std::string>());
        hashes.insert(e["sha256"].get<std::string>());
        EXPECT_FALSE(e["stale"].get<bool>());
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(e["saved_path"].get<std::string>())));
    }
    // A WeChat id is used as the key unchanged, while the fallback to the display name carries the
    // prefix "friend:".
    EXPECT_EQ(keys, (std::set<std::string>{"wxid_wang01", "wxid_lisi02", "friend:小美", "wxid_zhao04"}));
    EXPECT_EQ(hashes.size(), 4u) << "every friend's picture differs";
    // Entries stand in the order of the walk: 小美 is the third contact and so has index 2.
    EXPECT_EQ(index["avatars"][2]["friend_input"], "小美");

    // As JSON: the card's keys in order, the avatar path only where one was saved.
    const ordered_json json = ordered_json::parse(Contacts::friends_detail_json(records).toStdString());
    std::vector<std::string> keys_in_order;
    // ordered_json iterates in insertion order, so a vector comparison checks the order of the
    // keys as well as their presence. Record 0 has a saved avatar, hence 头像路径 as the twelfth key.
    for (auto it = json[0].begin(); it != json[0].end(); ++it) keys_in_order.push_back(it.key());
    EXPECT_EQ(keys_in_order, (std::vector<std::string>{"昵称", "微信号", "地区", "备注", "电话", "标签", "描述",
                                                       "朋友权限", "共同群聊", "个性签名", "来源", "头像路径"}));

    // The sections are folded again at the end.
    const auto world = desktop->snapshot();
    EXPECT_FALSE(world.contacts_open);
    EXPECT_FALSE(world.groups_open);
}

TEST_F(ContactsOnSim, AFriendNoLongerSeenTurnsStaleAndKeepsItsPlace) {
    start_json(FRIENDS);
    walk();
    // 李四 is gone from the contact list; a second walk marks his entry stale, the others fresh.
    auto world = wechat_sim::load_scenario(FRIENDS, clock.now());
    // Index 1 is 李四, the second contact in FRIENDS.
    world.contacts.erase(world.contacts.begin() + 1);
    // Starts the simulator on the shortened list; the avatar folder is untouched, so the next walk
    // finds the four entries of the first.
    start(std::move(world));
    const auto records = walk();
    EXPECT_EQ(records.size(), 3u);
    const ordered_json index = index_json();
    // Three records but still four entries: an unseen friend is marked, not removed, and the
    // others do not move up.
    ASSERT_EQ(index["avatars"].size(), 4u);
    EXPECT_EQ(index["avatars"][1]["unique_key"], "wxid_lisi02");
    EXPECT_TRUE(index["avatars"][1]["stale"].get<bool>());
    EXPECT_FALSE(index["avatars"][0]["stale"].get<bool>());
}

TEST_F(ContactsOnSim, WithoutTheContactsHeaderNothingIsReadButTheIndexTurnsStale) {
    start_json(FRIENDS);
    walk();
    // A list without friends still has its header ("联系人0"): nothing is read, all turn stale.
    start_json(R"({"contacts": []})");
    EXPECT_TRUE(walk().empty());
    const auto index = index_json();  // kept: the loop walks a part of it
    for (const auto& e : index["avatars"]) EXPECT_TRUE(e["stale"].get<bool>());
}

TEST_F(ContactsOnSim, AFriendListLongerThanTheViewIsWalkedToItsEnd) {
    std::string contacts;
    // Starting at 100 keeps all numbers at three digits, so the names run from 好友100 to 好友139 and
    // sort the same as text and as numbers.
    for (int i = 0; i < 40; ++i)
        contacts += std::string(contacts.empty() ? "" : ",") + R"({"name": "好友)" + std::to_string(100 + i) +
                    R"(", "wxid": "wxid_f)" + std::to_string(100 + i) + "\"}";
    start_json(R"({"contacts": [)" + contacts + "]}");
    const auto records = walk(false);
    // The count together with the first and last names shows that scrolling neither stopped early
    // nor read a friend twice.
    ASSERT_EQ(records.size(), 40u);
    EXPECT_EQ(records.front().nickname, "好友100");
    EXPECT_EQ(records.back().nickname, "好友139");
    EXPECT_TRUE(records.back().avatar_path.isEmpty());
}

TEST_F(ContactsOnSim, TheCardTextsMakeTheRecord) {
    struct Case {
        QStringList texts;
        QString nickname, remark, region;
    };
    // Each row gives the card's texts, then the expected nickname, remark and region. In the first
    // row the opening text is the remark 王阿姨, so the nickname must come from the text after 昵称：;
    // without that label the opening text is the nickname. An empty card gives "无" throughout.
    const Case cases[] = {
        {{"王阿姨", "昵称：", "王秀英", "地区：", "南京", "备注", "王阿姨"}, "王秀英", "王阿姨", "南京"},
        // A remark row whose next text is another label: no remark.
        {{"李四", "备注", "电话", "138"}, "李四", "无", "无"},
        // A label at the very end has nothing after it.
        {{"李四", "备注"}, "李四", "无", "无"},
        {{}, "无", "无", "无"},
    };
    for (const Case& c : cases) {
        const FriendDetail d = Contacts::read_card_texts(c.texts);
        EXPECT_EQ(d.nickname, c.nickname) << c.texts.join('|').toStdString();
        EXPECT_EQ(d.remark, c.remark) << c.texts.join('|').toStdString();
        EXPECT_EQ(d.region, c.region) << c.texts.join('|').toStdString();
    }
    // The pause grows in steps with its argument; there is one sample from each of three steps.
    EXPECT_EQ(Contacts::walk_pause(999), 0.0);
    EXPECT_EQ(Contacts::walk_pause(1500), 0.1);
    EXPECT_EQ(Contacts::walk_pause(2001), 0.3);
}

TEST(AvatarIndex, ReadsWhatItCanOfABadFile) {
    QTemporaryDir dir;
    // Replaces the index file with the given bytes and loads it from its folder. The file is
    // closed first so that buffered bytes are on disk when the load reads them.
    const auto load = [&](const QByteArray& text) {
        QFile f(dir.filePath("index.json"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        return loomwright::AvatarIndex::load(dir.path());
    };
    // Text that is not JSON, a top-level array, and an `avatars` that is an object each give an
    // empty index instead of an error.
    EXPECT_EQ(load("not json").size(), 0);
    EXPECT_EQ(load("[1, 2]").size(), 0);
    EXPECT_EQ(load(R"({"avatars": {"a": 1}})").size(), 0);
    // Of seven entries, the number, the string, the one without a key and the one with an empty
    // key are dropped. The two wxid_a entries become one, which leaves wxid_a and wxid_b.
    const auto index = load(
        R"({"avatars": [1, "x", {"remark": "无键"}, {"unique_key": ""}, {"unique_key": "wxid_a", "n": 1},)"
        R"( {"unique_key": "wxid_b"}, {"unique_key": "wxid_a", "n": 2}]})");
    EXPECT_EQ(index.size(), 2);
    ASSERT_NE(index.find("wxid_a"), nullptr);
    EXPECT_EQ((*index.find("wxid_a"))["n"], 2) << "a later entry with the same key replaces it in place";

    // The write fills in version and time and marks what was not seen.
    auto copy = index;
    // Only wxid_b is seen, so the write turns wxid_a at index 0 stale and gives wxid_b the passed
    // time as its last sighting.
    copy.mark_seen("wxid_b");
    ASSERT_TRUE(copy.write("2026-01-02 03:04:05", true));
    ordered_json doc;
    ASSERT_TRUE(tallowmere::read_json_value(dir.filePath("index.json"), doc));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["updated_at"], "2026-01-02 03:04:05");
    EXPECT_TRUE(doc["avatars"][0]["stale"].get<bool>());
    EXPECT_FALSE(doc["avatars"][1]["stale"].get<bool>());
    EXPECT_EQ(doc["avatars"][1]["last_seen_at"], "2026-01-02 03:04:05");

    // Each forbidden character becomes its own underscore, but a run of spaces becomes just one:
    // after "c" come six forbidden characters and a space, so seven underscores. Spaces and
    // underscores at the ends are trimmed.
    EXPECT_EQ(loomwright::AvatarIndex::safe_piece(QStringLiteral(" a/b:c*?\"<>| d  e_ ")), "a_b_c_______d_e");
}

TEST(SessionRecords, TimeNameAndMessageOfAnItem) {
    struct Case {
        const char* name;
        const char* id;
        bool found;
        const char* time;
        const char* message;
    };
    // The name line and the time are cut off, and the 已置顶 and 消息免打扰 lines are dropped, while the
    // unread mark "[2条]" stays in the message. A text without a recognised time at its end gives
    // no record.
    const Case cases[] = {
        {"张三\n[2条]\n价格多少\n昨天 12:30", "session_item_张三", true, "昨天 12:30", "[2条]\n价格多少"},
        {"张三\n好的\n已置顶\n星期三", "session_item_张三", true, "星期三", "好的"},
        {"群\n老刘: 到了\n消息免打扰\n2024/3/5", "session_item_群", true, "2024/3/5", "老刘: 到了"},
        {"李四\n在吗\n09:05\n", "session_item_李四", true, "09:05", "在吗"},
        {"李四\n在吗", "session_item_李四", false, "", ""},
        {"李四\n明天12:30", "session_item_李四", false, "", ""},  // no white space before the time
    };
    for (const Case& c : cases) {
        const auto r = Messages::session_record(QString::fromUtf8(c.name), QString::fromUtf8(c.id));
        ASSERT_EQ(r.has_value(), c.found) << c.name;
        if (!r) continue;
        // 13 is the length of "session_item_"; the rest of the id is the chat's name.
        EXPECT_EQ(r->name, QString::fromUtf8(c.id).mid(13)) << c.name;
        EXPECT_EQ(r->time, QString::fromUtf8(c.time)) << c.name;
        EXPECT_EQ(r->message, QString::fromUtf8(c.message)) << c.name;
    }
}

TEST_F(ContactsOnSim, DumpSessionsWalksAScrollingListOnce) {
    start_json(R"({"chats": )" + many_chats(25) + "}");
    const auto records = Messages::dump_sessions(*automation, false, false, false);
    ASSERT_EQ(records.size(), 25u);
    // Each name at its own index shows that views overlapping during the scroll add no duplicate,
    // gap or change of order.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(records[i].name.toStdString(), customer(i));
    EXPECT_EQ(records[0].message, "你好");
}

TEST_F(ContactsOnSim, SendingCountsCharactersAndGoesAsAFileBeyondTheLimit) {
    start_default();
    // One character here is three bytes in UTF-8, so this text has 6000 bytes; counted in bytes it
    // would be far over the limit and go as a file.
    const QString at_limit(2000, QChar(0x597D));  // 好 × 2000
    const QString over = at_limit + QStringLiteral("!");
    Messages::send_messages_to_friend(*automation, QStringLiteral("李四"), {at_limit, QString(), over}, 0, {}, {},
                                      false, false);
    const auto t = desktop->transcript("李四");
    ASSERT_GE(t.size(), 2u);
    // The text and the file are the last two messages, so the empty string between them in the
    // list sent nothing. The size check above keeps this unsigned subtraction from wrapping.
    const auto& text = t[t.size() - 2];
    EXPECT_EQ(text["kind"], "text");
    EXPECT_EQ(QString::fromStdString(text["text"].get<std::string>()).size(), 2000);
    EXPECT_EQ(t.back()["kind"], "file");
    EXPECT_EQ(t.back()["text"], "LongText.txt");
    // Exactly one warning: the text of 2000 characters was not converted, the one of 2001 was.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("已为你转换为txt发送"));

    // An empty list fails before WeChat is touched.
    const auto before = snap();
    EXPECT_THROW(Messages::send_messages_to_friend(*automation, QStringLiteral("李四"), {}), std::invalid_argument);
    EXPECT_EQ(calls_since(before), 0u);
}

TEST_F(ContactsOnSim, TheSimulatedInputBoxCutsAPasteAtTheLimit) {
    start_default();
    // Pasted text beyond the limit is cut by WeChat, which is why long texts go as files.
    loomwright::Navigator::open_dialog_window(*automation, QStringLiteral("李四"), false, 0);
    // Pasting by hand goes round send_messages_to_friend, which would have turned 2100 characters
    // into a file.
    desktop->set_clipboard_text(std::string(2100, 'a'));
    automation->hotkey({QStringLiteral("ctrl"), QStringLiteral("v")});
    automation->hotkey({QStringLiteral("alt"), QStringLiteral("s")});
    EXPECT_EQ(desktop->transcript("李四").back()["text"], std::string(2000, 'a'));
}

TEST_F(ContactsOnSim, TheCardsSendMessageButtonOpensTheChat) {
    start_json(FRIENDS);
    const auto main = loomwright::Navigator::open_contacts(*automation, false).second;
    main.find(loomwright::Locator()
                  .with_control_type(loomwright::platform::ControlType::ListItem)
                  .with_title("李四"))
        .click();
    main.find(loomwright::Buttons().SendMessageButton).click();
    // The clock is virtual: the sleep moves simulated time on so that the chat page can open
    // before the snapshot.
    clock.sleep(0.2);
    const auto world = desktop->snapshot();
    EXPECT_EQ(world.page, wechat_sim::Page::Chats);
    ASSERT_TRUE(world.open_chat.has_value());
    EXPECT_EQ(*world.open_chat, "李四");
}

}  // namespace
