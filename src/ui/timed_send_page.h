#pragma once
// Page "好友群发": loads the WeChat friend list (from the account's cache, or live on a worker
// thread), shows it with avatars and check boxes, and sends one message to the ticked friends at a
// chosen time of day, once, on a second worker thread. A round's progress is kept per account, and
// a round cut short (stopped, crashed, the console closed) can be continued with the friends it
// had not reached.
#include "ui/robot_progress.h"
#include "ui/timed_send_workers.h"

#include <QDateTime>
#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include "ui/compact_layout.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace tallowmere::ui {

class TimedSendPage : public QWidget {
    Q_OBJECT
public:
    // One column (captions above fields, buttons one under the other) in a narrow console.
    void set_compact(bool compact) { compact_.set_compact(compact); }
    // How long closing the console waits for each worker before leaving it to end by itself.
    static constexpr int SEND_STOP_WAIT_MS = 3000;
    static constexpr int LIST_STOP_WAIT_MS = 2000;
    static constexpr int ICON_SIZE = 28;

    struct Hooks {
        LineFn log;
        // The window's current WeChat account key.
        std::function<QString()> current_wxid;
        // The cached names of an account (get_cached_friend_names by default).
        std::function<QStringList(const QString& wxid)> cached_names;
        // The avatar index of an account (<data>/<key>/friend_avatars/index.json by default).
        std::function<QString(const QString& wxid)> avatar_index_path;
        FriendListWorker::Fetch fetch;  // absent: the product's
        TimedSendWorker::Loop loop;     // absent: the product's, keeping the progress file
        TimedSendWorker::Loop resume_loop;  // absent: the product's continuation of the progress file
        // The progress file of an account (send_progress_path of its key by default).
        std::function<QString(const QString& wxid)> progress_path;
        std::function<QDateTime()> now;  // absent: the local time
    };

    explicit TimedSendPage(Hooks hooks, QWidget* parent = nullptr);

    ~TimedSendPage() override;

    void load_friend_list_from_cache_on_startup();
    void load_friend_list();
    void check_all_friends();
    void uncheck_all_friends();
    QStringList checked_friends() const;
    void start_timed_send();
    void stop_timed_send();
    void trigger_timed_send_worker();
    // "继续上次未完成的群发": sends the kept round's message to the friends it had not reached,
    // at once (5-10 s apart as usual).
    void resume_timed_send();
    // Enables "继续上次未完成的群发" when nothing runs or waits and the current account has a
    // round to continue (its remaining count in the tooltip).
    void refresh_resume_button();
    // The window closes: cancels a schedule, stops the workers, waits for them (bounded).
    void shutdown();

    // The next moment with the time of day of "H:M" or "H:M:S" (one or two digits each) after
    // `now` (today when later than now, else tomorrow); nullopt for any other text.
    static std::optional<QDateTime> parse_next_start_datetime(const QString& text, const QDateTime& now);
    // Name -> avatar file from an avatar index: records not stale, with an existing file; the
    // first record that names a friend wins.
    static QMap<QString, QString> load_saved_friend_avatar_map(const QString& index_path);
    // The avatar scaled to fill the square, or a coloured badge with the name's first character.
    static QIcon build_friend_avatar_icon(const QString& name, int size = ICON_SIZE,
                                          const QString& avatar_path = QString());

    QListWidget* friend_list() const { return friend_list_; }
    QLineEdit* message_edit() const { return message_edit_; }
    QLineEdit* start_time_edit() const { return start_time_edit_; }
    QPushButton* load_button() const { return load_button_; }
    QPushButton* check_all_button() const { return check_all_button_; }
    QPushButton* uncheck_all_button() const { return uncheck_all_button_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* resume_button() const { return resume_button_; }
    QTimer* schedule_timer() const { return schedule_timer_; }
    FriendListWorker* friend_list_worker() const { return friend_list_worker_; }
    TimedSendWorker* timed_send_worker() const { return timed_send_worker_; }
    const QStringList& pending_friends() const { return pending_friends_; }
    ProgressStrip* send_progress_strip() const { return send_strip_; }
    ProgressStrip* list_progress_strip() const { return list_strip_; }

signals:
    // The friend list was filled anew (from the cache or a fetch); nothing in it is ticked.
    void friends_listed();

private:
    CompactLayouts compact_;
    void on_friend_list_loaded(const QStringList& names);
    void on_friend_list_done(int code);
    void on_timed_send_done(int code);
    void log(const QString& line) const;
    // A round running or waiting: says so in a message box and returns true.
    bool busy_with_a_round();
    QString progress_path() const;
    void start_worker(const TimedSendWorker::Loop& loop, const QStringList& friends, const QString& message);
    QDateTime now() const;
    void show_progress();

    Hooks hooks_;
    QPointer<FriendListWorker> friend_list_worker_;
    QPointer<TimedSendWorker> timed_send_worker_;
    QTimer* schedule_timer_ = nullptr;
    QStringList pending_friends_;
    QString pending_message_;

    QListWidget* friend_list_ = nullptr;
    QLineEdit* message_edit_ = nullptr;
    QLineEdit* start_time_edit_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* check_all_button_ = nullptr;
    QPushButton* uncheck_all_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* resume_button_ = nullptr;
    RobotProgress send_progress_{RobotProgress::Kind::TimedSend};
    RobotProgress list_progress_{RobotProgress::Kind::FriendList};
    ProgressStrip* send_strip_ = nullptr;
    ProgressStrip* list_strip_ = nullptr;
};

}  // namespace tallowmere::ui
