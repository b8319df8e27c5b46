#include "ui/login_window.h"

#include "client_api/client.h"
#include "ui/api_request_worker.h"
#include "ui/frame_fit.h"
#include "ui/remembered_password.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QScreen>
#include <QTimer>
#include <QLayoutItem>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmere::ui {

using nlohmann::ordered_json;

namespace {

// The # selectors match the object names set in build() and in the helpers below; a name changed
// on one side only loses its styling without any error.
const char* LOGIN_STYLE = R"(
QDialog#loginDialog { background: transparent; }
QFrame#loginCard {
    background: rgba(255, 255, 255, 240);
    border: 1px solid rgba(255, 255, 255, 217);
    border-radius: 22px;
}
QLabel#loginSubtitle { color: #1f2937; font-size: 18px; font-weight: 700; }
QLabel#loginTitle { color: #1677ff; font-size: 24px; font-weight: 800; }
QLabel#loginDescription { color: #6b7280; font-size: 13px; }
QFrame#inputRow {
    background: #ffffff;
    border: 1px solid #d7dfeb;
    border-radius: 10px;
    min-height: 48px;
}
QFrame#inputRow QLabel { font-size: 14px; border: none; background: transparent; }
QFrame#inputRow QLineEdit {
    border: none;
    background: transparent;
    font-size: 14px;
    color: #111827;
}
QCheckBox#rememberBox { font-size: 13px; color: #4b5563; }
QCheckBox#rememberBox::indicator {
    width: 16px; height: 16px; border-radius: 4px;
    border: 1px solid #d7dfeb; background: #ffffff;
}
QCheckBox#rememberBox::indicator:checked { background: #1677ff; border-color: #1677ff; }
QPushButton {
    min-height: 46px; border-radius: 10px; font-size: 15px; font-weight: 700;
}
QPushButton#loginButton { background: #1677ff; color: #ffffff; border: none; }
QPushButton#loginButton:hover { background: #0f6ae6; }
QPushButton:disabled { background: #9ec5fe; color: #eff6ff; }
QPushButton#ghostButton {
    background: transparent; min-height: 36px; padding: 0 18px;
    border: 1px solid #d7dfeb; color: #4b5563;
}
QPushButton#ghostButton:hover { background: #f8fbff; border-color: #b7c6da; }
QLabel#loginFooter { color: #8a94a6; font-size: 12px; }
)";

// One bordered row: an icon in a fixed 22 px column, then the field.
QFrame* input_row(const QString& icon, QLineEdit* field) {
    // The row has no parent yet: the caller's layout adopts it, and the row in turn adopts the
    // icon label and the field.
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("inputRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(10);
    auto* icon_label = new QLabel(icon);
    icon_label->setFixedWidth(22);
    icon_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_label);
    layout->addWidget(field);
    return row;
}

QLabel* named_label(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Copies the object under `key`; a missing key, a null or a value of another type gives nullopt,
// so callers need no type checks of their own.
std::optional<ordered_json> object_at(const ordered_json& data, const char* key) {
    auto it = data.find(key);
    if (it != data.end() && it->is_object()) return *it;
    return std::nullopt;
}

}  // namespace

// The dialog keeps references to the client, the settings and the protection, so all three must
// outlive it.
LoginWindow::LoginWindow(QWidget* parent, quaystone::QuaystoneClient& client, QSettings& settings,
                         DataProtection& protection)
    : QDialog(parent), client_(client), settings_(settings), protection_(protection) {
    build();
}

LoginWindow::~LoginWindow() {
    // Never leave the client to a worker that outlives the dialog.
    if (worker_) {
        worker_->wait();
        // A QThread must have ended before it is deleted. The wait above has no time limit, so
        // destroying the dialog can take as long as the request does.
        delete worker_;
    }
}

