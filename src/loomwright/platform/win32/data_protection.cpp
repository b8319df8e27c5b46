// The data protection facet on Windows: DPAPI (CryptProtectData / CryptUnprotectData) for the
// current user, without any prompt.
#include "loomwright/platform/win32/facets.h"

#include <wincrypt.h>

namespace loomwright::platform::win32 {

namespace {

// Copies a DPAPI result into a vector and gives the system's buffer back. DPAPI allocates that
// buffer with LocalAlloc, hence LocalFree; the wipe comes first because after CryptUnprotectData
// it holds plaintext. The blob's pointer dangles afterwards, so a blob can be taken once.
std::vector<std::uint8_t> take_blob(DATA_BLOB& blob) {
    std::vector<std::uint8_t> out(blob.pbData, blob.pbData + blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return out;
}

// The blob only borrows the vector's storage, so the vector must outlive the call that reads it.
// The const_cast is needed because DATA_BLOB has no const pointer; DPAPI only reads its input.
DATA_BLOB blob_of(const std::vector<std::uint8_t>& bytes) {
    static BYTE empty = 0;  // some implementations refuse a null pointer even for zero bytes
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = bytes.empty() ? &empty : const_cast<BYTE*>(bytes.data());
    return blob;
}

// DPAPI for the current user, never showing a prompt (CRYPTPROTECT_UI_FORBIDDEN). Throws Failure.
std::vector<std::uint8_t> protect_data(const std::vector<std::uint8_t>& plain) {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw_last_error("CryptProtectData");
    return take_blob(out);
}

// The reverse of protect_data. It fails, and so throws, for bytes that were altered or sealed
// under another user's account.
std::vector<std::uint8_t> unprotect_data(const std::vector<std::uint8_t>& sealed) {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw_last_error("CryptUnprotectData");
    return take_blob(out);
}

// Strings serve here as plain byte containers, so zero bytes pass through unchanged. A Failure
// becomes a DataProtectionError that carries its message but not its code.
class Win32DataProtection : public DataProtection {
public:
    using DataProtection::DataProtection;

protected:
    std::string do_protect(const std::string& plain) override {
        try {
            const auto sealed = protect_data(std::vector<std::uint8_t>(plain.begin(), plain.end()));
            return std::string(sealed.begin(), sealed.end());
        } catch (const Failure& f) {
            throw DataProtectionError(f.what());
        }
    }

    std::string do_unprotect(const std::string& protected_bytes) override {
        try {
            auto plain = unprotect_data(std::vector<std::uint8_t>(protected_bytes.begin(), protected_bytes.end()));
            std::string out(plain.begin(), plain.end());
            // Clears the intermediate copy before its memory returns to the heap. The compiler may
            // not drop SecureZeroMemory, as it could a memset on a dying buffer.
            SecureZeroMemory(plain.data(), plain.size());
            return out;
        } catch (const Failure& f) {
            throw DataProtectionError(f.what());
        }
    }

};

}  // namespace

std::unique_ptr<DataProtection> make_data_protection(CallCounters& counters) {
    return std::make_unique<Win32DataProtection>(counters);
}

}  // namespace loomwright::platform::win32
