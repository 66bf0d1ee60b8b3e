/*
 * Keeps the key file behind one-time codes, and makes, reads and shows recovery codes. load checks
 * the file and derives two keys from its bytes, one for seal and open, the other for
 * recovery_hash; load_or_create writes a fresh file first when there is none. A typed recovery
 * code has to pass through recovery_code_form before it is hashed, or the same code would give
 * another hash.
 */
#include "system/code_key.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "system/one_time_codes.h"
#include "system/private_file.h"

namespace {

// Each use of the file's key gets a key of its own derived from it.
constexpr char KDF_CONTEXT[crypto_kdf_CONTEXTBYTES + 1] = "pelocode";
// Changing either number or the context derives other keys from the same file: sealed secrets
// would no longer open and stored recovery hashes would no longer match.
constexpr uint64_t SEAL_KEY_ID = 1;
constexpr uint64_t HASH_KEY_ID = 2;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

// The static runs sodium_init once, also with several threads. It returns 1 when the library was
// started already, so only a negative result is a failure.
void sodium_ready() {
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

std::string code_key_path(const std::string& system_dir) { return system_dir + "/codes.key"; }

// Each copy wipes its own keys, including the temporaries that load and load_or_create leave
// behind.
CodeKey::~CodeKey() {
    sodium_memzero(seal_key_.data(), seal_key_.size());
    sodium_memzero(hash_key_.data(), hash_key_.size());
}

std::optional<CodeKey> CodeKey::load(const std::string& system_dir) {
    sodium_ready();
    std::string path = code_key_path(system_dir);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file counts as "no key". Any other error throws, so that load_or_create
        // does not take an unreadable key for an absent one.
        if (errno == ENOENT) return std::nullopt;
        fail(path, std::strerror(errno));
    }
    // The mask picks the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    if ((st.st_mode & 077) != 0) fail(path, "others than its owner may read it; chmod 600 it");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != crypto_kdf_KEYBYTES) {
        sodium_memzero(bytes.data(), bytes.size());
        fail(path, "not a key of " + std::to_string(crypto_kdf_KEYBYTES) + " bytes");
    }
    CodeKey key;
    const auto* master = reinterpret_cast<const unsigned char*>(bytes.data());
    crypto_kdf_derive_from_key(key.seal_key_.data(), key.seal_key_.size(), SEAL_KEY_ID,
                               KDF_CONTEXT, master);
    crypto_kdf_derive_from_key(key.hash_key_.data(), key.hash_key_.size(), HASH_KEY_ID,
                               KDF_CONTEXT, master);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

CodeKey CodeKey::load_or_create(const std::string& system_dir) {
    if (std::optional<CodeKey> key = load(system_dir)) return *key;
    std::string master(crypto_kdf_KEYBYTES, '\0');
    crypto_kdf_keygen(reinterpret_cast<unsigned char*>(master.data()));
    // Another process may have made it meanwhile: then its key is the one.
    write_private_file(code_key_path(system_dir), master);
    sodium_memzero(master.data(), master.size());
    // Read back from the disk instead of using `master`, so that processes racing to make the file
    // end up with the same key.
    std::optional<CodeKey> key = load(system_dir);
    if (!key) fail(code_key_path(system_dir), "gone as soon as it was made");
    return *key;
}

static_assert(crypto_secretbox_KEYBYTES == 32);

// The result is nonce, tag and ciphertext in one string: 24 + 16 + 20 = 60 bytes for a 20-byte
// secret. The fresh nonce makes two seals of one secret differ.
std::string CodeKey::seal(std::string_view secret) const {
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(),
                       '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                          out, seal_key_.data());
    return sealed;
}

std::optional<std::string> CodeKey::open(std::string_view sealed) const {
    // Without this check the subtractions below would wrap round for a short input.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    size_t box = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string secret(box - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                                   in + crypto_secretbox_NONCEBYTES, box, in,
                                   seal_key_.data()) != 0) {
        return std::nullopt;
    }
    return secret;
}

std::string CodeKey::recovery_hash(std::string_view code) const {
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(code.data()),
                       code.size(), hash_key_.data(), hash_key_.size());
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

std::vector<std::string> new_recovery_codes() {
    sodium_ready();
    std::vector<std::string> codes;
    while (codes.size() < RECOVERY_CODES) {
        // 50 random bits make ten base32 characters exactly.
        std::string bytes(7, '\0');
        randombytes_buf(bytes.data(), bytes.size());
        std::string code = base32_encode(bytes).substr(0, RECOVERY_CODE_LENGTH);
        bool again = false;
        // A repeated code is drawn again, so the set holds RECOVERY_CODES different ones.
        for (const std::string& other : codes) again = again || other == code;
        if (!again) codes.push_back(code);
    }
    return codes;
}

// "abcde-fghij" and "ABCDE FGHIJ" both become "ABCDEFGHIJ". The digits 0, 1, 8 and 9 are not in
// the base32 alphabet and refuse the whole entry.
std::optional<std::string> recovery_code_form(std::string_view typed) {
    std::string code;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        bool base32 = (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
        if (!base32) return std::nullopt;
        code += c;
    }
    if (code.size() != RECOVERY_CODE_LENGTH) return std::nullopt;
    return code;
}

std::string shown_recovery_code(std::string_view code) {
    size_t half = code.size() / 2;
    return std::string(code.substr(0, half)) + "-" + std::string(code.substr(half));
}
