/*
 * Turns public keys between their text form and libssh's key handles, and describes a key by
 * fingerprint and kind. Parsing splits a line into words, checks the type against a fixed list,
 * then runs the data through the same import that a stored key goes through later, so a line that
 * parses is one that imports. Imported handles are owned by SshKey; the two describing functions
 * only borrow theirs. Failure comes back as an empty value or "?".
 */
#include "lines/ssh/ssh_keys.h"

#include <libssh/libssh.h>

#include <cstring>

SshKey::~SshKey() {
    if (key_ != nullptr) ssh_key_free(key_);
}

SshKey& SshKey::operator=(SshKey&& other) noexcept {
    if (this != &other) {
        // The key held so far is freed before the pointer is overwritten, or it would leak; the
        // check above keeps a self-move from freeing the key it is about to keep.
        if (key_ != nullptr) ssh_key_free(key_);
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

std::string key_fingerprint(ssh_key_struct* key) {
    if (key == nullptr) return {};
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
        return {};
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    // The text is an allocation of its own, so the hash can go here, ahead of the null check, and
    // is freed on both paths.
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) return {};
    std::string result(text);
    ssh_string_free_char(text);
    return result;
}

std::string key_kind(ssh_key_struct* key) {
    // A null key is mapped to the unknown type and so ends as "?", without asking libssh.
    switch (key != nullptr ? ssh_key_type(key) : SSH_KEYTYPE_UNKNOWN) {
        case SSH_KEYTYPE_ED25519: return "ED25519";
        case SSH_KEYTYPE_RSA: return "RSA";
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521: return "ECDSA";
        case SSH_KEYTYPE_SK_ED25519: return "ED25519-SK";
        case SSH_KEYTYPE_SK_ECDSA: return "ECDSA-SK";
        default: return "?";
    }
}

namespace {

// The kinds a caller's key may be.  The signature algorithms the server
// accepts (no SHA-1 among them) decide the rest.
bool allowed_type(std::string_view type) {
    for (const char* t : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                          "ecdsa-sha2-nistp521", "ssh-rsa", "sk-ssh-ed25519@openssh.com",
                          "sk-ecdsa-sha2-nistp256@openssh.com"}) {
        if (type == t) return true;
    }
    return false;
}

// Cuts the first blank-separated word off `rest`: " ssh-rsa AAAA me" gives "ssh-rsa" and leaves "
// AAAA me". An empty result means nothing but blanks was left. The word is a view into the
// caller's line.
std::string_view next_word(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    // For the last word `end` is npos, which remove_prefix must not get; the whole remainder goes
    // instead.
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
    if (!allowed_type(type)) {
        // Options in front of the key ("from=...") are an authorized_keys
        // feature we do not have; say so rather than take the key without.
        error = ssh_key_type_from_name(std::string(type).c_str()) == SSH_KEYTYPE_UNKNOWN
                    ? "not a public key line (TYPE KEY [COMMENT]); options before the key are "
                      "not supported"
                    : "keys of type " + std::string(type) + " are not accepted";
        return std::nullopt;
    }
    PublicKeyText key{std::string(type), std::string(base64), {}};
    // Imported only to prove the data; the handle is freed on return and the text is what the
    // caller gets.
    SshKey parsed = import_public_key(key.type, key.base64);
    if (!parsed) {
        error = "the key's data is damaged";
        return std::nullopt;
    }
    size_t start = rest.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
        std::string_view comment = rest.substr(start);
        // Never npos, since `comment` starts with a non-blank; blanks inside the comment stay.
        size_t end = comment.find_last_not_of(" \t");
        key.comment = std::string(comment.substr(0, end + 1));
    }
    return key;
}

SshKey import_public_key(const std::string& type, const std::string& base64) {
    enum ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN) return {};
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(base64.c_str(), kind, &key) != SSH_OK) return {};
    // Owned from here on, so the mismatch return below frees it too.
    SshKey result(key);
    // The type named in front must be the type inside.
    const char* inside = ssh_key_type_to_char(ssh_key_type(key));
    if (inside == nullptr || std::strcmp(inside, type.c_str()) != 0) return {};
    return result;
}
