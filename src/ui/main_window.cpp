#include "ui/main_window.h"

#include "client_api/client.h"
#include "ui/add_friend_page.h"
#include "ui/api_heartbeat.h"
#include "ui/console_style.h"
#include "ui/console_tray.h"
#include "ui/frame_fit.h"
#include "ui/in_process_robots.h"
#include "ui/narrator_wait.h"
#include "ui/remembered_fields.h"
#include "ui/robot_process.h"
#include "ui/run_log.h"
#include "ui/timed_send_page.h"
#include "ui/today_card.h"
#include "ui/wechat_dock.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmere::ui {

using nlohmann::ordered_json;

namespace {

const char* NAV_INDEX_KEY = "ui/nav_index";

QLabel* named_label(const QString& text, const char* name, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* icon_button(const QString& text, const QString& tip) {
    auto* b = new QPushButton(text);
    b->setObjectName(QStringLiteral("iconButton"));
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setFixedWidth(30);
    b->setToolTip(tip);
    return b;
}

// The first non-empty trimmed text among `keys` of a record.
QString first_text(const std::optional<ordered_json>& record, std::initializer_list<const char*> keys) {
    if (!record || !record->is_object()) return QString();
    for (const char* key : keys) {
        auto it = record->find(key);
        // Numbers and nulls are passed over, since get<std::string>() throws on them; blank text
        // counts as missing, so the next key gets its turn.
        if (it == record->end() || !it->is_string()) continue;
        const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
        if (!text.isEmpty()) return text;
    }
    return QString();
}

}  // namespace

MainWindow::MainWindow(quaystone::QuaystoneClient& api_client, QSettings& settings,
                       std::optional<ordered_json> staff_info, std::optional<ordered_json> user_info,
                       const ConsoleServices& services)
    : api_client_(api_client),
      settings_(settings),
      api_staff_info_(std::move(staff_info)),
      api_user_info_(std::move(user_info)),
      services_(services) {
    setWindowTitle(QStringLiteral("Tallowmere Bot 控制台"));
    resize(360, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(std::min(width(), area.width()), std::min(height(), area.height()));
    }
    // The runner comes before the pages that start robots on it (and goes after them).
    robots_ = new InProcessRobots([this](const QString& line) { append_log(line); }, this);
    if (!services_.desk) services_.desk = std::make_shared<WeChatDesk>(nullptr);
    const auto log = [this](const QString& line) { append_log(line); };
    dock_ = new WeChatDock(this, services_.desk, services_.clock, log, this);
    dock_->set_screen_bound(services_.console_screen_bound);
    narrator_ = new NarratorWait(this, services_.desk, services_.clock, log, this);
    build();
    run_log_ = new RunLog(log_view_, services_.clock, services_.lookup_account, this);
    // Started without WeChat: the log and the rule editor stay with the account of the last run.
    run_log_->adopt_last_seen_account(settings_.value(QString::fromLatin1(LAST_WXID_KEY)).toString());
    connect(run_log_, &RunLog::account_changed, this, &MainWindow::on_account_seen);
    connect(run_log_, &RunLog::account_source_changed, this, &MainWindow::on_account_seen);
    // WeChat closed or logged in while nothing is logged: the card's WeChat line follows anyway.
    auto* account_poll = new QTimer(this);
    account_poll->setInterval(ACCOUNT_POLL_MS);
    connect(account_poll, &QTimer::timeout, run_log_, &RunLog::refresh_log_file_by_wxid);
    account_poll->start();
    robots_->set_debug_log([this](const QString& line) { run_log_->append_debug(line); });
    connect(run_log_, &RunLog::account_changed, this, &MainWindow::load_shortlink_rules_to_editor);
    connect(run_log_, &RunLog::account_changed, timed_send_page_, &TimedSendPage::refresh_resume_button);
    connect(run_log_, &RunLog::account_changed, today_card_, &TodayCard::refresh);
    today_card_->refresh();  // the first figures now, not at the first tick
    heartbeat_ = new ApiHeartbeat(api_client_, this);
    connect(heartbeat_, &ApiHeartbeat::rejected, this,
            [this](const QString& m) { stop_all_tasks_for_api_error(m, QStringLiteral("登录失效")); });
    connect(heartbeat_, &ApiHeartbeat::failed, this, [this](const QString& m, bool retrying) {
        stop_all_tasks_for_api_error(m, QStringLiteral("接口心跳异常"), retrying);
    });
    connect(heartbeat_, &ApiHeartbeat::restored, this, [this]() {
        reconnected_ = true;
        refresh_account_summary();
        append_log(QStringLiteral("与服务器的连接已恢复；已停止的机器人不会自动重新启动，请按需重新启动。"));
    });
    connect(heartbeat_, &ApiHeartbeat::idle, this, &MainWindow::client_released);
    connect(heartbeat_, &ApiHeartbeat::account_fetched, this, [this](const ordered_json& data) {
        account_fetch_ = AccountFetch::None;
        api_staff_info_ = data;
        refresh_account_summary();
        const QString name = first_text(api_staff_info_, {"nickname", "name", "staff_name"});
        append_log(QStringLiteral("已沿用上次的登录：%1").arg(name.isEmpty() ? QStringLiteral("-") : name));
    });
    connect(heartbeat_, &ApiHeartbeat::account_fetch_failed, this,
            [this](const QString& message, bool rejected, bool transient) {
                if (rejected) {
                    account_fetch_ = AccountFetch::None;
                    stop_all_tasks_for_api_error(
                        QStringLiteral("上次的登录已失效（%1），请点击“切换账号”重新登录。").arg(message),
                        QStringLiteral("登录失效"));
                    return;
                }
                account_fetch_ = transient ? AccountFetch::Unreachable : AccountFetch::Failed;
                refresh_account_summary();
                append_log(transient
                               ? QStringLiteral("暂时无法从服务器读取账号信息（%1），连接恢复后会自动重试。").arg(message)
                               : QStringLiteral("读取账号信息失败：%1").arg(message));
            });

    int stored = settings_.value(QString::fromLatin1(NAV_INDEX_KEY), 0).toInt();
    if (stored < 0 || stored >= NAV_PAGE_COUNT) stored = 0;
    nav_list_->setCurrentRow(stored);
    pages_->setCurrentIndex(stored);
    refresh_account_summary();
    on_account_seen();
    heartbeat_->start();
    append_log(QStringLiteral("GUI日志文件: %1").arg(QDir::toNativeSeparators(run_log_->log_file_path())));
    timed_send_page_->load_friend_list_from_cache_on_startup();
    timed_send_page_->refresh_resume_button();  // the account is known now
    load_shortlink_rules_to_editor();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::session_ending);
    tray_ = new ConsoleTray(*this, this);
    remembered_ = new RememberedFields(*this, settings_, this);
    remembered_->restore();
    // A field narrower than its text shows its beginning (not the end a filled field scrolls to).
    reply_field_->setCursorPosition(0);
    timed_send_page_->message_edit()->setCursorPosition(0);
    if (auto* save = findChild<QPushButton*>(QStringLiteral("saveSettingsButton")))
        connect(save, &QPushButton::clicked, remembered_, &RememberedFields::save_card);
}

