// The console window's robot control: the auto-reply child process started and stopped from the
// bottom bar, its settings card with the short-link rule editor, the in-process robots, and the
// open-WeChat run when WeChat is not ready.
#include "ui/main_window.h"
#include "ui/compact_layout.h"

#include "common/app_paths.h"
#include "common/clock.h"
#include "common/random_source.h"
#include "robot/embedded_script_worker.h"
#include "skiffhand/task_scheduler/task_scheduler.h"
#include "ui/in_process_robots.h"
#include "ui/narrator_wait.h"
#include "ui/off_thread.h"
#include "ui/reply_records.h"
#include "ui/robot_process.h"
#include "ui/run_log.h"
#include "ui/shortlink_rules.h"
#include "ui/staff_log.h"
#include "ui/wechat_dock.h"
#include "ui/wechat_readiness.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmere::ui {

namespace {

// AUTO_REPLY_SCRIPT is what start_process compares with to choose a child process, while
// AUTO_REPLY_TASK names the runtime claim that a stop request is put on. The two strings differ
// and cannot stand in for each other.
const char* const AUTO_REPLY_SCRIPT = "auto_reply_unread";
const char* const AUTO_REPLY_TASK = "auto_reply";

QLabel* field_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setWordWrap(true);  // two lines in the narrowest console
    return label;
}

QLabel* field_note(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("fieldNote"));
    label->setWordWrap(true);
    return label;
}

// The stop request the console puts on the auto-reply robot's runtime claim, with the reason the
// robot names in its last line.
bool request_auto_reply_stop(qint64 pid, const QString& reason) {
    // The scheduler lives only for this one request. The requester is written as "console:" plus
    // this console's own process id, so console 4242 asks as "console:4242", while `pid` is the
    // robot's.
    RealClock clock;
    RandomSource random;
    const skiffhand::task_scheduler::TaskScheduler scheduler([](std::uint32_t) { return true; }, clock, random);
    return scheduler.request_task_runtime_stop(QString::fromLatin1(AUTO_REPLY_TASK), pid,
                                               QStringLiteral("console:%1").arg(QCoreApplication::applicationPid()),
                                               reason);
}

}  // namespace

