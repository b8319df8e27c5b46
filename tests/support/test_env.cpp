/*
 * Sets environment variables through the wide C runtime call on Windows and through qputenv
 * elsewhere, or when the wide call is absent or fails. ScopedEnv builds on this to put a variable
 * back when a test ends.
 */
#include "test_env.h"

#include <QLibrary>
#include <QSysInfo>
#include <QtGlobal>

#include <string>

namespace test_support {

namespace {

// The C runtime's _wputenv_s, looked up where it exists (the runtime the Qt libraries use).
using WidePutEnv = int (*)(const wchar_t*, const wchar_t*);

WidePutEnv wide_putenv() {
    // Looked up once, on first use; a null result is kept too.
    static const WidePutEnv f = [] {
        if (QSysInfo::productType() != QLatin1String("windows")) return WidePutEnv{};
        return reinterpret_cast<WidePutEnv>(QLibrary::resolve(QStringLiteral(TEST_ENV_CRT), "_wputenv_s"));
    }();
    return f;
}

}  // namespace

void set_env(const char* name, const QString& value) {
    if (const WidePutEnv f = wide_putenv()) {
        const std::wstring n = QString::fromLatin1(name).toStdWString();
        const std::wstring v = value.toStdWString();
        if (f(n.c_str(), v.c_str()) == 0) return;
    }
    qputenv(name, value.toUtf8());
}

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : name_(name), was_set_(qEnvironmentVariableIsSet(name)), old_(qEnvironmentVariable(name)) {
    // The initialisers have already read the old value by now.
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (was_set_) set_env(name_, old_);
    else qunsetenv(name_);
}

}  // namespace test_support