void LoginWindow::build() {
    setObjectName(QStringLiteral("loginDialog"));
    setWindowTitle(QStringLiteral("接口登录"));
    setModal(true);
    resize(500, 560);
    setStyleSheet(QString::fromUtf8(LOGIN_STYLE));

    phone_ = new QLineEdit;
    phone_->setObjectName(QStringLiteral("phoneEdit"));
    phone_->setPlaceholderText(QStringLiteral("请输入手机号"));
    phone_->setText(settings_.value(QStringLiteral("api/phone")).toString());

    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("passwordEdit"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("请输入登录密码"));
    password_->setText(read_remembered_password(settings_, protection_));

    remember_ = new QCheckBox(QStringLiteral("记住我"));
    remember_->setObjectName(QStringLiteral("rememberBox"));
    remember_->setChecked(settings_.value(QStringLiteral("api/remember_password"), false).toBool());

    login_button_ = new QPushButton(QStringLiteral("登录"));
    login_button_->setObjectName(QStringLiteral("loginButton"));
    login_button_->setDefault(true);
    login_button_->setAutoDefault(true);
    cancel_button_ = new QPushButton(QStringLiteral("取消"));
    cancel_button_->setObjectName(QStringLiteral("ghostButton"));
    cancel_button_->setAutoDefault(false);
    connect(login_button_, &QPushButton::clicked, this, &LoginWindow::login);
    connect(cancel_button_, &QPushButton::clicked, this, &LoginWindow::reject);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("loginCard"));
    auto* c = new QVBoxLayout(card);
    card_layout_ = c;
    c->setContentsMargins(34, 34, 34, 28);
    c->setSpacing(16);
    c->addWidget(named_label(QStringLiteral("欢迎登录"), "loginSubtitle"));
    c->addWidget(named_label(QStringLiteral("Wechat 机器人平台"), "loginTitle"));
    QLabel* description = named_label(
        QStringLiteral("设备指纹由程序自动获取。登录成功后将通过聊天接口生成自动回复。"), "loginDescription");
    description->setWordWrap(true);
    c->addWidget(description);
    c->addSpacing(6);
    c->addWidget(input_row(QStringLiteral("👤"), phone_));
    c->addWidget(input_row(QStringLiteral("🔒"), password_));
    auto* remember_row = new QHBoxLayout;
    remember_row->addWidget(remember_);
    remember_row->addStretch();
    c->addLayout(remember_row);
    c->addWidget(login_button_);
    auto* cancel_row = new QHBoxLayout;
    cancel_row->addStretch();
    cancel_row->addWidget(cancel_button_);
    c->addLayout(cancel_row);
    c->addSpacing(4);
    QLabel* footer = named_label(QStringLiteral("Tallowmere Bot Console"), "loginFooter");
    footer->setAlignment(Qt::AlignCenter);
    c->addWidget(footer);

    auto* outer = new QVBoxLayout(this);
    outer_ = outer;
    outer->setContentsMargins(34, 28, 34, 28);
    outer->setSpacing(0);
    outer->addSpacing(18);
    outer->addStretch();
    outer->addWidget(card);
    outer->addStretch();
}

void LoginWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (fitted_once_) return;
    fitted_once_ = true;
    // The frame is known once the dialog is shown: then the title bar counts too.
    QTimer::singleShot(0, this, [this]() {
        if (const QScreen* s = screen()) fit_into(s->availableGeometry());
    });
}

void LoginWindow::fit_into(const QRect& area) {
    if (area.isEmpty()) return;
    const int extra_h = frameGeometry().height() - geometry().height();
    if (!compact_ && minimumSizeHint().height() + extra_h > area.height()) {
        compact_ = true;
        outer_->setContentsMargins(12, 8, 12, 8);
        if (QLayoutItem* gap = outer_->itemAt(0); gap && gap->spacerItem())
            gap->spacerItem()->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        card_layout_->setContentsMargins(22, 16, 22, 14);
        card_layout_->setSpacing(8);
        // The card's new least size counts at once (not at the next pass of the layouts).
        card_layout_->activate();
        card_layout_->parentWidget()->updateGeometry();
        outer_->invalidate();
        outer_->activate();
    }
    keep_frame_inside(*this, area, minimumSizeHint().height());
}

// The style sheet makes the dialog's own background transparent, so the gradient is painted here,
// beneath the card. The second and third ellipses follow the window's size: at 500 by 560 the
// third starts at x = 160, y = 430.
void LoginWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, QColor(QStringLiteral("#e8f3ff")));
    gradient.setColorAt(0.55, QColor(QStringLiteral("#f5f9ff")));
    gradient.setColorAt(1.0, QColor(QStringLiteral("#ddeefe")));
    painter.fillRect(rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    painter.setBrush(QColor(255, 255, 255, 36));
    painter.drawEllipse(28, 22, 120, 120);
    painter.drawEllipse(width() - 170, 54, 136, 136);
    painter.drawEllipse(width() / 2 - 90, height() - 130, 180, 92);
    // Ended before the base class runs, since a widget takes only one active painter at a time.
    painter.end();
    QDialog::paintEvent(event);
}