// Creates the widgets that the start, stop and output methods use without a null check
// (auto_status_, reply_field_, loop_notice_ and the guard boxes), so it has to run before any of
// them. The card is returned without a parent; the caller takes it over by placing it in a layout.
QWidget* MainWindow::build_settings_card() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout;
    for (const QString& text : {QStringLiteral("✦"), QStringLiteral("实时自动回复设置")}) {
        auto* label = new QLabel(text);
        label->setObjectName(QStringLiteral("cardTitle"));
        label->setWordWrap(true);  // two lines in the narrowest console
        // The star is one character and gets stretch 0; the eight-character title gets stretch 1.
        // The title therefore takes the spare width and the status label added next stands at the
        // right edge.
        header->addWidget(label, text.size() > 1 ? 1 : 0);
    }
    auto_status_ = new QLabel(QStringLiteral("未运行"));
    auto_status_->setObjectName(QStringLiteral("autoReplyStatus"));
    header->addWidget(auto_status_);
    layout->addLayout(header);

    layout->addWidget(field_label(QStringLiteral("服务无回复时的默认回复")));
    // The same default is used again by launch_auto_reply when the field is blank, so clearing the
    // field does not start the robot with an empty reply.
    reply_field_ = new QLineEdit(QString::fromUtf8(DEFAULT_REPLY_TEXT));
    reply_field_->setObjectName(QStringLiteral("softInput"));
    layout->addWidget(reply_field_);

    layout->addWidget(field_label(QStringLiteral("关键词短链文本")));
    shortlink_editor_ = new QPlainTextEdit;
    shortlink_editor_->setObjectName(QStringLiteral("softArea"));
    // 110 px: the log card below takes the spare height.
    shortlink_editor_->setFixedHeight(110);
    shortlink_editor_->setPlaceholderText(
        QStringLiteral("每行一条：关键词|小程序短链（命中后先发到文件传输助手，再转发卡片）"));
    layout->addWidget(shortlink_editor_);

    // Human takeover and the loop breaker live in a small dialog opened from the card (the window
    // is narrow and short); a chat the robot pauses as a loop shows beside the buttons.
    build_chat_guard_dialog();
    auto* actions = new QBoxLayout(QBoxLayout::LeftToRight);
    card_actions_ = actions;
    loop_notice_ = new QLabel;
    loop_notice_->setObjectName(QStringLiteral("loopNotice"));
    // Clipped to the room beside the buttons; the whole line is in its tooltip and in the log.
    loop_notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    loop_notice_->setVisible(false);
    actions->addWidget(loop_notice_, 1);
    // Takes the spare room while the notice is hidden, since a hidden widget has no place in the
    // layout; without it the buttons would not be pushed to the right. Once the notice shows, its
    // stretch factor of 1 wins over this spacer's 0.
    actions->addStretch();
    // One under the other in a console docked narrow (see lay_out_bottom_bar).
    card_buttons_ = new QBoxLayout(QBoxLayout::LeftToRight);
    card_buttons_->setSpacing(6);
    // Left-aligned: in a narrow console the column stands at the left, where the window shows it.
    actions->addLayout(card_buttons_);
    actions->setAlignment(card_buttons_, Qt::AlignLeft | Qt::AlignVCenter);
    auto* guard = new ElidingButton(QStringLiteral("接管与防循环"));
    guard->setObjectName(QStringLiteral("chatGuardButton"));
    guard->setToolTip(QStringLiteral("人工接管和防循环设置"));
    // open() returns at once and blocks only the parent window, so robot output goes on being
    // handled while the dialog is up.
    connect(guard, &QPushButton::clicked, this, [this] { chat_guard_dialog_->open(); });
    card_buttons_->addWidget(guard);
    auto* records = new ElidingButton(QStringLiteral("回复记录"));
    records->setObjectName(QStringLiteral("replyRecordsButton"));
    records->setToolTip(QStringLiteral("今天自动回复对顾客说了什么，哪些消息没有回复以及原因"));
    connect(records, &QPushButton::clicked, this, &MainWindow::show_reply_records);
    card_buttons_->addWidget(records);
    auto* save = new ElidingButton(QStringLiteral("保存设置"));
    save->setObjectName(QStringLiteral("saveSettingsButton"));
    // Writes the short-link rules only. The reply text and the guard values are read straight from
    // their widgets when the robot is launched.
    connect(save, &QPushButton::clicked, this, &MainWindow::save_shortlink_rules);
    card_buttons_->addWidget(save);
    layout->addLayout(actions);
    return card;
}

