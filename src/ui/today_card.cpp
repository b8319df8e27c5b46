#include "ui/today_card.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tallowmere::ui {

namespace {

// The label has no parent yet; the layout that takes it in gives it one, and with it an owner.
QLabel* named(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// One figure on one line: its caption, then the number.
QLabel* add_tile(QGridLayout* grid, int row, int column, const QString& caption, const char* value_name,
                 const QString& tip) {
    QLabel* label = named(caption, "todayCaption");
    // The dash stands until the first figures arrive.
    QLabel* value = named(QStringLiteral("—"), value_name);
    value->setProperty("todayValue", QVariant(true));
    label->setToolTip(tip);
    value->setToolTip(tip);
    // A tile takes two grid columns, caption then number: tile column 2 fills grid columns 4 and
    // 5.
    grid->addWidget(label, row, column * 2);
    grid->addWidget(value, row, column * 2 + 1);
    return value;
}

}  // namespace

// ---- sparkline ----

HourSparkline::HourSparkline(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("todaySparkline"));
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize HourSparkline::sizeHint() const { return {240, 28}; }

void HourSparkline::set_counts(const std::array<int, 24>& counts, int current_hour) {
    // Most polls bring nothing new, so an unchanged day costs no tooltip and no repaint. The hour
    // is compared too: with equal counts the highlight must still move on.
    if (counts == counts_ && current_hour == current_hour_) return;
    counts_ = counts;
    current_hour_ = current_hour;
    QString tip = QStringLiteral("每小时回复条数（0–24 点）");
    // Only hours with replies are listed; 4 replies in hour 9 add the line "09:00  4 条".
    for (int h = 0; h < 24; ++h)
        if (counts_[h]) tip += QStringLiteral("\n%1:00  %2 条").arg(h, 2, 10, QLatin1Char('0')).arg(counts_[h]);
    setToolTip(tip);
    update();
}

void HourSparkline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 12 pixels left free below hold the hour labels. At the fixed height of 28 the bars get
    // 28 - 2 - 12 = 14 pixels.
    const QRectF area = QRectF(rect()).adjusted(1, 2, -1, -12);
    const int top = *std::max_element(counts_.begin(), counts_.end());
    // At the hinted width of 240 the area is 238 wide, so a slot is about 9.9 pixels and its bar
    // about 7.9. On a very narrow card the bar stays at 2 pixels.
    const double slot = area.width() / 24.0;
    const double bar = std::max(2.0, slot - 2.0);
    // Baseline and hour marks at 0, 6, 12, 18, 24.
    p.setPen(QColor(0xc3, 0xc6, 0xd7));
    p.drawLine(QPointF(area.left(), area.bottom() + 0.5), QPointF(area.right(), area.bottom() + 0.5));
    QFont small = font();
    small.setPixelSize(9);
    p.setFont(small);
    p.setPen(QColor(0x73, 0x76, 0x88));
    // The loop includes 24, the right edge of the last slot, so there are five marks for 24 bars.
    for (int h = 0; h <= 24; h += 6) {
        const double x = area.left() + h * slot;
        const QRectF text_box(x - 12, area.bottom() + 1, 24, 11);
        Qt::Alignment align = Qt::AlignHCenter;
        if (h == 0) align = Qt::AlignLeft;
        if (h == 24) align = Qt::AlignRight;
        // A label's box is centred on its mark, which would push the outer two past the widget's
        // edge. The box of 0 is moved right to start at its mark, that of 24 left to end there.
        p.drawText(h == 0 ? text_box.translated(12, 0) : h == 24 ? text_box.translated(-12, 0) : text_box,
                   align | Qt::AlignTop, QString::number(h));
    }
    for (int h = 0; h < 24; ++h) {
        const double x = area.left() + h * slot + (slot - bar) / 2.0;
        const bool now = h == current_hour_;
        if (counts_[h] == 0) {
            // An empty hour is a dot on the baseline, so the day's shape stays readable.
            p.setPen(Qt::NoPen);
            p.setBrush(now ? QColor(0x00, 0x52, 0xff) : QColor(0xdc, 0xe9, 0xff));
            p.drawRoundedRect(QRectF(x, area.bottom() - 2, bar, 2), 1, 1);
            continue;
        }
        // The busiest hour fills the area and the others scale to it: with a top of 10 and 14
        // pixels, 5 replies give 7 pixels. One reply would give 1.4 and is raised to 3, so it
        // still stands above the 2-pixel dot of an empty hour.
        const double height = std::max(3.0, area.height() * counts_[h] / std::max(1, top));
        p.setPen(Qt::NoPen);
        p.setBrush(now ? QColor(0x00, 0x3e, 0xc7) : QColor(0x6f, 0x93, 0xff));
        p.drawRoundedRect(QRectF(x, area.bottom() - height, bar, height), 1.5, 1.5);
    }
}

