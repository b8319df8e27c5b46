#include "ui/robot_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace tallowmere::ui {

namespace {

QRegularExpressionMatch match(const QString& pattern, const QString& line) {
    return QRegularExpression(pattern).match(line);
}

// "08:55", or "明天 08:55" when the moment is not today.
QString clock_text(const QDateTime& at, const QDateTime& now) {
    const QString hm = at.toString(QStringLiteral("HH:mm"));
    if (at.date() == now.date()) return hm;
    if (at.date() == now.date().addDays(1)) return QStringLiteral("明天 ") + hm;
    return at.toString(QStringLiteral("MM-dd HH:mm"));
}

QDateTime after_seconds(const QString& seconds, const QDateTime& now) {
    return now.addMSecs(static_cast<qint64>(std::llround(seconds.toDouble() * 1000.0)));
}

}  // namespace

void RobotProgress::scheduled(const QDateTime& at, const QDateTime& now, int friends) {
    phase_ = Phase::Waiting;
    total_ = friends;
    done_ = failed_ = already_ = 0;
    halt_text_.clear();
    completed_ = false;
    wait_text_ = QStringLiteral("等待 %1 开始（%2 人）").arg(clock_text(at, now)).arg(friends);
}

void RobotProgress::started() {
    phase_ = Phase::Running;
    total_ = done_ = failed_ = already_ = 0;
    wait_text_.clear();
    halt_text_.clear();
    completed_ = false;
}

void RobotProgress::reset() {
    phase_ = Phase::Idle;
    total_ = done_ = failed_ = already_ = 0;
    wait_text_.clear();
    halt_text_.clear();
    completed_ = false;
}

void RobotProgress::finished(int exit_code) {
    if (phase_ == Phase::Idle) return;
    phase_ = Phase::Done;
    wait_text_.clear();
    if (exit_code != 0 && halt_text_.isEmpty() && !completed_) halt_text_ = QStringLiteral("出错");
}

void RobotProgress::feed(const QString& line, const QDateTime& now) {
    if (phase_ == Phase::Idle || phase_ == Phase::Done) return;
    // A scheduled send waits for its time: nothing another run writes meanwhile is its own.
    if (phase_ == Phase::Waiting) return;
    // Every robot waits its turn for WeChat's window.
    if (line.contains(QStringLiteral("等待微信UI执行权中"))) {
        wait_text_ = QStringLiteral("排队等待微信窗口（其他任务正在使用）");
        return;
    }
    if (line.contains(QStringLiteral("获得微信UI执行权"))) {
        wait_text_.clear();
        return;
    }
    QRegularExpressionMatch m;
    switch (kind_) {
    case Kind::TimedSend:
        if ((m = match(QStringLiteral("^定时群发已启动：好友 (\\d+) 人"), line)).hasMatch()) {
            phase_ = Phase::Running;
            total_ = m.captured(1).toInt();
            done_ = failed_ = 0;
            wait_text_.clear();
        } else if ((m = match(QStringLiteral("^继续上次未完成的群发：共 (\\d+) 人，已发送 (\\d+) 人"), line)).hasMatch()) {
            phase_ = Phase::Running;
            total_ = m.captured(1).toInt();
            done_ = m.captured(2).toInt();
            failed_ = 0;
            wait_text_.clear();
        } else if (line.startsWith(QStringLiteral("已发送 -> ")) ||
                   line.startsWith(QStringLiteral("已有发送标记，视为已发送 -> "))) {
            ++done_;
            wait_text_.clear();
        } else if (line.startsWith(QStringLiteral("发送失败 -> "))) {
            ++done_;
            ++failed_;
            wait_text_.clear();
        } else if (line.startsWith(QStringLiteral("定时群发全部发送完成"))) {
            completed_ = true;
        } else if (line.startsWith(QStringLiteral("定时群发已手动停止"))) {
            halt_text_ = QStringLiteral("已按“停止群发”停止");
        } else if (line.startsWith(QStringLiteral("定时群发异常"))) {
            halt_text_ = QStringLiteral("出错");
        } else if (line.startsWith(QStringLiteral("桌面已锁定")) || line.contains(QStringLiteral("锁屏"))) {
            wait_text_ = QStringLiteral("电脑已锁屏，解锁后继续");
        }
        return;
    case Kind::AddFriend:
        if ((m = match(QStringLiteral("^\\[ADD\\] 首次执行等待: ([0-9.]+) 秒后"), line)).hasMatch()) {
            wait_text_ = QStringLiteral("等待 %1 开始第一个号码").arg(clock_text(after_seconds(m.captured(1), now), now));
        } else if ((m = match(QStringLiteral("^\\[ADD\\] 待添加: 本轮 (\\d+) 个号码"), line)).hasMatch()) {
            total_ = m.captured(1).toInt();
            wait_text_.clear();
        } else if ((m = match(QStringLiteral("^\\[ADD\\] 添加结果: .* 结果=(\\S+) 原因="), line)).hasMatch()) {
            ++done_;
            if (m.captured(1) == QStringLiteral("失败")) ++failed_;
            if (m.captured(1) == QStringLiteral("已是好友")) ++already_;
            wait_text_.clear();
        } else if ((m = match(QStringLiteral("^\\[ADD\\] 号码间隔: ([0-9.]+) 秒后"), line)).hasMatch()) {
            wait_text_ = QStringLiteral("下一个 %1").arg(clock_text(after_seconds(m.captured(1), now), now));
        } else if (line.startsWith(QStringLiteral("[ADD] 每日上限: "))) {
            halt_text_ = QStringLiteral("今日已达每日上限");
        } else if (line.startsWith(QStringLiteral("[ADD] 频率限制: "))) {
            halt_text_ = QStringLiteral("微信提示操作过于频繁");
        } else if (line.startsWith(QStringLiteral("[ADD] 文件错误: "))) {
            halt_text_ = QStringLiteral("Excel 文件错误，见运行日志");
        } else if (line.startsWith(QStringLiteral("[ADD] 参数错误: "))) {
            halt_text_ = QStringLiteral("参数错误，见运行日志");
        } else if (line.startsWith(QStringLiteral("[ADD] 状态: 非 Windows 环境"))) {
            halt_text_ = QStringLiteral("当前环境不支持");
        } else if (line.startsWith(QStringLiteral("[ADD] 轮询模式: 已停止"))) {
            if (halt_text_.isEmpty()) halt_text_ = QStringLiteral("已按“停止批量添加”停止");
        } else if (line.startsWith(QStringLiteral("[ADD] 轮询模式: Excel 当前号码已处理完毕")) ||
                   line.startsWith(QStringLiteral("[ADD] 完成: "))) {
            completed_ = true;
        } else if (line.startsWith(QStringLiteral("[ADD] 桌面锁定: "))) {
            wait_text_ = QStringLiteral("电脑已锁屏，解锁后继续");
        }
        return;
    case Kind::FriendList:
        if ((m = match(QStringLiteral("^读取通讯录: (\\d+)/(\\d+)"), line)).hasMatch()) {
            done_ = m.captured(1).toInt();
            total_ = m.captured(2).toInt();
            wait_text_.clear();
        } else if ((m = match(QStringLiteral("^好友列表加载完成，共 (\\d+) 人"), line)).hasMatch()) {
            done_ = total_ = m.captured(1).toInt();
            completed_ = true;
        } else if (line.startsWith(QStringLiteral("加载好友列表失败"))) {
            halt_text_ = QStringLiteral("加载失败，见运行日志");
        }
        return;
    }
}

