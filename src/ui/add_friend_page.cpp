#include "ui/add_friend_page.h"

#include "robot/embedded_script_worker.h"
#include "skiffhand/add_friend_by_phone/options.h"
#include "skiffhand/workbook/friends_template.h"
#include "ui/in_process_robots.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace tallowmere::ui {

namespace {

constexpr double DEFAULT_MIN_MINUTES = 20.0;
constexpr double DEFAULT_MAX_MINUTES = 35.0;

QLabel* label(const QString& text, const char* name) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QPushButton* button(const QString& text, const char* variant) {
    auto* b = new ElidingButton(text);
    b->setProperty("variant", QString::fromLatin1(variant));
    return b;
}

// A field's minutes: empty counts as the default; nullopt when it is not a finite number.
std::optional<double> minutes_of(const QString& text, double fallback) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return fallback;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Minutes as whole seconds, the fraction dropped (toward zero), without a bound on the size.
QString whole_seconds(double minutes) { return QString::number(std::trunc(minutes * 60.0) + 0.0, 'f', 0); }

// The same file: canonical paths where the file exists, cleaned absolute paths otherwise.
QString identity_of(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

AddFriendPage::AddFriendPage(InProcessRobots& robots, LogFn log, std::function<void()> refresh_log_file,
                             QString desktop_dir, QWidget* parent)
    : QWidget(parent),
      robots_(robots),
      log_(std::move(log)),
      refresh_log_file_(std::move(refresh_log_file)),
      desktop_dir_(std::move(desktop_dir)),
      make_worker_([](const QString& script, const QStringList& args) {
          return new EmbeddedScriptWorker(script, args);
      }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    QLabel* title = label(QStringLiteral("Excel 批量加好友"), "pageTitle");
    title->setWordWrap(true);
    layout->addWidget(title);
    QLabel* description = label(QStringLiteral("导入桌面或本地 Excel，按设定节奏循环执行加好友任务。"), "pageDescription");
    description->setWordWrap(true);
    layout->addWidget(description);

    auto* group = new QGroupBox(QStringLiteral("Excel 批量添加好友"));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(12, 16, 12, 12);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);

    path_edit_ = new QLineEdit;
    pick_button_ = button(QStringLiteral("选择"), "secondary");
    grid->addWidget(label(QStringLiteral("Excel文件"), "fieldLabel"), 0, 0);
    grid->addWidget(path_edit_, 0, 1, 1, 2);
    grid->addWidget(pick_button_, 0, 3);

    greeting_edit_ = new QLineEdit;
    grid->addWidget(label(QStringLiteral("打招呼语"), "fieldLabel"), 1, 0);
    grid->addWidget(greeting_edit_, 1, 1, 1, 3);

    min_edit_ = new QLineEdit(QStringLiteral("20"));
    max_edit_ = new QLineEdit(QStringLiteral("35"));
    grid->addWidget(label(QStringLiteral("最小间隔(分钟)"), "fieldLabel"), 2, 0);
    grid->addWidget(min_edit_, 2, 1);
    grid->addWidget(label(QStringLiteral("最大间隔(分钟)"), "fieldLabel"), 2, 2);
    grid->addWidget(max_edit_, 2, 3);

    daily_limit_edit_ = new QLineEdit(QString::number(skiffhand::add_friend::DEFAULT_DAILY_LIMIT));
    QLabel* daily_note = label(QStringLiteral("每个微信号每天最多发送的好友申请数，按结果表当天“成功”的条数统计（跨多次运行累计），"
                                              "达到后当天停止、次日可继续；0 表示不限。微信提示“操作过于频繁”时立即停止。"),
                               "fieldNote");
    daily_note->setWordWrap(true);
    grid->addWidget(label(QStringLiteral("每日上限(条)"), "fieldLabel"), 3, 0);
    grid->addWidget(daily_limit_edit_, 3, 1);
    grid->addWidget(daily_note, 4, 0, 1, 4);

    template_button_ = button(QStringLiteral("保存模板到桌面"), "secondary");
    run_button_ = button(QStringLiteral("执行批量添加"), "primary");
    stop_button_ = button(QStringLiteral("停止批量添加"), "danger");
    stop_button_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (QPushButton* b : {template_button_, run_button_, stop_button_}) buttons->addWidget(b);
    grid->addLayout(buttons, 5, 0, 1, 4);
    strip_ = new ProgressStrip(QStringLiteral("运行状态"));
    grid->addWidget(strip_, 6, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(group);
    layout->addStretch();
    compact_.add_row(buttons);
    compact_.add_grid(grid);
    compact_.add_margins(layout, 0);

    connect(pick_button_, &QPushButton::clicked, this, &AddFriendPage::pick_excel_file);
    connect(template_button_, &QPushButton::clicked, this, &AddFriendPage::save_excel_template_to_desktop);
    connect(run_button_, &QPushButton::clicked, this, &AddFriendPage::run_add_friends);
    connect(stop_button_, &QPushButton::clicked, this, &AddFriendPage::stop_add_friends);
}

bool AddFriendPage::running() const { return add_friend_process_ && !add_friend_process_->isFinished(); }

void AddFriendPage::pick_excel_file() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择 Excel"), desktop_dir_,
                                                      QString::fromUtf8(EXCEL_FILE_FILTER));
    if (path.isEmpty()) return;
    const QString shown = QDir::toNativeSeparators(path);
    path_edit_->setText(shown);
    log_(QStringLiteral("已选择Excel: %1").arg(shown));
}

