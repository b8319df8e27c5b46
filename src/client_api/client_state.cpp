#include "client_api/client_state.h"

#include "client_api/client_platform.h"
#include "client_api/device_fingerprint.h"
#include "client_api/http_transport.h"
#include "common/app_paths.h"
#include "common/json_file.h"
#include "common/text_utils.h"
#include "loomwright/platform/data_protection.h"

#include <QDir>
#include <QUrl>
#include <QUuid>

#ifndef TALLOWMERE_API_BASE_URL
#error "TALLOWMERE_API_BASE_URL must be defined by the build"
#endif

namespace quaystone {

using tallowmere::trim_text;

namespace {

// Prefix of a protected token in the state file; the rest is the protected bytes in base64.
const QString PROTECTED_PREFIX = QStringLiteral("protected:v1:");

}  // namespace

// The environment variable wins over the address set by the build; a blank one counts as unset.
// Trailing slashes go because _request adds its own.
QString default_base_url() {
    QString url = qEnvironmentVariable("TALLOWMERE_API_BASE_URL").trimmed();
    if (url.isEmpty()) url = QStringLiteral(TALLOWMERE_API_BASE_URL);
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

QString base_url_refusal(const QString& base_url) {
    // An empty result means the address is accepted. Strict mode rejects malformed addresses that
    // the tolerant mode would repair.
    const QUrl url(base_url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("服务地址无效: %1").arg(base_url);
    if (url.scheme() == QLatin1String("https")) return QString();
    if (url.scheme() == QLatin1String("http")) {
        // Plain HTTP would carry the token and password unencrypted over the network, so it is
        // limited to loopback hosts.
        if (is_loopback_host(url.host())) return QString();
        return QStringLiteral("拒绝以明文 HTTP 连接非本机地址 %1，请使用 https://").arg(url.host());
    }
    return QStringLiteral("服务地址必须以 https:// 开头: %1").arg(base_url);
}

QString get_client_app_root() { return tallowmere::get_app_root(); }

QString get_client_state_path() {
    return QDir(tallowmere::get_app_subdir(QStringLiteral("config")))
        .filePath(QStringLiteral("quaystone_client.json"));
}

QString new_random_device_id() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

std::optional<QString> encode_stored_token(const QString& token) {
    const auto protection = client_platform().data_protection;
    if (!protection) return std::nullopt;
    // A failure to protect is reported as nullopt, like missing protection, and save_state then
    // writes null in place of the token.
    try {
        const QByteArray plain = token.toUtf8();
        const std::string sealed = protection->protect(std::string(plain.constData(), static_cast<size_t>(plain.size())));
        const QByteArray bytes(sealed.data(), static_cast<int>(sealed.size()));
        return PROTECTED_PREFIX + QString::fromLatin1(bytes.toBase64());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> decode_stored_token(const QString& stored) {
    // Text without the prefix is taken as a plain token and returned unchanged; the next
    // save_state writes it protected or not at all.
    if (!stored.startsWith(PROTECTED_PREFIX)) return stored;
    const auto protection = client_platform().data_protection;
    if (!protection) return std::nullopt;
    try {
        const QByteArray bytes = QByteArray::fromBase64(stored.mid(PROTECTED_PREFIX.size()).toLatin1());
        const std::string plain = protection->unprotect(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        return QString::fromUtf8(plain.data(), static_cast<int>(plain.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QuaystoneClientState load_state(const QString& path) {
    tallowmere::ordered_json data;
    const tallowmere::JsonRead read = tallowmere::read_json_file(path.isEmpty() ? get_client_state_path() : path, data, nullptr,
                                                              tallowmere::MAX_SMALL_JSON_FILE_BYTES);
    if (read != tallowmere::JsonRead::Ok || !data.is_object()) data = tallowmere::ordered_json::object();
    QuaystoneClientState state;
    state.base_url = default_base_url();
    state.file_unreadable = read == tallowmere::JsonRead::Unreadable;

    auto text_of = [&](const char* key) -> QString {
        auto it = data.find(key);
        if (it == data.end() || it->is_null()) return QString();
        return it->is_string() ? QString::fromStdString(it->get<std::string>())
                               : QString::fromStdString(it->dump());
    };
    state.device_id = trim_text(text_of("device_id"));
    if (state.device_id.isEmpty()) state.device_id = resolve_device_fingerprint_id();
    if (state.device_id.isEmpty()) state.device_id = new_random_device_id();

    const QString stored = trim_text(text_of("token"));
    if (!stored.isEmpty()) {
        const std::optional<QString> token = decode_stored_token(stored);
        if (token && !trim_text(*token).isEmpty()) state.token = trim_text(*token);
    }
    return state;
}

}  // namespace quaystone
