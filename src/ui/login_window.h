#pragma once
// The modal login dialog: phone number and password, logged in through the service client on a
// worker thread; remembers the phone number and, on request, the password (protected).
#include "ui/console_services.h"

#include <QDialog>
#include <QPointer>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSettings;
class QVBoxLayout;

namespace quaystone {
class QuaystoneClient;
}

namespace tallowmere::ui {

class ApiRequestWorker;

class LoginWindow : public QDialog {
    Q_OBJECT
public:
    LoginWindow(QWidget* parent, quaystone::QuaystoneClient& client, QSettings& settings,
                DataProtection& protection);
    ~LoginWindow() override;

    // From the last successful login: data.staff, and data.user_info (else data.user); absent
    // when the dialog ended without one.
    const std::optional<nlohmann::ordered_json>& staff_info() const { return staff_info_; }
    const std::optional<nlohmann::ordered_json>& user_info() const { return user_info_; }

    // The login button's action.
    void login();
    // True while a request runs (login, cancel and remember disabled; closing is refused).
    bool busy() const { return busy_; }

    QLineEdit* phone_field() const { return phone_; }
    QLineEdit* password_field() const { return password_; }
    QCheckBox* remember_box() const { return remember_; }
    QPushButton* login_button() const { return login_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // Keeps the whole dialog, its frame included, inside `area` (a low screen: 1366×768 at
    // 150 % leaves about 500 px): tighter margins and spacing when it is too low for them, then
    // lower and moved in. Done once when the dialog is first shown, for its screen's available area.
    void fit_into(const QRect& area);
    // Whether the tighter margins are in use.
    bool compact() const { return compact_; }

public slots:
    // Cancel, Escape and the window's close; ignored while a request runs, so the dialog never
    // ends with its worker still using the client.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void run_request(std::function<nlohmann::ordered_json()> func,
                     std::function<void(const nlohmann::ordered_json&)> success_handler,
                     const QString& action_name);
    void on_login_success(const nlohmann::ordered_json& result);
    void handle_error(const QString& action_name, const QString& text);
    void on_worker_finished();
    void set_busy(bool busy);

    quaystone::QuaystoneClient& client_;
    QSettings& settings_;
    DataProtection& protection_;
    QPointer<ApiRequestWorker> worker_;
    std::optional<nlohmann::ordered_json> staff_info_;
    std::optional<nlohmann::ordered_json> user_info_;
    bool busy_ = false;
    bool accept_when_finished_ = false;
    bool compact_ = false;
    bool fitted_once_ = false;
    QVBoxLayout* outer_ = nullptr;
    QVBoxLayout* card_layout_ = nullptr;

    QLineEdit* phone_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* login_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace tallowmere::ui
