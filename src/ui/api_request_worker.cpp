#include "ui/api_request_worker.h"

#include "client_api/errors.h"
#include "common/clock.h"

#include <exception>

namespace tallowmere::ui {

ApiRequestWorker::ApiRequestWorker(Call call, QObject* parent) : QThread(parent), call_(std::move(call)) {
    // Queued delivery of success copies its argument through Qt's meta-type system, which needs
    // the type registered by name; the static does this once per process.
    static const int registered = qRegisterMetaType<nlohmann::ordered_json>("nlohmann::ordered_json");
    (void)registered;
}

void ApiRequestWorker::run() {
    nlohmann::ordered_json result;
    try {
        result = call_();
    } catch (const quaystone::QuaystoneAuthenticationError& e) {
        authentication_failure_ = true;
        emit error(e.message());
        return;
    } catch (const quaystone::QuaystoneNetworkError& e) {
        transient_failure_ = true;
        emit error(e.message());
        return;
    } catch (const quaystone::QuaystoneServerError& e) {
        transient_failure_ = true;
        emit error(e.message());
        return;
    } catch (const quaystone::QuaystoneClientError& e) {
        emit error(e.message());
        return;
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
        return;
    } catch (const tallowmere::Interrupt& e) {
        emit error(QString::fromUtf8(e.what()));
        return;
    }
    emit success(result);
}

}  // namespace tallowmere::ui
