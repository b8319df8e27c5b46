#include "ui/timed_send_page.h"

#include "common/app_paths.h"
#include "common/json_file.h"
#include "skiffhand/friend_messaging_service/friend_list.h"
#include "skiffhand/friend_messaging_service/send_progress.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallowmere::ui {

using tallowmere::ordered_json;

namespace {

QLabel* label(const QString& text, const char* name = nullptr) {
    auto* l = new QLabel(text);
    if (name) l->setObjectName(QString::fromLatin1(name));
    return l;
}

QPushButton* button(const QString& text, const char* variant) {
    auto* b = new ElidingButton(text);
    b->setProperty("variant", QString::fromLatin1(variant));
    return b;
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one test for an unusable field.
QString text_of(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

}  // namespace

TimedSendPage::TimedSendPage(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    if (!hooks_.cached_names) hooks_.cached_names = skiffhand::friend_messaging::get_cached_friend_names;
    if (!hooks_.avatar_index_path)
        hooks_.avatar_index_path = [](const QString& wxid) {
            return QDir(get_bot_data_dir(wxid)).filePath(QStringLiteral("friend_avatars/index.json"));
        };
    if (!hooks_.fetch) hooks_.fetch = FriendListWorker::default_fetch();
    if (!hooks_.progress_path)
        hooks_.progress_path = [](const QString& wxid) {
            return skiffhand::friend_messaging::send_progress_path(make_wxid_key(wxid));
        };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    QLabel* title = label(QStringLiteral("好友定时群发"), "pageTitle");
    title->setWordWrap(true);
    layout->addWidget(title);
    QLabel* description =
        label(QStringLiteral("从联系人中选择好友，在指定时间开始，以随机间隔执行消息发送。"), "pageDescription");
    description->setWordWrap(true);
    layout->addWidget(description);

    auto* group = new QGroupBox(QStringLiteral("好友定时群发"));
    auto* grid = new QGridLayout(group);
    auto* row0 = new QHBoxLayout;
    load_button_ = button(QStringLiteral("加载好友"), "secondary");
    check_all_button_ = button(QStringLiteral("全选"), "secondary");
    uncheck_all_button_ = button(QStringLiteral("全不选"), "secondary");
    for (QPushButton* b : {load_button_, check_all_button_, uncheck_all_button_}) row0->addWidget(b);
    grid->addLayout(row0, 0, 0, 1, 2);
    grid->addWidget(label(QStringLiteral("发送内容")), 1, 0);
    message_edit_ = new QLineEdit(QStringLiteral("你好，收到请回复。"));
    grid->addWidget(message_edit_, 1, 1);
    grid->addWidget(label(QStringLiteral("开始时间(HH:MM)")), 2, 0);
    start_time_edit_ = new QLineEdit(now().toString(QStringLiteral("HH:mm")));
    grid->addWidget(start_time_edit_, 2, 1);
    QLabel* interval_note = label(QStringLiteral("轮询间隔: 随机 5-10 秒"));
    interval_note->setWordWrap(true);
    grid->addWidget(interval_note, 3, 0, 1, 2);
    friend_list_ = new QListWidget;
    friend_list_->setMinimumHeight(180);
    friend_list_->setSelectionMode(QAbstractItemView::NoSelection);
    friend_list_->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    grid->addWidget(friend_list_, 4, 0, 1, 2);
    auto* row5 = new QHBoxLayout;
    start_button_ = button(QStringLiteral("启动群发"), "primary");
    stop_button_ = button(QStringLiteral("停止群发"), "danger");
    stop_button_->setEnabled(false);
    resume_button_ = button(QStringLiteral("继续上次未完成的群发"), "secondary");
    resume_button_->setEnabled(false);
    row5->addWidget(start_button_);
    row5->addWidget(stop_button_);
    row5->addWidget(resume_button_);
    grid->addLayout(row5, 5, 0, 1, 2);
    QLabel* resume_note = label(QStringLiteral("每发出一位好友即记录进度；群发被停止、程序崩溃或关闭后，"
                                               "点“继续上次未完成的群发”只发给还没收到的好友，不会重复发送。"),
                                "fieldNote");
    resume_note->setWordWrap(true);
    grid->addWidget(resume_note, 6, 0, 1, 2);
    list_strip_ = new ProgressStrip(QStringLiteral("好友列表"));
    list_strip_->setVisible(false);  // shown while a fetch runs and after it
    grid->addWidget(list_strip_, 7, 0, 1, 2);
    send_strip_ = new ProgressStrip(QStringLiteral("群发状态"));
    grid->addWidget(send_strip_, 8, 0, 1, 2);
    layout->addWidget(group);
    layout->addStretch();
    compact_.add_row(row0);
    compact_.add_row(row5);
    compact_.add_grid(grid);
    compact_.add_margins(layout, 0);

    connect(load_button_, &QPushButton::clicked, this, &TimedSendPage::load_friend_list);
    connect(check_all_button_, &QPushButton::clicked, this, &TimedSendPage::check_all_friends);
    connect(uncheck_all_button_, &QPushButton::clicked, this, &TimedSendPage::uncheck_all_friends);
    connect(start_button_, &QPushButton::clicked, this, &TimedSendPage::start_timed_send);
    connect(stop_button_, &QPushButton::clicked, this, &TimedSendPage::stop_timed_send);
    connect(resume_button_, &QPushButton::clicked, this, &TimedSendPage::resume_timed_send);
    refresh_resume_button();
}

// Needed even though the window may have called shutdown() before: the workers are children of the
// page, and destroying a QThread that still runs aborts the process. A second call finds the
// pointers null and does nothing.
TimedSendPage::~TimedSendPage() { shutdown(); }

void TimedSendPage::log(const QString& line) const {
    if (hooks_.log) hooks_.log(line);
    // Every line of the page and its workers passes here: the trackers take what concerns them.
    auto* self = const_cast<TimedSendPage*>(this);
    const QDateTime at = now();
    self->send_progress_.feed(line, at);
    self->list_progress_.feed(line, at);
    self->show_progress();
}

void TimedSendPage::show_progress() {
    send_strip_->show_view(send_progress_.view());
    const ProgressView list = list_progress_.view();
    list_strip_->show_view(list);
    if (list.running) list_strip_->setVisible(true);
}

// Asks for the account at each call, so the path follows an account switch. The resume button does
// not follow by itself: it shows the account of the last refresh_resume_button().
QString TimedSendPage::progress_path() const {
    return hooks_.progress_path(hooks_.current_wxid ? hooks_.current_wxid() : QString());
}

QDateTime TimedSendPage::now() const { return hooks_.now ? hooks_.now() : QDateTime::currentDateTime(); }

void TimedSendPage::load_friend_list_from_cache_on_startup() {
    QStringList names;
    try {
        names = hooks_.cached_names(hooks_.current_wxid ? hooks_.current_wxid() : QString());
    } catch (const std::exception&) {
        names.clear();
    }
    if (names.isEmpty()) {
        log(QStringLiteral("本地好友缓存为空，点击“加载好友”进行获取"));
        return;
    }
    on_friend_list_loaded(names);
    log(QStringLiteral("已从本地缓存恢复好友列表 %1 人").arg(names.size()));
}

void TimedSendPage::load_friend_list() {
    if (friend_list_worker_) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("正在加载好友列表，请稍候。"));
        return;
    }
    friend_list_->clear();
    list_progress_.started();
    log(QStringLiteral("开始加载好友列表（强制刷新，优先从联系人实时获取）..."));
    auto* worker = new FriendListWorker(hooks_.fetch, true, this);
    connect(worker, &FriendListWorker::log, this, [this](const QString& line) { log(line); });
    connect(worker, &FriendListWorker::loaded, this, &TimedSendPage::on_friend_list_loaded);
    connect(worker, &FriendListWorker::done, this, &TimedSendPage::on_friend_list_done);
    // The object goes when its thread has ended, never while it runs.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    friend_list_worker_ = worker;
    load_button_->setEnabled(false);
    worker->start();
}

