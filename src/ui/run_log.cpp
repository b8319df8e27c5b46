#include "ui/run_log.h"

#include "common/json_file.h"
#include "common/app_paths.h"
#include "ui/staff_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <exception>

namespace tallowmere::ui {

RunLog::RunLog(QPlainTextEdit* view, std::shared_ptr<Clock> clock, AccountLookup lookup, QObject* parent)
    : QObject(parent), view_(view), clock_(std::move(clock)), lookup_(std::move(lookup)) {
    view_->setReadOnly(true);
    view_->setMaximumBlockCount(VIEW_LINE_LIMIT);
    current_wxid_ = QString::fromLatin1(UNKNOWN_WXID_KEY);
    current_log_date_ = today();
    // The first lookup gets a short while to place the log in the right account's folder; a
    // slower one moves it there when it ends.
    request_lookup();
    if (lookup_thread_ && lookup_thread_->wait(INITIAL_LOOKUP_WAIT_MS)) {
        QThread* done = lookup_thread_;
        lookup_thread_ = nullptr;
        done->disconnect(this);
        done->deleteLater();
        if (lookup_result_ && *lookup_result_) {
            current_wxid_ = sanitize_file_piece(**lookup_result_);
            if (current_wxid_ != QLatin1String(UNKNOWN_WXID_KEY)) account_source_ = AccountSource::WeChat;
        }
    }
    rebuild_paths();
}

RunLog::~RunLog() {
    // A lookup still running is left to end by itself: it holds nothing of this object.
    if (lookup_thread_) lookup_thread_->disconnect(this);
}

QString RunLog::stamp() const {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clock_->now() * 1000.0))
        .toString(QStringLiteral("HH:mm:ss"));
}

QString RunLog::today() const {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clock_->now() * 1000.0))
        .date()
        .toString(QStringLiteral("yyyy-MM-dd"));
}

QString RunLog::sanitize_file_piece(const QString& text) { return make_wxid_key(text); }

std::optional<QString> RunLog::extract_wxid_from_text(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("(wxid_[0-9A-Za-z_-]+)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return sanitize_file_piece(m.captured(1));
}

void RunLog::rebuild_paths() {
    log_dir_ = get_bot_logs_dir(current_wxid_);
    log_file_path_ = QDir(log_dir_).filePath(QStringLiteral("%1_%2.log").arg(current_log_date_, current_wxid_));
}

void RunLog::write_lines(const QStringList& lines) {
    // Lines are never appended through a link or into a FIFO; the view still shows them.
    if (!unsafe_write_target(log_file_path_).isEmpty()) return;
    QFile file(log_file_path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;  // the view still shows them
    QByteArray bytes;
    for (const QString& line : lines) bytes += line.toUtf8() + "\r\n";
    file.write(bytes);
}

QString RunLog::debug_file_path() const {
    return QDir(log_dir_).filePath(QStringLiteral("%1_%2.debug.log").arg(current_log_date_, current_wxid_));
}

void RunLog::write_debug_lines(const QStringList& lines) {
    if (!unsafe_write_target(debug_file_path()).isEmpty()) return;
    QFile file(debug_file_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    QByteArray bytes;
    for (const QString& line : lines) bytes += line.toUtf8() + "\r\n";
    file.write(bytes);
}

void RunLog::append_debug(const QString& text) {
    roll_date_if_needed();
    const QString prefix = QStringLiteral("[%1] ").arg(stamp());
    QStringList out;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty()) out.append(prefix + line);
    }
    if (!out.isEmpty()) write_debug_lines(out);
}

void RunLog::write_switch_line() {
    write_lines({QStringLiteral("[%1] 日志切换: %2").arg(stamp(), QDir::toNativeSeparators(log_file_path_))});
}

void RunLog::roll_date_if_needed() {
    const QString date = today();
    if (date == current_log_date_) return;
    current_log_date_ = date;
    rebuild_paths();
    write_switch_line();
}

void RunLog::switch_to(const QString& key) {
    current_wxid_ = key;
    rebuild_paths();
    write_switch_line();
    emit account_changed(key);
}

void RunLog::request_lookup() {
    if (!lookup_) return;
    if (lookup_thread_) {
        lookup_again_ = true;
        return;
    }
    last_lookup_started_ = clock_->now();
    auto result = std::make_shared<std::optional<QString>>();
    lookup_result_ = result;
    AccountLookup lookup = lookup_;
    QThread* thread = QThread::create([lookup, result]() {
        try {
            *result = lookup();
        } catch (const std::exception&) {
            result->reset();
        } catch (...) {
            result->reset();
        }
    });
    lookup_thread_ = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread, result]() {
        if (lookup_thread_ != thread) return;
        lookup_thread_ = nullptr;
        on_lookup_done(*result);
    });
    thread->start();
}

