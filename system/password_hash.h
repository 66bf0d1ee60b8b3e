// Passwords as the store keeps them: an Argon2id hash string, never the
// password itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct HashCost {
    uint32_t memory_kib = 32768;
    uint32_t ops = 3;
};

// The password's hash in libsodium's self-describing string form.  Throws
// std::runtime_error when the machine cannot give the memory.
std::string hash_password(std::string_view password, HashCost cost);

// True when the password matches the hash.  Takes as long as hashing.
bool verify_password(const std::string& hash, std::string_view password);

// True when the hash was made with another cost (or is no hash of ours):
// checking it takes another time than checking one made with `cost`.
bool hash_needs_rehash(const std::string& hash, HashCost cost);

// How many hashes and verifies this process has done: what a password check
// costs, counted rather than timed.
struct HashWork {
    uint64_t hashes = 0;
    uint64_t verifies = 0;
};
HashWork hash_work();

// Passwords the host sets take 1 to 16 characters (what the editor can
// store); above 12 the editor's old-password entry cannot take them.
constexpr size_t MIN_PASSWORD_LENGTH = 1;
constexpr size_t MAX_PASSWORD_LENGTH = 16;
constexpr size_t EDITOR_OLD_PASSWORD_LENGTH = 12;

// Empty when the password (code page 437 bytes) is acceptable as a new
// one, at least `min_length` characters long (`[login] min_password_length`
// for the passwords the host sets), else why not.
std::string password_problem(std::string_view password, size_t min_length = MIN_PASSWORD_LENGTH);
// The warning for a password longer than the editor can take back, or
// empty.
std::string password_warning(std::string_view password);

// A password of the full length that nobody is told: it locks an account
// until the sysop gives it one.
std::string unknown_password();

// libsodium's version as loaded, for --version.
std::string hash_library_version();

// Overwrites a string's bytes before it is released.
void wipe(std::string& secret);
