// The key that keeps the callers' one-time code secrets out of reach of
// whoever reads the store: `codes.key` in the system directory (32 random
// bytes, mode 0600).  The secrets are sealed with it (libsodium's
// secretbox), and the recovery codes are kept as keyed BLAKE2b hashes, so
// that neither a copy of the store nor its backups give a second factor
// away.  Losing the file makes every enrolled caller's secret unreadable:
// `pelorand user totp reset NAME` lets each enrol again.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t RECOVERY_CODES = 10;
inline constexpr size_t RECOVERY_CODE_LENGTH = 10;  // base32 characters

std::string code_key_path(const std::string& system_dir);

class CodeKey {
public:
    // The directory's key, made when it is missing.  Throws
    // std::runtime_error naming the file when it cannot be read or made,
    // is not 32 bytes long, or others than its owner may read it.
    static CodeKey load_or_create(const std::string& system_dir);
    // The key when the file exists; nothing when it does not.
    static std::optional<CodeKey> load(const std::string& system_dir);

    // The secret sealed: a random nonce, then the secretbox.
    std::string seal(std::string_view secret) const;
    // The secret, or nothing when the box was not sealed with this key or
    // was changed.
    std::optional<std::string> open(std::string_view sealed) const;

    // A recovery code's hash as the store keeps it (hex); the code as
    // `recovery_code_form` leaves it.
    std::string recovery_hash(std::string_view code) const;

    CodeKey(const CodeKey& other) = default;
    CodeKey& operator=(const CodeKey& other) = default;
    ~CodeKey();

private:
    CodeKey() = default;
    std::array<unsigned char, 32> seal_key_{};
    std::array<unsigned char, 32> hash_key_{};
};

// New recovery codes: RECOVERY_CODES of RECOVERY_CODE_LENGTH random base32
// characters each.
std::vector<std::string> new_recovery_codes();
// A typed recovery code in the form it is hashed in (capitals, blanks and
// dashes left out); nothing when it is no recovery code's form.
std::optional<std::string> recovery_code_form(std::string_view typed);
// A code as a caller is shown it: two groups of five.
std::string shown_recovery_code(std::string_view code);
