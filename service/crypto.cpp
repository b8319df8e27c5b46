/*
 * Wraps libsodium for the service: passwords become argon2id strings, while tokens and digests
 * share one hexadecimal helper. init_crypto must run before the other functions, because libsodium
 * expects sodium_init first. Password checks build their decoy from the hashing and token
 * functions here.
 */
#include "crypto.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace quaystone::service {

namespace {

// sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters; pop_back leaves 64.
std::string to_hex(const unsigned char* bytes, size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

// Hash of a password nobody has, verified against when the phone number is unknown.
const std::string& decoy_hash() {
    // Computed once, on first use, since hashing is deliberately slow.
    static const std::string hash = hash_password(new_session_token());
    return hash;
}

}  // namespace

void init_crypto() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return out;
}

bool verify_password(const std::string* stored_hash, const std::string& password) {
    // Both cases run the same verification; the final `stored_hash &&` keeps a match with the
    // decoy from counting.
    const std::string& hash = stored_hash ? *stored_hash : decoy_hash();
    const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    return stored_hash && ok;
}

std::string new_session_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return to_hex(bytes, sizeof bytes);
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return to_hex(digest, sizeof digest);
}

}  // namespace quaystone::service