MainWindow::~MainWindow() = default;

void MainWindow::build() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("consoleRoot"));
    // The pages scroll when the window is lower or narrower than they are (a small screen, the
    // dock keeping the console within the work area beside WeChat); the bar of 启动服务 and
    // 停止自动化 stays below them, outside the scrolling, so it is always on the window.
    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("consoleScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(root);
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("consoleFrame"));
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 10);
    frame_layout->setSpacing(0);
    frame_layout->addWidget(scroll, 1);
    setCentralWidget(frame);
    setStyleSheet(console_style_sheet());
    auto* layout = new QVBoxLayout(root);
    root_layout_ = layout;
    layout->setContentsMargins(10, 10, 10, 2);
    layout->setSpacing(8);

    auto* top = new QFrame;
    top->setObjectName(QStringLiteral("topBar"));
    auto* top_layout = new QHBoxLayout(top);
    top_layout->setContentsMargins(8, 4, 8, 4);
    menu_button_ = new QPushButton(QStringLiteral("☰"));
    menu_button_->setObjectName(QStringLiteral("menuButton"));
    menu_button_->setProperty("variant", QStringLiteral("ghost"));
    menu_button_->setFixedWidth(30);
    connect(menu_button_, &QPushButton::clicked, this, &MainWindow::show_nav_menu);
    top_layout->addWidget(menu_button_);
    QLabel* title = named_label(QStringLiteral("Robot Console"), "consoleTitle");
    title->setWordWrap(true);  // two lines in the narrowest console
    top_layout->addWidget(title, 1);
    layout->addWidget(top);

    // Carries the current page only; the "☰" menu is how the user moves between pages.
    nav_list_ = new QListWidget;
    nav_list_->setFlow(QListView::LeftToRight);
    nav_list_->setFixedHeight(44);
    const QStyle::StandardPixmap icons[] = {QStyle::SP_ComputerIcon, QStyle::SP_BrowserReload,
                                            QStyle::SP_DriveHDIcon};
    const QString names[] = {QStringLiteral("微信控制"), QStringLiteral("好友群发"), QStringLiteral("批量加好友")};
    for (int i = 0; i < NAV_PAGE_COUNT; ++i)
        nav_list_->addItem(new QListWidgetItem(style()->standardIcon(icons[i]), names[i]));
    nav_list_->hide();
    layout->addWidget(nav_list_);

    pages_ = new QStackedWidget;
    pages_->addWidget(build_control_page());
    TimedSendPage::Hooks hooks;
    hooks.log = [this](const QString& line) { append_log(line); };
    hooks.current_wxid = [this]() { return run_log_ ? run_log_->current_wxid() : QString(); };
    timed_send_page_ = new TimedSendPage(std::move(hooks));
    pages_->addWidget(timed_send_page_);
    add_friend_page_ = new AddFriendPage(
        *robots_, [this](const QString& line) { append_log(line); },
        [this]() { run_log_->refresh_log_file_by_wxid(); }, QDir::home().filePath(QStringLiteral("Desktop")));
    pages_->addWidget(add_friend_page_);
    layout->addWidget(pages_, 1);
    connect(nav_list_, &QListWidget::currentRowChanged, this, &MainWindow::on_nav_changed);

    bottom_bar_ = new QBoxLayout(QBoxLayout::LeftToRight);
    QBoxLayout* bottom = bottom_bar_;
    bottom->setContentsMargins(10, 6, 10, 0);
    bottom->setSpacing(10);
    start_button_ = new QPushButton(QStringLiteral("启动服务"));
    stop_button_ = new QPushButton(QStringLiteral("停止自动化"));
    start_button_->setProperty("variant", QStringLiteral("primary"));
    stop_button_->setProperty("variant", QStringLiteral("softDanger"));
    for (QPushButton* b : {start_button_, stop_button_}) {
        b->setObjectName(QStringLiteral("bottomButton"));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        bottom->addWidget(b);
    }
    health_button_ = new QPushButton(QStringLiteral("体检"));
    health_button_->setObjectName(QStringLiteral("healthCheckButton"));
    health_button_->setProperty("variant", QStringLiteral("ghost"));
    health_button_->setToolTip(QStringLiteral("检查微信、界面元素、后台服务、数据目录和机器人实例，并说明怎么处理"));
    bottom->insertWidget(0, health_button_);
    connect(health_button_, &QPushButton::clicked, this, &MainWindow::run_health_check);
    set_auto_buttons(false);
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::start_auto_reply);
    connect(stop_button_, &QPushButton::clicked, this, &MainWindow::stop_auto_reply);
    // The bar's own least width (its buttons side by side) must not hold the window wide: it turns
    // into a column below BOTTOM_BAR_ROW_WIDTH instead.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setLayout(bottom);
    bar->setMinimumWidth(1);
    frame_layout->addWidget(bar);
    lay_out_bottom_bar();
}