// The dialog is built once and only hidden when it closes, so its boxes themselves hold the
// settings: chat_guard_settings reads them directly. There is no cancel path; leaving with Escape
// keeps the edits just as "确定" does.
void MainWindow::build_chat_guard_dialog() {
    chat_guard_dialog_ = new QDialog(this);
    chat_guard_dialog_->setObjectName(QStringLiteral("chatGuardDialog"));
    chat_guard_dialog_->setWindowTitle(QStringLiteral("人工接管与防循环"));
    auto* layout = new QVBoxLayout(chat_guard_dialog_);
    const ChatGuardSettings defaults;
    const auto spin_row = [&](const QString& label, QSpinBox* box, const QString& object_name, int max, int value,
                              const QString& suffix) {
        box->setObjectName(object_name);
        // The range must be set before the value. A new QSpinBox allows 0 to 99, so a value of 120
        // set first would be cut to 99 even though the range then grows to 240.
        box->setRange(0, max);
        box->setValue(value);
        box->setSuffix(suffix);
        auto* row = new QHBoxLayout;
        row->addWidget(field_label(label));
        row->addStretch();
        row->addWidget(box);
        layout->addLayout(row);
    };
    takeover_box_ = new QSpinBox;
    spin_row(QStringLiteral("人工接管暂停"), takeover_box_, QStringLiteral("takeoverMinutes"), 240,
             defaults.takeover_minutes, QStringLiteral(" 分钟"));
    layout->addWidget(field_note(QStringLiteral("你在手机或电脑上亲自回复某个会话后，机器人暂停该会话这么久，"
                                                "之后只回复你最后一次发言之后的新消息；0 表示不暂停。")));
    reply_cap_box_ = new QSpinBox;
    spin_row(QStringLiteral("防循环：每会话每小时最多回复"), reply_cap_box_, QStringLiteral("maxRepliesPerHour"), 500,
             defaults.max_replies_per_hour, QStringLiteral(" 条"));
    layout->addWidget(field_note(QStringLiteral("同一会话1小时内自动回复达到这个条数后暂停该会话；0 表示不限。")));
    loop_box_ = new QCheckBox(QStringLiteral("识别机器人互聊"));
    loop_box_->setObjectName(QStringLiteral("loopDetection"));
    loop_box_->setChecked(defaults.loop_detection);
    layout->addWidget(loop_box_);
    // The count in the text comes from LOOP_ECHO_COUNT, so the explanation follows the constant.
    // The 30 minutes are written out in the text and have to be changed by hand.
    layout->addWidget(field_note(QStringLiteral("对方连续%1条几乎相同的消息都紧跟在自动回复之后（像另一个机器人）时，"
                                                "暂停该会话30分钟。防循环暂停时，“保存设置”旁会出现红字提醒。")
                                     .arg(LOOP_ECHO_COUNT)));
    // The values become command-line arguments in launch_auto_reply, so a robot already running
    // keeps those it was started with.
    layout->addWidget(field_note(QStringLiteral("修改后在下次“启动服务”时生效。")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    connect(buttons, &QDialogButtonBox::accepted, chat_guard_dialog_, &QDialog::accept);
    layout->addWidget(buttons);
}

void MainWindow::show_reply_records() {
    if (!reply_records_) {
        // The log path is passed as a function rather than a string, so the dialog, which is kept
        // for later openings, can ask for the path in use at that moment.
        reply_records_ = new ReplyRecordsDialog([this]() { return run_log_->log_file_path(); },
                                                &open_chat_in_wechat, this);
    }
    reply_records_->show();
    // For a dialog that is already open behind another window, where show() alone would change
    // nothing.
    reply_records_->raise();
    reply_records_->activateWindow();
}

// --- launchers ---

RobotProcess* MainWindow::start_process(const QString& script_name, const QStringList& args, bool keep_ref) {
    // A null result has two meanings: here the script was handed to the in-process runner, further
    // down the child failed to start. Only for the auto-reply script does null mean failure.
    if (script_name != QLatin1String(AUTO_REPLY_SCRIPT)) {
        start_embedded_worker(script_name, args);
        return nullptr;
    }
    // Absolute: the child starts in the program's own folder.
    const QString program = QFileInfo(services_.robot_program.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                        : services_.robot_program)
                                .absoluteFilePath();
    // Derived from the absolute program path: for C:/app/robot.exe the child starts in C:/app.
    const QString workdir = QFileInfo(program).absolutePath();
    auto* process = new RobotProcess(script_name, [this](const QString& line) { on_auto_reply_output(line); }, this);
    QString error;
    if (!process->start(program, args, workdir, &error)) {
        append_log(QStringLiteral("启动失败详情: script=%1 workdir=%2 error=%3")
                       .arg(script_name, QDir::toNativeSeparators(workdir), error));
        // A direct delete is possible because nobody else has been given the pointer yet. It comes
        // before the message box, whose event loop would otherwise run with a dead process object
        // still around; the error text is a local copy.
        delete process;
        QMessageBox::critical(this, QStringLiteral("启动失败"), QStringLiteral("无法启动脚本: %1\n%2").arg(script_name, error));
        return nullptr;
    }
    run_log_->append_debug(QStringLiteral("已启动: %1 %2").arg(script_name, args.join(QLatin1Char(' '))));
    append_log(QStringLiteral("%1已启动").arg(robot_display_name(script_name)));
    // launch_auto_reply passes false, because auto_process_ tracks that child and on_auto_finished
    // disposes of it. The list holds QPointers, so an entry turns null when its process object is
    // deleted.
    if (keep_ref) child_processes_.append(process);
    return process;
}

void MainWindow::start_embedded_worker(const QString& script_name, const QStringList& args,
                                       std::function<void(int)> on_done) {
    auto* worker = new EmbeddedScriptWorker(script_name, args);
    // Only this script is tracked, for open_window_running. The pointer is a QPointer and clears
    // itself when the worker is destroyed.
    if (script_name == QLatin1String("open_wechat_window")) open_window_worker_ = worker;
    robots_->start(worker, std::move(on_done));
}

// --- auto-reply ---

bool MainWindow::auto_reply_running() const { return auto_process_ && auto_process_->running(); }

bool MainWindow::open_window_running() const {
    // With no worker, or one already destroyed, the cast gives null and the answer is false. A
    // thread that has been created but not yet started is not finished either, so it counts as
    // running.
    const auto* worker = qobject_cast<const QThread*>(open_window_worker_.data());
    return worker && !worker->isFinished();
}

// Leaves exactly one of the two buttons enabled and overwrites any in-between state such as
// "正在停止…". Paths that give up a start pass auto_reply_running() where a robot may be running by
// then, rather than assuming false.
void MainWindow::set_auto_buttons(bool running) {
    start_button_->setEnabled(!running);
    stop_button_->setEnabled(running);
    auto_status_->setText(running ? QStringLiteral("运行中") : QStringLiteral("未运行"));
}

// First step of a chain of callbacks: readiness check, continue_auto_reply_start, health check,
// launch_auto_reply. The start button stays disabled along the way, so each path that gives up has
// to enable it again through set_auto_buttons.
void MainWindow::start_auto_reply() {
    if (closing_) return;
    run_log_->refresh_log_file_by_wxid();
    if (auto_reply_running()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("自动回复已经在运行"));
        return;
    }
    // One check and one open-WeChat run at a time: a second run would end WeChat again, start
    // Narrator again and mix its lines with the first.
    if (readiness_in_flight_) return;
    if (open_window_running()) {
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("正在打开微信窗口，请等待其结束后再点击“启动服务”"));
        return;
    }
    readiness_in_flight_ = true;
    start_button_->setEnabled(false);
    // Captured by value, so the worker thread shares ownership of the desk and does not reach into
    // the window for it.
    const std::shared_ptr<WeChatDesk> desk = services_.desk;
    run_off_ui_thread<ReadinessReport>(
        this, [desk]() { return check_wechat_readiness(*desk); },
        [this](ReadinessReport report) {
            // Cleared before anything else, so that every outcome, a closing window included, ends
            // the in-flight state.
            readiness_in_flight_ = false;
            const ReadinessVerdict verdict = readiness_verdict(report);
            if (!verdict.ready) {
                // The buttons are restored before the warning, because the box blocks this
                // callback until the user dismisses it.
                set_auto_buttons(auto_reply_running());
                if (closing_) return;
                if (!verdict.log_line.isEmpty()) append_log(verdict.log_line);
                QMessageBox::warning(this, verdict.title, verdict.text);
                continue_auto_reply_start(false);
                return;
            }
            append_log(verdict.log_line);
            continue_auto_reply_start(true);
        });
}

