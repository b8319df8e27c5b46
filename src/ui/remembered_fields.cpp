#include "ui/remembered_fields.h"

#include "ui/add_friend_page.h"
#include "ui/main_window.h"
#include "ui/timed_send_page.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>

namespace tallowmere::ui {

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

// A stored text goes into a field only when there is one (an absent key keeps the default).
void restore_text(QSettings& s, const char* k, QLineEdit* field) {
    if (field && s.contains(key(k))) field->setText(s.value(key(k)).toString());
}

void restore_number(QSettings& s, const char* k, QSpinBox* box) {
    if (!box || !s.contains(key(k))) return;
    bool ok = false;
    const int v = s.value(key(k)).toInt(&ok);
    if (ok) box->setValue(v);  // the box clamps to its range
}

}  // namespace

RememberedFields::RememberedFields(MainWindow& window, QSettings& settings, QObject* parent)
    : QObject(parent), window_(window), settings_(settings) {}

RememberedFields::~RememberedFields() { settings_.sync(); }

void RememberedFields::store(const char* k, const QVariant& value) {
    if (applying_) return;
    settings_.setValue(key(k), value);
}

void RememberedFields::restore() {
    applying_ = true;
    restore_text(settings_, DEFAULT_REPLY_KEY, window_.reply_field());
    restore_number(settings_, TAKEOVER_KEY, window_.takeover_minutes_box());
    restore_number(settings_, REPLY_CAP_KEY, window_.reply_cap_box());
    if (window_.loop_detection_box() && settings_.contains(key(LOOP_KEY)))
        window_.loop_detection_box()->setChecked(settings_.value(key(LOOP_KEY)).toBool());
    if (TimedSendPage* page = window_.timed_send_page()) restore_text(settings_, MESSAGE_KEY, page->message_edit());
    if (AddFriendPage* page = window_.add_friend_page()) {
        restore_text(settings_, EXCEL_KEY, page->path_edit());
        restore_text(settings_, GREETING_KEY, page->greeting_edit());
        restore_text(settings_, MIN_KEY, page->min_edit());
        restore_text(settings_, MAX_KEY, page->max_edit());
        restore_text(settings_, LIMIT_KEY, page->daily_limit_edit());
    }
    applying_ = false;
    apply_checked_friends();
    follow_changes();
}

void RememberedFields::apply_checked_friends() {
    TimedSendPage* page = window_.timed_send_page();
    if (!page || !settings_.contains(key(CHECKED_KEY))) return;
    const QStringList stored = settings_.value(key(CHECKED_KEY)).toStringList();
    const QSet<QString> names(stored.begin(), stored.end());
    applying_ = true;
    QListWidget* list = page->friend_list();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (names.contains(item->text().trimmed())) item->setCheckState(Qt::Checked);
    }
    applying_ = false;
}

void RememberedFields::follow_changes() {
    const auto text = [this](QLineEdit* field, const char* k) {
        if (field)
            connect(field, &QLineEdit::textChanged, this, [this, k](const QString& t) { store(k, t); });
    };
    const auto number = [this](QSpinBox* box, const char* k) {
        if (box)
            connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, k](int v) { store(k, v); });
    };
    text(window_.reply_field(), DEFAULT_REPLY_KEY);
    number(window_.takeover_minutes_box(), TAKEOVER_KEY);
    number(window_.reply_cap_box(), REPLY_CAP_KEY);
    if (QCheckBox* loop = window_.loop_detection_box())
        connect(loop, &QCheckBox::toggled, this, [this](bool on) { store(LOOP_KEY, on); });
    if (TimedSendPage* page = window_.timed_send_page()) {
        text(page->message_edit(), MESSAGE_KEY);
        connect(page->friend_list(), &QListWidget::itemChanged, this, [this, page](QListWidgetItem*) {
            // A list being filled has no ticks yet: that is no choice of the user's.
            if (!applying_) store(CHECKED_KEY, page->checked_friends());
        });
        connect(page, &TimedSendPage::friends_listed, this, &RememberedFields::apply_checked_friends);
    }
    if (AddFriendPage* page = window_.add_friend_page()) {
        text(page->path_edit(), EXCEL_KEY);
        text(page->greeting_edit(), GREETING_KEY);
        text(page->min_edit(), MIN_KEY);
        text(page->max_edit(), MAX_KEY);
        text(page->daily_limit_edit(), LIMIT_KEY);
    }
}

void RememberedFields::save_card() {
    if (QLineEdit* reply = window_.reply_field()) settings_.setValue(key(DEFAULT_REPLY_KEY), reply->text());
    if (QSpinBox* b = window_.takeover_minutes_box()) settings_.setValue(key(TAKEOVER_KEY), b->value());
    if (QSpinBox* b = window_.reply_cap_box()) settings_.setValue(key(REPLY_CAP_KEY), b->value());
    if (QCheckBox* b = window_.loop_detection_box()) settings_.setValue(key(LOOP_KEY), b->isChecked());
    settings_.sync();
}

}  // namespace tallowmere::ui
