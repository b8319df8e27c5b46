#pragma once
// Runs one call of the service client on its own thread. Exactly one of success and error is
// emitted per run, then the thread's finished signal; receivers on the UI thread get them queued.
#include <QString>
#include <QThread>
#include <nlohmann/json.hpp>

#include <functional>

Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace tallowmere::ui {

class ApiRequestWorker : public QThread {
    Q_OBJECT
public:
    using Call = std::function<nlohmann::ordered_json()>;
    explicit ApiRequestWorker(Call call, QObject* parent = nullptr);

    // Whether the failure reported by `error` was the service rejecting the session (401) or the
    // client holding no token. Set before `error` is emitted.
    bool failed_on_authentication() const { return authentication_failure_; }
    // Whether the failure was one that may pass by itself: no answer at all (network) or a 5xx.
    // Set before `error` is emitted.
    bool failed_transiently() const { return transient_failure_; }

signals:
    void success(const nlohmann::ordered_json& result);
    void error(const QString& text);

protected:
    void run() override;

private:
    Call call_;
    bool authentication_failure_ = false;
    bool transient_failure_ = false;
};

}  // namespace tallowmere::ui