void MainWindow::lay_out_bottom_bar() {
    if (!bottom_bar_) return;
    // Side by side the bar needs about 300 px; a console docked narrower (down to the dock's least
    // width) stacks its buttons instead of cutting them off.
    const QBoxLayout::Direction wanted =
        width() < BOTTOM_BAR_ROW_WIDTH ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (bottom_bar_->direction() != wanted) bottom_bar_->setDirection(wanted);
    if (card_buttons_ && card_buttons_->direction() != wanted) card_buttons_->setDirection(wanted);
    if (card_actions_ && card_actions_->direction() != wanted) card_actions_->setDirection(wanted);
    if (account_layout_ && account_layout_->direction() != wanted) account_layout_->setDirection(wanted);
    lay_out_pages();
}

void MainWindow::lay_out_pages() {
    if (!scroll_ || !timed_send_page_ || !add_friend_page_ || !today_card_) return;
    const int room = scroll_->width() - scroll_->verticalScrollBar()->sizeHint().width();
    bool compact = pages_compact_;
    if (!pages_compact_) {
        const int wide = scroll_->widget()->minimumSizeHint().width();
        if (wide > room) {
            wide_pages_width_ = wide;
            compact = true;
        }
    } else if (room >= wide_pages_width_) {
        compact = false;
    }
    if (compact == pages_compact_) return;
    pages_compact_ = compact;
    timed_send_page_->set_compact(compact);
    add_friend_page_->set_compact(compact);
    today_card_->set_compact(compact);
    // Every pixel counts at the dock's least width.
    root_layout_->setContentsMargins(compact ? 4 : 10, 10, compact ? 4 : 10, 2);
    // The scroll area sizes the pages from their new least width at once, not at a later pass.
    root_layout_->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &relayout);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (fitted_once_) return;
    fitted_once_ = true;
    // The frame is known once the window is shown (and framed): then the title bar counts too.
    QTimer::singleShot(0, this, [this]() {
        if (const QScreen* s = screen()) fit_frame_into(s->availableGeometry());
    });
}

