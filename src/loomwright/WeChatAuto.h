#pragma once
// The message and contact operations the robots call: sending messages into one chat, walking the
// contact list and reading every friend's profile card (optionally saving each friend's avatar
// with an index file the console reads), and reading the session list's names and last messages.
//
// Absent optional arguments take the GlobalConfig value of the same name, read at call time. The
// operations drive WeChat's window with the mouse and keyboard and take no lock: callers that
// share WeChat with other robots hold the WeChat UI lease around them.
#include "loomwright/element/element.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace loomwright {

// WeChat refuses (cuts) a message longer than this many characters; longer texts go as a file.
inline constexpr int MESSAGE_CHAR_LIMIT = 2000;

// One friend as the profile card shows it; "无" where the card shows nothing.
struct FriendDetail {
    QString nickname;      // 昵称
    QString wechat_id;     // 微信号
    QString region;        // 地区
    QString remark;        // 备注
    QString phone;         // 电话
    QString tags;          // 标签
    QString description;   // 描述
    QString permission;    // 朋友权限
    QString common_groups; // 共同群聊
    QString signature;     // 个性签名
    QString source;        // 来源
    QString avatar_path;   // 头像路径: empty unless an avatar was saved for this friend

    // The name the friend goes by: the remark when set (not "无"), else the nickname; trimmed.
    QString display_name() const;
};

// (chat name, time text, last message text) of one session-list item.
struct SessionRecord {
    QString name;
    QString time;
    QString message;
    bool operator==(const SessionRecord& o) const {
        return name == o.name && time == o.time && message == o.message;
    }
};

// Options of get_friends_detail besides the window arguments.
struct FriendsDetailOptions {
    std::optional<bool> is_maximize;
    std::optional<bool> close_weixin;
    bool save_avatar = false;
    QString avatar_folder;  // empty: "friend_avatars" in the working folder
    bool overwrite_avatar = true;
    bool mark_stale_avatar = true;
    // After each friend read: how many so far and how many the list holds.
    std::function<void(int done, int total)> on_progress;
};

class Messages {
public:
    // Opens the friend's chat and sends each message (clipboard paste, then Alt+S); a message
    // longer than MESSAGE_CHAR_LIMIT characters goes as a text file (with LongTextWarning), an
    // empty one is skipped. Throws std::invalid_argument("不能发送空白消息!") for an empty list
    // before WeChat is touched, NotFriendError when the chat has no input box, and the
    // navigation's errors. Nothing confirms that WeChat sent the message.
    static void send_messages_to_friend(const Automation& automation, const QString& friend_name,
                                        const QStringList& messages,
                                        std::optional<int> search_pages = {}, std::optional<bool> clear = {},
                                        std::optional<double> send_delay = {},
                                        std::optional<bool> is_maximize = {},
                                        std::optional<bool> close_weixin = {});

    // The session list's items with a recognisable time, top to bottom, repeats dropped; with
    // chat_only, items without a message are left out too.
    static std::vector<SessionRecord> dump_sessions(const Automation& automation, bool chat_only = false,
                                                    std::optional<bool> is_maximize = {},
                                                    std::optional<bool> close_weixin = {});
    // Bound on the pages dump_sessions reads: a chat that moves while the list is read must not
    // keep the walk from meeting its end.
    static constexpr int DUMP_MAX_PAGES = 200;

    // One session item as dump_sessions reads it; nullopt when its text has no time.
    static std::optional<SessionRecord> session_record(const QString& item_name, const QString& automation_id);
};

class Contacts {
public:
    // Every friend of the contact list ("联系人N" section), read from the profile card while the
    // selection walks down the list with the Down key. With save_avatar, each friend's picture
    // is saved as PNG into the avatar folder and recorded in its index.json (see avatar_index.h).
    // No 联系人 header: an empty list (the index is still written). A lookup that fails part-way
    // ends the operation with its error.
    static std::vector<FriendDetail> get_friends_detail(const Automation& automation,
                                                        const FriendsDetailOptions& options = {});

    // The records as JSON text (keys in the card's order, 2-space indent, non-ASCII as is).
    static QString friends_detail_json(const std::vector<FriendDetail>& records);

    // A profile card's texts (in tree order) as a record; nickname defaults to the first text.
    static FriendDetail read_card_texts(const QStringList& texts);

    // The pause between two friends of a walk over `count` friends.
    static double walk_pause(int count);
};

}  // namespace loomwright
