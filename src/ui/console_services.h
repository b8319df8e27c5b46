#pragma once
// What the console needs from the machine it runs on, handed in by the one owner of the process
// (run_console) and replaced by fakes in tests. The console's windows see only this, never the
// platform backend itself.
#include "common/clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tallowmere::ui {

// Per-user data protection for secrets at rest (the remembered password).
class DataProtection {
public:
    virtual ~DataProtection() = default;
    // Bytes only the same user on the same machine can turn back; throws on failure.
    virtual std::string protect(const std::string& plain) = 0;
    // Throws when the bytes were not produced for this user or were changed.
    virtual std::string unprotect(const std::string& protected_bytes) = 0;
};

// The logged-in WeChat account's id ("wxid_..."), empty when none is logged in or WeChat does not
// run. Throws when the lookup itself failed (the console then keeps the account it had). May be
// slow (a process and memory-map walk): the console calls it off the UI thread only.
using AccountLookup = std::function<QString()>;

struct ConsoleServices {
    std::shared_ptr<DataProtection> data_protection;
    AccountLookup lookup_account;
    // Time of log lines and log file dates; the real clock unless a test passes a virtual one.
    std::shared_ptr<Clock> clock;
};

}  // namespace tallowmere::ui
