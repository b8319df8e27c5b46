#pragma once
// The password "记住我" keeps under api/password: stored protected for the current user, never as
// plain text. A plain value written by an earlier version is still read, and protected there and then.
#include "ui/console_services.h"

#include <QSettings>
#include <QString>

namespace tallowmere::ui {

// The remembered password; empty when none is stored or the stored bytes cannot be read back
// (another user's or a changed value). A plain value is returned and stored again protected (or
// removed when it cannot be protected): it does not stay in the clear until the next login.
QString read_remembered_password(QSettings& settings, DataProtection& protection);

// Stores `password` protected. When it cannot be protected the key is removed rather than written
// in the clear; returns false then.
bool store_remembered_password(QSettings& settings, DataProtection& protection, const QString& password);

// True when the stored value is in the protected form (tests and the re-protection check).
bool is_protected_value(const QString& stored);

}  // namespace tallowmere::ui