void AddFriendPage::save_excel_template_to_desktop() {
    const QString path =
        QDir(desktop_dir_).filePath(QString::fromUtf8(skiffhand::workbook::FRIENDS_TEMPLATE_FILE_NAME));
    const QString shown = QDir::toNativeSeparators(path);
    // Replacing the workbook a run reads and writes would lose its results.
    if (running() && identity_of(path) == running_workbook_) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("批量添加好友正在使用该文件，请先停止批量添加再保存模板。\n%1").arg(shown));
        return;
    }
    try {
        if (!QDir().mkpath(desktop_dir_))
            throw std::runtime_error(QStringLiteral("无法创建文件夹 %1")
                                         .arg(QDir::toNativeSeparators(desktop_dir_))
                                         .toStdString());
        skiffhand::workbook::write_friends_template(path);
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("模板保存失败: %1").arg(QString::fromUtf8(e.what()));
        log_(message);
        QMessageBox::warning(this, QStringLiteral("保存失败"), message);
        return;
    }
    path_edit_->setText(shown);
    log_(QStringLiteral("模板已保存到桌面: %1").arg(shown));
}

QString AddFriendPage::absolute_excel_path(const QString& text) {
    QString path = text;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        path = QDir::homePath() + path.mid(1);
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

std::optional<QStringList> AddFriendPage::robot_arguments(const QString& excel_path, const QString& min_text,
                                                          const QString& max_text, const QString& greeting,
                                                          std::optional<int> daily_limit) {
    const std::optional<double> min = minutes_of(min_text, DEFAULT_MIN_MINUTES);
    const std::optional<double> max = minutes_of(max_text, DEFAULT_MAX_MINUTES);
    if (!min || !max) return std::nullopt;
    QStringList args{QStringLiteral("--excel"),        excel_path,
                     QStringLiteral("--phone-col"),    QStringLiteral("A"),
                     QStringLiteral("--start-row"),    QStringLiteral("2"),
                     QStringLiteral("--result-sheet"), QString::fromUtf8(RESULT_SHEET),
                     QStringLiteral("--loop"),
                     QStringLiteral("--interval-min"), whole_seconds(*min),
                     QStringLiteral("--interval-max"), whole_seconds(*max)};
    const QString text = greeting.trimmed();
    if (!text.isEmpty()) args << QStringLiteral("--greetings") << text;
    if (daily_limit) args << QStringLiteral("--daily-limit") << QString::number(*daily_limit);
    return args;
}

std::optional<int> AddFriendPage::daily_limit_of(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return skiffhand::add_friend::DEFAULT_DAILY_LIMIT;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok || v < 0) return std::nullopt;
    return v;
}

void AddFriendPage::run_add_friends() {
    if (refresh_log_file_) refresh_log_file_();
    if (running()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("批量添加好友已在运行。"));
        return;
    }
    const QString typed = path_edit_->text().trimmed();
    if (typed.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("请先选择 Excel 文件。"));
        return;
    }
    const std::optional<int> daily_limit = daily_limit_of(daily_limit_edit_->text());
    std::optional<QStringList> args = robot_arguments(QString(), min_edit_->text(), max_edit_->text(),
                                                      greeting_edit_->text(), daily_limit);
    if (!args) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("间隔时间请输入数字（单位：分钟）。"));
        return;
    }
    if (!daily_limit) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("每日上限请输入 0 或正整数（0 表示不限）。"));
        return;
    }
    const QString absolute = absolute_excel_path(typed);
    const QFileInfo info(absolute);
    if (!info.exists()) {
        QMessageBox::warning(this, QStringLiteral("文件不存在"),
                             QStringLiteral("Excel 不存在: %1\n请先选择正确文件或点“保存模板到桌面”。")
                                 .arg(QDir::toNativeSeparators(absolute)));
        return;
    }
    const QString resolved = info.canonicalFilePath();
    (*args)[1] = QDir::toNativeSeparators(resolved);

    EmbeddedScriptWorker* worker = make_worker_(QString::fromLatin1(SCRIPT_NAME), *args);
    add_friend_process_ = worker;
    running_workbook_ = resolved;
    run_button_->setEnabled(false);
    stop_button_->setEnabled(true);
    progress_.started();
    strip_->show_view(progress_.view());
    // The run's own lines feed the status line (queued: they come from the robot's thread).
    connect(worker, &EmbeddedScriptWorker::log, this, [this](const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty()) progress_.feed(line.trimmed(), QDateTime::currentDateTime());
        strip_->show_view(progress_.view());
    });
    const QPointer<AddFriendPage> page(this);
    const QPointer<EmbeddedScriptWorker> run(worker);
    robots_.start(worker, [page, run](int code) {
        // The page may be gone (window closing) or a newer run may have begun meanwhile.
        if (page && page->add_friend_process_ == run) page->on_add_friends_finished(code);
    });
}

void AddFriendPage::on_add_friends_finished(int code) {
    // Lines still queued for the page come before its end.
    QCoreApplication::sendPostedEvents(this);
    progress_.finished(code);
    strip_->show_view(progress_.view());
    run_button_->setEnabled(true);
    stop_button_->setEnabled(false);
    add_friend_process_.clear();
    running_workbook_.clear();
}

void AddFriendPage::stop_add_friends() {
    if (!add_friend_process_) return;
    log_(QStringLiteral("正在停止批量添加好友..."));
    if (robots_.stop(add_friend_process_, STOP_WAIT_MS)) return;
    // The thread cannot be killed: wait the last stretch, then it ends by itself at its next wait.
    if (add_friend_process_) add_friend_process_->wait(KILL_WAIT_MS);
}

}  // namespace tallowmere::ui