void TimedSendPage::on_friend_list_loaded(const QStringList& names) {
    friend_list_->clear();
    const QString wxid = hooks_.current_wxid ? hooks_.current_wxid() : QString();
    QMap<QString, QString> avatars;
    try {
        avatars = load_saved_friend_avatar_map(hooks_.avatar_index_path(wxid));
    } catch (const std::exception&) {
        avatars.clear();
    }
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(build_friend_avatar_icon(name, ICON_SIZE, avatars.value(name)), name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        friend_list_->addItem(item);
    }
    log(QStringLiteral("好友列表加载完成，共 %1 人").arg(names.size()));
    emit friends_listed();
}

void TimedSendPage::on_friend_list_done(int code) {
    load_button_->setEnabled(true);
    list_progress_.finished(code);
    show_progress();
    if (code != 0) QMessageBox::warning(this, QStringLiteral("加载失败"), QStringLiteral("好友列表加载失败，请查看日志。"));
    friend_list_worker_ = nullptr;
}

void TimedSendPage::check_all_friends() {
    for (int i = 0; i < friend_list_->count(); ++i) friend_list_->item(i)->setCheckState(Qt::Checked);
}

void TimedSendPage::uncheck_all_friends() {
    for (int i = 0; i < friend_list_->count(); ++i) friend_list_->item(i)->setCheckState(Qt::Unchecked);
}