void MainWindow::fit_frame_into(const QRect& area) {
    if (isMaximized() || isFullScreen()) return;
    keep_frame_inside(*this, area);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    lay_out_bottom_bar();
}

QWidget* MainWindow::build_control_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* account = new QFrame;
    account->setObjectName(QStringLiteral("softCard"));
    auto* account_layout = new QBoxLayout(QBoxLayout::LeftToRight, account);
    account_layout_ = account_layout;
    account_layout->setContentsMargins(12, 10, 12, 10);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    account_line_ = named_label(QString(), "accountLine");
    account_hint_ = named_label(QString(), "accountHint");
    account_line_->setWordWrap(true);
    account_hint_->setWordWrap(true);
    wechat_line_ = named_label(QString(), "wechatAccountLine");
    wechat_line_->setWordWrap(true);
    lines->addWidget(account_line_);
    lines->addWidget(account_hint_);
    lines->addWidget(wechat_line_);
    account_layout->addLayout(lines, 1);
    auto* switch_button = new QPushButton(QStringLiteral("切换账号"));
    switch_button->setObjectName(QStringLiteral("switchAccountButton"));
    switch_button->setProperty("variant", QStringLiteral("ghost"));
    connect(switch_button, &QPushButton::clicked, this, &MainWindow::switch_account_requested);
    // At the left under the lines in a narrow console (see lay_out_bottom_bar), where it is seen.
    account_layout->addWidget(switch_button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(account);
    layout->addWidget(build_settings_card());
    today_card_ = new TodayCard(services_.clock, [this]() {
        return run_log_ ? TodayLogSource{run_log_->log_dir(), run_log_->current_wxid()} : TodayLogSource{};
    });
    layout->addWidget(today_card_);

    auto* log_card = new QFrame;
    log_card->setObjectName(QStringLiteral("card"));
    auto* log_layout = new QVBoxLayout(log_card);
    log_layout->setContentsMargins(12, 10, 12, 12);
    log_layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(named_label(QStringLiteral("⌘"), "cardTitle"));
    QLabel* log_title = named_label(QStringLiteral("运行日志"), "cardTitle");
    log_title->setWordWrap(true);
    header->addWidget(log_title, 1);
    header->addStretch();
    QPushButton* folder_button = icon_button(QStringLiteral("📁"), QStringLiteral("打开日志目录"));
    QPushButton* clear_button = icon_button(QStringLiteral("🗑"), QStringLiteral("清空日志"));
    connect(folder_button, &QPushButton::clicked, this, &MainWindow::open_log_directory);
    connect(clear_button, &QPushButton::clicked, this, &MainWindow::clear_log_output);
    header->addWidget(folder_button);
    header->addWidget(clear_button);
    log_layout->addLayout(header);
    log_view_ = new QPlainTextEdit;
    log_view_->setObjectName(QStringLiteral("logView"));
    log_view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("清空日志"), this, &MainWindow::clear_log_output);
        menu.addAction(QStringLiteral("打开日志目录"), this, &MainWindow::open_log_directory);
        menu.exec(log_view_->viewport()->mapToGlobal(pos));
    });
    log_layout->addWidget(log_view_, 1);
    layout->addWidget(log_card, 1);
    return page;
}

