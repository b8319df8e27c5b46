#include "skiffhand/auto_reply_unread/message_types.h"

#include "common/text_utils.h"
#include "skiffhand/auto_reply_unread/constants.h"
#include "skiffhand/auto_reply_unread/message_text.h"

#include <QStringList>

namespace skiffhand::auto_reply {

namespace {

bool contains_any(const QString& text, const QStringList& parts) {
    for (const QString& p : parts)
        if (text.contains(p)) return true;
    return false;
}

}  // namespace

bool should_auto_reply_text(const QString& text) {
    const QString t = normalize_msg_text(text);
    if (t.isEmpty()) return false;
    // What WeChat names a row that is no text: a file, a sticker, a picture, a video (and the
    // placeholder of a long message whose text is not loaded).
    static const QStringList never = {QStringLiteral("文件"),     QStringLiteral("[长消息]"), QStringLiteral("动画表情"),
                                      QStringLiteral("图片"),     QStringLiteral("视频"),     QStringLiteral("[图片]"),
                                      QStringLiteral("[视频]"),   QStringLiteral("[动画表情]")};
    if (never.contains(t)) return false;
    if (t.startsWith(QStringLiteral("文件 "))) return false;
    if (t.contains(QStringLiteral("微信电脑版")) &&
        contains_any(t, {QStringLiteral("文件"), QStringLiteral(".exe"), QStringLiteral(".zip"), QStringLiteral(".rar")}))
        return false;
    if (VOICE_MESSAGE_RE().match(t).hasMatch()) return false;
    return true;
}

bool is_friend_accept_system_text(const QString& text) {
    const QString t = normalize_msg_text(text);
    return t.contains(QStringLiteral("我通过了你的朋友验证请求")) && t.contains(QStringLiteral("现在我们可以开始聊天了"));
}

bool is_greeting_divider_text(const QString& text) {
    return normalize_msg_text(text).contains(QStringLiteral("以上是打招呼的消息"));
}

bool should_attempt_quote_text(const QString& text) {
    const QString t = normalize_msg_text(text);
    if (t.isEmpty() || !should_auto_reply_text(t)) return false;
    // Lines of the console's and the robot's own logs, pasted into a chat, are never quoted.
    static const QStringList log_like = {
        QStringLiteral("GUI日志文件"), QStringLiteral("TallowmereBot\\logs"), QStringLiteral("AppData\\Local\\TallowmereBot"),
        QStringLiteral("[AUTO]"),     QStringLiteral("wxid_"),              QStringLiteral("系统平台:"),
        QStringLiteral("监听状态:"),  QStringLiteral("已启动:"),            QStringLiteral("退出码=")};
    if (contains_any(t, log_like)) return false;
    if (t.startsWith('[') && t.contains(QStringLiteral("] ")) && tallowmere::cp_left(t, 12).contains(':'))
        return false;
    return true;
}

bool is_peer_pat_line_text(const QString& text) {
    const QString t = normalize_msg_text(text);
    return t.contains(QStringLiteral("拍了拍")) && !t.startsWith(QStringLiteral("我拍了拍"));
}

}  // namespace skiffhand::auto_reply
