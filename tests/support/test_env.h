#pragma once
// Setting this process's environment from a test, Unicode values included.
#include <QString>

namespace test_support {

// Sets `name` to `value` (an empty value leaves the variable set to ""). qputenv would hand the
// bytes to Windows' C runtime in the ANSI code page, where a folder with Chinese characters turns
// into question marks; on Windows the runtime's UTF-16 call is used instead.
void set_env(const char* name, const QString& value);

// Restores on destruction what `name` held before (unset stays unset).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool was_set_;
    QString old_;
};

}  // namespace test_support