// ---- worker ----

void TodayLogWorker::poll(const QString& log_dir, const QString& account_key, const QDate& day) {
    // The reader is kept between polls of the same source and replaced when folder or account
    // changes, so one account's reader never serves another.
    if (!reader_ || log_dir != log_dir_ || account_key != account_key_) {
        reader_ = std::make_unique<TodayLogReader>(log_dir, account_key);
        log_dir_ = log_dir;
        account_key_ = account_key;
    }
    // The source goes back with the figures: by the time they arrive the card may want another
    // account.
    emit figures_ready(log_dir, account_key, reader_->poll(day));
}

// ---- card ----

QString failures_text(const TodayFigures& figures) {
    if (figures.failures.isEmpty()) return QStringLiteral("无");
    std::vector<std::pair<QString, int>> sorted;
    for (auto it = figures.failures.begin(); it != figures.failures.end(); ++it) sorted.emplace_back(it.key(), it.value());
    // The sort is stable, so reasons with equal counts keep the container's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    for (const auto& [reason, count] : sorted) parts << QStringLiteral("%1 %2").arg(reason).arg(count);
    return parts.join(QStringLiteral(" · "));
}

QString timed_send_text(const TodayFigures& figures) {
    // This tests whether a total is present, not whether it is zero.
    if (!figures.timed_send_total) return QStringLiteral("—");
    // Failed friends count as handled: 10 sent and 2 failed of 40 give "12/40".
    const int done = figures.timed_send_sent + figures.timed_send_failed;
    return QStringLiteral("%1/%2").arg(done).arg(*figures.timed_send_total);
}

TodayCard::TodayCard(std::shared_ptr<Clock> clock, std::function<TodayLogSource()> source, QWidget* parent)
    : QFrame(parent), clock_(std::move(clock)), source_(std::move(source)) {
    qRegisterMetaType<tallowmere::TodayFigures>("tallowmere::TodayFigures");
    setObjectName(QStringLiteral("card"));
    setAccessibleName(QStringLiteral("今日概览"));
    setToolTip(QStringLiteral("来自本微信账号今天的运行日志，每 %1 秒更新").arg(REFRESH_MS / 1000));
    auto* layout = new QVBoxLayout(this);
    layout_ = layout;
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    // Kept small: the console is a narrow window and the run log below needs the room.
    auto* header = new QHBoxLayout;
    header_ = header;
    header->addWidget(named(QStringLiteral("☀"), "cardTitle"));
    header->addWidget(named(QStringLiteral("今日概览"), "cardTitle"));
    header->addSpacing(6);
    failures_ = named(QStringLiteral("失败原因：无"), "todayFailures");
    // A long list of reasons wraps within the card's width (the tooltip has it whole too), never
    // widening the window nor cut off in a narrow console.
    failures_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    failures_->setWordWrap(true);
    header->addWidget(failures_, 1);
    layout->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    replies_ = add_tile(grid, 0, 0, QStringLiteral("已回复"), "todayReplies", QStringLiteral("今天确认发出的回复条数"));
    chats_ = add_tile(grid, 0, 1, QStringLiteral("会话"), "todayChats", QStringLiteral("今天回复过的会话数"));
    median_ = add_tile(grid, 0, 2, QStringLiteral("用时中位"), "todayMedian",
                       QStringLiteral("从收到未读到回复发出的时间，取中位数"));
    friend_requests_ = add_tile(grid, 1, 0, QStringLiteral("好友申请"), "todayFriendRequests",
                                QStringLiteral("今天发出的好友申请数；号码已是好友的另计，不算失败"));
    timed_send_ = add_tile(grid, 1, 1, QStringLiteral("群发"), "todayTimedSend",
                           QStringLiteral("今天最近一轮定时群发：已处理/本轮好友数"));
    failures_total_ = add_tile(grid, 1, 2, QStringLiteral("失败"), "todayFailuresTotal",
                               QStringLiteral("今天各类失败的次数"));
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c * 2 + 1, 1);
    layout->addLayout(grid);
    compact_.add_grid(grid, 2);

    sparkline_ = new HourSparkline;
    layout->addWidget(sparkline_);

    thread_ = new QThread(this);
    worker_ = new TodayLogWorker;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &TodayLogWorker::figures_ready, this, &TodayCard::show_figures);
    thread_->start();

    timer_ = new QTimer(this);
    timer_->setInterval(REFRESH_MS);
    connect(timer_, &QTimer::timeout, this, &TodayCard::refresh);
    timer_->start();
    refresh();
}

