#pragma once
// Password hashing (argon2id), session tokens and digests of the service.
#include <string>

namespace quaystone::service {

// Initialises libsodium; throws std::runtime_error when it cannot.
void init_crypto();

// An argon2id hash string (salt and parameters included) of the password.
std::string hash_password(const std::string& password);

// True when the password matches the stored hash string. A null `stored_hash` still spends the
// time of one verification, so an unknown phone number answers as slowly as a wrong password.
bool verify_password(const std::string* stored_hash, const std::string& password);

// A new session token: 32 random bytes written as 64 lower-case hexadecimal digits.
std::string new_session_token();

// SHA-256 of the bytes, 64 lower-case hexadecimal digits. Tokens are stored only in this form.
std::string sha256_hex(const std::string& bytes);

}  // namespace quaystone::service