void LoginWindow::login() {
    // Spaces around the phone number are dropped, but the password is taken exactly as typed,
    // since a space may belong to it.
    const QString phone = phone_->text().trimmed();
    const QString password = password_->text();
    if (phone.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("请输入员工手机号。"));
        return;
    }
    if (password.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("参数错误"), QStringLiteral("请输入登录密码。"));
        return;
    }
    // The client's base URL carries no trailing "/" already; saving records it in the state file.
    try {
        client_.save_state();
    } catch (const std::exception&) {
        // An unwritable state file surfaces with the login itself, which saves the token.
    }
    // Saved before the server has answered, so a refused login still leaves the phone number and
    // the choice for next time. With the box unticked, a password stored earlier is removed.
    settings_.setValue(QStringLiteral("api/phone"), phone);
    settings_.setValue(QStringLiteral("api/remember_password"), remember_->isChecked());
    if (remember_->isChecked())
        store_remembered_password(settings_, protection_, password);
    else
        settings_.remove(QStringLiteral("api/password"));
    settings_.sync();

    // The job captures copies of the texts and a plain pointer to the client, so the worker thread
    // touches no widget.
    quaystone::QuaystoneClient* client = &client_;
    run_request([client, phone, password]() { return client->login(phone, password, client->device_id()); },
                [this](const ordered_json& result) { on_login_success(result); }, QStringLiteral("登录"));
}

void LoginWindow::run_request(std::function<ordered_json()> func,
                              std::function<void(const ordered_json&)> success_handler,
                              const QString& action_name) {
    // An error clears busy_ before the thread has quite ended, so the thread itself is asked here.
    if (worker_ && worker_->isRunning()) {
        QMessageBox::information(this, QStringLiteral("请稍候"), QStringLiteral("当前已有请求在执行。"));
        return;
    }
    set_busy(true);
    auto* worker = new ApiRequestWorker(std::move(func));
    worker_ = worker;
    // With `this` as the context object the handlers run on the dialog's thread, where they may
    // touch widgets, and are dropped if the dialog has gone.
    connect(worker, &ApiRequestWorker::success, this,
            [success_handler](const ordered_json& result) { success_handler(result); });
    connect(worker, &ApiRequestWorker::error, this,
            [this, action_name](const QString& text) { handle_error(action_name, text); });
    connect(worker, &QThread::finished, this, &LoginWindow::on_worker_finished);
    worker->start();
}

void LoginWindow::on_login_success(const ordered_json& result) {
    // A reply without an object under "data" leaves both records empty but still counts as a
    // login; {"data": {"user": {}}} gives a user record and no staff record.
    ordered_json data = ordered_json::object();
    if (result.is_object()) {
        auto it = result.find("data");
        if (it != result.end() && it->is_object()) data = *it;
    }
    staff_info_ = object_at(data, "staff");
    user_info_ = object_at(data, "user_info");
    if (!user_info_) user_info_ = object_at(data, "user");
    if (!remember_->isChecked()) password_->clear();
    // Accepted once the worker thread has ended: the controller reads the client right after.
    accept_when_finished_ = true;
}

void LoginWindow::handle_error(const QString& action_name, const QString& text) {
    set_busy(false);
    // An error while the client still holds a login keeps the records; they are dropped only when
    // it is no longer authenticated.
    if (!client_.is_authenticated()) {
        staff_info_.reset();
        user_info_.reset();
    }
    QMessageBox::warning(this, QStringLiteral("%1失败").arg(action_name), text);
}

// Runs after a success and an error alike, and counts on the result handler having come first,
// because that is where accept_when_finished_ is set. Calls queued to one receiver from one thread
// keep their order.
void LoginWindow::on_worker_finished() {
    ApiRequestWorker* worker = worker_;
    worker_.clear();
    if (worker) worker->deleteLater();
    if (accept_when_finished_) {
        accept_when_finished_ = false;
        set_busy(false);
        accept();
    }
}

// The text fields stay enabled during a request, as the running job has its own copies of their
// contents.
void LoginWindow::set_busy(bool busy) {
    busy_ = busy;
    login_button_->setEnabled(!busy);
    cancel_button_->setEnabled(!busy);
    remember_->setEnabled(!busy);
}

void LoginWindow::reject() {
    // An error clears busy_ while the thread may still be ending; closing at that moment is
    // covered by the wait in the destructor.
    if (busy_) return;
    QDialog::reject();
}

}  // namespace tallowmere::ui