// The order matters: no new ticks, then no more results for this card, then the end of the thread.
// `quit` takes effect after a poll already running, so `wait` can block for as long as that read
// takes; without it the running QThread would be destroyed as a child.
TodayCard::~TodayCard() {
    timer_->stop();
    worker_->disconnect(this);
    thread_->quit();
    thread_->wait();
}

QDate TodayCard::today() const {
    // The clock counts in seconds and Qt in milliseconds; the result is in local time, so the day
    // changes at local midnight.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clock_->now() * 1000.0)).date();
}

int TodayCard::current_hour() const {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clock_->now() * 1000.0)).time().hour();
}

void TodayCard::refresh() {
    // Several ticks during one read set the same flag and so lead to a single further read.
    if (in_flight_) {
        again_ = true;
        return;
    }
    // The source is asked for on every read, which is how a change of account is noticed.
    const TodayLogSource source = source_ ? source_() : TodayLogSource{};
    // Without a log folder nothing is queued and `in_flight_` stays false, so the next tick tries
    // again.
    if (source.log_dir.isEmpty()) return;
    in_flight_ = true;
    const QDate day = today();
    // The lambda runs on the thread `worker_` lives in. It holds copies of source and day and
    // touches nothing of the card.
    QMetaObject::invokeMethod(worker_, [worker = worker_, source, day]() {
        worker->poll(source.log_dir, source.account_key, day);
    }, Qt::QueuedConnection);
}

void TodayCard::show_figures(const QString& log_dir, const QString& account_key, const TodayFigures& figures) {
    in_flight_ = false;
    const TodayLogSource source = source_ ? source_() : TodayLogSource{};
    if (source.log_dir == log_dir && source.account_key == account_key) {
        figures_ = figures;
        int failed = 0;
        for (int n : figures.failures) failed += n;
        replies_->setText(QString::number(figures.replies_sent));
        chats_->setText(QString::number(figures.chats_answered));
        median_->setText(format_duration_zh(figures.median_reply_s));
        friend_requests_->setText(figures.friends_already
                                      ? QStringLiteral("%1 · 已是好友%2").arg(figures.friend_requests_sent).arg(figures.friends_already)
                                      : QString::number(figures.friend_requests_sent));
        timed_send_->setText(timed_send_text(figures));
        failures_total_->setText(QString::number(failed));
        failures_->setText(QStringLiteral("失败原因：") + failures_text(figures));
        failures_->setToolTip(failures_->text());
        failures_total_->setToolTip(failures_->text());
        if (failures_->property("alert").toBool() != (failed > 0)) {
            // Red only when something failed: "无" is not a warning.
            failures_->setProperty("alert", QVariant(failed > 0));
            failures_->style()->unpolish(failures_);
            failures_->style()->polish(failures_);
        }
        sparkline_->set_counts(figures.replies_per_hour, current_hour());
        emit updated();
    } else {
        again_ = true;  // the account changed during the read: read the new one
    }
    if (again_) {
        again_ = false;
        refresh();
    }
}

void TodayCard::set_compact(bool compact) {
    if (compact == compact_.compact()) return;
    compact_.set_compact(compact);
    header_->removeWidget(failures_);
    layout_->removeWidget(failures_);
    if (compact) {
        layout_->insertWidget(1, failures_);
        header_->addStretch(1);  // the title stays at the left
        return;
    }
    if (QLayoutItem* stretch = header_->takeAt(header_->count() - 1)) delete stretch;
    header_->addWidget(failures_, 1);
}

}  // namespace tallowmere::ui
