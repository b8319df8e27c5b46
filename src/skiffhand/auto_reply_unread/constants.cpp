/*
 * Names the service sessions the robot must leave unanswered and the patterns that sort message
 * texts. Each pattern is built on first use and kept in a function-local static, so callers may
 * hold the returned reference for the whole run.
 */
#include "skiffhand/auto_reply_unread/constants.h"

namespace skiffhand::auto_reply {

const char* const AUTO_REPLY_SKIP_FRIENDS = "微信游戏,微信团队,腾讯新闻,订阅号消息,服务通知";

QStringList read_only_session_names() {
    return {QStringLiteral("微信团队"), QStringLiteral("微信游戏"), QStringLiteral("服务通知"),
            QStringLiteral("腾讯新闻"), QStringLiteral("订阅号消息")};
}

namespace {
QRegularExpression unicode_re(const QString& pattern) {
    QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}
}  // namespace

const QRegularExpression& CHAT_TIMESTAMP_RE() {
    static const QRegularExpression re = unicode_re(QStringLiteral(
        "^(?:\\d{2}:\\d{2}|昨天\\s\\d{2}:\\d{2}|星期[一二三四五六日天]\\s\\d{2}:\\d{2}"
        "|\\d{1,2}月\\d{1,2}日\\s\\d{2}:\\d{2}|\\d{4}年\\d{1,2}月\\d{1,2}日\\s\\d{2}:\\d{2})$"));
    return re;
}

const QRegularExpression& QUOTE_PREFIX_RE() {
    static const QRegularExpression re = unicode_re(QStringLiteral("^引用\\s+.+?\\s+的消息\\s*[:：]"));
    return re;
}

// The lazy groups take the shortest parts that fit, and a dot does not cross a line break: a reply
// running over two lines matches only after its white space is collapsed.
const QRegularExpression& INLINE_QUOTE_MESSAGE_RE() {
    static const QRegularExpression re = unicode_re(QStringLiteral(
        "^(?P<reply>.+?)\\s*引用\\s+(?P<quoted_from>.+?)\\s+的消息\\s*[:：]\\s*(?P<quoted>.+)$"));
    return re;
}

const QRegularExpression& VOICE_MESSAGE_RE() {
    static const QRegularExpression re = unicode_re(QStringLiteral("^语音\\s*(\\d+)\"?秒(.*)$"));
    return re;
}

}  // namespace skiffhand::auto_reply