// --- health check ---

void MainWindow::check_health(const QString& purpose, std::function<void(bool passed)> done) {
    // A console without a health check counts as passed, and `done` is then called before this
    // method returns. Callers must therefore be ready for `done` to run either immediately or
    // later.
    if (!services_.run_health_check) {
        done(true);
        return;
    }
    // The flag is set here but not tested here: run_health_check and continue_auto_reply_start
    // each test it first, and a new caller must do the same to avoid overlapping checks.
    health_in_flight_ = true;
    health_button_->setEnabled(false);
    append_log(QStringLiteral("%1: 正在体检...").arg(purpose));
    std::optional<qint64> own_robot;
    // The pid is read on the UI thread and copied, so the worker never touches auto_process_,
    // which may be reset while the check runs. It stays empty when no robot is running.
    if (auto_reply_running()) own_robot = auto_process_->pid();
    const HealthCheckRun run = services_.run_health_check;
    using Items = std::vector<skiffhand::wechat_window::HealthItem>;
    run_off_ui_thread<std::optional<Items>>(
        this,
        [run, own_robot]() -> std::optional<Items> {
            // An exception becomes an empty result, so the UI callback still runs and clears the
            // flag and the button. Empty means the check could not be completed, which is reported
            // differently from a check that found problems.
            try {
                return run(own_robot);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [this, purpose, done](std::optional<Items> items) {
            health_in_flight_ = false;
            health_button_->setEnabled(true);
            // When the window is closing, `done` is not called at all, so nothing essential may
            // depend on it.
            if (closing_) return;
            if (!items) {
                append_log(QStringLiteral("%1: 体检本身出错，未能完成").arg(purpose));
                QMessageBox::warning(this, QStringLiteral("体检失败"), QStringLiteral("体检本身出错，请稍后再试。"));
                done(false);
                return;
            }
            const QStringList lines = skiffhand::wechat_window::format_health_report(*items);
            // The whole report is logged whether it passed or not; the message box with the same
            // lines appears only on failure.
            for (const QString& line : lines) append_log(QStringLiteral("体检 %1").arg(line));
            const bool passed = skiffhand::wechat_window::health_passed(*items);
            if (passed) {
                done(true);
                return;
            }
            QMessageBox::warning(this, QStringLiteral("体检未通过"), lines.join(QLatin1Char('\n')));
            done(false);
        });
}

void MainWindow::run_health_check() {
    if (closing_ || health_in_flight_) return;
    // Tested here as well because check_health treats a missing check as passed, which would show
    // the user a success message for a check that never ran.
    if (!services_.run_health_check) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("当前环境不支持体检。"));
        return;
    }
    // Only success is announced here; check_health has already shown its own box for a failure or
    // an error.
    check_health(QStringLiteral("体检"), [this](bool passed) {
        if (passed)
            QMessageBox::information(this, QStringLiteral("体检结果"),
                                     QStringLiteral("体检通过，没有需要处理的问题。详细结果见运行日志。"));
    });
}

