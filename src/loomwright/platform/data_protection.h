#pragma once
// The data protection facet: per-user protection of secrets at rest, bytes only the same user on
// the same machine can read back. Windows: CryptProtectData / CryptUnprotectData (DPAPI); other
// systems: an authenticated cipher under a per-user key file.
#include "loomwright/platform/call_counters.h"
#include "loomwright/platform/types.h"

namespace loomwright::platform {

class DataProtection : public Facet {
public:
    // Its calls count into `counters`, which must outlive it.
    explicit DataProtection(CallCounters& counters) : Facet(counters) {}

    std::string protect(const std::string& plain) {
        return count(CallKind::Protect), do_protect(plain);
    }
    // Throws DataProtectionError for bytes that were not produced for this user or were changed.
    std::string unprotect(const std::string& protected_bytes) {
        return count(CallKind::Unprotect), do_unprotect(protected_bytes);
    }

protected:
    virtual std::string do_protect(const std::string& plain) = 0;
    virtual std::string do_unprotect(const std::string& protected_bytes) = 0;
};

}  // namespace loomwright::platform
