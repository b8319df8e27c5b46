#pragma once
// The run log: the view every robot and worker writes into, and the per-WeChat-account log files
// that keep the same lines on disk (<root>/logs/<key>/<YYYY-MM-DD>_<key>.log, CRLF, appended).
//
// The account is looked up off the UI thread and cached; a line that names another wxid only asks
// for a fresh lookup, and the log moves to another account's folder only when the lookup confirms
// that the logged-in account changed. A failed lookup keeps the last good key, and so does WeChat
// closed or logged out (no account is not another account): the log and the account's rules stay
// with the account last seen. At start without WeChat, the account remembered from the last run
// can be adopted; "unknown_wxid" only when there is none. The view keeps the
// newest VIEW_LINE_LIMIT lines; the files keep everything.
//
// Lines meant for a developer (the service client's debug lines, command lines) go only to the
// debug file beside the day's log, <YYYY-MM-DD>_<key>.debug.log; see staff_log.h.
#include "ui/console_services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QPlainTextEdit;
class QThread;

namespace tallowmere::ui {

class RunLog : public QObject {
    Q_OBJECT
public:
    static constexpr int VIEW_LINE_LIMIT = 5000;
    // Lines the view takes per event-loop pass.
    static constexpr int VIEW_FLUSH_LINES = 100;
    // A cached account older than this is looked up again at the next append.
    static constexpr double ACCOUNT_REFRESH_S = 5.0;
    // How long construction waits for the first lookup before starting with "unknown_wxid".
    static constexpr int INITIAL_LOOKUP_WAIT_MS = 1000;

    // Where the current key comes from.
    enum class AccountSource {
        Unknown,     // no account seen yet: "unknown_wxid"
        WeChat,      // the logged-in WeChat account, as the lookup answered
        LastSeen,    // WeChat not running or not logged in: the account seen last (or in the last run)
    };

    RunLog(QPlainTextEdit* view, std::shared_ptr<Clock> clock, AccountLookup lookup, QObject* parent = nullptr);
    ~RunLog() override;

    // The one entry for log text; UI thread only (other threads reach it through queued signals).
    void append_log(const QString& text);
    // A line for the debug file only (time-stamped there); never shown.
    void append_debug(const QString& text);
    // Clears the view and logs "日志已清空"; the files are not touched.
    void clear_log_output();
    // Shows up to VIEW_FLUSH_LINES of the lines appended since; append_log schedules it.
    void flush_view();
    // Shows every waiting line now.
    void flush_all();
    int lines_waiting_for_view() const { return pending_view_lines_.size(); }
    // Checks the date now and asks for a fresh account lookup (robot starts call it first).
    void refresh_log_file_by_wxid();

    const QString& current_wxid() const { return current_wxid_; }
    AccountSource account_source() const { return account_source_; }
    // Takes `key` (an account seen in an earlier run) while no account is known yet; false when
    // one is, or the key is no account's.
    bool adopt_last_seen_account(const QString& key);
    const QString& current_log_date() const { return current_log_date_; }
    const QString& log_dir() const { return log_dir_; }
    const QString& log_file_path() const { return log_file_path_; }
    QString debug_file_path() const;
    bool lookup_in_flight() const { return lookup_thread_ != nullptr; }
    // Waits (bounded) for a lookup in flight; false when it has not ended in time.
    bool wait_for_lookup(int timeout_ms);

    // The rule of account keys: runs outside [0-9A-Za-z_-] become "_", "_" trimmed; "unknown_wxid"
    // when empty.
    static QString sanitize_file_piece(const QString& text);
    // The first wxid_... in a line, as a key; absent when there is none.
    static std::optional<QString> extract_wxid_from_text(const QString& text);

signals:
    // The logged-in WeChat account changed (its data folder changes with it).
    void account_changed(const QString& wxid_key);
    // A lookup ended (whatever it found).
    void lookup_finished();
    // account_source() changed (WeChat closed or logged in again, ...).
    void account_source_changed();

private:
    void request_lookup();
    void on_lookup_done(std::optional<QString> result);
    void switch_to(const QString& key);
    void set_source(AccountSource source);
    void roll_date_if_needed();
    void write_switch_line();
    void rebuild_paths();
    void write_lines(const QStringList& lines);
    void write_debug_lines(const QStringList& lines);
    QString stamp() const;
    QString today() const;

    QPlainTextEdit* view_;
    std::shared_ptr<Clock> clock_;
    AccountLookup lookup_;
    QString current_wxid_;
    AccountSource account_source_ = AccountSource::Unknown;
    QString current_log_date_;
    QString log_dir_;
    QString log_file_path_;
    QThread* lookup_thread_ = nullptr;
    std::shared_ptr<std::optional<QString>> lookup_result_;
    bool lookup_again_ = false;
    double last_lookup_started_ = -1e18;
    QStringList pending_view_lines_;
    bool flush_scheduled_ = false;
};

}  // namespace tallowmere::ui