void MainWindow::continue_auto_reply_start(bool ready) {
    if (closing_) return;
    if (!ready) {
        append_log(QStringLiteral("启动服务前置: 尝试打开微信窗口"));
        // The start is not resumed when this run ends. Its exit code goes to the narrator wait,
        // and the user has to press "启动服务" again.
        run_open_window();
        append_log(QStringLiteral("启动服务前置: 微信尚未就绪，请等待微信打开并登录后再次点击“启动服务”"));
        return;
    }
    // A check begun with the "体检" button may still be running when the readiness result arrives.
    // The start button was disabled by start_auto_reply, so it is restored before giving up.
    if (health_in_flight_) {
        set_auto_buttons(auto_reply_running());
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("正在体检，请等待其结束后再点击“启动服务”"));
        return;
    }
    start_button_->setEnabled(false);
    check_health(QStringLiteral("启动服务前置"), [this](bool passed) {
        if (closing_) return;
        if (!passed) {
            append_log(QStringLiteral("体检未通过，已取消自动回复启动"));
            set_auto_buttons(auto_reply_running());
            return;
        }
        launch_auto_reply();
    });
}

void MainWindow::launch_auto_reply() {
    // Tested again because two background checks lie between the click and this point, and events
    // kept flowing meanwhile.
    if (auto_reply_running()) {
        set_auto_buttons(true);
        return;
    }
    // A field holding only spaces is trimmed to nothing and gets the default reply.
    QString reply = reply_field_->text().trimmed();
    if (reply.isEmpty()) reply = QString::fromUtf8(DEFAULT_REPLY_TEXT);
    QStringList args{QStringLiteral("--reply"), reply};
    const QString rules = shortlink_rule_file();
    // The robot is given the saved file, so edits in the editor that were not saved do not reach
    // it. Without a file the option is left out and the arguments are just --reply, its text and
    // the guard arguments.
    if (QFileInfo(rules).isFile()) {
        args << QStringLiteral("--mini-shortlink-rules") << rules;
        append_log(QStringLiteral("已加载短链规则: %1").arg(QDir::toNativeSeparators(rules)));
    }
    args << chat_guard_arguments(chat_guard_settings());
    // The dock has to be up before the robot starts. Success is judged by asking running() again
    // after the start attempt, and the launch is dropped if it still says no.
    if (!dock_->running()) {
        append_log(QStringLiteral("启动服务前置: 尝试启动微信停靠"));
        dock_->start_wechat_dock();
        if (!dock_->running()) {
            append_log(QStringLiteral("微信窗口停靠未启动，已取消自动回复启动"));
            set_auto_buttons(false);
            return;
        }
    }
    // Removes the warning of an earlier run, so that a notice on the card belongs to the robot
    // being started now.
    loop_notice_->clear();
    loop_notice_->setVisible(false);
    // Null can only mean a failed start here, as this is the one script that gets a child process;
    // start_process has then already logged it and told the user.
    auto_process_ = start_process(QString::fromLatin1(AUTO_REPLY_SCRIPT), args, false);
    if (!auto_process_) {
        set_auto_buttons(false);
        return;
    }
    set_auto_buttons(true);
    connect(auto_process_, &RobotProcess::finished, this, &MainWindow::on_auto_finished);
}