void MainWindow::show_nav_menu() {
    QMenu menu(this);
    for (int i = 0; i < nav_list_->count(); ++i) {
        QListWidgetItem* item = nav_list_->item(i);
        // Moving the hidden list's row is enough: its signal leads to on_nav_changed(), which
        // turns the page and saves the index. The entry captures i by value, as it is chosen only
        // after the loop has ended.
        menu.addAction(item->icon(), item->text(), this, [this, i]() { nav_list_->setCurrentRow(i); });
    }
    // The button's lower left corner, so the menu opens beneath it. exec() blocks until the menu
    // closes, which is why a menu on the stack will do.
    menu.exec(menu_button_->mapToGlobal(QPoint(0, menu_button_->height())));
}

void MainWindow::on_nav_changed(int row) {
    // The list reports -1 when it has no current item; that must neither reach the stack nor be
    // saved.
    if (row < 0 || row >= NAV_PAGE_COUNT) return;
    pages_->setCurrentIndex(row);
    settings_.setValue(QString::fromLatin1(NAV_INDEX_KEY), row);
}

void MainWindow::append_log(const QString& text) { run_log_->append_log(text); }

void MainWindow::clear_log_output() { run_log_->clear_log_output(); }

void MainWindow::open_log_directory() {
    const QString folder = run_log_->log_dir();
    // The folder may not exist yet, and the file browser needs one to open. The log line below is
    // written only when the opening succeeded.
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        QMessageBox::warning(this, QStringLiteral("打开失败"),
                             QStringLiteral("无法打开日志目录：%1").arg(QStringLiteral("无法启动文件浏览器")));
        return;
    }
    append_log(QStringLiteral("已打开日志目录: %1").arg(QDir::toNativeSeparators(folder)));
}

void MainWindow::on_account_seen() {
    const QString key = run_log_->current_wxid();
    switch (run_log_->account_source()) {
    case RunLog::AccountSource::WeChat:
        settings_.setValue(QString::fromLatin1(LAST_WXID_KEY), key);
        wechat_line_->setText(QStringLiteral("微信账号：%1").arg(key));
        break;
    case RunLog::AccountSource::LastSeen:
        wechat_line_->setText(QStringLiteral("微信未运行或未登录，日志和关键词规则沿用账号 %1").arg(key));
        break;
    case RunLog::AccountSource::Unknown:
        wechat_line_->setText(QStringLiteral("微信未运行或未登录，日志暂存于 %1 文件夹").arg(key));
        break;
    }
}

