#pragma once
// The automation package's error types: one per way in which driving WeChat can fail, each with a
// default Chinese message. Callers tell them apart by type; the message is the error's text
// (what() in UTF-8, message() as QString).
#include <QString>

#include <stdexcept>

namespace loomwright {

class LoomwrightError : public std::runtime_error {
public:
    explicit LoomwrightError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// An error type raised with its default message or with a message of the raising operation's own.
#define LOOMWRIGHT_ERROR_WITH_DEFAULT(Name, default_message)                       \
    class Name : public LoomwrightError {                                          \
    public:                                                                        \
        static QString default_text() { return QStringLiteral(default_message); }  \
        Name() : LoomwrightError(default_text()) {}                                \
        explicit Name(const QString& message) : LoomwrightError(message) {}        \
    };

// An error type that has no default message: the raising operation always gives one.
#define LOOMWRIGHT_ERROR_WITHOUT_DEFAULT(Name)                                     \
    class Name : public LoomwrightError {                                          \
    public:                                                                        \
        explicit Name(const QString& message) : LoomwrightError(message) {}        \
    };

LOOMWRIGHT_ERROR_WITH_DEFAULT(NotStartError, "微信未启动，请先启动并登录微信后再试。")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NotLoginError, "微信未登录，请先在微信中登录后再试。")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NetWorkError, "当前网络不可用,无法进行UI自动化!")
LOOMWRIGHT_ERROR_WITH_DEFAULT(TimeNotCorrectError, "请输入合法的时间长度！")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NoFilesToSendError,
                              "没有任何可以发送的文件！请检查文件类型(文件夹)\n"
                              "以及文件大小(微信不能发送空文件以及大小超过1GB的文件)")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NotFriendError, "非正常好友,无法打开好友聊天信息界面！")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NoSuchFriendError, "好友或群聊备注有误！查无此人！")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NotInstalledError,
                              "未找到微信注册表路径,可能未安装4.0版本PC微信!")
LOOMWRIGHT_ERROR_WITH_DEFAULT(NotFolderError, "该路径非文件夹,无法保存文件！")
LOOMWRIGHT_ERROR_WITH_DEFAULT(
    NotFoundError,
    "无法识别定位到微信主界面,请在微信登录前运行无障碍服务(讲述人)后再尝试!")
LOOMWRIGHT_ERROR_WITH_DEFAULT(ForegroundRefusedError,
                              "目标窗口未能切到前台（另一个程序的窗口在前台），已取消按键")
LOOMWRIGHT_ERROR_WITH_DEFAULT(SendFailedError, "消息未能发出（输入框内容不符、发送失败或未出现在聊天中）")
LOOMWRIGHT_ERROR_WITHOUT_DEFAULT(NoChatHistoryError)
LOOMWRIGHT_ERROR_WITHOUT_DEFAULT(NoResultsError)

// A lazy element that did not show up within its find time-out; the message names the criteria.
LOOMWRIGHT_ERROR_WITHOUT_DEFAULT(ElementNotFoundError)

#undef LOOMWRIGHT_ERROR_WITH_DEFAULT
#undef LOOMWRIGHT_ERROR_WITHOUT_DEFAULT

}  // namespace loomwright