QString RobotProgress::counts_text() const {
    QString text;
    if (already_) text += QStringLiteral("，已是好友 %1").arg(already_);
    if (failed_ || kind_ == Kind::TimedSend) text += QStringLiteral("，失败 %1").arg(failed_);
    return text;
}

ProgressView RobotProgress::view() const {
    ProgressView v;
    v.done = done_;
    v.total = total_;
    switch (phase_) {
    case Phase::Idle:
        v.status = QStringLiteral("未运行");
        v.total = 0;
        return v;
    case Phase::Waiting:
        v.status = wait_text_;
        v.done = 0;
        v.total = 0;
        return v;
    case Phase::Running: {
        v.running = true;
        const QString verb = kind_ == Kind::TimedSend   ? QStringLiteral("正在发送")
                             : kind_ == Kind::AddFriend ? QStringLiteral("正在添加")
                                                        : QStringLiteral("正在读取好友");
        if (total_ > 0 || (kind_ != Kind::FriendList && (done_ > 0 || kind_ == Kind::TimedSend)))
            v.status = QStringLiteral("%1 %2/%3").arg(verb).arg(done_).arg(total_) +
                       (kind_ == Kind::FriendList ? QString() : counts_text());
        else
            v.status = kind_ == Kind::FriendList ? verb + QStringLiteral("…") : QStringLiteral("正在准备…");
        if (!wait_text_.isEmpty()) {
            // Before the first number a wait is all there is to say, over an empty bar (a busy
            // one would read as work going on).
            const bool only_waiting = done_ == 0 && total_ == 0;
            v.status = only_waiting ? wait_text_ : v.status + QStringLiteral("，") + wait_text_;
            if (only_waiting) v.running = false;
        }
        return v;
    }
    case Phase::Done:
        break;
    }
    if (kind_ == Kind::FriendList) {
        v.status = completed_ ? QStringLiteral("已加载 %1 人").arg(done_) : halt_text_.isEmpty() ? QStringLiteral("已停止") : halt_text_;
        return v;
    }
    if (completed_ && halt_text_.isEmpty()) {
        if (total_ == 0 && done_ == 0 && kind_ == Kind::AddFriend) {
            v.status = QStringLiteral("已完成：没有待添加的号码");
            return v;
        }
        v.status = QStringLiteral("已完成 %1").arg(done_) + counts_text();
        v.total = std::max(total_, done_);
        return v;
    }
    const QString why = halt_text_.isEmpty() ? QStringLiteral("已停止") : QStringLiteral("已停止（%1）").arg(halt_text_);
    v.status = why + QStringLiteral(" %1/%2").arg(done_).arg(total_) + counts_text();
    return v;
}

ProgressStrip::ProgressStrip(const QString& caption, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("progressStrip"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* line = new QHBoxLayout;
    auto* name = new QLabel(caption);
    name->setObjectName(QStringLiteral("fieldLabel"));
    line->addWidget(name);
    status_ = new QLabel(QStringLiteral("未运行"));
    status_->setObjectName(QStringLiteral("progressStatus"));
    // A long status is cut at the page's edge (the tooltip has it whole), never widening the window.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(status_, 1);
    layout->addLayout(line);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    bar_->setRange(0, 1);
    bar_->setValue(0);
    layout->addWidget(bar_);
}

void ProgressStrip::show_view(const ProgressView& view) {
    status_->setText(view.status);
    status_->setToolTip(view.status);
    if (view.total > 0) {
        bar_->setRange(0, view.total);
        bar_->setValue(std::min(view.done, view.total));
    } else if (view.running) {
        bar_->setRange(0, 0);  // busy: the count is not known yet
    } else {
        bar_->setRange(0, 1);
        bar_->setValue(0);
    }
}

}  // namespace tallowmere::ui