ChatGuardSettings MainWindow::chat_guard_settings() const {
    ChatGuardSettings s;
    s.takeover_minutes = takeover_box_->value();
    s.max_replies_per_hour = reply_cap_box_->value();
    s.loop_detection = loop_box_->isChecked();
    return s;
}

void MainWindow::on_auto_reply_output(const QString& text) {
    append_log(text);
    // Ordinary output gives no notice and ends here after being logged. A later pause replaces the
    // one shown, and the last stays visible until the next launch.
    const std::optional<QString> notice = loop_pause_notice(text);
    if (!notice) return;
    const QString shown = QStringLiteral("⚠ 防循环暂停 %1").arg(*notice);
    loop_notice_->setText(shown);
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls, a "%2" inside the notice text would be replaced by the time.
    loop_notice_->setToolTip(QStringLiteral("%1（%2）").arg(shown, QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"))));
    loop_notice_->setVisible(true);
    // Marks the window for attention only while it is not the active one.
    QApplication::alert(this);
}

// Runs however the child ended, by request or on its own, and takes the WeChat dock down with it.
void MainWindow::on_auto_finished() {
    set_auto_buttons(false);
    // deleteLater instead of delete, because this slot is called from the process object's own
    // signal. Setting the pointer to null right after makes auto_reply_running() false at once.
    if (auto_process_) auto_process_->deleteLater();
    auto_process_ = nullptr;
    dock_->stop_wechat_dock();
}

void MainWindow::stop_auto_reply() { stop_auto_reply_for(QStringLiteral("console_stop")); }

void MainWindow::stop_auto_reply_for(const QString& reason) {
    // With no robot running, a stop still takes down the dock, which may be up by itself.
    if (!auto_reply_running()) {
        append_log(QStringLiteral("停止服务: 自动回复未运行，直接停止微信停靠"));
        dock_->stop_wechat_dock();
        return;
    }
    // A stop already under way is not repeated, so the first reason stands: closing the window
    // after "停止自动化" leaves "console_stop" as the reason.
    if (auto_process_->stopping()) return;
    append_log(QStringLiteral("正在停止自动回复..."));
    auto_status_->setText(QStringLiteral("正在停止…"));
    // Both buttons wait for the end (the finish enables "启动服务" again).
    start_button_->setEnabled(false);
    stop_button_->setEnabled(false);
    // The reason is captured by value because the callback may run after this method has returned.
    // The process object supplies the pid.
    auto_process_->stop([reason](qint64 pid) { return request_auto_reply_stop(pid, reason); });
}

void MainWindow::stop_auto_reply_and_wait() {
    stop_auto_reply_for(QStringLiteral("console_close"));
    if (!auto_reply_running()) return;
    // A nested event loop, since blocking the thread would keep the finished signal from being
    // handled. The timer also ends the loop, so the child may still be running on return and
    // callers must not assume otherwise.
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Connected after on_auto_finished, and Qt calls slots in the order of connection, so the
    // buttons, auto_process_ and the dock are already reset when this ends the loop.
    connect(auto_process_, &RobotProcess::finished, &loop, &QEventLoop::quit);
    guard.start(CLOSE_STOP_WAIT_MS);
    // Clicks and keys are held back during the wait, so the user cannot start anything while the
    // window is closing.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// --- open-WeChat ---

void MainWindow::run_open_window() {
    run_log_->refresh_log_file_by_wxid();
    move(20, 20);
    start_embedded_worker(QStringLiteral("open_wechat_window"), {},
                          [this](int code) {
                              if (!closing_) narrator_->on_open_window_done(code);
                          });
}

// --- short-link rules ---

QString MainWindow::shortlink_rule_file() const {
    // Worked out anew at each call from the run log's current account, so the path can change
    // during a session and should not be cached.
    return QDir(get_bot_data_dir(run_log_->current_wxid())).filePath(QStringLiteral("mini_shortlink_rules.json"));
}

void MainWindow::load_shortlink_rules_to_editor() {
    const ShortlinkEditorText loaded = load_shortlink_editor_text(shortlink_rule_file());
    // Remembered for save_shortlink_rules, which passes it on so that an unreadable file is backed
    // up before being replaced. Loading also discards whatever was in the editor.
    shortlink_file_unreadable_ = loaded.unreadable;
    shortlink_editor_->setPlainText(loaded.text);
    if (loaded.unreadable)
        append_log(QStringLiteral("短链规则文件无法读取，保存时将先备份原文件: %1")
                       .arg(QDir::toNativeSeparators(shortlink_rule_file())));
}

void MainWindow::save_shortlink_rules() {
    const QString path = shortlink_rule_file();
    // The clock counts in seconds with a fraction and Qt wants milliseconds: 12.5 becomes 12500.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(services_.clock->now() * 1000.0))
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const ShortlinkSaveResult saved =
        save_shortlink_editor_text(path, shortlink_editor_->toPlainText(), shortlink_file_unreadable_, stamp);
    // A warning ends the save with the unreadable flag unchanged, so the next attempt still knows
    // about the file.
    if (!saved.warning_title.isEmpty()) {
        QMessageBox::warning(this, saved.warning_title, saved.warning_text);
        return;
    }
    // Reported before the outcome is looked at, because a backup may exist even when the save
    // itself then failed.
    if (!saved.backup_path.isEmpty())
        append_log(QStringLiteral("原短链规则文件已备份: %1").arg(QDir::toNativeSeparators(saved.backup_path)));
    if (!saved.saved) {
        append_log(QStringLiteral("短链规则保存失败: %1").arg(saved.error));
        QMessageBox::warning(this, QStringLiteral("保存失败"), QStringLiteral("短链规则保存失败：%1").arg(saved.error));
        return;
    }
    // Cleared only after a successful save; from then on the file is the console's own output and
    // needs no backup for being unreadable.
    shortlink_file_unreadable_ = false;
    append_log(QStringLiteral("短链规则已保存: %1（%2条）").arg(QDir::toNativeSeparators(path)).arg(saved.count));
}

}  // namespace tallowmere::ui
