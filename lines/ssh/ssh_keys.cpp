/*
 * Owns libssh keys, describes them as text and parses stored ones. Failure is reported by value:
 * an empty string, "?" or an empty SshKey, so callers must test what they get. Text and hashes
 * that libssh allocates are freed here, and callers receive their own strings.
 */
#include "lines/ssh/ssh_keys.h"

#include <libssh/libssh.h>

#include <cstring>

SshKey::~SshKey() {
    if (key_ != nullptr) ssh_key_free(key_);
}

// Frees the key held so far and leaves the other null, so that one object frees each key. Without
// the self test, a self-move would keep a freed pointer.
SshKey& SshKey::operator=(SshKey&& other) noexcept {
    if (this != &other) {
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
    // Freed before text is tested, so both paths release it.
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) return {};
    std::string result(text);
    ssh_string_free_char(text);
    return result;
}

std::string key_kind(ssh_key_struct* key) {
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

SshKey import_public_key(const std::string& type, const std::string& base64) {
    enum ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN) return {};
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(base64.c_str(), kind, &key) != SSH_OK) return {};
    SshKey result(key);
    // The type named in front must be the type inside.
    const char* inside = ssh_key_type_to_char(ssh_key_type(key));
    // An RSA type named before an Ed25519 key gives an empty result, and the imported key is
    // freed.
    if (inside == nullptr || std::strcmp(inside, type.c_str()) != 0) return {};
    return result;
}