bool RunLog::adopt_last_seen_account(const QString& key) {
    const QString clean = sanitize_file_piece(key);
    if (account_source_ != AccountSource::Unknown || clean == QLatin1String(UNKNOWN_WXID_KEY)) return false;
    current_wxid_ = clean;
    rebuild_paths();
    set_source(AccountSource::LastSeen);
    return true;
}

void RunLog::set_source(AccountSource source) {
    if (source == account_source_) return;
    account_source_ = source;
    emit account_source_changed();
}

void RunLog::on_lookup_done(std::optional<QString> result) {
    // A failed lookup keeps the account we had. An account answered is the account now; no
    // account (WeChat closed or logged out) keeps the one seen last, whose log and rules these are.
    if (result) {
        const QString key = sanitize_file_piece(*result);
        if (key == QLatin1String(UNKNOWN_WXID_KEY)) {
            if (account_source_ == AccountSource::WeChat) set_source(AccountSource::LastSeen);
        } else {
            if (key != current_wxid_) switch_to(key);
            set_source(AccountSource::WeChat);
        }
    }
    if (lookup_again_) {
        lookup_again_ = false;
        request_lookup();
    }
    emit lookup_finished();
}

bool RunLog::wait_for_lookup(int timeout_ms) {
    if (!lookup_thread_) return true;
    QThread* thread = lookup_thread_;
    if (!thread->wait(static_cast<unsigned long>(timeout_ms))) return false;
    QCoreApplication::sendPostedEvents(this);  // deliver the finished notification now
    return true;
}

void RunLog::refresh_log_file_by_wxid() {
    roll_date_if_needed();
    request_lookup();
}

void RunLog::append_log(const QString& text) {
    roll_date_if_needed();
    if (clock_->now() - last_lookup_started_ >= ACCOUNT_REFRESH_S) request_lookup();

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    const QString prefix = QStringLiteral("[%1] ").arg(stamp());
    QStringList out;
    QStringList to_file;
    QStringList debug;
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (const QString& raw : trimmed.split(line_break)) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        const std::optional<QString> named = extract_wxid_from_text(line);
        if (named && *named != current_wxid_) request_lookup();  // confirmed or not by the lookup
        const StaffLine sorted = staff_line(line);
        if (sorted.kind == StaffLine::Kind::Show) {
            out.append(prefix + sorted.text);
            to_file.append(prefix + sorted.text);
        } else if (sorted.kind == StaffLine::Kind::Record) {
            to_file.append(prefix + sorted.text);
        } else if (sorted.kind == StaffLine::Kind::Debug) {
            debug.append(prefix + sorted.text);
        }
    }
    if (!debug.isEmpty()) write_debug_lines(debug);
    if (!to_file.isEmpty()) write_lines(to_file);
    if (out.isEmpty()) return;
    // The view takes the lines in one go when the UI thread next gets back to its event loop: a
    // burst of robot lines then costs one layout, not one per line.
    pending_view_lines_ += out;
    if (pending_view_lines_.size() > VIEW_LINE_LIMIT)
        pending_view_lines_.erase(pending_view_lines_.begin(), pending_view_lines_.end() - VIEW_LINE_LIMIT);
    if (!flush_scheduled_) {
        flush_scheduled_ = true;
        QMetaObject::invokeMethod(this, &RunLog::flush_view, Qt::QueuedConnection);
    }
}

void RunLog::flush_view() {
    flush_scheduled_ = false;
    if (pending_view_lines_.isEmpty()) return;
    // A few hundred lines per pass keep each pass short; the rest follow in the next ones.
    const int n = std::min<int>(VIEW_FLUSH_LINES, pending_view_lines_.size());
    view_->appendPlainText(pending_view_lines_.mid(0, n).join(QLatin1Char('\n')));
    pending_view_lines_.erase(pending_view_lines_.begin(), pending_view_lines_.begin() + n);
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (!pending_view_lines_.isEmpty()) {
        flush_scheduled_ = true;
        QMetaObject::invokeMethod(this, &RunLog::flush_view, Qt::QueuedConnection);
    }
}

void RunLog::flush_all() {
    while (!pending_view_lines_.isEmpty()) flush_view();
    flush_scheduled_ = false;
}

void RunLog::clear_log_output() {
    pending_view_lines_.clear();
    view_->clear();
    append_log(QStringLiteral("日志已清空"));
}

}  // namespace tallowmere::ui