// Returns names in list order. Two rows with the same text, both ticked, give that name twice.
QStringList TimedSendPage::checked_friends() const {
    QStringList out;
    for (int i = 0; i < friend_list_->count(); ++i) {
        const QListWidgetItem* item = friend_list_->item(i);
        if (item->checkState() == Qt::Checked) out << item->text().trimmed();
    }
    return out;
}

// With now at 14:30:10, "14:31" gives today 14:31:00, "9:05" gives tomorrow 09:05:00, and "14:30"
// also gives tomorrow, because its missing seconds count as 0 and 14:30:00 has passed.
std::optional<QDateTime> TimedSendPage::parse_next_start_datetime(const QString& text, const QDateTime& now) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    // The pattern limits only the number of digits, so "24:00" and "12:75" get this far and are
    // refused here. Negative values cannot occur, as the pattern takes no sign.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    QDateTime start(now.date(), QTime(h, mi, s), now.timeSpec());
    // A start equal to now counts as passed, so the result is strictly later than now. Adding a
    // day, not 24 hours of seconds, keeps the time of day when the clocks change.
    if (start <= now) start = start.addDays(1);
    return start;
}

// Called first by both start and resume: the page has one timer pointer and one worker pointer,
// and a second round would overwrite them.
bool TimedSendPage::busy_with_a_round() {
    if (timed_send_worker_) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("定时群发已在运行。"));
        return true;
    }
    if (schedule_timer_) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("已存在待触发的定时任务。"));
        return true;
    }
    return false;
}

