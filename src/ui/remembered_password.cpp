/*
 * Keeps one password in QSettings as a prefix plus the base64 of its protected bytes; reading
 * tells the two stored forms apart by that prefix and passes a value without it through
 * store_remembered_password before returning it.
 */
#include "ui/remembered_password.h"

#include <exception>

namespace tallowmere::ui {

namespace {

const QString KEY = QStringLiteral("api/password");
// Prefix of the protected form; the rest is the protected bytes in base64.
const QString PROTECTED_PREFIX = QStringLiteral("protected:v1:");

}  // namespace

bool is_protected_value(const QString& stored) { return stored.startsWith(PROTECTED_PREFIX); }

QString read_remembered_password(QSettings& settings, DataProtection& protection) {
    const QString stored = settings.value(KEY).toString();
    if (stored.isEmpty()) return stored;
    if (!is_protected_value(stored)) {
        store_remembered_password(settings, protection, stored);
        // Writes the replacement out now instead of leaving the plain value on disk until a later
        // sync.
        settings.sync();
        return stored;
    }
    try {
        const QByteArray bytes = QByteArray::fromBase64(stored.mid(PROTECTED_PREFIX.size()).toLatin1());
        const std::string plain = protection.unprotect(bytes.toStdString());
        return QString::fromUtf8(plain.data(), static_cast<int>(plain.size()));
    } catch (const std::exception&) {
        return QString();
    }
}

bool store_remembered_password(QSettings& settings, DataProtection& protection, const QString& password) {
    try {
        const std::string sealed = protection.protect(password.toUtf8().toStdString());
        // The length is passed explicitly because protected bytes may contain zeros, which would
        // end a C string early.
        const QByteArray bytes(sealed.data(), static_cast<int>(sealed.size()));
        settings.setValue(KEY, PROTECTED_PREFIX + QString::fromLatin1(bytes.toBase64()));
        return true;
    } catch (const std::exception&) {
        // An older stored password goes too, so it cannot be mistaken for the new one.
        settings.remove(KEY);
        return false;
    }
}

}  // namespace tallowmere::ui