void MainWindow::refresh_account_summary() {
    if (!api_client_.is_authenticated())
        account_hint_->setText(QStringLiteral("当前账号未在线"));
    else if (heartbeat_ && heartbeat_->disconnected())
        account_hint_->setText(QStringLiteral("与服务器的连接已断开，正在重试…"));
    else if (account_fetch_ == AccountFetch::Reading)
        account_hint_->setText(QStringLiteral("正在向服务器核对登录…"));
    else if (account_fetch_ == AccountFetch::Unreachable)
        account_hint_->setText(QStringLiteral("暂时无法连接服务器，稍后自动重试"));
    else if (reconnected_)
        account_hint_->setText(QStringLiteral("当前账号已在线（连接已恢复，机器人需重新启动）"));
    else
        account_hint_->setText(QStringLiteral("当前账号已在线"));
    QString name = first_text(api_user_info_, {"nickname", "username", "name"});
    if (name.isEmpty()) name = first_text(api_staff_info_, {"name", "nickname", "staff_name"});
    QString line = name.isEmpty() ? QStringLiteral("账号：未登录") : QStringLiteral("账号：%1").arg(name);
    if (name.isEmpty() && api_client_.is_authenticated()) {
        switch (account_fetch_) {
        case AccountFetch::Reading: line = QStringLiteral("账号：读取中…"); break;
        case AccountFetch::Unreachable: line = QStringLiteral("账号：连接服务器后读取"); break;
        case AccountFetch::Failed: line = QStringLiteral("账号：读取失败，详见运行日志"); break;
        case AccountFetch::None: break;
        }
    }
    account_line_->setText(line);
    account_line_->setToolTip(line);
}

void MainWindow::fetch_account() {
    if (closing_ || !api_client_.is_authenticated()) return;
    account_fetch_ = AccountFetch::Reading;
    refresh_account_summary();
    heartbeat_->fetch_account();
}

void MainWindow::stop_all_tasks_for_api_error(const QString& message, const QString& title, bool keep_trying) {
    if (!keep_trying) heartbeat_->stop();
    reconnected_ = false;
    if (!api_client_.is_authenticated()) {
        api_staff_info_.reset();
        api_user_info_.reset();
    }
    refresh_account_summary();
    append_log(message);
    if (keep_trying) append_log(QStringLiteral("与服务器的连接已断开，已停止所有机器人；正在继续重试连接…"));
    timed_send_page_->stop_timed_send();
    if (auto_reply_running())
        stop_auto_reply_for(QStringLiteral("service_error"));
    else
        dock_->stop_wechat_dock();
    robots_->stop_all();
    QMessageBox::warning(this, title, message);
}

bool MainWindow::confirm_user_close() {
    if (closing_ || !tray_->work_running()) return true;
    switch (tray_->ask_on_close()) {
    case ConsoleTray::CloseChoice::MinimizeToTray:
        tray_->hide_to_tray();
        return false;
    case ConsoleTray::CloseChoice::StopAndQuit:
        append_log(QStringLiteral("已按“停止并退出”关闭控制台"));
        return true;
    case ConsoleTray::CloseChoice::Cancel:
        break;
    }
    return false;
}

bool MainWindow::client_in_use() const { return heartbeat_->in_flight(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // The user closing the window (not the account switch or the application's end) while work
    // goes on is asked first.
    if (event->spontaneous() && !confirm_user_close()) {
        event->ignore();
        return;
    }
    stop_everything();
    event->accept();
}

// Logging off or shutting down ends the process without closing its windows (Qt's answer to
// WM_ENDSESSION is aboutToQuit, and the system ends the process soon after): the robots are
// stopped here first, as a close would, so that none is cut off in the middle of a send.
void MainWindow::session_ending() {
    if (closing_) return;
    append_log(QStringLiteral("系统正在注销或关机: 停止所有任务"));
    stop_everything();
}

void MainWindow::stop_everything() {
    if (closing_) return;
    closing_ = true;
    heartbeat_->stop();
    // Timers (countdown, start-up poll, dock) and the countdown box go first.
    narrator_->discard();
    dock_->discard_timer();
    if (auto_reply_running()) stop_auto_reply_and_wait();
    timed_send_page_->shutdown();
    // In-process robots (open-WeChat, add-friend) are asked to stop and waited for, bounded:
    // their threads must not outlive the window that receives their lines.
    robots_->stop_all(CLOSE_ROBOT_WAIT_MS);
    for (const QPointer<RobotProcess>& p : child_processes_)
        if (p && p->running()) p->process()->terminate();
}

}  // namespace tallowmere::ui