void TimedSendPage::start_timed_send() {
    if (busy_with_a_round()) return;
    const QStringList friends = checked_friends();
    if (friends.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("请先勾选至少一个好友。"));
        return;
    }
    const QString message = message_edit_->text().trimmed();
    if (message.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("请输入发送内容。"));
        return;
    }
    const QDateTime current = now();
    const std::optional<QDateTime> start = parse_next_start_datetime(start_time_edit_->text(), current);
    if (!start) {
        QMessageBox::warning(this, QStringLiteral("参数错误"),
                             QStringLiteral("开始时间格式错误，请使用 HH:MM 或 HH:MM:SS。"));
        return;
    }
    const qint64 delay_ms = std::max<qint64>(0, current.msecsTo(*start));
    pending_friends_ = friends;
    pending_message_ = message;
    schedule_timer_ = new QTimer(this);
    schedule_timer_->setSingleShot(true);
    schedule_timer_->setTimerType(Qt::PreciseTimer);
    connect(schedule_timer_, &QTimer::timeout, this, &TimedSendPage::trigger_timed_send_worker);
    schedule_timer_->start(static_cast<int>(std::min<qint64>(delay_ms, std::numeric_limits<int>::max())));
    start_button_->setEnabled(false);
    stop_button_->setEnabled(true);
    resume_button_->setEnabled(false);
    send_progress_.scheduled(*start, current, friends.size());
    const bool tomorrow = start->date() != current.date();
    if (tomorrow)
        log(QStringLiteral("今天的 %1 已过，群发将在明天 %1 开始").arg(start->toString(QStringLiteral("HH:mm:ss"))));
    log(QStringLiteral("定时群发已设置：%1 开始，随后按 5-10s 随机间隔轮询发送")
            .arg(start->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    if (tomorrow) {
        // Said, not asked: the schedule stands and nothing waits for the box.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("明天开始"),
                                    QStringLiteral("今天的 %1 已经过了，群发将在明天（%2）%1 开始。\n"
                                                   "如需今天发送，请先“停止群发”，再填写一个稍后的时间。")
                                        .arg(start->toString(QStringLiteral("HH:mm:ss")),
                                             start->toString(QStringLiteral("yyyy-MM-dd"))),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
}

void TimedSendPage::trigger_timed_send_worker() {
    if (schedule_timer_) {
        schedule_timer_->deleteLater();
        schedule_timer_ = nullptr;
    }
    const QStringList friends = pending_friends_;
    const QString message = pending_message_;
    pending_friends_.clear();
    pending_message_.clear();
    if (friends.isEmpty() || message.isEmpty()) {
        start_button_->setEnabled(true);
        stop_button_->setEnabled(false);
        send_progress_.reset();
        log(QStringLiteral("定时群发触发失败：任务参数为空"));
        refresh_resume_button();
        return;
    }
    log(QStringLiteral("已到达开始时间，启动定时群发"));
    const QString path = progress_path();
    if (const auto earlier = skiffhand::friend_messaging::read_send_progress(path); earlier && earlier->resumable())
        log(QStringLiteral("上次未完成的群发（剩余 %1 人）不再继续，进度由本次群发替换").arg(earlier->remaining().size()));
    start_worker(hooks_.loop ? hooks_.loop : TimedSendWorker::default_loop(path), friends, message);
}

void TimedSendPage::start_worker(const TimedSendWorker::Loop& loop, const QStringList& friends,
                                 const QString& message) {
    send_progress_.started();
    auto* worker = new TimedSendWorker(loop, friends, message, this);
    connect(worker, &TimedSendWorker::log, this, [this](const QString& line) { log(line); });
    connect(worker, &TimedSendWorker::done, this, &TimedSendPage::on_timed_send_done);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    timed_send_worker_ = worker;
    resume_button_->setEnabled(false);
    worker->start();
}

void TimedSendPage::resume_timed_send() {
    if (busy_with_a_round()) return;
    const QString path = progress_path();
    // Read again, because the button shows the file as it was at the last refresh.
    const auto progress = skiffhand::friend_messaging::read_send_progress(path);
    if (!progress || !progress->resumable()) {
        refresh_resume_button();
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("没有可继续的群发：上次群发已全部完成或没有记录。"));
        return;
    }
    const QStringList remaining = progress->remaining();
    // With 10 friends in the record and 4 remaining, the line says 4 left and 6 sent.
    log(QStringLiteral("继续上次未完成的群发：剩余 %1 人（已发送 %2 人），立即开始")
            .arg(remaining.size())
            .arg(progress->friends.size() - remaining.size()));
    start_button_->setEnabled(false);
    stop_button_->setEnabled(true);
    // The default continuation takes friends and message from the progress file and ignores the
    // two arguments; a loop given through the hooks receives them.
    start_worker(hooks_.resume_loop ? hooks_.resume_loop : TimedSendWorker::default_resume_loop(path), remaining,
                 progress->message);
}

void TimedSendPage::refresh_resume_button() {
    std::optional<skiffhand::friend_messaging::SendProgress> progress;
    // While a round waits or runs the file is not read and progress stays empty, which disables
    // the button. Callers that end a round must therefore clear the timer or worker pointer before
    // they call this.
    if (!timed_send_worker_ && !schedule_timer_) progress = skiffhand::friend_messaging::read_send_progress(progress_path());
    const bool resumable = progress && progress->resumable();
    resume_button_->setEnabled(resumable);
    resume_button_->setToolTip(
        resumable ? QStringLiteral("上次群发“%1”还有 %2 位好友未发送").arg(progress->message).arg(progress->remaining().size())
                  : QStringLiteral("没有未完成的群发"));
}

void TimedSendPage::stop_timed_send() {
    bool cancelled = false;
    if (schedule_timer_) {
        schedule_timer_->stop();
        schedule_timer_->deleteLater();
        schedule_timer_ = nullptr;
        pending_friends_.clear();
        pending_message_.clear();
        log(QStringLiteral("已取消待触发的定时群发任务"));
        cancelled = true;
    }
    if (timed_send_worker_) {
        log(QStringLiteral("正在停止定时群发..."));
        timed_send_worker_->stop();
        cancelled = true;
    }
    if (cancelled && !timed_send_worker_) {
        send_progress_.reset();
        show_progress();
        start_button_->setEnabled(true);
        stop_button_->setEnabled(false);
        refresh_resume_button();
    }
}

void TimedSendPage::on_timed_send_done(int code) {
    send_progress_.finished(code);
    show_progress();
    start_button_->setEnabled(true);
    stop_button_->setEnabled(false);
    timed_send_worker_ = nullptr;
    refresh_resume_button();
}

// Blocks the calling thread while it waits, first for the sender and then for the list worker, so
// at worst 3000 + 2000 = 5000 ms.
void TimedSendPage::shutdown() {
    if (schedule_timer_ || timed_send_worker_) stop_timed_send();
    if (timed_send_worker_) {
        TimedSendWorker* worker = timed_send_worker_;
        timed_send_worker_ = nullptr;
        // Cuts only the connections to the page, including the log lambda. The one from finished
        // to the worker's own deleteLater stays, so the object is still freed.
        disconnect(worker, nullptr, this, nullptr);
        if (!retire_worker(worker, SEND_STOP_WAIT_MS)) log(QStringLiteral("定时群发线程未在 3000 ms 内结束，留待其自行结束"));
    }
    if (friend_list_worker_) {
        FriendListWorker* worker = friend_list_worker_;
        friend_list_worker_ = nullptr;
        // stop_timed_send() does not reach this worker, so it is asked to stop here.
        worker->stop();
        disconnect(worker, nullptr, this, nullptr);
        if (!retire_worker(worker, LIST_STOP_WAIT_MS)) log(QStringLiteral("好友列表线程未在 2000 ms 内结束，留待其自行结束"));
    }
}

QMap<QString, QString> TimedSendPage::load_saved_friend_avatar_map(const QString& index_path) {
    QMap<QString, QString> map;
    ordered_json doc;
    if (!read_json_value(index_path, doc) || !doc.is_object()) return map;
    const auto avatars = doc.find("avatars");
    if (avatars == doc.end() || !avatars->is_array()) return map;
    for (const ordered_json& record : *avatars) {
        if (!record.is_object()) continue;
        const auto stale = record.find("stale");
        // Only a boolean true drops the record; a missing or differently typed value counts as
        // current.
        if (stale != record.end() && stale->is_boolean() && stale->get<bool>()) continue;
        const QString path = text_of(record, "saved_path");
        // A record whose file is gone claims no name, so a later record of the same friend can
        // still supply a picture.
        if (path.isEmpty() || !QFileInfo(path).isFile()) continue;
        // The list may show a friend under any of these names, so the file is stored under each. A
        // record with remark "A" and nickname "B" serves both, and a later record with nickname
        // "A" does not displace it.
        for (const char* key : {"remark", "nickname", "friend_input"}) {
            const QString name = text_of(record, key);
            if (!name.isEmpty() && !map.contains(name)) map.insert(name, path);
        }
    }
    return map;
}

// An empty path and an image that cannot be decoded both end in the drawn badge, so the icon is
// never blank for want of a picture.
QIcon TimedSendPage::build_friend_avatar_icon(const QString& name, int size, const QString& avatar_path) {
    if (!avatar_path.isEmpty()) {
        const QImage image(avatar_path);
        if (!image.isNull()) {
            // Expanding makes the shorter side equal to size: a 100x50 image at size 28 becomes
            // 56x28, and the copy then drops 14 pixels left and right.
            const QImage scaled =
                image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            // Filling the square: the longer side is cut evenly at both ends.
            return QIcon(QPixmap::fromImage(
                scaled.copy((scaled.width() - size) / 2, (scaled.height() - size) / 2, size, size)));
        }
    }
    // The remainder taken below must match the number of colours here, eight.
    static const char* const palette[] = {"#2f6feb", "#1d9a6c", "#d97706", "#be185d",
                                          "#0e7490", "#7c3aed", "#b45309", "#334155"};
    const QString trimmed = name.trimmed();
    // Adding up the code points gives a name the same colour each time: "AB" is 65 + 66 = 131, and
    // 131 % 8 = 3 picks the fourth colour.
    unsigned long long sum = 0;
    for (uint cp : trimmed.toUcs4()) sum += cp;
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content; clearing it keeps the corners outside the circle
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QString::fromLatin1(palette[sum % 8])));
    painter.drawEllipse(0, 0, size, size);
    QString letter = QStringLiteral("?");
    if (!trimmed.isEmpty()) {
        // Whole code points, so a first character such as an emoji, two units in a QString, is not
        // cut in half.
        const QVector<uint> cps = trimmed.toUcs4();
        letter = QString::fromUcs4(cps.constData(), 1).toUpper();
    }
    QFont font(QStringLiteral("Segoe UI"));
    font.setBold(true);
    // Size 28 gives 12.88, cut to 12; below size 24 the minimum of 10 applies.
    font.setPointSize(std::max(10, static_cast<int>(size * 0.46)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
    // Painting has to end before the pixmap is passed on to the icon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace tallowmere::ui
