#pragma once
// "今日概览": a small card of today's figures, read from the current account's run log by a worker
// thread every few seconds (only the lines appended since the last read), with a sparkline of
// replies per hour.
#include "common/clock.h"
#include "common/today_tally.h"

#include "ui/compact_layout.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QBoxLayout;
class QLabel;
class QThread;
class QTimer;

namespace tallowmere::ui {

// Bars of a day's 24 hourly counts; the current hour is drawn stronger.
class HourSparkline : public QWidget {
    Q_OBJECT
public:
    explicit HourSparkline(QWidget* parent = nullptr);
    void set_counts(const std::array<int, 24>& counts, int current_hour);
    const std::array<int, 24>& counts() const { return counts_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<int, 24> counts_{};
    int current_hour_ = -1;
};

// Where today's lines are: the account's log folder and key.
struct TodayLogSource {
    QString log_dir;
    QString account_key;
};

// Lives on the worker thread; keeps one reader per log source.
class TodayLogWorker : public QObject {
    Q_OBJECT
public slots:
    void poll(const QString& log_dir, const QString& account_key, const QDate& day);
signals:
    void figures_ready(const QString& log_dir, const QString& account_key, const tallowmere::TodayFigures& figures);

private:
    std::unique_ptr<TodayLogReader> reader_;
    QString log_dir_;
    QString account_key_;
};

class TodayCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 3000;

    TodayCard(std::shared_ptr<Clock> clock, std::function<TodayLogSource()> source, QWidget* parent = nullptr);
    ~TodayCard() override;

    // Asks the worker for a fresh read now (one read at a time; a tick during a read is merged).
    void refresh();
    const TodayFigures& figures() const { return figures_; }
    // One figure a line (its caption beside it), the failure reasons on a line of their own under
    // the title, in a narrow console.
    void set_compact(bool compact);

signals:
    // The card shows new figures.
    void updated();

private:
    void show_figures(const QString& log_dir, const QString& account_key, const TodayFigures& figures);
    QDate today() const;
    int current_hour() const;

    CompactLayouts compact_;
    QBoxLayout* layout_ = nullptr;
    QBoxLayout* header_ = nullptr;
    std::shared_ptr<Clock> clock_;
    std::function<TodayLogSource()> source_;
    QThread* thread_ = nullptr;
    TodayLogWorker* worker_ = nullptr;
    QTimer* timer_ = nullptr;
    bool in_flight_ = false;
    bool again_ = false;
    TodayFigures figures_;

    QLabel* replies_ = nullptr;
    QLabel* chats_ = nullptr;
    QLabel* median_ = nullptr;
    QLabel* friend_requests_ = nullptr;
    QLabel* timed_send_ = nullptr;
    QLabel* failures_total_ = nullptr;
    QLabel* failures_ = nullptr;
    HourSparkline* sparkline_ = nullptr;
};

// "引用失败 2 · 打开会话失败 1", most frequent first; "无" when there are none.
QString failures_text(const TodayFigures& figures);
// "12/40" (sent or failed / friends in the round) for a round today, "—" when none ran.
QString timed_send_text(const TodayFigures& figures);

}  // namespace tallowmere::ui
