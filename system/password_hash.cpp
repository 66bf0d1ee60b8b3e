/*
 * Turns passwords into Argon2id strings and checks them with libsodium, judges new passwords by
 * length and character, and draws random ones. The functions that hash, check or draw start the
 * library themselves, so callers have no start-up order to keep. Hashing and checking also add to
 * one process-wide count, raised before the work, so failed tries are in it.
 */
#include "system/password_hash.h"

#include <algorithm>

#include <sodium.h>

#include <stdexcept>

namespace {
// The static runs sodium_init once and keeps its answer: 0 or 1 means ready, and after a negative
// one every later call throws too.
void init_sodium() {
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium cannot start");
}

// Per process; the nodes are processes of their own.
HashWork work;
}  // namespace

HashWork hash_work() { return work; }

std::string hash_password(std::string_view password, HashCost cost) {
    init_sodium();
    ++work.hashes;
    char out[crypto_pwhash_STRBYTES];
    // The cast comes before the product: with a 64-bit size_t, 4194304 KiB gives 4294967296 bytes
    // instead of wrapping to 0.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops,
                              size_t(cost.memory_kib) * 1024,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("not enough memory to hash a password");
    }
    return out;
}

bool verify_password(const std::string& hash, std::string_view password) {
    init_sodium();
    ++work.verifies;
    if (hash.empty()) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool hash_needs_rehash(const std::string& hash, HashCost cost) {
    init_sodium();
    return crypto_pwhash_str_needs_rehash(hash.c_str(), cost.ops,
                                          size_t(cost.memory_kib) * 1024) != 0;
}

std::string password_problem(std::string_view password, size_t min_length) {
    min_length = std::max(min_length, MIN_PASSWORD_LENGTH);
    if (password.size() < min_length) {
        return "a password needs at least " + std::to_string(min_length) +
               (min_length == 1 ? " character" : " characters");
    }
    if (password.size() > MAX_PASSWORD_LENGTH) {
        return "a password has at most " + std::to_string(MAX_PASSWORD_LENGTH) + " characters";
    }
    // Read as unsigned, or code page 437 letters from 128 up could turn negative and be refused as
    // control characters.
    for (unsigned char c : password) {
        if (c < 32 || c == 127) return "a password cannot hold control characters";
    }
    return {};
}

std::string password_warning(std::string_view password) {
    if (password.size() <= EDITOR_OLD_PASSWORD_LENGTH) return {};
    return "warning: a password longer than " + std::to_string(EDITOR_OLD_PASSWORD_LENGTH) +
           " characters cannot be changed in the editor, whose old-password entry takes " +
           std::to_string(EDITOR_OLD_PASSWORD_LENGTH);
}

std::string unknown_password() {
    init_sodium();
    static constexpr char LETTERS[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string password(MAX_PASSWORD_LENGTH, ' ');
    // Less one for the terminating zero: the draw is 0 to 61, evenly spread over the 62
    // characters.
    for (char& c : password) c = LETTERS[randombytes_uniform(sizeof LETTERS - 1)];
    return password;
}

std::string hash_library_version() { return sodium_version_string(); }

void wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}
