#pragma once
// "回复记录": what the auto-reply robot said to the shop's customers today, and the messages it left
// unanswered with the reason, read from the account's run log (the robot's 回复记录 and 未回复记录
// lines, its 人工接管 and 消息类型跳过 lines) on a worker thread. A row opened brings that chat up in
// WeChat through the search box, under the WeChat UI lease, so no other chat is opened (and read).
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace tallowmere::ui {

struct ReplyRecord {
    QString time;  // HH:mm:ss
    QString chat;
    QString text;  // the customer's message
    bool answered = false;
    QString reply;
    QString source;  // 服务 / 规则 / 默认
    bool quoted = false;
    QString reason;  // why it was left unanswered
};

// The records of one day's log file, oldest first; a missing file gives none.
std::vector<ReplyRecord> read_reply_records(const QString& log_file);
// The records of lines already read (each "[HH:mm:ss] text").
std::vector<ReplyRecord> reply_records_of_lines(const QStringList& lines);

// Opens a chat in WeChat through the search box, under the WeChat UI lease; "" when it is open,
// else the reason in Chinese.
QString open_chat_in_wechat(const QString& chat);

class ReplyRecordsDialog : public QDialog {
    Q_OBJECT
public:
    using OpenChat = std::function<QString(const QString& chat)>;
    // `log_file` gives today's log file of the current account when the view is (re)loaded.
    ReplyRecordsDialog(std::function<QString()> log_file, OpenChat open_chat, QWidget* parent = nullptr);

    // Reads the log again off the UI thread; `loaded` follows.
    void reload();
    // Opens the chat of a row of the table (off the UI thread); `chat_opened` follows.
    void open_row(int row);

    const std::vector<ReplyRecord>& records() const { return records_; }
    QTableWidget* table() const { return table_; }
    QLineEdit* search_edit() const { return search_; }
    QCheckBox* unanswered_only_box() const { return unanswered_only_; }
    QLabel* summary_label() const { return summary_; }
    bool loading() const { return loading_; }

signals:
    void loaded();
    void chat_opened(const QString& chat, const QString& error);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();

    std::function<QString()> log_file_;
    OpenChat open_chat_;
    std::vector<ReplyRecord> records_;
    bool loading_ = false;
    bool again_ = false;
    bool opening_ = false;
    QLineEdit* search_ = nullptr;
    QCheckBox* unanswered_only_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace tallowmere::ui
