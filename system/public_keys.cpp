#include "system/public_keys.h"

#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

struct KeyType {
    const char* name;
    const char* kind;
    // The strings of the wire form after the type's own: for an ECDSA key
    // its curve and point, for RSA the exponent and modulus, for a
    // security key's the application as well.
    int strings;
    size_t key_bytes;  // the last key string's length where it is fixed (Ed25519), else 0
};

const KeyType TYPES[] = {
    {"ssh-ed25519", "ED25519", 1, 32},
    {"ecdsa-sha2-nistp256", "ECDSA", 2, 0},
    {"ecdsa-sha2-nistp384", "ECDSA", 2, 0},
    {"ecdsa-sha2-nistp521", "ECDSA", 2, 0},
    {"ssh-rsa", "RSA", 2, 0},
    {"sk-ssh-ed25519@openssh.com", "ED25519-SK", 2, 0},
    {"sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK", 3, 0},
};

const KeyType* type_named(std::string_view name) {
    for (const KeyType& t : TYPES) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

// Names OpenSSH knows that we do not take.
bool known_elsewhere(std::string_view name) {
    return name == "ssh-dss" || name.find("-cert-v01@openssh.com") != std::string_view::npos;
}

std::optional<std::string> decoded(std::string_view base64) {
    std::string bytes(base64.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                          base64.data(), base64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The wire form's strings (a 32-bit length, then its bytes), all of it.
std::optional<std::vector<std::string>> strings_of(const std::string& blob) {
    std::vector<std::string> strings;
    size_t at = 0;
    while (at < blob.size()) {
        if (blob.size() - at < 4) return std::nullopt;
        auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(blob[at + i])); };
        uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        at += 4;
        if (length > blob.size() - at) return std::nullopt;
        strings.push_back(blob.substr(at, length));
        at += length;
    }
    return strings;
}

std::string_view next_word(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

}  // namespace

std::optional<PublicKeyText> parse_public_key(std::string_view line, std::string& error) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view type = next_word(rest);
    std::string_view base64 = next_word(rest);
    if (type.empty() || base64.empty()) {
        error = "not a public key line (TYPE KEY [COMMENT])";
        return std::nullopt;
    }
    const KeyType* known = type_named(type);
    if (known == nullptr) {
        // Options in front of the key ("from=...") are an authorized_keys
        // feature we do not have; say so rather than take the key without.
        error = known_elsewhere(type)
                    ? "keys of type " + std::string(type) + " are not accepted"
                    : "not a public key line (TYPE KEY [COMMENT]); options before the key are "
                      "not supported";
        return std::nullopt;
    }
    // The type named in front must be the type inside, followed by the
    // kind's strings and nothing else.
    std::optional<std::string> blob = decoded(base64);
    std::optional<std::vector<std::string>> strings =
        blob ? strings_of(*blob) : std::optional<std::vector<std::string>>();
    bool whole = strings && strings->size() == size_t(1 + known->strings) &&
                 (*strings)[0] == type &&
                 (known->key_bytes == 0 || (*strings)[1].size() == known->key_bytes);
    for (size_t i = 1; whole && i < strings->size(); ++i) whole = !(*strings)[i].empty();
    if (!whole) {
        error = "the key's data is damaged";
        return std::nullopt;
    }
    PublicKeyText key{std::string(type), std::string(base64), {}};
    size_t start = rest.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
        std::string_view comment = rest.substr(start);
        size_t end = comment.find_last_not_of(" \t");
        key.comment = std::string(comment.substr(0, end + 1));
    }
    return key;
}

std::string public_key_fingerprint(std::string_view base64) {
    std::optional<std::string> blob = decoded(base64);
    if (!blob) return {};
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(blob->data()), blob->size());
    char text[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, hash, sizeof hash,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    return std::string("SHA256:") + text;
}

std::string public_key_kind(std::string_view type) {
    const KeyType* known = type_named(type);
    return known != nullptr ? known->kind : "?";
}
