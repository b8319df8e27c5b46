#pragma once
// The console's fields kept between runs in the user's settings store (on Windows the current
// user's registry): the default reply and the takeover and loop-breaker values of the auto-reply
// card, the mass-send text and the ticked friends, the add-friend workbook, greeting, intervals
// and daily limit. Restored when the window opens; each field is stored as it changes, and
// `save_card` writes the auto-reply card at once (the card's "保存设置").
#include <QObject>
#include <QSet>
#include <QString>

class QSettings;

namespace tallowmere::ui {

class MainWindow;

class RememberedFields : public QObject {
    Q_OBJECT
public:
    static constexpr const char* DEFAULT_REPLY_KEY = "auto_reply/default_reply";
    static constexpr const char* TAKEOVER_KEY = "auto_reply/takeover_minutes";
    static constexpr const char* REPLY_CAP_KEY = "auto_reply/max_replies_per_hour";
    static constexpr const char* LOOP_KEY = "auto_reply/loop_detection";
    static constexpr const char* MESSAGE_KEY = "timed_send/message";
    static constexpr const char* CHECKED_KEY = "timed_send/checked_friends";
    static constexpr const char* EXCEL_KEY = "add_friend/excel_path";
    static constexpr const char* GREETING_KEY = "add_friend/greeting";
    static constexpr const char* MIN_KEY = "add_friend/interval_min";
    static constexpr const char* MAX_KEY = "add_friend/interval_max";
    static constexpr const char* LIMIT_KEY = "add_friend/daily_limit";

    RememberedFields(MainWindow& window, QSettings& settings, QObject* parent = nullptr);
    ~RememberedFields() override;

    // Puts the stored values into the fields, then follows their changes.
    void restore();
    // Writes the auto-reply card's fields and flushes the store.
    void save_card();
    // Ticks the remembered friends in a freshly filled friend list.
    void apply_checked_friends();

private:
    void follow_changes();
    void store(const char* key, const QVariant& value);

    MainWindow& window_;
    QSettings& settings_;
    bool applying_ = false;
};

}  // namespace tallowmere::ui
