// The service client's handling of an answer: any status and body end in an envelope or in one
// of the client's errors, never in a crash; the masking of error pages takes any bytes.
#include "client_api/client.h"
#include "client_api/client_logger.h"
#include "client_api/errors.h"

#include <QByteArray>
#include <QDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int statuses[] = {200, 201, 204, 301, 302, 400, 401, 403, 404, 418, 422, 429, 500, 502};
    if (size < 1) return 0;
    const int status = statuses[data[0] % (sizeof statuses / sizeof statuses[0])];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    static quaystone::QuaystoneClient* client = new quaystone::QuaystoneClient(
        QString(), QStringLiteral("fuzz-device-0001"), QStringLiteral("tok-0123456789abcdef"), 5.0,
        QDir::tempPath() + QStringLiteral("/fuzz_client_state.json"), /*auto_persist=*/false);
    client->set_token(QStringLiteral("tok-0123456789abcdef"));
    try {
        if (status < 300) client->_parse_success_response(body, status);
        else client->_raise_from_response(body, status);
    } catch (const quaystone::QuaystoneClientError& e) {
        (void)e.message();
    }
    (void)quaystone::mask_secrets(body, {QStringLiteral("pw\"1")}, {QStringLiteral("tok-0123456789abcdef")});
    return 0;
}
